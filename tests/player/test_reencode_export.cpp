// Re-encoded exports started as the QML player starts them: the controller's export opens the
// dialog on the day read, the dialog hands the worker to a jobs window, whose row runs it and whose
// copy in "Réussis" or "Echoués" carries the row's last line. Each file is read back picture by
// picture and checked against the recordings it comes from.

#include "download/download_job_host.h"
#include "download/download_presentation.h"
#include "download/presentation_interface.h"
#include "download/squeeze_label.h"
#include "export/export_dialogs.h"
#include "export/popup_export.h"
#include "export/zq_stream_encoder.h"
#include "player/zq_player_controller_ui.h"
#include "player/zq_player_inferface_controller.h"
#include "tests/export/range_pictures.h"
#include "tests/player/open_day.h"
#include "tests/support/failing_calls.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "playback/zq_stream_read_and_control.h"
#include "view/canvas.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_timeline.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

namespace {

struct RecordingUi : ZQPlayerControllerUi
{
    QStringList boxes; // title|text
    void warning(const QString& title, const QString& text) override { boxes << title + "|" + text; }
    void information(const QString& title, const QString& text) override { boxes << title + "|" + text; }
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage&, const QString&) override {}
};

struct WidgetUi : WidgetPlayerUi
{
    void warning(const QString&, const QString&) override {}
    void information(const QString&, const QString&) override {}
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage&, const QString&) override {}
    void open_alarm_record(const Vignette&) override {}
};

// The dialog's own boxes (a range it refuses).
struct Boxes : ExportDialogs
{
    QStringList infos; // title|text
    Boxes() { ExportDialogs::set_instance(this); }
    ~Boxes() override { ExportDialogs::set_instance(nullptr); }
    void information(QWidget*, const QString& title, const QString& text) override { infos << title + "|" + text; }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
};

PopupExport* open_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<PopupExport*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// How a re-encode started from the player ended: its row's copy in the jobs window.
struct JobEnd
{
    bool started = false;   // the dialog handed a worker over
    bool succeeded = false; // copied into "Réussis"
    bool failed = false;    // copied into "Echoués"
    QString text;           // the copy's last line
    QString path;           // the export file
    bool openOffered = false; // the copy shows "Ouvrir" and "Ouvrir dossier", enabled
    QStringList boxes;      // the dialog's boxes when it refused the range
};

JobEnd export_from(QPointer<PopupExport> d, int camera, int format, QTime begin, QTime end, const QString& file,
                   bool band);

// The QML player's controller on the day of a storage folder, its camera chosen.
class Player
{
public:
    bool open(const QString& root, const QString& date)
    {
        m_c = std::make_unique<ZQPlayerInferfaceController>();
        auto ui = std::make_unique<RecordingUi>();
        m_c->set_ui(std::move(ui));
        m_c->set_canvas(&m_canvas);
        m_c->get_available_days(root);
        m_c->set_selected_date(date);
        const QStringList cams = zqtest::open_day(*m_c, date);
        if (cams.isEmpty())
            return false;
        m_c->set_selected_camera(cams.first());
        return true;
    }

    // Presses the player's export at begin, fills the dialog and presses "Exporter"; waits for
    // the job's end.
    JobEnd run(int camera, int format, QTime begin, QTime end, const QString& file, bool band = false)
    {
        m_c->setTime(begin); // read last; the tile shows no picture
        m_c->video_export();
        return export_from(open_dialog(), camera, format, begin, end, file, band);
    }

private:
    Canvas m_canvas;
    std::unique_ptr<ZQPlayerInferfaceController> m_c;
};

// Fills the export dialog a player opened (camera, format by its index in the list, band, times,
// file), presses "Exporter" and waits for the end of the job it hands to its jobs window.
JobEnd export_from(QPointer<PopupExport> d, int camera, int format, QTime begin, QTime end, const QString& file,
                   bool band)
{
    JobEnd r;
    Boxes boxes;
    if (!d)
        return r;
    auto* cameras = d->findChild<QComboBox*>("cameraList");
    cameras->setCurrentIndex(cameras->findData(camera));
    d->findChild<QComboBox*>("formatList")->setCurrentIndex(format);
    d->findChild<QCheckBox*>("bandCheck")->setChecked(band);
    auto* size = d->findChild<QComboBox*>("bandSizeList");
    size->setCurrentIndex(size->findText("Petit"));
    // The times first: a new begin names the file anew.
    d->findChild<QTimeEdit*>("beginTime")->setTime(begin);
    d->findChild<QTimeEdit*>("endTime")->setTime(end);
    d->findChild<QLineEdit*>("fileNameEdit")->setText(file);
    QPointer<Download_presentation> before = DownloadJobHost::instance()->last_window();
    d->findChild<QPushButton*>("exportButton")->click();
    r.boxes = boxes.infos;
    QPointer<Download_presentation> jobs = DownloadJobHost::instance()->last_window();
    if (!jobs || jobs == before) {
        if (d)
            d->close();
        return r;
    }
    r.started = true;
    if (!QTest::qWaitFor([&] { return jobs && jobs->success_list.size() + jobs->failure_list.size() > 0; }, 300000))
        return r;
    const bool ok = !jobs->success_list.isEmpty();
    Presentation_Interface* copy = ok ? jobs->success_list.constFirst() : jobs->failure_list.constFirst();
    r.succeeded = ok;
    r.failed = !ok;
    r.text = copy->downloadInfoLabel->text();
    r.path = copy->fileName();
    r.openOffered = copy->openButton->isEnabled() && !copy->openButton->isHidden()
                    && copy->openRepButton->isEnabled() && !copy->openRepButton->isHidden();
    jobs->close();
    if (!QTest::qWaitFor([&] { return jobs.isNull(); }, 10000))
        qWarning("the jobs window did not close");
    return r;
}

QTime hms(int h, int m, int s)
{
    return QTime(h, m, s);
}

qint64 ms_of(QTime t)
{
    return t.msecsSinceStartOfDay();
}

// The band as the export burns it ("Petit": 12 points) with text, on a picture width wide, height
// high: a black band across the top, the text in white.
QImage band_of(const QString& text, int width, int height)
{
    QFont font;
    font.setPointSize(12);
    const int line = QFontMetrics(font).height();
    const int bandHeight = qMin(height, ((line * 3) / 2 + 1) & ~1);
    QImage band(width, bandHeight, QImage::Format_RGB32);
    band.fill(Qt::black);
    QPainter painter(&band);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(2, line / 4, width, line), Qt::AlignLeft | Qt::AlignTop, text);
    return band;
}

// Mean difference of grey levels between the band and the same rows of the picture.
double band_difference(const QImage& band, const QImage& picture)
{
    double sum = 0;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x)
            sum += qAbs(qGray(band.pixel(x, y)) - qGray(picture.pixel(x, y)));
    return sum / (double(band.width()) * band.height());
}

// Camera 1 (and 2 when asked) of a day: 10 fps recordings of 20 s at 20:29, 20:30, 20:31 and
// 20:32; camera 1's 20:30 stamped from 2000-01-01 00:00:00 and its 20:31 a day ahead; camera 2's
// 20:30 stamped from 2000-01-01 and the day's last of it. files receives the recordings with their
// honest stamps (where the players show their pictures).
ZQFixture::Result write_lying_day(const QString& parent, const QList<int>& cameras, QList<ZQFixture::WrittenFile>* one,
                                  QList<ZQFixture::WrittenFile>* two)
{
    ZQFixture::Options o;
    o.output_parent = parent;
    o.cameras = cameras;
    o.fps = 10;
    o.gop = 10;
    o.recordings_per_camera = 4;
    o.seconds_per_recording = 20;
    o.gap_seconds = 40;
    o.start_time = QTime(20, 29, 0);
    ZQFixture::Result r = ZQFixture::write(o);
    if (!r.ok)
        return r;
    const qint64 toY2k = (QDate(2000, 1, 1).toJulianDay() - QDate(2024, 1, 1).toJulianDay()) * 86400000LL;
    for (const ZQFixture::WrittenFile& f : std::as_const(r.files)) {
        const QTime start = f.start;
        bool ok = true;
        if (start == QTime(20, 30, 0))
            ok = ZQFixture::restamp_recording(f, toY2k - start.msecsSinceStartOfDay(), &r.error);
        if (f.camera == 1 && start == QTime(20, 31, 0))
            ok = ok && ZQFixture::restamp_recording(f, 86400000, &r.error);
        if (f.camera == 1) {
            *one << f;
        } else if (start <= QTime(20, 30, 0)) {
            *two << f;
        } else {
            // Camera 2's day ends with the recording stamped 2000-01-01.
            ok = ok && QFile::remove(f.data_path) && QFile::remove(f.seek_path);
        }
        if (!ok) {
            r.ok = false;
            return r;
        }
    }
    return r;
}

// Stamps of 25 fps recordings as a server that stamps pictures on arrival writes them: every 2 s the
// stream stalls 200 ms, then 5 pictures come 1 ms apart.
bool restamp_bunched(ZQFixture::WrittenFile* f)
{
    const qint64 first = f->start.msecsSinceStartOfDay();
    const auto own = [first](int i) { return first + i * 40LL; };
    return restamp(f, [own](int i, qint64 t) { const int j = i % 50; return j >= 1 && j <= 5 ? own(i - j + 5) + j - 1 : t; });
}

// 10 fps recordings of 30 s from 10:00:00, 5 s apart.
ZQFixture::Result write_three_recordings(const QString& parent)
{
    ZQFixture::Options o;
    o.output_parent = parent;
    o.fps = 10;
    o.gop = 10;
    o.recordings_per_camera = 3;
    o.seconds_per_recording = 30;
    o.gap_seconds = 5;
    o.start_time = QTime(10, 0, 0);
    return ZQFixture::write(o);
}

// 10 fps recordings of 10 s at 10:00:00, :10 and :20 (small pictures), the one at 10:00:10 damaged:
// "ahead 5 s" and "ahead 1 h" stamp its keyframe at 10:00:15 that far ahead of the pictures on both
// sides of it; "reversed" stamps its pictures from its last second back to its first. honest
// receives the recordings with their stamps before the damage: each picture's place in the order
// and at the spacing recorded.
ZQFixture::Result write_out_of_place(const QString& parent, const QString& kind,
                                     QList<ZQFixture::WrittenFile>* honest)
{
    ZQFixture::Options o;
    o.output_parent = parent;
    o.size = QSize(160, 120);
    o.fps = 10;
    o.gop = 10;
    o.recordings_per_camera = 3;
    o.seconds_per_recording = 10;
    o.start_time = QTime(10, 0, 0);
    ZQFixture::Result r = ZQFixture::write(o);
    if (!r.ok)
        return r;
    *honest = r.files;
    ZQFixture::WrittenFile damaged = r.files.at(1);
    const qint64 first = damaged.start.msecsSinceStartOfDay();
    const qint64 last = first + 99 * 100;
    std::function<qint64(int, qint64)> at;
    if (kind == "ahead 5 s")
        at = [](int i, qint64 t) { return i == 50 ? t + 5000 : t; };
    else if (kind == "ahead 1 h")
        at = [](int i, qint64 t) { return i == 50 ? t + 3600000 : t; };
    else
        at = [last](int i, qint64) { return last - i * 100LL; };
    if (!restamp(&damaged, at)) {
        r.ok = false;
        r.error = "restamp failed";
    }
    return r;
}

// The recordings of write_three_recordings, the second (10:00:35) kept again by the recorder in
// another folder of its day ("100036"), under the same name. `cut`: the copy whose data file stops
// halfway, its seek index whole ("first" or "second" by path; empty: none).
ZQFixture::Result write_kept_twice(const QString& parent, const QString& cut)
{
    ZQFixture::Result r = write_three_recordings(parent);
    if (!r.ok)
        return r;
    const ZQFixture::WrittenFile& kept = r.files.at(1);
    const QString folder = QFileInfo(QFileInfo(kept.data_path).absolutePath()).absolutePath() + "/100036";
    const QString data = folder + "/" + QFileInfo(kept.data_path).fileName();
    const QString seek = folder + "/" + QFileInfo(kept.seek_path).fileName();
    r.ok = QDir().mkpath(folder) && QFile::copy(kept.data_path, data) && QFile::copy(kept.seek_path, seek);
    if (r.ok && !cut.isEmpty())
        r.ok = QFile::resize(cut == "first" ? kept.data_path : data, kept.data_size / 2);
    if (!r.ok)
        r.error = "cannot keep a second copy in " + folder;
    return r;
}

} // namespace

class TestReencodeExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void fixed_rate_keeps_every_picture_data();
    void fixed_rate_keeps_every_picture();
    void stamps_of_another_day_data();
    void stamps_of_another_day();
    void band_keeps_the_camera_stamp();
    void recording_kept_twice_data();
    void recording_kept_twice();
    void read_error_is_no_hole_data();
    void read_error_is_no_hole();
    void stamps_out_of_place_data();
    void stamps_out_of_place();
    void seek_index_read_error_data();
    void seek_index_read_error();
    void failed_export_offers_only_its_file_data();
    void failed_export_offers_only_its_file();
    void widget_player_exports_alike_data();
    void widget_player_exports_alike();

private:
    QTemporaryDir m_dir;
    // Camera 1: 10 fps recordings of 20 s at 20:29, 20:30 (stamped from 2000-01-01 00:00:00),
    // 20:31 (stamped a day ahead) and 20:32; camera 2: 20:29, then 20:30 stamped from 2000-01-01,
    // its last. Their honest stamps, which are where the players show their pictures.
    QString m_lyingRoot;
    QList<ZQFixture::WrittenFile> m_lying; // camera 1
    QList<ZQFixture::WrittenFile> m_lyingLast; // camera 2
};

void TestReencodeExport::initTestCase()
{
    const ZQFixture::Result r = write_lying_day(m_dir.filePath("lying"), {1, 2}, &m_lying, &m_lyingLast);
    QVERIFY2(r.ok, qPrintable(r.error));
    m_lyingRoot = r.root_path;
}

void TestReencodeExport::fixed_rate_keeps_every_picture_data()
{
    QTest::addColumn<QString>("stamps");
    QTest::addColumn<qint64>("stepMs"); // a clock step back: how far
    QTest::addColumn<int>("missing");   // pictures no slot could take
    QTest::addColumn<QString>("note");  // the row's last line
    // Stamped on arrival: every 2 s the stream stalls 200 ms, then 5 pictures come 1 ms apart.
    QTest::newRow("stall, then 5 pictures 1 ms apart") << "bunched" << qint64(0) << 0 << QString();
    // Every 2 s a picture that arrived with the one after it, stamped in the same millisecond, the
    // next one a millisecond early; or a picture stamped in the millisecond of the one before it.
    QTest::newRow("two pictures in one millisecond, the first late") << "pair" << qint64(0) << 0 << QString();
    QTest::newRow("two pictures in one millisecond, the second early") << "twice" << qint64(0) << 0 << QString();
    // The camera's clock set back halfway through, for the rest of the range: its last stamps
    // come that much before the range's end, where the players show no picture.
    QTest::newRow("clock stepped back 2 s") << "back 2000" << qint64(2000) << 0
                                            << "Aucune image de 08:00:38.000 à 08:00:40.000";
    QTest::newRow("clock stepped back 0.5 s") << "back 500" << qint64(500) << 0 << QString();
    // One stamp 5 s ahead of the pictures on both sides of it: it can stand nowhere near it.
    QTest::newRow("one stamp 5 s ahead") << "ahead" << qint64(0) << 1
                                         << "1 image(s) non placée(s) dans le fichier";
}

// An MJPEG export (AVI: one fixed rate) started from the player holds every picture of its
// recordings, in order, each within its recording's period of its stamp; after a clock step back
// the pictures take the next free periods. A picture that can stand nowhere is counted on the
// job row (before, pictures of a stall or a step back were left out where a stall's periods were
// free, and only a log line said so).
void TestReencodeExport::fixed_rate_keeps_every_picture()
{
    QFETCH(QString, stamps);
    QFETCH(qint64, stepMs);
    QFETCH(int, missing);
    QFETCH(QString, note);
    QTemporaryDir dir;
    ZQFixture::Options o;
    o.output_parent = dir.filePath("store");
    o.fps = 25;
    o.gop = 25;
    o.recordings_per_camera = 2;
    o.seconds_per_recording = 20;
    o.start_time = QTime(8, 0, 0);
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QList<ZQFixture::WrittenFile> files = r.files;
    const qint64 start = ms_of(hms(8, 0, 0));
    for (ZQFixture::WrittenFile& f : files) {
        const qint64 first = ms_of(f.start);
        // Picture i of the recording, its own time, and where it is in the range.
        const auto own = [first](int i) { return first + i * 40LL; };
        std::function<qint64(int, qint64)> at;
        if (stamps == "bunched") {
            QVERIFY(restamp_bunched(&f));
            continue;
        }
        if (stamps == "pair")
            at = [own](int i, qint64 t) { return i % 50 == 24 ? own(i + 1) : i % 50 == 26 ? t - 1 : t; };
        else if (stamps == "twice")
            at = [own](int i, qint64 t) { return i % 50 == 26 ? own(i - 1) : t; };
        else if (stamps.startsWith("back"))
            at = [start, stepMs](int, qint64 t) { return t >= start + 10000 ? t - stepMs : t; };
        else if (stamps == "ahead")
            at = [first, start](int i, qint64 t) { return first == start && i == 100 ? t + 5000 : t; };
        QVERIFY(restamp(&f, at));
    }

    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    const JobEnd end = player.run(1, 2, hms(8, 0, 0), hms(8, 0, 40), dir.filePath("out/range"));
    QVERIFY(end.started);
    QVERIFY2(end.succeeded, qPrintable(end.text));
    QCOMPARE(end.path, dir.filePath("out/range_MJPEG.avi"));
    int left = -1;
    check_placed_pictures(end.path, range_pictures(files, start, start + 40000), 40.0, stepMs, &left);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(left, missing);
    // What could not be placed is counted; a stamp out of place opens no time without pictures.
    if (note.isEmpty())
        QVERIFY2(!end.text.contains("non placée") && !end.text.contains("Aucune image"), qPrintable(end.text));
    else
        QCOMPARE(end.text, note);
}

void TestReencodeExport::stamps_of_another_day_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("format");
    QTest::addColumn<QTime>("begin");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QString>("holes");    // the row's times without pictures
    QTest::addColumn<QString>("otherDay"); // the recordings the row says carry stamps of another day
    const QString across = "Aucune image de 20:29:20.000 à 20:30:00.000, de 20:30:20.000 à 20:31:00.000, "
                           "de 20:31:20.000 à 20:32:00.000";
    const QStringList formats = {"H.264", "H.265", "MJPEG", "VP9", "AV1"};
    for (int f = 0; f < formats.size(); ++f)
        QTest::addRow("%s, across the four recordings", qPrintable(formats.at(f)))
            << 1 << f << hms(20, 29, 5) << hms(20, 32, 10) << across << "20:30:00, 20:31:00";
    QTest::newRow("H.264, inside the recording stamped 2000-01-01")
        << 1 << 0 << hms(20, 30, 5) << hms(20, 30, 15) << QString() << "20:30:00";
    QTest::newRow("MJPEG, inside the recording stamped a day ahead")
        << 1 << 2 << hms(20, 31, 5) << hms(20, 31, 15) << QString() << "20:31:00";
    QTest::newRow("MJPEG, inside the day's last recording, stamped 2000-01-01")
        << 2 << 2 << hms(20, 30, 5) << hms(20, 30, 15) << QString() << "20:30:00";
}

// A recording whose camera clock names another day (2000-01-01, a day ahead) is exported as the
// players show it: its pictures chosen, ordered and timed by their place in its own span, at their
// own spacing, in every format; the holes are measured on the same places, and the row says which
// recordings carry stamps of another day. Before, H.264 crammed such pictures 1 ms apart (or a day
// off), MJPEG left them out, a range inside them was refused as holding no video, and the holes
// covered them.
void TestReencodeExport::stamps_of_another_day()
{
    QFETCH(int, camera);
    QFETCH(int, format);
    QFETCH(QTime, begin);
    QFETCH(QTime, end);
    QFETCH(QString, holes);
    QFETCH(QString, otherDay);
    QTemporaryDir out;
    Player player;
    QVERIFY(player.open(m_lyingRoot, "2024-01-01"));
    const JobEnd job = player.run(camera, format, begin, end, out.filePath("clip"));
    QCOMPARE(job.boxes, QStringList());
    QVERIFY(job.started);
    QVERIFY2(job.succeeded, qPrintable(job.text));
    const QList<ZQFixture::WrittenFile>& files = camera == 1 ? m_lying : m_lyingLast;
    // Every picture at its place from the first, within one period (10 fps), in order.
    check_every_picture(job.path, files, ms_of(begin), ms_of(end), 10.0);
    if (QTest::currentTestFailed())
        return;
    QStringList notes;
    if (!holes.isEmpty())
        notes << holes;
    notes << "Horodatage d'un autre jour (enregistrement(s) de " + otherDay
                 + ") : images placées à leur heure d'enregistrement";
    QCOMPARE(job.text, notes.join(" ; "));
}

// The band burnt into a picture of a recording stamped 2000-01-01 shows the camera's stamp, as the
// seek index holds it, though the picture stands at its place on the day.
void TestReencodeExport::band_keeps_the_camera_stamp()
{
    QTemporaryDir out;
    Player player;
    QVERIFY(player.open(m_lyingRoot, "2024-01-01"));
    const JobEnd job = player.run(1, 2, hms(20, 30, 5), hms(20, 30, 8), out.filePath("band"), true);
    QVERIFY2(job.succeeded, qPrintable(job.text));
    const QList<DecodedPicture> pictures = decode_pictures(job.path);
    QVERIFY(!pictures.isEmpty());
    const QImage& first = pictures.first().image;
    const QImage camera = band_of(ZQStreamEncoder::band_text("20000101000005000", "CAMERA 1"), first.width(),
                                  first.height());
    const QImage placed = band_of(ZQStreamEncoder::band_text("20240101203005000", "CAMERA 1"), first.width(),
                                  first.height());
    const double toCamera = band_difference(camera, first);
    const double toPlace = band_difference(placed, first);
    QVERIFY2(toCamera < toPlace, qPrintable(QString("%1 vs %2").arg(toCamera).arg(toPlace)));
}

void TestReencodeExport::recording_kept_twice_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("cut"); // the copy cut halfway, by path
    const QStringList formats = {"H.264", "H.265", "MJPEG", "VP9", "AV1"};
    for (int f = 0; f < formats.size(); ++f)
        QTest::addRow("%s, two whole copies", qPrintable(formats.at(f))) << f << QString();
    QTest::newRow("H.264, the first copy cut") << 0 << "first";
    QTest::newRow("MJPEG, the second copy cut") << 2 << "second";
}

// A recording the recorder kept in two folders of its day (same camera, day and start; one copy
// possibly cut short) is exported once, from the copy the players play (the one whose readable
// pictures reach furthest), in every re-encoded format. Before, both copies were read one after
// the other: the minute came twice, the second time crammed 1 ms apart.
void TestReencodeExport::recording_kept_twice()
{
    QFETCH(int, format);
    QFETCH(QString, cut);
    QTemporaryDir dir;
    const ZQFixture::Result r = write_kept_twice(dir.filePath("store"), cut);
    QVERIFY2(r.ok, qPrintable(r.error));
    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    const JobEnd job = player.run(1, format, hms(10, 0, 5), hms(10, 1, 30), dir.filePath("out/clip"));
    QVERIFY(job.started);
    QVERIFY2(job.succeeded, qPrintable(job.text));
    check_every_picture(job.path, r.files, ms_of(hms(10, 0, 5)), ms_of(hms(10, 1, 30)), 10.0);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(job.text, QString("Aucune image de 10:00:30.000 à 10:00:35.000, de 10:01:05.000 à 10:01:10.000"));
}

void TestReencodeExport::read_error_is_no_hole_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("fromSecond"); // the seconds of the second recording on failing blocks
    QTest::addColumn<int>("toSecond");
    QTest::addColumn<int>("delayMs");    // how long each refused read takes
    QTest::addColumn<QString>("refused"); // the span the row names
    QTest::newRow("H.264, the whole recording") << 0 << 0 << 30 << 0 << "de 10:00:35.000 à 10:01:05.000";
    QTest::newRow("MJPEG, the whole recording") << 2 << 0 << 30 << 0 << "de 10:00:35.000 à 10:01:05.000";
    QTest::newRow("H.264, ten seconds of it") << 0 << 10 << 20 << 0 << "de 10:00:45.000 à 10:00:55.000";
    QTest::newRow("H.264, the whole recording, slowly") << 0 << 0 << 30 << 40 << "de 10:00:35.000 à 10:01:05.000";
}

// A recording whose reads the storage refuses (a failing disk, EIO) is neither a cut file nor a
// time without pictures: the export started from the player does not end as a success, its row
// names the part and the file it could not read, and the times no recording covers are still
// "Aucune image". The file keeps every picture that could be read. Before, the export ended as a
// success whose row said "Aucune image" over the unreadable part.
void TestReencodeExport::read_error_is_no_hole()
{
    QFETCH(int, format);
    QFETCH(int, fromSecond);
    QFETCH(int, toSecond);
    QFETCH(int, delayMs);
    QFETCH(QString, refused);
    QTemporaryDir dir;
    const ZQFixture::Result r = write_three_recordings(dir.filePath("store"));
    QVERIFY2(r.ok, qPrintable(r.error));
    const ZQFixture::WrittenFile& failing = r.files.at(1);
    const auto offset_of = [&failing](int second) {
        for (const ZQFixture::FrameEntry& e : failing.frames)
            if (e.stream == 1 && e.index == second * 10)
                return e.offset;
        return failing.data_size;
    };

    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    zqtest::FailingCalls disk(zqtest::FailingCalls::failing_disk(failing.data_path, offset_of(fromSecond),
                                                                 offset_of(toSecond), delayMs));
    const JobEnd job = player.run(1, format, hms(10, 0, 5), hms(10, 1, 30), dir.filePath("out/clip"));
    QVERIFY(job.started);
    QVERIFY2(job.failed, qPrintable(job.text));
    QVERIFY(zqtest::FailingCalls::readsRefused.load() > 0);
    QVERIFY2(job.text.startsWith(export_error::error_text(-14) + " Lecture impossible " + refused + " ("
                                 + failing.data_path + ")"),
             qPrintable(job.text));
    // The times between the recordings, and only those, hold no picture.
    QVERIFY2(job.text.endsWith(" ; Aucune image de 10:00:30.000 à 10:00:35.000, de 10:01:05.000 à 10:01:10.000"),
             qPrintable(job.text));
    // Everything the storage gave is in the file, each picture at its time.
    QList<ZQFixture::WrittenFile> readable = r.files;
    QList<ZQFixture::FrameEntry> kept;
    for (const ZQFixture::FrameEntry& e : readable[1].frames)
        if (e.stream != 1 || e.index < fromSecond * 10 || e.index >= toSecond * 10)
            kept << e;
    readable[1].frames = kept;
    QVERIFY(QFileInfo(job.path).isFile());
    // The file kept is this export's: its copy in "Echoués" offers it.
    QVERIFY(job.openOffered);
    const QList<DecodedPicture> pictures = decode_pictures(job.path);
    const QHash<QPair<qint64, int>, qint64> want = range_pictures(readable, ms_of(hms(10, 0, 5)), ms_of(hms(10, 1, 30)));
    QCOMPARE(pictures.size(), want.size());
}

void TestReencodeExport::stamps_out_of_place_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("missing"); // pictures left out
    QTest::addColumn<QString>("note"); // the row's last line
    const QString one = "1 image(s) non placée(s) dans le fichier";
    const QList<QPair<QString, int>> formats = {{"H.264", 0}, {"VP9", 3}, {"AV1", 4}};
    for (const auto& [name, format] : formats) {
        if (name != "AV1") {
            QTest::addRow("%s, one keyframe 5 s ahead", qPrintable(name)) << "ahead 5 s" << format << 1 << one;
            QTest::addRow("%s, one keyframe 1 h ahead", qPrintable(name)) << "ahead 1 h" << format << 1 << one;
        }
        if (name != "VP9")
            QTest::addRow("%s, a recording stamped backward", qPrintable(name)) << "reversed" << format << 0 << QString();
    }
}

// A file with a time per picture (MP4, WebM) started from the player holds every picture of its
// recordings once, in the order recorded, each within a period of its place: one stamp far ahead
// of the pictures on both sides of it costs its own picture, counted on the row, and moves none
// after it; a recording whose stamps run backward keeps its pictures in the order recorded at
// their own spacing, and the row names no time without pictures where the file shows them. Before,
// the pictures after such a stamp were crammed a millisecond apart up to its time (an hour late
// after a stamp an hour ahead), and those stamped backward crammed after the minute before while
// the row said there was no picture over them.
void TestReencodeExport::stamps_out_of_place()
{
    QFETCH(QString, kind);
    QFETCH(int, format);
    QFETCH(int, missing);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QList<ZQFixture::WrittenFile> honest;
    const ZQFixture::Result r = write_out_of_place(dir.filePath("store"), kind, &honest);
    QVERIFY2(r.ok, qPrintable(r.error));
    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    const JobEnd end = player.run(1, format, hms(10, 0, 0), hms(10, 0, 30), dir.filePath("out/range"));
    QVERIFY(end.started);
    QVERIFY2(end.succeeded, qPrintable(end.text));
    QVERIFY(end.openOffered);
    int left = -1;
    check_placed_pictures(end.path, range_pictures(honest, ms_of(hms(10, 0, 0)), ms_of(hms(10, 0, 30))), 100.0, 0,
                          &left);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(left, missing);
    if (note.isEmpty())
        QVERIFY2(!end.text.contains("non placée") && !end.text.contains("Aucune image"), qPrintable(end.text));
    else
        QCOMPARE(end.text, note);
}

void TestReencodeExport::seek_index_read_error_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("fromByte"); // the seek index's bytes on failing blocks, from there on
    QTest::addColumn<int>("delayMs");     // how long each refused read takes
    QTest::newRow("H.264, the whole seek index") << 0 << qint64(0) << 0;
    QTest::newRow("MJPEG, the whole seek index") << 2 << qint64(0) << 0;
    QTest::newRow("VP9, the whole seek index, slowly") << 3 << qint64(0) << 40;
    QTest::newRow("H.264, from its second block on") << 0 << qint64(4096) << 0;
    QTest::newRow("MJPEG, from its third block on") << 2 << qint64(8192) << 0;
}

// A seek index the storage refuses to read (a failing disk, EIO) is no end of file: the export
// started from the player ends "Erreur de récupération des données vidéos." naming the part of the
// range and the seek index it could not read, keeps every picture of the lines read before the bad
// blocks, and says "Aucune image" only where no recording is. Before, the recording counted as
// holding no picture: the row said "Aucune image" over it and the export ended as a success.
void TestReencodeExport::seek_index_read_error()
{
    QFETCH(int, format);
    QFETCH(qint64, fromByte);
    QFETCH(int, delayMs);
    QTemporaryDir dir;
    const ZQFixture::Result r = write_three_recordings(dir.filePath("store"));
    QVERIFY2(r.ok, qPrintable(r.error));
    const ZQFixture::WrittenFile& failing = r.files.at(1);
    // The pictures whose lines lie whole before the bad blocks.
    QFile seek(failing.seek_path);
    QVERIFY(seek.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = seek.readAll().split('\n');
    int readable = 0;
    qint64 offset = 0;
    for (const QByteArray& line : lines) {
        offset += line.size() + 1;
        if (offset > fromByte)
            break;
        ++readable;
    }
    QVERIFY(readable < failing.frame_count);
    const qint64 start = ms_of(failing.start);
    const QString from = QTime::fromMSecsSinceStartOfDay(int(start + readable * 100)).toString("HH:mm:ss.zzz");

    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    zqtest::FailingCalls disk(zqtest::FailingCalls::failing_disk(failing.seek_path, fromByte,
                                                                 std::numeric_limits<qint64>::max(), delayMs));
    const JobEnd job = player.run(1, format, hms(10, 0, 5), hms(10, 1, 30), dir.filePath("out/clip"));
    QVERIFY(job.started);
    QVERIFY2(job.failed, qPrintable(job.text));
    QVERIFY(zqtest::FailingCalls::readsRefused.load() > 0);
    // Up to the next recording: what the seek index does not tell may hold pictures. Only the
    // time before the recording is one without pictures.
    QCOMPARE(job.text, export_error::error_text(-14) + " Lecture impossible de " + from + " à 10:01:10.000 ("
                           + failing.seek_path + ") ; Aucune image de 10:00:30.000 à 10:00:35.000");
    // Every picture of the lines read is in the file.
    QList<ZQFixture::WrittenFile> kept = r.files;
    QList<ZQFixture::FrameEntry> entries;
    for (const ZQFixture::FrameEntry& e : kept[1].frames)
        if (e.stream == 1 && e.index < readable)
            entries << e;
    kept[1].frames = entries;
    QVERIFY(QFileInfo(job.path).isFile());
    check_every_picture(job.path, kept, ms_of(hms(10, 0, 5)), ms_of(hms(10, 1, 30)), 10.0);
}

void TestReencodeExport::failed_export_offers_only_its_file_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<qint64>("room");   // bytes the export drive takes, then it is full
    QTest::addColumn<bool>("earlier");  // a file of the export's name is on the drive before
    QTest::newRow("drive full from the start, H.264") << 0 << qint64(0) << false;
    QTest::newRow("drive full midway, MJPEG") << 2 << qint64(64 * 1024) << false;
    QTest::newRow("drive full, an earlier file of that name, H.264") << 0 << qint64(0) << true;
}

// An export the drive refuses (full from the start or midway) ends in "Echoués" without a file:
// its copy offers neither "Ouvrir" nor "Ouvrir dossier", also when a file of that name was there
// before (the operator chose to replace it; it is not this export). Before, every failed copy
// offered both, as if the export had written its file.
void TestReencodeExport::failed_export_offers_only_its_file()
{
    QFETCH(int, format);
    QFETCH(qint64, room);
    QFETCH(bool, earlier);
    QTemporaryDir dir;
    const ZQFixture::Result r = write_three_recordings(dir.filePath("store"));
    QVERIFY2(r.ok, qPrintable(r.error));
    const QString file = dir.filePath(format == 0 ? "out/clip_H264.mp4" : "out/clip_MJPEG.avi");
    const QByteArray before("an earlier export of that name");
    if (earlier) {
        QVERIFY(QDir().mkpath(dir.filePath("out")));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    }
    Player player;
    QVERIFY(player.open(r.root_path, "2024-01-01"));
    zqtest::FailingCalls::Settings full;
    full.room = room;
    zqtest::FailingCalls drive(full);
    const JobEnd job = player.run(1, format, hms(10, 0, 5), hms(10, 1, 30), dir.filePath("out/clip"));
    QVERIFY(job.started);
    QVERIFY2(job.failed, qPrintable(job.text));
    QCOMPARE(job.path, file);
    QVERIFY2(job.text.startsWith(export_error::error_text(-9)), qPrintable(job.text));
    QVERIFY(!job.openOffered);
    QFile left(file);
    if (earlier)
        QVERIFY(left.open(QIODevice::ReadOnly) && left.readAll() == before);
    else
        QVERIFY(!left.exists());
}

void TestReencodeExport::widget_player_exports_alike_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a recording the disk cannot read, H.264") << "read error";
    QTest::newRow("recordings stamped on another day, MJPEG") << "other day";
    QTest::newRow("stall, then 5 pictures 1 ms apart, MJPEG") << "bunched";
    QTest::newRow("one keyframe 1 h ahead, H.264") << "ahead 1 h";
    QTest::newRow("a recording stamped backward, VP9") << "reversed";
    QTest::newRow("a recording kept in two folders, the first copy cut, H.264") << "kept twice";
    QTest::newRow("the export drive full, H.264") << "drive full";
}

// The widget player opens the same dialog on the day it has open, at the picture on screen, and
// its re-encode ends alike: a read error named with its part and file, recordings stamped on
// another day at their place, every picture of stamps that bunch within its period, a recording
// kept in two folders once, from the copy that reaches furthest.
void TestReencodeExport::widget_player_exports_alike()
{
    QFETCH(QString, kind);
    // The widget player's tree opens on the home folder, which holds the storage folder.
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", oldHome); });
    ZQFixture::Result r;
    QList<ZQFixture::WrittenFile> files;
    QList<ZQFixture::WrittenFile> unused;
    QTime begin, end;
    int format = 2;
    if (kind == "kept twice") {
        r = write_kept_twice(home.path(), "first");
        files = r.files;
        begin = hms(10, 0, 5);
        end = hms(10, 1, 30);
        format = 0;
    } else if (kind == "read error" || kind == "drive full") {
        r = write_three_recordings(home.path());
        files = r.files;
        begin = hms(10, 0, 5);
        end = hms(10, 1, 30);
        format = 0;
    } else if (kind == "other day") {
        r = write_lying_day(home.path(), {1}, &files, &unused);
        begin = hms(20, 29, 5);
        end = hms(20, 32, 10);
    } else if (kind == "ahead 1 h" || kind == "reversed") {
        r = write_out_of_place(home.path(), kind, &files);
        begin = hms(10, 0, 0);
        end = hms(10, 0, 30);
        format = kind == "reversed" ? 3 : 0;
    } else {
        ZQFixture::Options o;
        o.output_parent = home.path();
        o.recordings_per_camera = 2;
        o.seconds_per_recording = 20;
        r = ZQFixture::write(o);
        files = r.files;
        for (ZQFixture::WrittenFile& f : files)
            QVERIFY(restamp_bunched(&f));
        begin = hms(8, 0, 0);
        end = hms(8, 0, 40);
    }
    QVERIFY2(r.ok, qPrintable(r.error));
    const QString day = QDir(r.root_path).filePath("2024-01-01");
    std::unique_ptr<zqtest::FailingCalls> disk;
    if (kind == "read error")
        disk = std::make_unique<zqtest::FailingCalls>(zqtest::FailingCalls::failing_disk(files.at(1).data_path));

    auto w = std::make_unique<ZQ_Player_presentation>(nullptr);
    w->set_ui(std::make_unique<WidgetUi>());
    w->resize(1600, 900);
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(w->tree_index_of(day).isValid(), 20000);
    QSignalSpy filled(w.get(), &ZQ_Player_presentation::timelines_filled);
    w->tree_entered(w->tree_index_of(day));
    QVERIFY(filled.wait(60000));
    // A picture on screen: the hour row clicked at the range's begin.
    ZQTimeline* row = w->hour_row(begin.hour());
    QVERIFY(row);
    QTRY_VERIFY(row->width() > 100);
    int x = 0;
    while (x < row->width() && row->time_at(x, row->width()) < begin)
        ++x;
    QSignalSpy shown(w->reader(), &ZQStreamReadAndControl::set_display_frame);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(x, 15));
    QTRY_VERIFY_WITH_TIMEOUT(shown.count() > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT((w->form()->exportbutton->click(), w->export_dialog() != nullptr), 10000);
    QTemporaryDir out;
    std::unique_ptr<zqtest::FailingCalls> drive;
    if (kind == "drive full") {
        zqtest::FailingCalls::Settings full;
        full.room = 0;
        drive = std::make_unique<zqtest::FailingCalls>(full);
    }
    const JobEnd job = export_from(w->export_dialog(), 1, format, begin, end, out.filePath("clip"), false);
    QVERIFY(job.started);
    if (kind == "drive full") {
        // No file: its copy in "Echoués" offers none to open.
        QVERIFY2(job.failed, qPrintable(job.text));
        QVERIFY2(job.text.startsWith(export_error::error_text(-9)), qPrintable(job.text));
        QVERIFY(!QFileInfo::exists(job.path));
        QVERIFY(!job.openOffered);
    } else if (kind == "read error") {
        QVERIFY2(job.failed, qPrintable(job.text));
        // The file keeps what could be read: its copy offers it.
        QVERIFY(job.openOffered);
        QVERIFY2(job.text.startsWith(export_error::error_text(-14)
                                     + " Lecture impossible de 10:00:35.000 à 10:01:05.000 (" + files.at(1).data_path
                                     + ")"),
                 qPrintable(job.text));
    } else if (kind == "kept twice") {
        QVERIFY2(job.succeeded, qPrintable(job.text));
        QVERIFY(job.openOffered);
        check_every_picture(job.path, files, ms_of(begin), ms_of(end), 10.0);
    } else if (kind == "other day") {
        QVERIFY2(job.succeeded, qPrintable(job.text));
        check_every_picture(job.path, files, ms_of(begin), ms_of(end), 10.0);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(job.text.contains("Horodatage d'un autre jour (enregistrement(s) de 20:30:00, 20:31:00)"),
                 qPrintable(job.text));
    } else if (kind == "ahead 1 h" || kind == "reversed") {
        // files holds the recordings as recorded, before their stamps were damaged.
        QVERIFY2(job.succeeded, qPrintable(job.text));
        int left = -1;
        check_placed_pictures(job.path, range_pictures(files, ms_of(begin), ms_of(end)), 100.0, 0, &left);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(left, kind == "reversed" ? 0 : 1);
        if (kind == "reversed")
            QVERIFY2(!job.text.contains("non placée") && !job.text.contains("Aucune image"), qPrintable(job.text));
        else
            QCOMPARE(job.text, QString("1 image(s) non placée(s) dans le fichier"));
    } else {
        QVERIFY2(job.succeeded, qPrintable(job.text));
        int left = -1;
        check_placed_pictures(job.path, range_pictures(files, ms_of(begin), ms_of(end)), 40.0, 0, &left);
        QCOMPARE(left, 0);
    }
}

QTEST_MAIN(TestReencodeExport)
#include "test_reencode_export.moc"

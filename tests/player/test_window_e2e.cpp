// End to end: the real main window opens a generated storage folder by
// itself (the program lies inside the storage root), plays it, and the
// timeline, its cursor and the tile show the right things.
//
// The test program runs seven times: first it writes six storage folders (the
// second one's newest day has no recording, the third one's days and cameras
// record at different times with a recording that runs past midnight, ones
// whose camera clock lies about the day and one of noise, the fourth one's newest days hold only
// recordings that give no picture, the fifth one's day holds a recording written twice, the sixth
// one's camera list names a camera that recorded nothing before the one that did) and
// places a hard link to itself inside each root, then it runs each link, which
// builds the window on that folder. Set ZQ_SCREENSHOT to a file name to keep a
// picture of the window.

#include "export/popup_export.h"
#include "player/alarm_viewer.h"
#include "player/zq_player_controller_ui.h"
#include "player/preview_popup.h"
#include "player/zq_player_inferface_controller.h"
#include "player/zq_player_qmlpresentation.h"
#include "playback/zq_stream_read_and_control.h"
#include "recordings/day_index_file.h"
#include "recordings/zq_file.h"
#include "recordings/zq_index_manager.h"
#include "tests/player/e2e_child.h"
#include "tests/recordings/log_capture.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "view/canvas.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimeEdit>
#include <QDateTime>
#include <QDir>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSplitter>
#include <QElapsedTimer>
#include <QTest>
#include <QTemporaryDir>
#include <QTextStream>

#include <functional>

namespace {

const char* kRootId = "zqcore_ab12-cd34-ef56-7890";
const char* kEmptyNewestRootId = "zqcore_ab12-cd34-ef56-7891";
const char* kDaysRootId = "zqcore_ab12-cd34-ef56-7892";
const char* kUnplayableRootId = "zqcore_ab12-cd34-ef56-7893";
const char* kCopiesRootId = "zqcore_ab12-cd34-ef56-7894";
const char* kFirstCameraRootId = "zqcore_ab12-cd34-ef56-7895";
const QTime kFirstStart(9, 15, 0);
constexpr int kRecordings = 6; // 09:15:00 to 09:21:00

qint64 msOf(const QTime& t)
{
    return t.msecsSinceStartOfDay();
}

QQuickItem* itemProperty(QObject* object, const char* name)
{
    return object ? object->property(name).value<QQuickItem*>() : nullptr;
}

double callDouble(QObject* object, const char* method, double arg)
{
    QVariant result;
    QMetaObject::invokeMethod(object, method, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, arg));
    return result.toDouble();
}

bool isRecordingRed(QRgb c)
{
    return qRed(c) > 140 && qGreen(c) < 70 && qBlue(c) < 70;
}

bool isCursorCyan(QRgb c)
{
    return qRed(c) < 110 && qGreen(c) > 190 && qBlue(c) > 190;
}

// True when one of the arguments names a test function of that class (with or without a data tag).
bool namesFunctionOf(const QMetaObject& mo, const QStringList& args)
{
    for (const QString& a : args) {
        const QString name = a.section(QLatin1Char(':'), 0, 0);
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            if (QString::fromLatin1(mo.method(i).name()) == name)
                return true;
        }
    }
    return false;
}

// Recordings of one camera on one day.
struct Run
{
    QDate day;
    int camera;
    QTime start;
    int count = 2;
    int seconds = 60;
};

// Writes the runs into the storage root `rootId` under `base`. The recordings written, run after
// run; empty when something failed.
QList<ZQFixture::WrittenFile> writeRuns(const QString& base, const char* rootId, const QList<Run>& runs,
                                        QTextStream& err)
{
    QList<ZQFixture::WrittenFile> files;
    for (const Run& run : runs) {
        ZQFixture::Options o;
        o.output_parent = base;
        o.root_id = QString::fromLatin1(rootId);
        o.size = QSize(320, 240);
        o.fps = 10;
        o.gop = 10;
        o.dates = {run.day};
        o.cameras = {run.camera};
        o.start_time = run.start;
        o.recordings_per_camera = run.count;
        o.seconds_per_recording = run.seconds;
        const ZQFixture::Result written = ZQFixture::write(o);
        if (!written.ok) {
            err << "fixture: " << written.error << Qt::endl;
            return {};
        }
        files += written.files;
    }
    return files;
}

// The metadata of the recordings under the root of `files`, which name camera 1 "Quai" and camera 2
// "Entrée Nord"; the root folder, empty when that failed.
QString writeMetadata(const QList<ZQFixture::WrittenFile>& files, QTextStream& err)
{
    if (files.isEmpty())
        return QString();
    // <root>/<day>/<start>/<recording>
    const QString root = QDir::cleanPath(QFileInfo(files.first().data_path).absoluteDir().absoluteFilePath(QStringLiteral("../..")));
    ZQFixture::MetadataOptions m;
    m.camera_names = {{1, QStringLiteral("Quai")}, {2, QStringLiteral("Entrée Nord")}};
    m.previews = false;
    const ZQFixture::MetadataResult mr = ZQFixture::write_metadata(root, m);
    if (!mr.ok) {
        err << "metadata: " << mr.error << Qt::endl;
        return QString();
    }
    return root;
}

// A camera clock that lies about the day: the 12:01 recording of camera 1 on `day` is stamped
// `days` days off, at its own time of day. The clock of 2000-01-01 is a camera reset to its
// factory date.
struct LyingClock
{
    QDate day;
    qint64 days;
};
const QList<LyingClock> kLyingClocks{{QDate(2024, 3, 2), 1},
                                     {QDate(2024, 3, 3), -1},
                                     {QDate(2024, 3, 4), QDate(2024, 3, 4).daysTo(QDate(2000, 1, 1))}};

// Days and cameras that record at different times: 2024-03-07, the newest, camera 1 "Quai" at
// 14:00 and 14:01, camera 2 "Entrée Nord" at 10:15 and 10:16; 2024-03-05, camera 2 only, at 10:15
// and 10:16; 2024-03-06, camera 1 only, one recording from 23:59:30 whose last ten seconds are
// stamped 00:00:00 to 00:00:10 of the next day (coded from 23:59:00 for 40 s, stamped 30 s later).
// On each day of kLyingClocks and on 2024-03-01, camera 1 only, at 12:00 and 12:01: the 12:01
// recording is stamped as its clock lies, and on 2024-03-01 its data is noise that gives no
// picture after its first second (its seek index whole).
QString writeDaysRoot(const QString& base, QTextStream& err)
{
    QList<Run> runs{Run{QDate(2024, 3, 7), 1, QTime(14, 0, 0)}, Run{QDate(2024, 3, 7), 2, QTime(10, 15, 0)},
                    Run{QDate(2024, 3, 5), 2, QTime(10, 15, 0)}, Run{QDate(2024, 3, 1), 1, QTime(12, 0, 0)}};
    for (const LyingClock& c : kLyingClocks)
        runs << Run{c.day, 1, QTime(12, 0, 0)};
    runs << Run{QDate(2024, 3, 6), 1, QTime(23, 59, 0), 1, 40};
    const QList<ZQFixture::WrittenFile> files = writeRuns(base, kDaysRootId, runs, err);
    QString error;
    if (files.isEmpty() || ZQFixture::shift_recording(files.last(), 30000, &error).isEmpty()) {
        err << "fixture: the recording past midnight: " << error << Qt::endl;
        return QString();
    }
    for (const ZQFixture::WrittenFile& f : files) {
        if (f.start != QTime(12, 1, 0))
            continue;
        for (const LyingClock& c : kLyingClocks)
            if (f.date == c.day && !ZQFixture::restamp_recording(f, c.days * 86400000, &error)) {
                err << "fixture: a lying clock: " << error << Qt::endl;
                return QString();
            }
        if (f.date == QDate(2024, 3, 1)) {
            QFile data(f.data_path);
            if (!data.open(QIODevice::ReadWrite)) {
                err << "fixture: cannot write noise into " << f.data_path << Qt::endl;
                return QString();
            }
            // Its first second (one keyframe's pictures) stays: a recording of nothing but
            // noise is passed over, where this one plays its first second and then none.
            qint64 from = -1;
            int keys = 0;
            for (const ZQFixture::FrameEntry& e : f.frames)
                if (e.key && ++keys == 2) {
                    from = e.offset;
                    break;
                }
            if (from <= 0 || !data.seek(from)) {
                err << "fixture: no second keyframe in " << f.data_path << Qt::endl;
                return QString();
            }
            QByteArray noise(data.size() - from, Qt::Uninitialized);
            QRandomGenerator noiseGen(49);
            for (char& b : noise)
                b = char(noiseGen.bounded(256));
            data.write(noise);
        }
    }
    return writeMetadata(files, err);
}

// Recordings that give no picture, as a power cut leaves them: 2024-03-07, the newest, camera 1
// "Quai" one recording at 14:00 whose seek index has 0 bytes, camera 2 "Entrée Nord" two playable
// recordings at 10:15 and 10:16; 2024-03-06, camera 1 one recording at 14:00 whose seek index holds
// no seek line; 2024-03-05, camera 1 two playable recordings at 09:00 and 09:01.
QString writeUnplayableRoot(const QString& base, QTextStream& err)
{
    const QList<ZQFixture::WrittenFile> files =
        writeRuns(base, kUnplayableRootId,
                  {Run{QDate(2024, 3, 5), 1, QTime(9, 0, 0)}, Run{QDate(2024, 3, 7), 2, QTime(10, 15, 0)},
                   Run{QDate(2024, 3, 6), 1, QTime(14, 0, 0), 1}, Run{QDate(2024, 3, 7), 1, QTime(14, 0, 0), 1}},
                  err);
    if (files.size() != 6)
        return QString();
    for (const ZQFixture::WrittenFile& f : files.mid(4)) {
        QFile seek(f.seek_path);
        if (!seek.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        if (f.date == QDate(2024, 3, 6))
            seek.write("# seek index of 14:00\nthis line is not a seek line\n");
    }
    return writeMetadata(files, err);
}

// A recording written twice: 2024-04-01, camera 1 "Quai" at 12:00 and 12:01; the 12:00 recording
// also in the day's folder "115959", listed first, cut at 30 s (its seek lines and their bytes up to
// 12:00:30, as a recorder cut off leaves them).
QString writeCopiesRoot(const QString& base, QTextStream& err)
{
    const QList<ZQFixture::WrittenFile> files =
        writeRuns(base, kCopiesRootId, {Run{QDate(2024, 4, 1), 1, QTime(12, 0, 0)}}, err);
    if (files.size() != 2)
        return QString();
    const ZQFixture::WrittenFile& whole = files.first();
    const QDir copy(QDir::cleanPath(QFileInfo(whole.data_path).absoluteDir().filePath(QStringLiteral("../115959"))));
    QFile seek(whole.seek_path);
    if (!QDir().mkpath(copy.path()) || !seek.open(QIODevice::ReadOnly)) {
        err << "fixture: cannot copy " << whole.data_path << Qt::endl;
        return QString();
    }
    QByteArray kept;
    qint64 bytes = 0;
    for (const QByteArray& line : seek.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() < 6 || fields[0] >= "20240401120030000")
            continue;
        kept += line + '\n';
        bytes += fields[5].toLongLong();
    }
    const QString name = QFileInfo(whole.data_path).completeBaseName();
    const QString data = copy.filePath(name + QStringLiteral(".zqvideo"));
    QFile cut(copy.filePath(name + QStringLiteral(".zqseek")));
    if (bytes <= 0 || !QFile::copy(whole.data_path, data) || !QFile::resize(data, bytes)
        || !cut.open(QIODevice::WriteOnly) || cut.write(kept) != kept.size()) {
        err << "fixture: cannot cut the copy of " << whole.data_path << Qt::endl;
        return QString();
    }
    return writeMetadata(files, err);
}

// A day whose camera list names cameras that recorded nothing that day, as a player that opened it
// before leaves it (its day index current): 2024-05-02, camera 2 at 11:00 and 11:01. `cameras`
// (id and name) is the day's camera list; the one of id 9 alone is the stale list a recorder copied
// from older storage leaves ("Ancienne caméra"), else `recorded` is its camera's id (its recordings
// then carry the camera information, "Quai" for 1 and "Entrée Nord" for 2). `indexed`: the day's
// index is written, else the window builds it on opening. The root folder, empty when that failed.
QString writeFirstCameraRoot(const QString& base, const char* rootId, int recorded, const QHash<int, QString>& cameras,
                             bool indexed, QTextStream& err)
{
    const QDate date(2024, 5, 2);
    const QList<ZQFixture::WrittenFile> files = writeRuns(base, rootId, {Run{date, recorded, QTime(11, 0, 0)}}, err);
    if (files.size() != 2)
        return QString();
    const bool stale = cameras.size() == 1 && cameras.contains(9);
    const QString root = stale ? QDir::cleanPath(QFileInfo(files.first().data_path).absoluteDir().absoluteFilePath(
                                     QStringLiteral("../..")))
                               : writeMetadata(files, err);
    if (root.isEmpty())
        return QString();
    const QString day = QDir(root).filePath(date.toString(QStringLiteral("yyyy-MM-dd")));
    QString why;
    if (stale) {
        if (!ZQFixture::write_stale_day_index(day, {}, 9, &why))
            err << "fixture: " << why << Qt::endl;
        return why.isEmpty() ? root : QString();
    }
    if (!ZQFile::create_zqnfo_index_file(QFileInfo(QDir(day).filePath(QStringLiteral("index.zqnfo"))), cameras)) {
        err << "fixture: cannot write the camera list of " << day << Qt::endl;
        return QString();
    }
    if (indexed) {
        const DayIndex::Snapshot now = DayIndex::scan(day, true);
        if (!DayIndex::write(day, now.files, now.fingerprint, &why)) {
            err << "fixture: " << why << Qt::endl;
            return QString();
        }
    }
    return root;
}

int runParent(int argc, char** argv, const QList<const QMetaObject*>& children)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);

    const QString base = QDir::home().filePath(QStringLiteral("e2e"));
    QDir(base).removeRecursively();
    QDir().mkpath(base);

    ZQFixture::Options o;
    o.output_parent = base;
    o.root_id = QString::fromLatin1(kRootId);
    o.dates = {QDate(2025, 6, 18), QDate(2025, 6, 19)};
    o.cameras = {1, 2};
    o.start_time = kFirstStart;
    o.recordings_per_camera = kRecordings;
    o.size = QSize(320, 240);
    o.fps = 10;
    o.gop = 10;
    const ZQFixture::Result r = ZQFixture::write(o);
    if (!r.ok) {
        err << "fixture: " << r.error << Qt::endl;
        return 1;
    }
    // Two days without recordings before the recorded ones: one with an empty start-time
    // folder, one with no folder at all.
    QDir(r.root_path).mkpath(QStringLiteral("2025-06-17/120000"));
    QDir(r.root_path).mkpath(QStringLiteral("2025-06-16"));
    ZQFixture::MetadataOptions m;
    m.camera_names = {{1, QStringLiteral("Entrée Nord")}, {2, QStringLiteral("Parking")}};
    const ZQFixture::MetadataResult mr = ZQFixture::write_metadata(r.root_path, m);
    if (!mr.ok) {
        err << "metadata: " << mr.error << Qt::endl;
        return 1;
    }

    // A second storage folder whose newest day has no recording: a start-time folder without
    // files, after a day with two recordings of one camera.
    ZQFixture::Options e = o;
    e.root_id = QString::fromLatin1(kEmptyNewestRootId);
    e.dates = {QDate(2025, 6, 18)};
    e.cameras = {1};
    e.recordings_per_camera = 2;
    const ZQFixture::Result er = ZQFixture::write(e);
    if (!er.ok) {
        err << "fixture: " << er.error << Qt::endl;
        return 1;
    }
    QDir(er.root_path).mkpath(QStringLiteral("2025-06-20/120000"));

    const QStringList roots{r.root_path,
                            er.root_path,
                            writeDaysRoot(base, err),
                            writeUnplayableRoot(base, err),
                            writeCopiesRoot(base, err),
                            writeFirstCameraRoot(base, kFirstCameraRootId, 2,
                                                 {{1, QStringLiteral("Quai")}, {2, QStringLiteral("Entrée Nord")}},
                                                 true, err)};
    QStringList programs;
    for (const QString& root : roots) {
        const QString inside = root.isEmpty() ? QString() : zqtest::place_program_in(root);
        if (inside.isEmpty()) {
            err << "cannot place the program in the storage folders" << Qt::endl;
            return 1;
        }
        programs << inside;
    }

    // Functions named on the command line run in the child of their class only; the other
    // arguments go to every child.
    const QStringList args = zqtest::arguments_of(argc, argv);
    QStringList options;
    QList<QStringList> named;
    for (qsizetype a = 0; a < args.size(); ++a) {
        if (args.at(a).startsWith(QLatin1Char('-'))) {
            options << args.at(a);
            // The options that take a value.
            static const QStringList valued{"-o", "-eventdelay", "-keydelay", "-mousedelay", "-maxwarnings",
                                            "-platform"};
            if (valued.contains(args.at(a)) && a + 1 < args.size())
                options << args.at(++a);
        }
    }
    bool anyNamed = false;
    for (const QMetaObject* tests : children) {
        QStringList own;
        for (const QString& a : args)
            if (!a.startsWith(QLatin1Char('-')) && namesFunctionOf(*tests, {a}))
                own << a;
        named << own;
        anyNamed = anyNamed || !own.isEmpty();
    }
    int failed = 0;
    for (int i = 0; i < children.size(); ++i) {
        if (anyNamed && named.at(i).isEmpty())
            continue;
        const QHash<QString, QString> vars{{QStringLiteral("ZQ_E2E_CHILD"), QString::number(i + 1)},
                                           {QStringLiteral("ZQ_E2E_ROOT"), roots.at(i)}};
        // A child's limit is only there to name the one that hangs: a loaded machine took one of
        // them past five minutes (a third of that quiet). CTest's limit bounds them all.
        failed += zqtest::run_child(programs.at(i), vars, options + named.at(i), 1200000) != 0;
    }
    return failed;
}

} // namespace

class TestWindowE2E : public QObject
{
    Q_OBJECT

private slots:
    void opensPlaysAndSeeks();
    void readingEndShowsPlay_data();
    void readingEndShowsPlay();
    void seekIntoNothing_data();
    void seekIntoNothing();
    void seekIntoUnreadableRecording_data();
    void seekIntoUnreadableRecording();
    void fastSpeedsAtTheirLabel_data();
    void fastSpeedsAtTheirLabel();
    void dayWithoutRecordingsEmptiesTheTimeline();
    void closeDuringIndexRebuild();
};

namespace {

// The item of that name among the visual descendants (Repeater delegates are no QObject children).
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// Answers the message boxes the window opens (a day without recordings has its warning) and
// keeps their texts.
struct BoxAnswerer
{
    QStringList texts;
    QTimer timer;
    BoxAnswerer()
    {
        timer.setInterval(50);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer.start();
    }
};

// The window opened by itself on its storage folder, playing the last day.
struct OpenWindow
{
    ZQ_Player_qmlpresentation window{nullptr};
    QQuickItem* home = nullptr;
    QQuickItem* timeline = nullptr;
    QQuickItem* controls = nullptr;
    // The span of the day the timeline clicks zoom on.
    qint64 zoomFrom = msOf(kFirstStart);
    qint64 zoomTo = msOf(kFirstStart) + kRecordings * 60000;

    // Waits for `segments` recordings on the timeline (unless it is negative) and, unless that day
    // gives none, a picture.
    bool open(int segments = kRecordings, bool picture = true)
    {
        window.resize(1600, 900);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        home = itemProperty(window.sidePanel()->rootObject(), "homePanel");
        timeline = itemProperty(window.timelinePanel()->rootObject(), "timeline");
        controls = itemProperty(window.timelinePanel()->rootObject(), "controls");
        if (!home || !timeline || !controls)
            return false;
        return (segments < 0
                || QTest::qWaitFor(
                    [&] { return timeline->property("videoSegments").toList().size() == segments; }, 60000))
               && (!picture || QTest::qWaitFor([&] { return !window.canvas()->get_frame_image().isNull(); }, 30000));
    }

    // Clicks a button of the controls row by its object name.
    void click(const char* name)
    {
        QQuickItem* button = findItem(controls, QLatin1String(name));
        QVERIFY2(button, name);
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        // The pointer comes over the button first, as a hand's does: the tool tip of the button
        // clicked before (shown while the pointer rested there) closes and cannot take the click.
        QTest::mouseMove(window.timelinePanel(), centre.toPoint());
        (void)QTest::qWaitFor([button] { return button->property("hovered").toBool(); }, 2000);
        QTest::mouseClick(window.timelinePanel(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Clicks the timeline at a time of the day, zoomed on the recordings so that a pixel is a
    // few seconds.
    void clickTimeline(qint64 ms)
    {
        QMetaObject::invokeMethod(timeline, "fitContentToTimeline", Q_ARG(QVariant, double(zoomFrom)),
                                  Q_ARG(QVariant, double(zoomTo)));
        const double x = callDouble(timeline, "msToX", double(ms));
        const QPointF at = timeline->mapToScene(QPointF(x, timeline->property("barY").toDouble() + 5));
        QTest::mouseClick(window.timelinePanel(), Qt::LeftButton, {}, at.toPoint());
    }

    // Clicks the timeline and waits until the click has sought (200 ms later).
    bool seekTimeline(qint64 ms)
    {
        auto* timer = timeline->property("clickTimer").value<QObject*>();
        if (!timer)
            return false;
        clickTimeline(ms);
        return timer->property("running").toBool()
               && QTest::qWaitFor([timer] { return !timer->property("running").toBool(); }, 5000);
    }

    // The reader's timer runs.
    bool ticking() const
    {
        const QTimer* t = window.controller()->reader()->get_read_timer();
        return t && t->isActive();
    }

    // Reading, moved by a timeline click to `from` (the window starts playing by itself).
    bool playFrom(const QTime& from)
    {
        if (!QTest::qWaitFor([this] { return playIcon() == QStringLiteral("pause"); }, 10000))
            return false;
        clickTimeline(msOf(from));
        return QTest::qWaitFor(
            [&] { return std::abs(window.controller()->get_current_read_time_is_ms() - msOf(from)) < 3000; }, 10000);
    }

    QString playIcon() const
    {
        QQuickItem* button = findItem(controls, QStringLiteral("playPause"));
        return button ? button->property("iconSource").toString() : QString();
    }

    QQuickItem* side() const { return window.sidePanel()->rootObject(); }

    // Clicks the middle of an item of the side panel.
    void clickSide(QQuickItem* item)
    {
        QVERIFY(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.sidePanel(), Qt::LeftButton, {}, centre.toPoint());
    }

    // Picks a day of the month the calendar shows.
    void pickDay(int dayOfMonth)
    {
        QQuickItem* calendar = itemProperty(home, "calendar");
        QVERIFY(calendar);
        clickSide(findItem(calendar, QStringLiteral("day%1").arg(dayOfMonth)));
    }

    // Picks the camera of that row in the chooser: a click opens its list, a click on the row
    // chooses it.
    void pickCamera(int row)
    {
        QQuickItem* chooser = itemProperty(side(), "cameraButton");
        QVERIFY(chooser);
        QObject* popup = chooser->property("popup").value<QObject*>();
        QVERIFY(popup);
        clickSide(chooser);
        QTRY_VERIFY(popup->property("opened").toBool());
        // The list's rows are made once it shows.
        const std::function<QQuickItem*(QQuickItem*)> rowItem = [&](QQuickItem* item) -> QQuickItem* {
            if (!item)
                return nullptr;
            if (item->property("camera").isValid() && item->property("index").toInt() == row)
                return item;
            for (QQuickItem* child : item->childItems())
                if (QQuickItem* found = rowItem(child))
                    return found;
            return nullptr;
        };
        QQuickItem* list = popup->property("contentItem").value<QQuickItem*>();
        QQuickItem* item = nullptr;
        QTRY_VERIFY((item = rowItem(list)) && item->isVisible() && item->height() > 0);
        const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        // Pressed and released as a hand does: a click right after the one that opened the list
        // would be taken for part of a double click.
        QTest::mouseMove(window.sidePanel(), at);
        QTest::mousePress(window.sidePanel(), Qt::LeftButton, {}, at, 100);
        QTest::mouseRelease(window.sidePanel(), Qt::LeftButton, {}, at, 100);
        QTRY_COMPARE(chooser->property("currentIndex").toInt(), row);
    }

    // Chooses the first stream the settings button offers.
    void chooseStream()
    {
        click("settings");
        QQuickItem* overlay = window.timelinePanel()->quickWindow()->contentItem();
        QQuickItem* choice = nullptr;
        QTRY_VERIFY((choice = findItem(overlay, QStringLiteral("streamChoice"))) && choice->isVisible());
        const QPointF centre = choice->mapToScene(QPointF(choice->width() / 2, choice->height() / 2));
        QTest::mouseClick(window.timelinePanel(), Qt::LeftButton, {}, centre.toPoint());
    }

    // A picture is on screen: the tile shows one and is not in its ending state.
    bool pictureShown() const { return !window.canvas()->is_ending() && !window.canvas()->get_frame_image().isNull(); }
};

// Keeps the snapshots the controller offers and answers its boxes.
struct RecordingUi : ZQPlayerControllerUi
{
    QStringList snapshots; // the names offered
    QStringList boxes;
    void warning(const QString& title, const QString& text) override { boxes << title + QLatin1Char('|') + text; }
    void information(const QString& title, const QString& text) override
    {
        boxes << title + QLatin1Char('|') + text;
    }
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage& image, const QString& name) override
    {
        if (!image.isNull())
            snapshots << name;
    }
};

// The controller answers through a RecordingUi from now on: the one it keeps.
RecordingUi* recordUi(ZQPlayerInferfaceController* controller)
{
    auto owned = std::make_unique<RecordingUi>();
    RecordingUi* ui = owned.get();
    controller->set_ui(std::move(owned));
    return ui;
}

// What the export dialog opened by the export button offers, read and then cancelled.
struct ExportOffer
{
    bool opened = false;
    QString date;     // the date label
    QString fileName; // the default file name
    QTime begin;
    QTime end;
    bool enabled = false; // "Exporter" can be pressed
    int camera = -1;  // the camera chosen in its list
};

QTime wholeSeconds(const QTime& t)
{
    return t.isValid() ? QTime(t.hour(), t.minute(), t.second()) : t;
}

ExportOffer pressExport(OpenWindow& w)
{
    ExportOffer offer;
    auto openDialog = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<PopupExport*>(widget); d && d->isVisible())
                return d;
        return static_cast<PopupExport*>(nullptr);
    };
    w.click("export");
    QPointer<PopupExport> d = openDialog();
    if (!d)
        return offer;
    offer.opened = true;
    offer.date = d->findChild<QLabel*>(QStringLiteral("dateLabel"))->text();
    offer.fileName = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    offer.begin = d->findChild<QTimeEdit*>(QStringLiteral("beginTime"))->time();
    offer.end = d->findChild<QTimeEdit*>(QStringLiteral("endTime"))->time();
    offer.enabled = d->findChild<QPushButton*>(QStringLiteral("exportButton"))->isEnabled();
    offer.camera = d->findChild<QComboBox*>(QStringLiteral("cameraList"))->currentData().toInt();
    d->reject();
    if (!QTest::qWaitFor([&d] { return d.isNull(); }, 5000))
        qWarning("the export dialog stayed after it was cancelled");
    return offer;
}

} // namespace

// Reading that runs past the day's last recording (or, backward, its first) ends by itself: the
// controls show Play, and Play starts reading again from there.
void TestWindowE2E::readingEndShowsPlay_data()
{
    QTest::addColumn<QByteArray>("speed"); // button of the speed
    QTest::addColumn<QTime>("from");
    QTest::newRow("8x past the last recording") << QByteArray("speed7") << QTime(9, 20, 52);
    QTest::newRow("-8x past the first recording") << QByteArray("speed0") << QTime(9, 15, 8);
}

void TestWindowE2E::readingEndShowsPlay()
{
    QFETCH(QByteArray, speed);
    QFETCH(QTime, from);
    OpenWindow w;
    QVERIFY(w.open());
    ZQPlayerInferfaceController* controller = w.window.controller();
    QVERIFY(w.playFrom(from));
    QSignalSpy stopped(controller, &ZQPlayerInferfaceController::stopRead);
    w.click(speed.constData());
    QCOMPARE(controller->playback_rate(), speed == "speed7" ? 8 : -8);
    QCOMPARE(w.playIcon(), QStringLiteral("pause"));

    // The reader runs off the day's recordings and stops: the controls show it.
    QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(w.playIcon(), QStringLiteral("play"), 5000);
    QCOMPARE(stopped.size(), 1);

    // Play reads again from there, until the reading ends again.
    QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
    w.click("playPause");
    QVERIFY(!started.isEmpty());
    QCOMPARE(controller->state() == 1 || stopped.size() == 2, true);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 2, 20000);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
}

// A seek into a time without recordings (after the last one, before the first) while nothing
// plays leaves the controls showing Play, and Play then does what it says; while playing, the
// reading goes on and Pause stays. Seeks by the +/- buttons and by a timeline click.
void TestWindowE2E::seekIntoNothing_data()
{
    QTest::addColumn<QByteArray>("speed");  // speed button clicked first, or empty for 1x
    QTest::addColumn<QTime>("from");        // where reading starts
    QTest::addColumn<QString>("before");    // "end": reading runs off the recordings; "pause"; "play"
    QTest::addColumn<QByteArray>("seek");   // seek button, or empty for a timeline click at `at`
    QTest::addColumn<QTime>("at");
    QTest::addColumn<bool>("playing");      // reading goes on after the seek

    const QTime none;
    QTest::newRow("ended forward, +5 s") << QByteArray("speed7") << QTime(9, 20, 52) << "end" << QByteArray("more5")
                                         << none << false;
    QTest::newRow("ended backward, -5 s") << QByteArray("speed0") << QTime(9, 15, 8) << "end" << QByteArray("back5")
                                          << none << false;
    QTest::newRow("ended forward, click after the last") << QByteArray("speed7") << QTime(9, 20, 52) << "end"
                                                         << QByteArray() << QTime(9, 21, 15) << false;
    QTest::newRow("ended backward, click before the first") << QByteArray("speed0") << QTime(9, 15, 8) << "end"
                                                            << QByteArray() << QTime(9, 14, 45) << false;
    QTest::newRow("paused, +30 s past the last") << QByteArray() << QTime(9, 20, 45) << "pause" << QByteArray("more30")
                                                 << none << false;
    QTest::newRow("paused, -10 s before the first") << QByteArray() << QTime(9, 15, 5) << "pause"
                                                    << QByteArray("back10") << none << false;
    QTest::newRow("reading, +30 s past the last") << QByteArray() << QTime(9, 20, 35) << "play" << QByteArray("more30")
                                                  << none << true;
    QTest::newRow("reading, click after the last") << QByteArray() << QTime(9, 17, 0) << "play" << QByteArray()
                                                   << QTime(9, 21, 30) << true;
}

void TestWindowE2E::seekIntoNothing()
{
    QFETCH(QByteArray, speed);
    QFETCH(QTime, from);
    QFETCH(QString, before);
    QFETCH(QByteArray, seek);
    QFETCH(QTime, at);
    QFETCH(bool, playing);
    OpenWindow w;
    QVERIFY(w.open());
    ZQPlayerInferfaceController* controller = w.window.controller();
    QVERIFY(w.playFrom(from));
    if (!speed.isEmpty())
        w.click(speed.constData());
    if (before == QLatin1String("end")) {
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(w.playIcon(), QStringLiteral("play"), 5000);
    } else if (before == QLatin1String("pause")) {
        w.click("playPause");
        QCOMPARE(controller->state(), 2);
        QCOMPARE(w.playIcon(), QStringLiteral("play"));
    }
    QVERIFY(w.ticking() == (before == QLatin1String("play")));
    const int shownBefore = controller->get_current_read_time_is_ms();

    QSignalSpy stopped(controller, &ZQPlayerInferfaceController::stopRead);
    QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
    if (!seek.isEmpty()) {
        w.click(seek.constData());
    } else {
        QVERIFY(w.seekTimeline(msOf(at)));
    }
    QVERIFY(started.isEmpty());  // nothing is there to play
    if (playing) {
        QCOMPARE(w.playIcon(), QStringLiteral("pause"));
        QCOMPARE(controller->state(), 1);
        QVERIFY(w.ticking());
        QVERIFY(stopped.isEmpty());
        // Reading goes on from where it was.
        QTRY_VERIFY_WITH_TIMEOUT(controller->get_current_read_time_is_ms() > shownBefore, 10000);
        // The toggle pauses.
        w.click("playPause");
        QCOMPARE(controller->state(), 2);
        QCOMPARE(w.playIcon(), QStringLiteral("play"));
        return;
    }
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QCOMPARE(stopped.size(), 1);
    QVERIFY(!w.ticking());
    QCOMPARE(controller->get_current_read_time_is_ms(), shownBefore);

    // Play reads again: from where the reading ended, or on from the pause.
    w.click("playPause");
    QCOMPARE(w.playIcon(), QStringLiteral("pause"));
    QCOMPARE(controller->state(), 1);
    if (before == QLatin1String("pause")) {
        QVERIFY(w.ticking());
    } else {
        QVERIFY(!started.isEmpty());
        // At 8x the reading runs off the recordings again at once.
        QTRY_COMPARE_WITH_TIMEOUT(w.playIcon(), QStringLiteral("play"), 20000);
    }
}

// A recording whose seek index holds only lines that are not seek lines (its video file is
// intact: camera 1's 09:18 of the last day, damaged once the day is shown) is a time without
// recordings. A timeline click into it while reading leaves Pause shown and the reading going on
// where it was; while paused, the controls show Play and Play resumes. Reading on at 8x walks past
// it into 09:19. No startRead, and never a log line per tick.
void TestWindowE2E::seekIntoUnreadableRecording_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("reading") << false;
    QTest::newRow("paused") << true;
}

void TestWindowE2E::seekIntoUnreadableRecording()
{
    QFETCH(bool, paused);
    const QString seek = QDir(qEnvironmentVariable("ZQ_E2E_ROOT"))
                             .filePath(QStringLiteral("2025-06-19/091800/1_20250619_091800.zqseek"));
    QFile file(seek);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray original = file.readAll();
    const QDateTime modified = file.fileTime(QFileDevice::FileModificationTime);
    file.close();
    // Put back as it was, whatever happens below: the other tests play it.
    struct Restore
    {
        QString path;
        QByteArray bytes;
        QDateTime modified;
        ~Restore()
        {
            QFile f(path);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                f.write(bytes);
                f.setFileTime(modified, QFileDevice::FileModificationTime);
            }
        }
    } restore{seek, original, modified};

    OpenWindow w;
    QVERIFY(w.open());
    ZQPlayerInferfaceController* controller = w.window.controller();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("# seek index of 09:18\nthis line is not a seek line\n");
    file.close();
    QVERIFY(w.playFrom(QTime(9, 17, 40)));
    if (paused) {
        w.click("playPause");
        QCOMPARE(controller->state(), 2);
    }

    LogCapture logs;
    QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
    QSignalSpy stopped(controller, &ZQPlayerInferfaceController::stopRead);
    const int shown = controller->get_current_read_time_is_ms();
    QVERIFY(w.seekTimeline(msOf(QTime(9, 18, 30))));
    QVERIFY(started.isEmpty());
    QVERIFY(QFileInfo(controller->current_file()).fileName().startsWith(QStringLiteral("1_20250619_0917")));
    if (paused) {
        QCOMPARE(w.playIcon(), QStringLiteral("play"));
        QCOMPARE(stopped.size(), 1);
        QCOMPARE(controller->state(), 2);
        QVERIFY(!w.ticking());
        QCOMPARE(controller->get_current_read_time_is_ms(), shown);
        w.click("playPause");
        QCOMPARE(controller->state(), 1);
        QVERIFY(w.ticking());
    } else {
        QCOMPARE(w.playIcon(), QStringLiteral("pause"));
        QCOMPARE(controller->state(), 1);
        QVERIFY(stopped.isEmpty());
        QVERIFY(w.ticking());
    }
    // Reading goes on from where it was: the time moves on, on the picture too.
    QTRY_VERIFY_WITH_TIMEOUT(controller->get_current_read_time_is_ms() > shown + 1000, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(ZQFixture::read_pattern(w.window.canvas()->get_frame_image()).time_ms() > shown + 1000,
                             5000);

    w.click("speed7");
    QTRY_VERIFY_WITH_TIMEOUT(controller->get_current_read_time_is_ms() >= msOf(QTime(9, 19, 0)), 20000);
    QCOMPARE(w.playIcon(), QStringLiteral("pause"));
    QVERIFY2(logs.count(QStringLiteral("next :: no frame")) + logs.count(QStringLiteral("prev :: no frame")) == 0,
             qPrintable(QString::number(logs.count(QStringLiteral("no frame")))));
    // Nor any other line at every tick (there were dozens); the unreadable seek index is told
    // of at each of its few loads.
    const QString repeated = line_repeated_over(logs.lines(), 8);
    QVERIFY2(repeated.isEmpty(), qPrintable(repeated));
    QCOMPARE(logs.count(QStringLiteral("continue read :: frame list is empty")), 1);
}

// The fast speeds advance the time on the picture at their label's speed: the recordings have a
// keyframe a second (10 fps), and the pictures the reader sends to the tile, timed on the wall
// clock from the first after the click to the last, go through the recording at 2, 8 or -8
// seconds per second (within 15 %, for a loaded machine). Measured once the pictures span
// `spanSeconds` of recording, however long a busy machine takes to get there.
void TestWindowE2E::fastSpeedsAtTheirLabel_data()
{
    QTest::addColumn<QByteArray>("speed");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QTime>("from");
    QTest::addColumn<int>("spanSeconds");
    QTest::newRow("2x") << QByteArray("speed5") << 2 << QTime(9, 15, 10) << 16;
    QTest::newRow("8x") << QByteArray("speed7") << 8 << QTime(9, 15, 10) << 40;
    QTest::newRow("-8x") << QByteArray("speed0") << -8 << QTime(9, 20, 50) << 40;
}

void TestWindowE2E::fastSpeedsAtTheirLabel()
{
    QFETCH(QByteArray, speed);
    QFETCH(int, rate);
    QFETCH(QTime, from);
    QFETCH(int, spanSeconds);
    OpenWindow w;
    QVERIFY(w.open());
    ZQPlayerInferfaceController* controller = w.window.controller();
    QVERIFY(w.playFrom(from));

    QElapsedTimer wall;
    wall.start();
    QList<QPair<qint64, qint64>> pictures; // wall clock (ns), time on the picture (ms)
    QObject context;
    connect(controller->reader(), &ZQStreamReadAndControl::set_display_frame, &context, [&](QImage image) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(image);
        if (v.valid)
            pictures << qMakePair(wall.nsecsElapsed(), v.time_ms());
    });
    w.click(speed.constData());
    QCOMPARE(controller->playback_rate(), rate);
    pictures.clear(); // from the first picture at that speed
    const auto spanned = [&] {
        return pictures.size() >= 8 && std::abs(pictures.last().second - pictures.first().second) >= spanSeconds * 1000;
    };
    // At the label's speed that takes 5 to 8 s.
    QTRY_VERIFY_WITH_TIMEOUT(spanned(), 60000);
    const double elapsed = (pictures.last().first - pictures.first().first) / 1e9;
    const double advanced = (pictures.last().second - pictures.first().second) / 1000.0;
    const double ratio = advanced / elapsed / rate;
    QVERIFY2(ratio >= 0.85 && ratio <= 1.15,
             qPrintable(QStringLiteral("%1 s of recording in %2 s at %3x (%4 of the label), %5 pictures")
                            .arg(advanced)
                            .arg(elapsed)
                            .arg(rate)
                            .arg(ratio, 0, 'f', 3)
                            .arg(pictures.size())));
}

// A day without recordings, picked in the calendar, leaves nothing of the day shown before: no
// recording, marker, alarm or cursor on the timeline, no alarm or marker in the side lists.
void TestWindowE2E::dayWithoutRecordingsEmptiesTheTimeline()
{
    BoxAnswerer boxes;
    OpenWindow w;
    QVERIFY(w.open());
    QVERIFY(!w.timeline->property("markers").toList().isEmpty());
    QVERIFY(!w.timeline->property("alarms").toList().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(w.timeline->property("cursorShown").toBool(), 10000);
    QQuickItem* side = w.window.sidePanel()->rootObject();
    QQuickItem* calendar = itemProperty(w.home, "calendar");
    QVERIFY(calendar);

    for (const int dayOfMonth : {17, 16}) {
        w.pickDay(dayOfMonth);
        QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(),
                                  QStringLiteral("2025-06-%1").arg(dayOfMonth), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(w.timeline->property("videoSegments").toList().isEmpty(), 10000);
        QVERIFY(w.timeline->property("markers").toList().isEmpty());
        QVERIFY(w.timeline->property("alarms").toList().isEmpty());
        QVERIFY(w.timeline->property("previews").toList().isEmpty());
        QVERIFY(!w.timeline->property("cursorShown").toBool());
        QCOMPARE(itemProperty(side, "cameraButton")->property("count").toInt(), 0);
        QCOMPARE(w.window.controller()->state(), 0);
        QCOMPARE(w.playIcon(), QStringLiteral("play"));
    }
    QVERIFY2(boxes.texts.join(QLatin1Char('\n')).contains(QStringLiteral("Aucun enregistrement trouvé dans le dossier")),
             qPrintable(boxes.texts.join(QLatin1Char('\n'))));
}

void TestWindowE2E::opensPlaysAndSeeks()
{
    const QString root = qEnvironmentVariable("ZQ_E2E_ROOT");
    QVERIFY(!root.isEmpty());

    ZQ_Player_qmlpresentation window(nullptr);
    window.setMinimumSize(1600, 900);
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Layout: the timeline keeps its height, the side panel its width.
    QCOMPARE(window.timelinePanel()->height(), 250);
    QCOMPARE(window.splitter()->sizes().first(), 350);
    QVERIFY(window.timelinePanel()->status() == QQuickWidget::Ready);
    QVERIFY(window.sidePanel()->status() == QQuickWidget::Ready);

    QQuickItem* side = window.sidePanel()->rootObject();
    QQuickItem* home = itemProperty(side, "homePanel");
    QQuickItem* timeline = itemProperty(window.timelinePanel()->rootObject(), "timeline");
    QVERIFY(home && timeline);

    // The program lies inside the root: the home page opened it and chose its last day.
    QTRY_COMPARE_WITH_TIMEOUT(home->property("selectedDate").toString(), QStringLiteral("2025-06-19"), 30000);
    QCOMPARE(home->property("folderText").toString(), QStringLiteral("/") + QString::fromLatin1(kRootId));
    // Cameras, then the day's lists (after an index build when the folder had none).
    QTRY_VERIFY_WITH_TIMEOUT(timeline->property("videoSegments").toList().size() == kRecordings, 60000);
    QCOMPARE(window.controller()->selected_camera(), QStringLiteral("Entrée Nord"));
    QVERIFY(!timeline->property("alarms").toList().isEmpty());
    QVERIFY(!timeline->property("markers").toList().isEmpty());
    QVERIFY(!timeline->property("previews").toList().isEmpty());

    // Playback starts by itself and frames reach the tile.
    QTRY_VERIFY_WITH_TIMEOUT(!window.canvas()->get_frame_image().isNull(), 30000);
    ZQFixture::PatternValue first = ZQFixture::read_pattern(window.canvas()->get_frame_image());
    QVERIFY(first.valid);
    QCOMPARE(first.camera, 1);

    // Red recording segments where the recordings are, nothing elsewhere.
    auto sceneX = [&](qint64 ms) {
        const double x = callDouble(timeline, "msToX", double(ms));
        return timeline->mapToScene(QPointF(x, 0)).x();
    };
    const double barY = timeline->mapToScene(QPointF(0, timeline->property("barY").toDouble() + 5)).y();
    QImage shot = window.timelinePanel()->grabFramebuffer();
    const qreal dpr = shot.devicePixelRatio();
    auto pixel = [&](const QImage& img, double x, double y) {
        return img.pixel(int(x * dpr), int(y * dpr));
    };
    const qint64 inside = msOf(kFirstStart) + 3 * 60000;
    QVERIFY2(isRecordingRed(pixel(shot, sceneX(inside), barY)), "no recording drawn at 09:18");
    QVERIFY(!isRecordingRed(pixel(shot, sceneX(msOf(QTime(8, 0))), barY)));
    QVERIFY(!isRecordingRed(pixel(shot, sceneX(msOf(QTime(12, 0))), barY)));

    // Zoom on the recordings so that a pixel is a few seconds, then click 09:18:30.
    QMetaObject::invokeMethod(timeline, "fitContentToTimeline", Q_ARG(QVariant, double(msOf(kFirstStart))),
                              Q_ARG(QVariant, double(msOf(kFirstStart) + kRecordings * 60000)));
    const qint64 target = msOf(QTime(9, 18, 30));
    const QPointF clickScene(sceneX(target), barY);
    QTest::mouseClick(window.timelinePanel(), Qt::LeftButton, {}, clickScene.toPoint());

    // The tile shows the picture of the clicked time (playing on from there).
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const ZQFixture::PatternValue v = ZQFixture::read_pattern(window.canvas()->get_frame_image());
            return v.valid && v.camera == 1 && v.time_ms() >= target - 1000 && v.time_ms() <= target + 3000;
        }(),
        10000);

    // The cyan cursor stands at the clicked time.
    QTRY_VERIFY_WITH_TIMEOUT(timeline->property("cursorShown").toBool(), 5000);
    shot = window.timelinePanel()->grabFramebuffer();
    const double cursorY = barY - 12; // above the bar, where nothing else is drawn
    bool cyan = false;
    const double cursorX = sceneX(timeline->property("currentPosition").toLongLong());
    QVERIFY(std::abs(cursorX - clickScene.x()) < 40);
    for (int dx = -3; dx <= 3 && !cyan; ++dx)
        cyan = isCursorCyan(pixel(shot, cursorX + dx, cursorY));
    if (!cyan)
        shot.save(QDir::home().filePath(QStringLiteral("timeline.png")));
    QVERIFY2(cyan, qPrintable(QStringLiteral("no cyan cursor at x %1 y %2").arg(cursorX).arg(cursorY)));

    // Resting on an alarm flag shows its thumbnail next to the pointer, on screen
    // (the tag flags, drawn above, are taken away: the fixture puts a tag on each alarm).
    timeline->setProperty("markers", QVariantList());
    const QVariantList alarmFlags = timeline->property("alarmFlags").toList();
    QVERIFY(!alarmFlags.isEmpty());
    const qint64 alarmMs = alarmFlags.first().toMap().value(QStringLiteral("ms")).toLongLong();
    const double flagsY = timeline->mapToScene(QPointF(0, timeline->property("flagsY").toDouble() + 12)).y();
    const QPoint flagPoint(qRound(sceneX(alarmMs)), qRound(flagsY));
    // The pointer is the X server's, shared by every test that runs beside this one in it: a
    // window of another test lying over this one takes the moves QTest makes with the pointer
    // (the hover never came, however long it was tried), and a window opening or closing under
    // the pointer sends this one a leave, which ends a hover. So the pointer is put aside, off
    // this window, and the moves are handed to this window itself, as the windowing system does.
    const QRect screen = window.screen()->geometry();
    QPoint aside(-1, -1);
    for (const QPoint& corner : {screen.topLeft(), screen.topRight(), screen.bottomLeft(), screen.bottomRight()}) {
        if (!window.frameGeometry().contains(corner)) {
            aside = corner;
            break;
        }
    }
    QVERIFY(screen.contains(aside));
    QCursor::setPos(aside);
    QTRY_VERIFY(!window.underMouse());
    QWindow* topLevel = window.windowHandle();
    auto pointAt = [&](const QPoint& inTimeline) {
        QTest::mouseMove(topLevel, topLevel->mapFromGlobal(window.timelinePanel()->mapToGlobal(inTimeline)));
    };
    // The pop-up is due once the first alarm's flag lies under the pointer.
    std::function<QQuickItem*(QQuickItem*)> flagAreaIn = [&](QQuickItem* item) -> QQuickItem* {
        if (item->objectName() == QLatin1String("alarmFlag")
            && item->property("modelData").toMap().value(QStringLiteral("ms")).toLongLong() == alarmMs)
            return item->childItems().value(0);
        for (QQuickItem* child : item->childItems()) {
            if (QQuickItem* found = flagAreaIn(child))
                return found;
        }
        return nullptr;
    };
    QQuickItem* flagArea = flagAreaIn(timeline);
    QVERIFY(flagArea);
    QVERIFY(flagArea->contains(flagArea->mapFromScene(QPointF(flagPoint))));
    pointAt(flagPoint);
    QTRY_VERIFY(flagArea->property("containsMouse").toBool());
    QTRY_VERIFY(window.previewPopup()->isVisible());
    QVERIFY(window.previewPopup()->hasPicture());
    const QPoint global = window.timelinePanel()->mapToGlobal(flagPoint);
    const QRect popupRect = window.previewPopup()->geometry();
    QVERIFY2(std::abs(popupRect.center().x() - global.x()) <= 2 && std::abs(popupRect.bottom() + 21 - global.y()) <= 2,
             qPrintable(QStringLiteral("pop-up at %1,%2 %3x%4 for the pointer at %5,%6")
                            .arg(popupRect.x()).arg(popupRect.y()).arg(popupRect.width()).arg(popupRect.height())
                            .arg(global.x()).arg(global.y())));
    pointAt(flagPoint + QPoint(0, 60));
    QTRY_VERIFY(!window.previewPopup()->isVisible());

    // An alarm of the list opens its full picture in a viewer; a snapshot opens the tile's picture.
    auto viewers = [] {
        QList<AlarmViewer*> list;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* v = qobject_cast<AlarmViewer*>(w); v && v->isVisible())
                list << v;
        }
        return list;
    };
    const QVariantList alarmMaps = window.controller()->day_alarm_list_string();
    QVERIFY(!alarmMaps.isEmpty());
    const QString thumbnail = alarmMaps.first().toMap().value(QStringLiteral("thumbnail")).toString();
    QVERIFY(!thumbnail.isEmpty());
    window.controller()->open_alarm_popup(thumbnail);
    QTRY_COMPARE(viewers().size(), 1);
    AlarmViewer* alarmViewer = viewers().first();
    QVERIFY(alarmViewer->hasPicture());
    QCOMPARE(alarmViewer->currentPath(), QString(thumbnail).remove(QStringLiteral("-thumb")));
    QVERIFY(alarmViewer->suggestedName().startsWith(QStringLiteral("EntréeNord_")));
    alarmViewer->close();
    QTRY_COMPARE(viewers().size(), 0);
    window.controller()->snapshot_full_button();
    QTRY_COMPARE(viewers().size(), 1);
    QVERIFY(viewers().first()->hasPicture());
    QVERIFY(viewers().first()->suggestedName().startsWith(QStringLiteral("2025-06-19 09_")));
    viewers().first()->close();

    // The side panel's fold button narrows the splitter to the tabs; a tab opens it again.
    QMetaObject::invokeMethod(side, "fold");
    const int handle = window.splitter()->handleWidth();
    QCOMPARE(window.splitter()->sizes(), (QList<int>{100, window.width() - 100 - handle}));
    QMetaObject::invokeMethod(side, "selectPage", Q_ARG(QVariant, 1));
    QCOMPARE(window.splitter()->sizes(), (QList<int>{350, window.width() - 350 - handle}));
    QCOMPARE(side->property("currentPage").toInt(), 1);
    // The handle between them does not move under the mouse.
    QVERIFY(!window.splitter()->handle(1)->isEnabled());
    QMetaObject::invokeMethod(side, "selectPage", Q_ARG(QVariant, 0));

    const QString screenshot = qEnvironmentVariable("ZQ_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        QTest::qWait(1500);
        window.grab().save(screenshot);
    }
}

// Closing the window while an index rebuild runs stops the rebuild without
// serving the event loop: the run's end never reaches the QML side (which would
// load the cameras and restart playback in a window being torn down), and no
// build is left running once the window is gone.
void TestWindowE2E::closeDuringIndexRebuild()
{
    auto* window = new ZQ_Player_qmlpresentation(nullptr);
    window->resize(1600, 900);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QQuickItem* home = itemProperty(window->sidePanel()->rootObject(), "homePanel");
    QVERIFY(home);
    QTRY_COMPARE_WITH_TIMEOUT(home->property("selectedDate").toString(), QStringLiteral("2025-06-19"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!window->controller()->is_indexing(), 60000);

    int ends = 0;
    connect(window->controller(), &ZQPlayerInferfaceController::indexGenerated, this, [&ends] { ++ends; });
    connect(window->controller(), &ZQPlayerInferfaceController::indexFailed, this, [&ends] { ++ends; });
    window->controller()->regenerate_index();
    QVERIFY(window->controller()->is_indexing());
    delete window;

    QCOMPARE(ends, 0);
    QCOMPARE(ZQIndexManager::running_builds(), 0);
}

// The window run from a storage folder whose newest day has no recording.
class TestWindowNewestDayEmpty : public QObject
{
    Q_OBJECT

private slots:
    void regenerationWaitsForCameras();
};

// The window opens the newest day by itself; the index build it starts for that day fails with
// its warning box. No camera was ever loaded: the regeneration button stays disabled and a click
// on it starts nothing. A day with a camera, picked in the calendar, then enables it.
void TestWindowNewestDayEmpty::regenerationWaitsForCameras()
{
    BoxAnswerer boxes;
    ZQ_Player_qmlpresentation window(nullptr);
    window.resize(1600, 900);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ZQPlayerInferfaceController* controller = window.controller();
    QQuickItem* side = window.sidePanel()->rootObject();
    QQuickItem* home = itemProperty(side, "homePanel");
    QQuickItem* cameras = itemProperty(side, "cameraButton");
    QVERIFY(home && cameras);
    QQuickItem* button = itemProperty(home, "regenerateButton");
    QQuickItem* calendar = itemProperty(home, "calendar");
    QVERIFY(button && calendar);
    auto clickSide = [&window](QQuickItem* item) {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.sidePanel(), Qt::LeftButton, {}, centre.toPoint());
    };

    QTRY_COMPARE_WITH_TIMEOUT(home->property("selectedDate").toString(), QStringLiteral("2025-06-20"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(boxes.texts.join(QLatin1Char('\n')).contains(QStringLiteral("2025-06-20")), 60000);
    QVERIFY2(boxes.texts.first().startsWith(QStringLiteral("Aucun enregistrement trouvé dans le dossier ")),
             qPrintable(boxes.texts.first()));
    QTRY_VERIFY_WITH_TIMEOUT(!home->property("indexing").toBool() && !controller->is_indexing(), 30000);
    QCOMPARE(itemProperty(home, "indexResult")->property("text").toString(), QStringLiteral("Échec de l’indexation"));
    QCOMPARE(cameras->property("count").toInt(), 0);
    QVERIFY(!button->isEnabled());
    // The box came while the side panel was still opening (its width is animated): clicks wait
    // until the calendar's cells stand still inside the panel.
    QQuickItem* cell = findItem(calendar, QStringLiteral("day18"));
    QVERIFY(cell);
    QPointF lastCentre(-1, -1);
    auto standsStill = [&] {
        const QPointF centre = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2));
        const bool still = centre == lastCentre && centre.x() > 0 && centre.x() < side->width();
        lastCentre = centre;
        return still;
    };
    QTRY_VERIFY_WITH_TIMEOUT(standsStill(), 10000);
    QVERIFY(!button->isEnabled());
    QSignalSpy builds(controller, &ZQPlayerInferfaceController::startIndexGeneration);
    clickSide(button);
    QVERIFY(builds.isEmpty());
    QVERIFY(!controller->is_indexing());

    // The recorded day: its cameras load (after the build of its index), and the button works.
    clickSide(cell);
    QTRY_COMPARE_WITH_TIMEOUT(home->property("selectedDate").toString(), QStringLiteral("2025-06-18"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(cameras->property("count").toInt() == 1 && !controller->is_indexing(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
    builds.clear();
    clickSide(button);
    QCOMPARE(builds.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!controller->is_indexing(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 5000);
}

// The window run from a storage folder whose days and cameras record at different times.
class TestWindowDays : public QObject
{
    Q_OBJECT

private slots:
    void exportAndCaptureFollowTheChoice_data();
    void exportAndCaptureFollowTheChoice();
    void readingPastMidnightHoldsAtTheDayEnd_data();
    void readingPastMidnightHoldsAtTheDayEnd();
    void noiseLeavesTheTimeOnThePictureShown_data();
    void noiseLeavesTheTimeOnThePictureShown();
    void playOnAnotherDayPlaysThatDay_data();
    void playOnAnotherDayPlaysThatDay();
};

// After a day or camera change that shows no picture (the time read has no recording there), the
// export button offers the selected day (date, default file name, a time of that day) and the
// capture button takes nothing: no picture is on screen. Once a picture of the new choice shows,
// both take it. A regeneration or a stream change brings the picture back, and both take it.
// Reading, paused or ended before the change.
void TestWindowDays::exportAndCaptureFollowTheChoice_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("date");   // the day the export offers
    QTest::addColumn<int>("camera");     // the camera it offers
    QTest::addColumn<bool>("picture");   // a picture shows after the change
    QTest::newRow("no change") << "none" << "reading" << "2024-03-07" << 1 << true;
    for (const char* before : {"reading", "paused", "ended"}) {
        QTest::addRow("calendar, %s", before) << "calendar" << before << "2024-03-05" << 2 << false;
        QTest::addRow("camera, %s", before) << "camera" << before << "2024-03-07" << 2 << false;
    }
    QTest::newRow("regeneration, reading") << "regeneration" << "reading" << "2024-03-07" << 1 << true;
    QTest::newRow("stream, paused") << "stream" << "paused" << "2024-03-07" << 1 << true;
}

void TestWindowDays::exportAndCaptureFollowTheChoice()
{
    QFETCH(QString, change);
    QFETCH(QString, before);
    QFETCH(QString, date);
    QFETCH(int, camera);
    QFETCH(bool, picture);
    OpenWindow w;
    w.zoomFrom = msOf(QTime(14, 0, 0));
    w.zoomTo = msOf(QTime(14, 2, 0));
    QVERIFY(w.open(2));
    ZQPlayerInferfaceController* controller = w.window.controller();
    QCOMPARE(controller->selected_camera(), QStringLiteral("Quai"));
    RecordingUi* ui = recordUi(controller);

    if (before == QLatin1String("ended")) {
        QVERIFY(w.playFrom(QTime(14, 1, 52)));
        w.click("speed7");
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 20000);
    } else {
        QVERIFY(w.playFrom(QTime(14, 0, 20)));
        if (before == QLatin1String("paused"))
            w.click("playPause");
    }
    // The picture of the time read is on screen (it comes after the time).
    QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown()
                                 && std::abs(ZQFixture::read_pattern(w.window.canvas()->get_frame_image()).time_ms()
                                             - controller->get_current_read_time_is_ms())
                                        < 2000,
                             10000);

    if (change == QLatin1String("calendar")) {
        w.pickDay(5);
        QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), QStringLiteral("2024-03-05"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(controller->selected_camera(), QStringLiteral("Entrée Nord"), 30000);
    } else if (change == QLatin1String("camera")) {
        w.pickCamera(1);
        QTRY_COMPARE_WITH_TIMEOUT(controller->selected_camera(), QStringLiteral("Entrée Nord"), 5000);
    } else if (change == QLatin1String("regeneration")) {
        QSignalSpy generated(controller, &ZQPlayerInferfaceController::indexGenerated);
        w.clickSide(itemProperty(w.home, "regenerateButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty() && !controller->is_indexing(), 60000);
    } else if (change == QLatin1String("stream")) {
        QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
        w.chooseStream();
        QTRY_VERIFY(!started.isEmpty());
    }
    const int readTime = controller->get_current_read_time_is_ms();
    if (picture) {
        QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown(), 10000);
    } else {
        QCOMPARE(controller->state(), 0);
        QCOMPARE(w.playIcon(), QStringLiteral("play"));
        QVERIFY(!w.pictureShown());
    }

    // The capture takes the picture on screen, of the day and camera chosen, or nothing; the export
    // offers the day chosen, at a time of it.
    w.click("snapshot");
    const ExportOffer offer = pressExport(w);
    const int readAfter = controller->get_current_read_time_is_ms(); // moves on while reading
    const bool captured = picture ? ui->snapshots.size() == 1 && ui->snapshots.first().startsWith(date + QStringLiteral(" 14:0"))
                                  : ui->snapshots.isEmpty();
    const bool offered = offer.opened && offer.date == date
                         && offer.fileName.contains(QLatin1Char('_') + date + QLatin1Char('_')) && offer.camera == camera
                         && offer.begin.msecsSinceStartOfDay() > readTime - 1000
                         && offer.begin.msecsSinceStartOfDay() < readAfter + 1000;
    QVERIFY2(captured && offered,
             qPrintable(QStringLiteral("captured [%1]; export: %2 date %3, file %4, camera %5, from %6 (read at %7)")
                            .arg(ui->snapshots.join(QLatin1Char(',')))
                            .arg(offer.opened ? "opened" : "not opened", offer.date, offer.fileName)
                            .arg(offer.camera)
                            .arg(offer.begin.toString(), QTime::fromMSecsSinceStartOfDay(readTime).toString())));
    if (picture)
        return;

    // A picture of the new choice: both take it.
    w.zoomFrom = msOf(QTime(10, 15, 0));
    w.zoomTo = msOf(QTime(10, 17, 0));
    w.clickTimeline(msOf(QTime(10, 15, 30)));
    QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown()
                                 && ZQFixture::read_pattern(w.window.canvas()->get_frame_image()).camera == 2,
                             10000);
    w.click("playPause");
    QCOMPARE(controller->state(), 2);
    ui->snapshots.clear();
    w.click("snapshot");
    QCOMPARE(ui->snapshots.size(), 1);
    QVERIFY2(ui->snapshots.first().startsWith(date + QStringLiteral(" 10:15:")), qPrintable(ui->snapshots.first()));
    const ExportOffer then = pressExport(w);
    QVERIFY(then.opened);
    QCOMPARE(then.date, date);
    QCOMPARE(then.camera, 2);
    QVERIFY2(then.begin >= QTime(10, 15, 29) && then.begin < QTime(10, 16, 0), qPrintable(then.begin.toString()));
}

// A recording of 2024-03-06 that starts at 23:59:30 holds pictures stamped 00:00:00 to 00:00:10 of
// the next day. They play, but the read time holds at the end of the day shown (the time code at
// 23:59:59, the cursor at the bar's end), never at the day's start. A 12:01 recording whose camera
// clock lies about the day (a day ahead, a day behind, years off) is read inside its own minute of
// the day shown (a day ahead, it was read at 23:59:59, where nothing is, for the whole recording).
// Played into from the recording before it or clicked; at 1x and at 8x (keyframes by the time on
// them). Once the reading ended, Play reads that recording again, and so does picking the day
// again; then the capture takes the picture on screen under its own stamp and the export offers
// the day shown at the time read, its end never past the day's last second.
void TestWindowDays::readingPastMidnightHoldsAtTheDayEnd_data()
{
    QTest::addColumn<QByteArray>("speed");
    QTest::addColumn<int>("day");        // of March 2024
    QTest::addColumn<QTime>("from");     // the timeline click that starts the reading
    QTest::addColumn<QTime>("lo");       // every time read lies between these
    QTest::addColumn<QTime>("hi");
    QTest::addColumn<QTime>("last");     // the time read once the reading ended
    QTest::addColumn<QString>("stamped"); // the stamps of the pictures at issue begin so
    const QTime dayEnd(23, 59, 59);
    QTest::newRow("past midnight, 1x") << QByteArray() << 6 << QTime(23, 59, 54) << QTime(23, 59, 50) << dayEnd
                                       << dayEnd << "2024-03-07 00:00:";
    QTest::newRow("past midnight, 8x") << QByteArray("speed7") << 6 << QTime(23, 59, 54) << QTime(23, 59, 50)
                                       << dayEnd << dayEnd << "2024-03-07 00:00:";
    const QTime end(12, 1, 59);
    QTest::newRow("a day ahead, played into, 8x") << QByteArray("speed7") << 2 << QTime(12, 0, 52) << QTime(12, 0, 50)
                                                  << end << end << "2024-03-03 12:01:";
    QTest::newRow("a day ahead, clicked, 8x") << QByteArray("speed7") << 2 << QTime(12, 1, 9) << QTime(12, 0, 50)
                                              << end << end << "2024-03-03 12:01:";
    QTest::newRow("a day behind, 8x") << QByteArray("speed7") << 3 << QTime(12, 0, 52) << QTime(12, 0, 50) << end
                                      << end << "2024-03-02 12:01:";
    QTest::newRow("years off, 8x") << QByteArray("speed7") << 4 << QTime(12, 0, 52) << QTime(12, 0, 50) << end << end
                                   << "2000-01-01 12:01:";
}

void TestWindowDays::readingPastMidnightHoldsAtTheDayEnd()
{
    QFETCH(QByteArray, speed);
    QFETCH(int, day);
    QFETCH(QTime, from);
    QFETCH(QTime, lo);
    QFETCH(QTime, hi);
    QFETCH(QTime, last);
    QFETCH(QString, stamped);
    const QString dayText = QDate(2024, 3, day).toString(QStringLiteral("yyyy-MM-dd"));
    OpenWindow w;
    QVERIFY(w.open(2));
    ZQPlayerInferfaceController* controller = w.window.controller();
    RecordingUi* ui = recordUi(controller);
    w.pickDay(day);
    QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), dayText, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.timeline->property("videoSegments").toList().size(), day == 6 ? 1 : 2, 30000);
    QCOMPARE(controller->selected_camera(), QStringLiteral("Quai"));
    QQuickItem* timeCode = findItem(w.window.timelinePanel()->rootObject(), QStringLiteral("timeCodeText"));
    QVERIFY(timeCode);

    // Each time read, with the time code and the cursor as they show it, and each picture's stamp.
    struct Shown
    {
        int ms;
        QString code;
        int cursor;
    };
    QList<Shown> shown;
    QStringList stamps;
    QObject context;
    connect(controller, &ZQPlayerInferfaceController::timeChanged, &context, [&] {
        shown << Shown{controller->get_current_read_time_is_ms(), timeCode->property("text").toString(),
                       w.timeline->property("currentPosition").toInt()};
    });
    connect(controller->reader(), &ZQStreamReadAndControl::set_display_frame, &context,
            [&](QImage, int, int, int, QString timestamp) { stamps << timestamp; });
    const auto atIssueShown = [&] {
        for (const QString& t : std::as_const(stamps))
            if (t.startsWith(stamped))
                return true;
        return false;
    };
    const auto inside = [&](int ms) { return ms >= msOf(lo) && ms <= msOf(hi); };
    const auto allInside = [&] {
        for (const Shown& s : std::as_const(shown))
            if (!inside(s.ms) || !inside(s.cursor) || !inside(msOf(QTime::fromString(s.code, QStringLiteral("HH:mm:ss")))))
                return false;
        return true;
    };
    const auto shownText = [&] {
        QStringList out;
        for (const Shown& s : std::as_const(shown))
            out << QStringLiteral("%1 %2 %3").arg(QTime::fromMSecsSinceStartOfDay(s.ms).toString()).arg(s.code).arg(s.cursor);
        return out.join(QStringLiteral(", "));
    };
    // The export the export button offers: the day shown, at `begin`, a minute long unless the day
    // ends first.
    const auto exportOffers = [&](const QTime& begin) {
        const ExportOffer offer = pressExport(w);
        const QTime end = begin.secsTo(QTime(23, 59, 59)) < 60 ? QTime(23, 59, 59) : begin.addSecs(60);
        const bool ok = offer.opened && offer.date == dayText && wholeSeconds(offer.begin) == begin
                        && wholeSeconds(offer.end) == end && offer.enabled == (begin < end);
        if (!ok)
            qWarning("export: %s date %s, %s to %s, %s; expected %s",
                     offer.opened ? "opened" : "not opened", qPrintable(offer.date), qPrintable(offer.begin.toString()),
                     qPrintable(offer.end.toString()), offer.enabled ? "enabled" : "disabled",
                     qPrintable(begin.toString()));
        return ok;
    };

    w.zoomFrom = msOf(day == 6 ? QTime(23, 59, 0) : QTime(12, 0, 0));
    w.zoomTo = day == 6 ? 86400000 : msOf(QTime(12, 2, 0));
    QVERIFY(w.seekTimeline(msOf(from)));
    if (day == 6 && speed.isEmpty()) {
        // Paused late in the day, before midnight: the export's end stops at the day's last second.
        // (It offered 00:00:5x, and "Exporter" was disabled.)
        w.click("playPause");
        QCOMPARE(controller->state(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown(), 10000);
        QVERIFY(exportOffers(QTime::fromMSecsSinceStartOfDay(controller->get_current_read_time_is_ms())));
        w.click("playPause");
        QCOMPARE(controller->state(), 1);
    }
    if (!speed.isEmpty())
        w.click(speed.constData());
    QTRY_VERIFY_WITH_TIMEOUT(atIssueShown(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 30000);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QVERIFY(!shown.isEmpty());
    QVERIFY2(allInside(), qPrintable(shownText()));
    QCOMPARE(controller->get_current_read_time_is_ms(), msOf(last));
    QCOMPARE(timeCode->property("text").toString(), last.toString(QStringLiteral("HH:mm:ss")));
    QCOMPARE(w.timeline->property("currentPosition").toInt(), msOf(last));

    // Play reads that recording again, from where the reading ended.
    stamps.clear();
    shown.clear();
    {
        LogCapture logs;
        QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
        w.click("playPause");
        QVERIFY(!started.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(atIssueShown(), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(w.playIcon(), QStringLiteral("play"), 30000);
        QVERIFY2(!logs.has(QStringLiteral("timeline get datetime :: file not found")),
                 qPrintable(logs.lines().join(QLatin1Char('\n'))));
    }
    QVERIFY2(allInside(), qPrintable(shownText()));

    // Picking the day again seeks the time read: that recording again.
    stamps.clear();
    shown.clear();
    w.pickDay(day);
    QTRY_VERIFY_WITH_TIMEOUT(atIssueShown() && w.pictureShown(), 30000);
    if (controller->state() == 1)
        w.click("playPause");
    // A picture forward and back, paused.
    const qsizetype before = shown.size();
    w.click("stepForward");
    QTRY_VERIFY(shown.size() > before);
    w.click("stepBackward");
    QTRY_VERIFY(shown.size() > before + 1);
    QCOMPARE(controller->state(), 2);
    QVERIFY2(allInside(), qPrintable(shownText()));

    // The capture takes the picture on screen, under its own stamp; the export offers the day shown
    // at the time read.
    w.click("snapshot");
    QCOMPARE(ui->snapshots.size(), 1);
    QVERIFY2(ui->snapshots.first().startsWith(stamped), qPrintable(ui->snapshots.first()));
    const QTime read = QTime::fromMSecsSinceStartOfDay(controller->get_current_read_time_is_ms());
    QVERIFY2(inside(msOf(read)), qPrintable(read.toString()));
    QVERIFY(exportOffers(read));
}

// The 12:01 recording of 2024-03-01 gives no picture after its first second (its data is noise):
// read on from 12:00:55 at 1x or 8x, reading passes the noise at once (no picture follows it, so
// reading ends), and the time code stays on 12:01:00's last picture, the one on screen. The export
// offers that time, as the time code shows it, and the capture takes the picture under its own
// stamp. (At 1x the time code ran on to 12:01:59 over the picture of 12:01:00: a still scene at
// times it never showed.)
void TestWindowDays::noiseLeavesTheTimeOnThePictureShown_data()
{
    QTest::addColumn<QByteArray>("speed");
    QTest::newRow("1x") << QByteArray();
    QTest::newRow("8x") << QByteArray("speed7");
}

void TestWindowDays::noiseLeavesTheTimeOnThePictureShown()
{
    QFETCH(QByteArray, speed);
    OpenWindow w;
    QVERIFY(w.open(2));
    ZQPlayerInferfaceController* controller = w.window.controller();
    RecordingUi* ui = recordUi(controller);
    w.pickDay(1);
    QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), QStringLiteral("2024-03-01"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(w.timeline->property("videoSegments").toList().size(), 2, 30000);
    w.zoomFrom = msOf(QTime(12, 0, 0));
    w.zoomTo = msOf(QTime(12, 2, 0));
    int latest = 0;
    QObject context;
    connect(controller, &ZQPlayerInferfaceController::timeChanged, &context,
            [&] { latest = qMax(latest, controller->get_current_read_time_is_ms()); });
    QVERIFY(w.seekTimeline(msOf(QTime(12, 0, 55))));
    if (!speed.isEmpty())
        w.click(speed.constData());
    QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 30000);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    const QString onScreen = w.window.canvas()->get_current_timestamp();
    QVERIFY2(w.pictureShown() && onScreen.startsWith(QStringLiteral("2024-03-01 12:01:00")), qPrintable(onScreen));
    QCOMPARE(controller->get_current_read_time_is_ms(), msOf(QTime(12, 1, 0)));
    QVERIFY2(latest == msOf(QTime(12, 1, 0)), qPrintable(QTime::fromMSecsSinceStartOfDay(latest).toString()));

    w.click("snapshot");
    const ExportOffer offer = pressExport(w);
    QCOMPARE(ui->snapshots, QStringList{onScreen + QStringLiteral(".jpg")});
    QVERIFY(offer.opened);
    QCOMPARE(offer.date, QStringLiteral("2024-03-01"));
    QCOMPARE(wholeSeconds(offer.begin), QTime(12, 1, 0));
}

// Read on one day, then another day picked in the calendar where the time read has no recording
// of the camera: nothing plays, and the time code no longer shows the time of the other day.
// Play then plays the day picked: the first of its recordings after the time read, else its first
// recording. (Play, +30 and +10 sought the other day's time again and again, finding nothing, with
// the other day's time left in the time code over a black tile.) Picked while reading, paused or
// after reading ended.
void TestWindowDays::playOnAnotherDayPlaysThatDay_data()
{
    QTest::addColumn<int>("fromDay");   // of March 2024, read at `from`
    QTest::addColumn<QTime>("from");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("toDay");     // picked then
    QTest::addColumn<QString>("camera"); // the camera it shows
    QTest::addColumn<QTime>("lo");      // Play starts reading between these
    QTest::addColumn<QTime>("hi");
    for (const char* before : {"reading", "paused"})
        QTest::addRow("none after the time read: the first, %s", before)
            << 7 << QTime(14, 0, 20) << before << 5 << "Entrée Nord" << QTime(10, 15, 0) << QTime(10, 15, 5);
    QTest::newRow("one after the time read, ended")
        << 1 << QTime(12, 0, 50) << "ended" << 6 << "Quai" << QTime(23, 59, 30) << QTime(23, 59, 35);
    QTest::newRow("one after the time read, reading")
        << 1 << QTime(12, 0, 20) << "reading" << 6 << "Quai" << QTime(23, 59, 30) << QTime(23, 59, 35);
}

void TestWindowDays::playOnAnotherDayPlaysThatDay()
{
    QFETCH(int, fromDay);
    QFETCH(QTime, from);
    QFETCH(QString, before);
    QFETCH(int, toDay);
    QFETCH(QString, camera);
    QFETCH(QTime, lo);
    QFETCH(QTime, hi);
    OpenWindow w;
    QVERIFY(w.open(2));
    ZQPlayerInferfaceController* controller = w.window.controller();
    QQuickItem* timeCode = findItem(w.window.timelinePanel()->rootObject(), QStringLiteral("timeCodeText"));
    QVERIFY(timeCode);
    if (fromDay != 7) {
        w.pickDay(fromDay);
        QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(),
                                  QDate(2024, 3, fromDay).toString(QStringLiteral("yyyy-MM-dd")), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(w.timeline->property("videoSegments").toList().size(), 2, 30000);
    }
    w.zoomFrom = msOf(from) - 20000;
    w.zoomTo = msOf(from) + 100000;
    QVERIFY(w.seekTimeline(msOf(from)));
    QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown() && std::abs(controller->get_current_read_time_is_ms() - msOf(from)) < 3000,
                             10000);
    if (before == QLatin1String("paused")) {
        w.click("playPause");
        QCOMPARE(controller->state(), 2);
    } else if (before == QLatin1String("ended")) {
        w.click("speed7");
        QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 30000);
    }
    const QString oldCode = timeCode->property("text").toString();

    const QString dayText = QDate(2024, 3, toDay).toString(QStringLiteral("yyyy-MM-dd"));
    w.pickDay(toDay);
    QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), dayText, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(controller->selected_camera() == camera && !controller->is_indexing()
                                 && !w.timeline->property("videoSegments").toList().isEmpty(),
                             30000);
    QCOMPARE(controller->state(), 0);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QVERIFY(!w.pictureShown());
    // No picture of this day was read: the time code shows none, not the other day's time.
    QVERIFY2(timeCode->property("text").toString() == QStringLiteral("00:00:00"),
             qPrintable(timeCode->property("text").toString() + QStringLiteral(" (read before: ") + oldCode + ')'));

    QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
    w.click("playPause");
    QVERIFY(!started.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(w.pictureShown() && w.ticking(), 10000);
    QCOMPARE(controller->state(), 1);
    QCOMPARE(w.playIcon(), QStringLiteral("pause"));
    QVERIFY2(QFileInfo(controller->current_file()).absolutePath().contains(dayText), qPrintable(controller->current_file()));
    QTRY_VERIFY_WITH_TIMEOUT(controller->get_current_read_time_is_ms() >= msOf(lo), 10000);
    const int read = controller->get_current_read_time_is_ms();
    QVERIFY2(read >= msOf(lo) && read <= msOf(hi), qPrintable(QTime::fromMSecsSinceStartOfDay(read).toString()));
    QCOMPARE(QTime::fromString(timeCode->property("text").toString(), QStringLiteral("HH:mm:ss")).msecsSinceStartOfDay(),
             read - read % 1000);
}

// The window run from a storage folder whose newest days hold only recordings that give no
// picture (a seek index of 0 bytes, one without a seek line).
class TestWindowUnplayable : public QObject
{
    Q_OBJECT

private slots:
    void nothingToPlayShowsPlay_data();
    void nothingToPlayShowsPlay();
};

// Play, a speed button or a stream choice where no recording gives a picture leave the controls
// showing Play: nothing reads, the controller is stopped and says so, once. On the day the window
// opened by itself, on another camera, on a day picked in the calendar, after a regeneration, with
// nothing read yet; and on such a day picked after reading elsewhere (reading, paused, ended).
// With nothing read yet, the export and the capture offer nothing.
void TestWindowUnplayable::nothingToPlayShowsPlay_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("button");
    for (const char* path : {"opened", "camera", "calendar", "regeneration"}) {
        QTest::addRow("%s, play", path) << path << QByteArray("playPause");
        QTest::addRow("%s, 2x", path) << path << QByteArray("speed5");
    }
    for (const char* path : {"after reading", "after pause", "after end"}) {
        QTest::addRow("%s, play", path) << path << QByteArray("playPause");
        QTest::addRow("%s, -2x", path) << path << QByteArray("speed2");
    }
    QTest::newRow("after reading, stream") << "after reading" << QByteArray("stream");
}

void TestWindowUnplayable::nothingToPlayShowsPlay()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, button);
    BoxAnswerer boxes;
    OpenWindow w;
    QVERIFY(w.open(-1, false));
    ZQPlayerInferfaceController* controller = w.window.controller();
    QQuickItem* chooser = itemProperty(w.side(), "cameraButton");
    QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), QStringLiteral("2024-03-07"), 30000);
    // The start the window makes by itself has come and found nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!w.home->property("startTimer").value<QObject*>()->property("running").toBool()
                                 && !w.home->property("startPending").toBool() && !controller->is_indexing()
                                 && w.controls->property("hasVideo").toBool(),
                             30000);
    QCOMPARE(chooser->property("count").toInt(), 2);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QCOMPARE(controller->state(), 0);
    QCOMPARE(controller->selected_camera(), QStringLiteral("Quai"));

    const bool nothingRead = !path.startsWith(QLatin1String("after"));
    if (path == QLatin1String("camera")) {
        // Another camera, which plays nothing by itself, and back.
        w.pickCamera(1);
        QTRY_COMPARE(controller->selected_camera(), QStringLiteral("Entrée Nord"));
        w.pickCamera(0);
        QTRY_COMPARE(controller->selected_camera(), QStringLiteral("Quai"));
    } else if (path == QLatin1String("calendar")) {
        w.pickDay(6);
        QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), QStringLiteral("2024-03-06"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(chooser->property("count").toInt() == 1 && !controller->is_indexing(), 30000);
    } else if (path == QLatin1String("regeneration")) {
        QSignalSpy generated(controller, &ZQPlayerInferfaceController::indexGenerated);
        w.clickSide(itemProperty(w.home, "regenerateButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty() && !controller->is_indexing(), 60000);
    } else if (!nothingRead) {
        // Reading on the playable day first.
        w.pickDay(5);
        QTRY_COMPARE_WITH_TIMEOUT(w.timeline->property("videoSegments").toList().size(), 2, 30000);
        w.zoomFrom = msOf(QTime(9, 0, 0));
        w.zoomTo = msOf(QTime(9, 2, 0));
        const bool end = path == QLatin1String("after end");
        QVERIFY(w.seekTimeline(msOf(end ? QTime(9, 1, 52) : QTime(9, 0, 20))));
        QTRY_VERIFY_WITH_TIMEOUT(w.ticking() && w.pictureShown(), 10000);
        if (end) {
            w.click("speed7");
            QTRY_COMPARE_WITH_TIMEOUT(controller->state(), 0, 20000);
        } else if (path == QLatin1String("after pause")) {
            w.click("playPause");
            QCOMPARE(controller->state(), 2);
        }
        w.pickDay(7);
        QTRY_COMPARE_WITH_TIMEOUT(w.home->property("selectedDate").toString(), QStringLiteral("2024-03-07"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(chooser->property("count").toInt() == 2 && !controller->is_indexing(), 30000);
    }
    QCOMPARE(controller->state(), 0);
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QVERIFY(!w.ticking());

    LogCapture logs;
    QSignalSpy stopped(controller, &ZQPlayerInferfaceController::stopRead);
    QSignalSpy started(controller, &ZQPlayerInferfaceController::startRead);
    if (button == "stream") {
        w.chooseStream();
    } else {
        w.click(button.constData());
    }
    QVERIFY(started.isEmpty());
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    QVERIFY(!w.controls->property("isPlaying").toBool());
    QCOMPARE(controller->state(), 0);
    QVERIFY(!stopped.isEmpty());
    QTest::qWait(300);
    QVERIFY(!w.ticking());
    QCOMPARE(w.playIcon(), QStringLiteral("play"));
    if (button == "playPause") {
        // Logged once.
        const int failures = logs.count(QStringLiteral("[WARN] ZQPlayer Interface Controller :: set zqstream reader read"));
        QVERIFY2(failures == 1, qPrintable(logs.lines().join(QLatin1Char('\n'))));
    }

    if (nothingRead) {
        // Nothing on screen and no time read: nothing to export or capture.
        RecordingUi* ui = recordUi(controller);
        w.click("snapshot");
        QVERIFY(ui->snapshots.isEmpty());
        QVERIFY(!pressExport(w).opened);
    }
}

class TestWindowCopies : public QObject
{
    Q_OBJECT

private slots:
    void seekLandsInTheCopyThatHoldsTheTime();
};

// The day's 12:00 recording was written twice, the copy listed first cut at 30 s: a timeline click at
// 12:00:45 shows 12:00:45, and reading goes on in the whole copy. (The first listed copy answered:
// the click left the picture where it was, and reading went from 12:00:29 to 12:01.)
void TestWindowCopies::seekLandsInTheCopyThatHoldsTheTime()
{
    BoxAnswerer boxes;
    OpenWindow w;
    w.zoomFrom = msOf(QTime(11, 59, 0));
    w.zoomTo = msOf(QTime(12, 3, 0));
    QVERIFY(w.open(-1, true));
    ZQPlayerInferfaceController* controller = w.window.controller();
    auto shownMs = [&] { return ZQFixture::read_pattern(w.window.canvas()->get_frame_image()).time_ms(); };
    QVERIFY(w.seekTimeline(msOf(QTime(12, 0, 45))));
    QTRY_VERIFY2_WITH_TIMEOUT(shownMs() >= msOf(QTime(12, 0, 45)) && shownMs() < msOf(QTime(12, 0, 48)),
                              qPrintable(QTime::fromMSecsSinceStartOfDay(int(shownMs())).toString()), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(controller->get_current_read_time_is_ms() >= msOf(QTime(12, 0, 50)), 15000);
    QCOMPARE(QFileInfo(controller->current_file()).absolutePath().right(6), QStringLiteral("120000"));
    QCOMPARE(controller->state(), 1);
}

// The window run from a storage folder whose camera list names a camera that recorded nothing on
// its day before the one that did.
class TestWindowFirstCamera : public QObject
{
    Q_OBJECT

private slots:
    void dayOpensOnACameraThatRecorded_data();
    void dayOpensOnACameraThatRecorded();
};

void TestWindowFirstCamera::dayOpensOnACameraThatRecorded_data()
{
    QTest::addColumn<QString>("folder"); // "own": the folder the window opens by itself; else one chosen after it
    QTest::addColumn<int>("recorded");   // the camera that recorded
    QTest::addColumn<bool>("stale");     // the camera list names only camera 9
    QTest::addColumn<bool>("indexed");   // the day's index is current
    QTest::addColumn<QString>("name");   // the camera the window shows
    QTest::newRow("opened by itself, the list names 1 and 2, 2 recorded") << "own" << 2 << false << true
                                                                           << "Entrée Nord";
    QTest::newRow("folder chosen, a stale list names 9 alone, 10 recorded") << "chosen" << 10 << true << true
                                                                            << "Camera 10";
    QTest::newRow("folder chosen, the list names 1 and 2, 2 recorded") << "chosen" << 2 << false << true
                                                                       << "Entrée Nord";
    QTest::newRow("folder chosen, the list names 1 and 2, 2 recorded, index built on opening")
        << "chosen" << 2 << false << false << "Entrée Nord";
}

// A day opened with no camera chosen before (the window's own folder, or a folder chosen in the
// chooser) opens on the first camera that recorded that day, not on the first camera its list names,
// and the window's automatic start plays it. (The day opened on the first camera listed, which
// recorded nothing that day, when the day's index was current: Play showed nothing.)
void TestWindowFirstCamera::dayOpensOnACameraThatRecorded()
{
    QFETCH(QString, folder);
    QFETCH(int, recorded);
    QFETCH(bool, stale);
    QFETCH(bool, indexed);
    QFETCH(QString, name);
    BoxAnswerer boxes;
    QTemporaryDir base;
    QString root;
    if (folder != QLatin1String("own")) {
        QTextStream err(stderr);
        const QHash<int, QString> cameras = stale ? QHash<int, QString>{{9, QStringLiteral("Ancienne caméra")}}
                                                  : QHash<int, QString>{{1, QStringLiteral("Quai")},
                                                                        {2, QStringLiteral("Entrée Nord")}};
        root = writeFirstCameraRoot(base.path(), "zqcore_ab12-cd34-ef56-7896", recorded, cameras, indexed, err);
        QVERIFY(!root.isEmpty());
    }
    OpenWindow w;
    QVERIFY(w.open(-1, false));
    ZQPlayerInferfaceController* controller = w.window.controller();
    QObject* start = w.home->property("startTimer").value<QObject*>();
    QVERIFY(start);
    auto started = [&] {
        return !controller->is_indexing() && !start->property("running").toBool()
               && !w.home->property("startPending").toBool() && !w.home->property("indexing").toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(w.home->property("selectedDate").toString() == QStringLiteral("2024-05-02") && started(),
                             60000);
    if (!root.isEmpty()) {
        // The folder chooser's choice: the home panel's own step.
        QMetaObject::invokeMethod(w.home, "selectFolder", Q_ARG(QVariant, root));
        QTRY_VERIFY_WITH_TIMEOUT(controller->camera_ids().contains(recorded) && started(), 60000);
    }
    QCOMPARE(controller->selected_camera(), name);
    QCOMPARE(controller->camera_id(), recorded);
    QQuickItem* chooser = itemProperty(w.side(), "cameraButton");
    QVERIFY(chooser);
    QCOMPARE(chooser->property("currentIndex").toInt(), int(controller->camera_ids().indexOf(recorded)));
    // The automatic start plays that camera's first recording.
    QTRY_VERIFY_WITH_TIMEOUT(controller->state() == 1 && w.pictureShown(), 30000);
    QVERIFY2(QFileInfo(controller->current_file()).fileName().startsWith(QString::number(recorded) + QLatin1Char('_')),
             qPrintable(controller->current_file()));
}

int main(int argc, char** argv)
{
    const QByteArray child = qgetenv("ZQ_E2E_CHILD");
    if (child.isEmpty())
        return runParent(argc, argv,
                         {&TestWindowE2E::staticMetaObject, &TestWindowNewestDayEmpty::staticMetaObject,
                          &TestWindowDays::staticMetaObject, &TestWindowUnplayable::staticMetaObject,
                          &TestWindowCopies::staticMetaObject, &TestWindowFirstCamera::staticMetaObject});
    QApplication app(argc, argv);
    if (child == "2") {
        TestWindowNewestDayEmpty test;
        return QTest::qExec(&test, argc, argv);
    }
    if (child == "3") {
        TestWindowDays test;
        return QTest::qExec(&test, argc, argv);
    }
    if (child == "5") {
        TestWindowCopies test;
        return QTest::qExec(&test, argc, argv);
    }
    if (child == "6") {
        TestWindowFirstCamera test;
        return QTest::qExec(&test, argc, argv);
    }
    if (child == "4") {
        TestWindowUnplayable test;
        return QTest::qExec(&test, argc, argv);
    }
    TestWindowE2E test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_e2e.moc"

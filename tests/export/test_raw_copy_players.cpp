// The raw copy as both players start it, through the export dialog each opens (the QML player's
// export button through its controller, the widget player's export button), onto an ordinary
// drive and onto a FAT or exFAT stick through FUSE (no file without a name, no rename flag, no hard
// link), on a storage as a power cut and a failing disk leave it:
// - every data file of the range is carried byte for byte, also the recording being written at the
//   cut (its seek index empty) and one whose seek index was lost, and the end names them;
// - a recording whose reads fail with EIO ends the copy -14, naming that storage file, never -9
//   blaming the export drive;
// - the copy carries the camera-information files of what it copies and nothing of other days or
//   cameras, and the export opened again in either player lists only its days, opens on one and
//   names its camera as the storage does;
// - closing the widget window in the middle of a copy stops the copy and waits for it: no file is
//   left under a final name unless it is whole, and nothing is left beside the copies;
// - a folder of the day that cannot be listed ends the copy -14 naming it, never a silent success;
// - a recording that runs past midnight can start a range, raw or re-encoded;
// - every copy of the recording a range ends in is carried;
// - a recording that could not be read leaves no empty folder and is not named as copied;
// - a seek index that gives no picture of its data file is named;
// - the end names a screenful at most;
// - each file is on the drive before it is named, and the folders before the end is told;
// - a hidden temporary file a killed copy left is removed when the file is published, and nothing else.

#include "../recordings/log_capture.h"
#include "export/export_dialogs.h"
#include "export/popup_export.h"
#include "fake_dialogs.h"
#include "export/raw_export.h"
#include "playback/zq_stream_read_and_control.h"
#include "player/zq_player_controller_ui.h"
#include "player/zq_player_inferface_controller.h"
#include "recordings/storage_layout.h"
#include "tests/player/open_day.h"
#include "tests/support/failing_calls.h"
#include "tests/support/storage_tree.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "view/canvas.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_timeline.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString kDay = QStringLiteral("2024-01-01");

struct Boxes
{
    QStringList shown; // title|text
};

struct QmlUi : ZQPlayerControllerUi
{
    explicit QmlUi(Boxes* boxes) : m_boxes(boxes) {}
    void warning(const QString& title, const QString& text) override { m_boxes->shown << title + "|" + text; }
    void information(const QString& title, const QString& text) override { m_boxes->shown << title + "|" + text; }
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage&, const QString&) override {}
    Boxes* m_boxes;
};

struct WidgetUi : WidgetPlayerUi
{
    explicit WidgetUi(Boxes* boxes) : m_boxes(boxes) {}
    void warning(const QString& title, const QString& text) override { m_boxes->shown << title + "|" + text; }
    void information(const QString& title, const QString& text) override { m_boxes->shown << title + "|" + text; }
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage&, const QString&) override {}
    void open_alarm_record(const Vignette&) override {}
    Boxes* m_boxes;
};

// The dialog's own boxes (range errors): recorded, never shown.
struct DialogBoxes : ExportDialogs
{
    QStringList shown;
    DialogBoxes() { ExportDialogs::set_instance(this); }
    ~DialogBoxes() override { ExportDialogs::set_instance(nullptr); }
    void information(QWidget*, const QString& title, const QString& text) override { shown << title + "|" + text; }
};

bool copy_tree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

QByteArray sha256(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result().toHex();
}

QList<PopupExport*> open_dialogs()
{
    QList<PopupExport*> r;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<PopupExport*>(w))
            r << d;
    return r;
}

// A recording of camera 1 on the day, by its start: its path below the root, less the suffix.
QString recording(const QString& hhmmss)
{
    return kDay + QLatin1Char('/') + hhmmss + QStringLiteral("/1_20240101_") + hhmmss;
}

// What differs between two sorted lists, for a failure message.
QString difference(const QStringList& got, const QStringList& expected)
{
    QStringList extra, missing;
    for (const QString& f : got)
        if (!expected.contains(f))
            extra << f;
    for (const QString& f : expected)
        if (!got.contains(f))
            missing << f;
    return QStringLiteral("extra: %1; missing: %2").arg(extra.mid(0, 8).join(", "), missing.mid(0, 8).join(", "));
}

} // namespace

class TestRawCopyPlayers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_pristine; // the generated storage root, copied for each row
    QString m_rootName;
    QString m_lateDay;  // a day folder holding one recording of camera 1 from 23:59:30 to 00:00:29.8
    int m_rows = 0;
    // The format chosen in the dialog (its index in the list: 0 H.264, 5 raw) and where a
    // re-encode is handed (the players' jobs window when null).
    int m_format = 5;
    ExportJobHost* m_host = nullptr;

    // A copy of the storage of its own for the running row, below the home folder (the widget
    // player's tree opens there): its root.
    QString fresh_storage()
    {
        const QString root = m_home.filePath(QStringLiteral("row%1/").arg(++m_rows) + m_rootName);
        return copy_tree(m_pristine, root) ? root : QString();
    }

    // The export dialog of `player` ("qml" or "widget") on the storage's day, camera 1 chosen, the
    // range and the raw format set, the export folder `out`. `before` runs just before "Exporter"
    // (nothing plays by then), `during` once the copy runs. Returns when the dialog is gone; the
    // boxes the player showed are in `boxes`.
    void raw_copy(const QString& player, const QString& root, QTime begin, QTime end, const QString& out, Boxes& boxes,
                  const std::function<void()>& before, const std::function<void(ZQ_Player_presentation*)>& during = {})
    {
        DialogBoxes dialogBoxes;
        std::unique_ptr<ZQPlayerInferfaceController> controller;
        std::unique_ptr<Canvas> canvas;
        std::unique_ptr<ZQ_Player_presentation> window;
        QPointer<PopupExport> dialog;
        // A row that failed leaves no dialog (nor copy) behind for the next one.
        struct Leftover
        {
            QPointer<PopupExport>& dialog;
            ~Leftover()
            {
                if (!dialog)
                    return;
                if (RawExport* worker = dialog->raw_worker()) {
                    worker->set_stop();
                    worker->wait();
                }
                delete dialog.data();
            }
        } leftover{dialog};
        if (player == QLatin1String("qml")) {
            canvas = std::make_unique<Canvas>();
            controller = std::make_unique<ZQPlayerInferfaceController>();
            controller->set_ui(std::make_unique<QmlUi>(&boxes));
            controller->set_canvas(canvas.get());
            QVERIFY(!controller->get_available_days(root).isEmpty());
            controller->set_selected_date(kDay);
            const QStringList cams = zqtest::open_day(*controller, kDay);
            QVERIFY(!cams.isEmpty());
            controller->set_selected_camera(cams.first());
            controller->setTime(QTime(8, 0, 1)); // read last; the tile shows no picture
            controller->video_export();
            QCOMPARE(open_dialogs().size(), 1);
            dialog = open_dialogs().first();
        } else {
            window = std::make_unique<ZQ_Player_presentation>(nullptr);
            window->set_ui(std::make_unique<WidgetUi>(&boxes));
            window->resize(1600, 900);
            window->show();
            QVERIFY(open_day(window.get(), root + QLatin1Char('/') + kDay));
            int pictures = 0;
            QObject scope;
            connect(window->reader(), &ZQStreamReadAndControl::set_display_frame, &scope, [&](auto&&...) { ++pictures; });
            ZQTimeline* row = window->hour_row(8);
            QVERIFY(row);
            emit row->clicked(QStringLiteral("08:00:01"), 1);
            QTRY_VERIFY_WITH_TIMEOUT(pictures > 0, 30000);
            window->form()->exportbutton->click();
            dialog = window->export_dialog();
            QVERIFY(dialog);
            // Nothing reads the recordings while they are copied.
            window->form()->stopButton->click();
        }
        QVERIFY(dialog && dialog->isVisible());
        auto* cameras = dialog->findChild<QComboBox*>(QStringLiteral("cameraList"));
        cameras->setCurrentIndex(cameras->findData(1));
        dialog->findChild<QComboBox*>(QStringLiteral("formatList"))->setCurrentIndex(m_format);
        if (m_host)
            dialog->set_job_host(m_host);
        dialog->findChild<QTimeEdit*>(QStringLiteral("beginTime"))->setTime(begin);
        dialog->findChild<QTimeEdit*>(QStringLiteral("endTime"))->setTime(end);
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(out + QStringLiteral("/x.zqcore"));
        if (before)
            before();
        dialog->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        QVERIFY2(dialogBoxes.shown.isEmpty(), qPrintable(dialogBoxes.shown.join('\n')));
        if (during)
            during(window.get());
        // A window closed meanwhile goes, and its dialog with it.
        if (window && !window->isVisible())
            window.reset();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 60000);
    }

    // The widget window on a day folder chosen in its tree, its rows filled.
    static bool open_day(ZQ_Player_presentation* w, const QString& day)
    {
        if (!QTest::qWaitFor([&] { return w->tree_index_of(day).isValid(); }, 20000))
            return false;
        QSignalSpy filled(w, &ZQ_Player_presentation::timelines_filled);
        w->tree_entered(w->tree_index_of(day));
        return filled.wait(60000);
    }

    // The files below the export folder, by their path from it, hidden ones included.
    static QStringList exported(const QString& out) { return zqtest::files_below(out); }

    // Each exported file (by its path from the export folder) holds its source's bytes.
    QString first_not_identical(const QString& out, const QString& root, const QStringList& files)
    {
        const QString parent = QFileInfo(root).absolutePath() + QLatin1Char('/');
        for (const QString& f : files)
            if (sha256(out + QLatin1Char('/') + f) != sha256(parent + f))
                return f;
        return QString();
    }

    // The rows of a case run through both players onto both kinds of drive.
    static void players_and_drives_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<bool>("fat");
        QTest::newRow("QML player, ordinary drive") << "qml" << false;
        QTest::newRow("QML player, FAT through FUSE") << "qml" << true;
        QTest::newRow("widget player, ordinary drive") << "widget" << false;
        QTest::newRow("widget player, FAT through FUSE") << "widget" << true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // The widget player's tree opens on the home folder.
        qputenv("HOME", m_home.path().toLocal8Bit());
        // Two days, two cameras, four one-minute recordings each from 08:00, one camera file per
        // recording and one per day, as the recorder writes them.
        ZQFixture::Options o;
        o.output_parent = m_home.filePath(QStringLiteral("pristine"));
        o.dates = {QDate(2024, 1, 1), QDate(2024, 1, 2)};
        o.cameras = {1, 2};
        o.start_time = QTime(8, 0, 0);
        o.recordings_per_camera = 4;
        o.seconds_per_recording = 60;
        o.size = QSize(64, 48);
        o.fps = 5;
        o.gop = 5;
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.previews = false;
        m.hash_list = false;
        const ZQFixture::StorageResult r = ZQFixture::write_storage(o, m);
        QVERIFY2(r.ok, qPrintable(r.error));
        m_pristine = r.storage.root_path;
        m_rootName = QFileInfo(m_pristine).fileName();
        QVERIFY(QFileInfo::exists(m_pristine + QLatin1Char('/') + recording("080300") + QStringLiteral(".zqnfo")));
        QVERIFY(QFileInfo::exists(m_pristine + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")));

        // A recording that runs past midnight: written from 23:59:00, then stamped 30 s later (the
        // writer makes none past midnight) and moved to its new start.
        ZQFixture::Options late = o;
        late.output_parent = m_home.filePath(QStringLiteral("late"));
        late.dates = {QDate(2024, 1, 1)};
        late.cameras = {1};
        late.start_time = QTime(23, 59, 0);
        late.recordings_per_camera = 1;
        const ZQFixture::Result lr = ZQFixture::write(late);
        QVERIFY2(lr.ok && lr.files.size() == 1, qPrintable(lr.error));
        QString why;
        const QString moved = ZQFixture::shift_recording(lr.files.first(), 30000, &why);
        QVERIFY2(moved.endsWith(QStringLiteral("/235930/1_20240101_235930.zqvideo")), qPrintable(why));
        m_lateDay = QFileInfo(QFileInfo(moved).absolutePath()).absolutePath();
        QCOMPARE(PopupExport::last_seek_timestamp(QString(moved).replace(".zqvideo", ".zqseek")).left(12),
                 QStringLiteral("202401020000"));
    }

    void power_cut_recordings_carried_and_named_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<bool>("fat");
        // The range: "08:00-08:03:30" every recording; "inside the last" 08:03:10-08:03:40, in
        // the last recording, whose seek index was lost (its name places it in the minute from
        // its start).
        QTest::addColumn<bool>("insideLast");
        for (const bool inside : {false, true}) {
            for (const char* player : {"qml", "widget"})
                for (const bool fat : {false, true})
                    QTest::newRow(qPrintable(QStringLiteral("%1 player, %2, %3")
                                                 .arg(QLatin1String(player) == QLatin1String("qml") ? "QML" : "widget",
                                                      fat ? "FAT through FUSE" : "ordinary drive",
                                                      inside ? "inside the last recording" : "08:00-08:03:30")))
                        << QString::fromLatin1(player) << fat << inside;
        }
    }

    // The recording being written at a power cut (its seek index empty) and one whose seek index
    // was lost are in the range: both data files are copied byte for byte, the empty seek index
    // too, and the end names both (before, neither was copied and the end said nothing). The
    // other recordings keep their seek indexes; each copied recording's camera file and the day's
    // camera list come along, nothing of the other camera or day.
    void power_cut_recordings_carried_and_named()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        QFETCH(bool, insideLast);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QVERIFY(QFile::resize(root + QLatin1Char('/') + recording("080100") + QStringLiteral(".zqseek"), 0));
        QVERIFY(QFile::remove(root + QLatin1Char('/') + recording("080300") + QStringLiteral(".zqseek")));
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> drive;
        raw_copy(player, root, insideLast ? QTime(8, 3, 10) : QTime(8, 0, 0), insideLast ? QTime(8, 3, 40) : QTime(8, 3, 30),
                 out.path(), boxes, [&] {
                     if (fat)
                         drive.emplace(zqtest::FailingCalls::fat_through_fuse());
                 });
        if (QTest::currentTestFailed())
            return;
        const QStringList starts = insideLast ? QStringList{"080300"} : QStringList{"080000", "080100", "080200", "080300"};
        QStringList expected{m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        for (const QString& start : starts) {
            const QString base = m_rootName + QLatin1Char('/') + recording(start);
            expected << base + QStringLiteral(".zqvideo") << base + QStringLiteral(".zqnfo");
            if (start != QLatin1String("080300"))
                expected << base + QStringLiteral(".zqseek");
        }
        expected.sort();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());
        if (!insideLast)
            QCOMPARE(QFileInfo(out.filePath(m_rootName + QLatin1Char('/') + recording("080100") + ".zqseek")).size(), 0);
        QString named = QStringLiteral("Information|Votre exportation est terminée.\n"
                                       "Enregistrements copiés sans index de lecture utilisable (.zqseek absent, "
                                       "vide ou illisible) : ")
                        + QString::number(starts.size() == 1 ? 1 : 2);
        for (const QString& start : starts)
            if (start == QLatin1String("080100") || start == QLatin1String("080300"))
                named += QLatin1Char('\n') + root + QLatin1Char('/') + recording(start) + QStringLiteral(".zqvideo");
        QCOMPARE(boxes.shown, QStringList{named});
        if (fat)
            QCOMPARE(drive->exclusive.load(), 0);
    }

    void storage_read_error_is_the_storage_s_data()
    {
        players_and_drives_data();
    }

    // A recording on blocks that answer every read with EIO: every other file is copied, and the
    // copy ends with "Erreur de récupération des données vidéos." naming that storage file (before,
    // -9 "Le fichier d'export n'a pas pu être ouvert." named the export's own copy, blaming the
    // stick). Nothing of it is left under its name in the export.
    void storage_read_error_is_the_storage_s()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        const QString failing = root + QLatin1Char('/') + recording("080100") + QStringLiteral(".zqvideo");
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> disk;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 2, 30), out.path(), boxes, [&] {
            zqtest::FailingCalls::Settings s = fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings();
            s.badBlocks = zqtest::FailingCalls::failing_disk(failing, 1000).badBlocks;
            disk.emplace(s);
        });
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Attention|Erreur de récupération des données vidéos.\n") + failing});
        QVERIFY(disk->readsRefused.load() > 0);
        QStringList expected{m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        for (const char* start : {"080000", "080100", "080200"}) {
            const QString base = m_rootName + QLatin1Char('/') + recording(QLatin1String(start));
            // The unreadable recording leaves nothing of its own in the export.
            if (QLatin1String(start) != QLatin1String("080100"))
                expected << base + QStringLiteral(".zqvideo") << base + QStringLiteral(".zqseek")
                         << base + QStringLiteral(".zqnfo");
        }
        expected.sort();
        disk.reset();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());
    }

    void export_holds_the_range_s_camera_files_data()
    {
        players_and_drives_data();
    }

    // A copy of one minute of one camera holds that recording, its seek index, its camera file and
    // its day's camera list, and nothing of the other day or camera (before: every camera file of
    // the storage, and a folder for every day). Opened again, the export lists only its day in
    // both players, opens on it, names the camera as the storage does, and plays it.
    void export_holds_the_range_s_camera_files()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> drive;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 0, 30), out.path(), boxes, [&] {
            if (fat)
                drive.emplace(zqtest::FailingCalls::fat_through_fuse());
        });
        drive.reset();
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.")});
        const QString base = m_rootName + QLatin1Char('/') + recording("080000");
        QStringList expected{base + QStringLiteral(".zqnfo"), base + QStringLiteral(".zqseek"),
                             base + QStringLiteral(".zqvideo"),
                             m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        expected.sort();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());

        // Opened again: under the home folder, where the widget player's tree reaches it.
        const QString copyRoot = m_home.filePath(QStringLiteral("reopened%1/").arg(m_rows) + m_rootName);
        QVERIFY(copy_tree(out.filePath(m_rootName), copyRoot));
        QStringList days;
        for (const QString& folder : StorageLayout::day_folders(copyRoot))
            days << QFileInfo(folder).fileName();
        QCOMPARE(days, QStringList{kDay});
        const QString cameraName = QStringLiteral("Caméra 1");
        {
            Boxes again;
            Canvas canvas;
            ZQPlayerInferfaceController c;
            c.set_ui(std::make_unique<QmlUi>(&again));
            c.set_canvas(&canvas);
            QCOMPARE(c.get_available_days(copyRoot), QStringList{kDay});
            QCOMPARE(c.selected_date(), kDay);
            const QStringList cams = zqtest::open_day(c, kDay);
            QVERIFY2(cams.contains(cameraName), qPrintable(cams.join(", ")));
            c.set_selected_camera(cameraName);
            QVERIFY2(again.shown.isEmpty(), qPrintable(again.shown.join('\n')));
        }
        {
            Boxes again;
            ZQ_Player_presentation w(nullptr);
            w.set_ui(std::make_unique<WidgetUi>(&again));
            w.resize(1600, 900);
            w.show();
            QVERIFY(open_day(&w, copyRoot + QLatin1Char('/') + kDay));
            QCOMPARE(w.camera_table().value(1), cameraName);
            QList<ZQFixture::PatternValue> pictures;
            QObject scope;
            connect(w.reader(), &ZQStreamReadAndControl::set_display_frame, &scope,
                    [&](QImage image, auto&&...) { pictures << ZQFixture::read_pattern(image); });
            ZQTimeline* row = w.hour_row(8);
            QVERIFY(row);
            emit row->clicked(QStringLiteral("08:00:10"), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!pictures.isEmpty() && pictures.last().valid, 30000);
            QCOMPARE(pictures.last().camera, 1);
            QVERIFY2(again.shown.isEmpty(), qPrintable(again.shown.join('\n')));
        }
    }

    void unlisted_folder_ends_the_copy_data()
    {
        QTest::addColumn<QString>("player");
        // "cannot be opened": the operator's account cannot read it; "listing fails": it opens,
        // but the disk fails its listing (EIO).
        QTest::addColumn<bool>("listingFails");
        for (const char* player : {"qml", "widget"})
            for (const bool fails : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1 player, %2").arg(player == QLatin1String("qml") ? "QML" : "widget",
                                                                            fails ? "listing fails" : "cannot be opened")))
                    << QString::fromLatin1(player) << fails;
    }

    // A start-time folder of the day that the copy cannot list may hold recordings of the range
    // that no list names: the copy carries what it can and ends "Erreur de récupération des
    // données vidéos." naming that folder (before, it ended "Votre exportation est terminée." and
    // nothing named the folder).
    void unlisted_folder_ends_the_copy()
    {
        QFETCH(QString, player);
        QFETCH(bool, listingFails);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> disk;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 2, 30), out.path(), boxes, [&] {
            zqtest::FailingCalls::Settings s;
            (listingFails ? s.unlistableFolder : s.unreadableFolder) = "080100";
            disk.emplace(s);
        });
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Attention|Erreur de récupération des données vidéos.\n") + root
                                          + QLatin1Char('/') + kDay + QStringLiteral("/080100")});
        if (listingFails)
            QVERIFY(disk->listingsRefused.load() > 0);
        disk.reset();
        // What the lists name is carried all the same, byte for byte.
        const QStringList got = exported(out.path());
        QVERIFY2(got.contains(m_rootName + QLatin1Char('/') + recording("080000") + QStringLiteral(".zqvideo")),
                 qPrintable(got.join('\n')));
        QCOMPARE(first_not_identical(out.path(), root, got), QString());
    }

    void recording_past_midnight_starts_a_range_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<bool>("raw");
        for (const char* player : {"qml", "widget"})
            for (const bool raw : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1 player, %2").arg(player == QLatin1String("qml") ? "QML" : "widget",
                                                                            raw ? "raw" : "H.264")))
                    << QString::fromLatin1(player) << raw;
    }

    // The day's last recording runs from 23:59:30 to 00:00:29.8 of the next day: a range from
    // 23:59:40 to 23:59:59 lies in it, for a raw copy as for a re-encode (before, its end read as
    // 00:00:29, before its start, and the dialog said "Heure de début d'exportation introuvable.").
    void recording_past_midnight_starts_a_range()
    {
        QFETCH(QString, player);
        QFETCH(bool, raw);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QVERIFY(copy_tree(m_lateDay + QStringLiteral("/235930"), root + QLatin1Char('/') + kDay + QStringLiteral("/235930")));
        QTemporaryDir out;
        Boxes boxes;
        FakeHost host;
        m_format = raw ? 5 : 0;
        m_host = &host;
        raw_copy(player, root, QTime(23, 59, 40), QTime(23, 59, 59), out.path(), boxes, {});
        m_format = 5;
        m_host = nullptr;
        if (QTest::currentTestFailed())
            return;
        if (!raw) {
            // Handed over to be encoded, no range error.
            QCOMPARE(host.workers.size(), 1);
            QCOMPARE(boxes.shown, QStringList());
            return;
        }
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.")});
        const QString base = m_rootName + QLatin1Char('/') + recording("235930");
        QStringList expected{base + QStringLiteral(".zqseek"), base + QStringLiteral(".zqvideo"),
                             m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        expected.sort();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());
    }

    void every_copy_of_the_end_recording_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<QTime>("begin");
        for (const char* player : {"qml", "widget"}) {
            const char* shown = player == QLatin1String("qml") ? "QML" : "widget";
            QTest::newRow(qPrintable(QStringLiteral("%1 player, from the recording before").arg(QLatin1String(shown))))
                << QString::fromLatin1(player) << QTime(8, 0, 30);
            QTest::newRow(qPrintable(QStringLiteral("%1 player, inside it").arg(QLatin1String(shown))))
                << QString::fromLatin1(player) << QTime(8, 1, 10);
        }
    }

    // The recording of 08:01 kept twice, in its own start-time folder and in another: a range that
    // ends in it carries both copies (before, only the first: the list stopped at the first file
    // of the end's name).
    void every_copy_of_the_end_recording()
    {
        QFETCH(QString, player);
        QFETCH(QTime, begin);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        const QString second = kDay + QStringLiteral("/080101/1_20240101_080100");
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + kDay + QStringLiteral("/080101")));
        for (const char* suffix : {".zqvideo", ".zqseek", ".zqnfo"})
            QVERIFY(QFile::copy(root + QLatin1Char('/') + recording("080100") + QLatin1String(suffix),
                                root + QLatin1Char('/') + second + QLatin1String(suffix)));
        QTemporaryDir out;
        Boxes boxes;
        raw_copy(player, root, begin, QTime(8, 1, 20), out.path(), boxes, {});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.")});
        QStringList expected{m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        QStringList bases{m_rootName + QLatin1Char('/') + recording("080100"), m_rootName + QLatin1Char('/') + second};
        if (begin < QTime(8, 1, 0))
            bases << m_rootName + QLatin1Char('/') + recording("080000");
        for (const QString& base : bases)
            expected << base + QStringLiteral(".zqvideo") << base + QStringLiteral(".zqseek") << base + QStringLiteral(".zqnfo");
        expected.sort();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());
    }

    void unreadable_recording_leaves_nothing_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<bool>("fat");
        // How many recordings of the range fail to read (from 08:01 on), each without seek index or
        // camera file.
        QTest::addColumn<int>("unreadable");
        for (const char* player : {"qml", "widget"})
            for (const bool fat : {false, true})
                for (const int n : {1, 2})
                    QTest::newRow(qPrintable(QStringLiteral("%1 player, %2, %3 unreadable")
                                                 .arg(QLatin1String(player) == QLatin1String("qml") ? "QML" : "widget",
                                                      fat ? "FAT through FUSE" : "ordinary drive")
                                                 .arg(n)))
                        << QString::fromLatin1(player) << fat << n;
    }

    // Recordings whose data files answer every read with EIO and that have neither seek index nor
    // camera file: the copy leaves no folder for them, does not name them as copied without a seek
    // index, and its end names each (before: empty folders were left, and the end listed them under
    // "Enregistrements copiés sans index ...", naming only the first as unreadable).
    void unreadable_recording_leaves_nothing()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        QFETCH(int, unreadable);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QStringList failing;
        for (int i = 0; i < unreadable; ++i) {
            const QString base = root + QLatin1Char('/') + recording(QTime(8, 1 + i).toString(QStringLiteral("HHmmss")));
            failing << base + QStringLiteral(".zqvideo");
            QVERIFY(QFile::remove(base + QStringLiteral(".zqseek")));
            QVERIFY(QFile::remove(base + QStringLiteral(".zqnfo")));
        }
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> disk;
        raw_copy(player, root, QTime(8, 1, 10), QTime(8, 1 + unreadable - 1, 20), out.path(), boxes, [&] {
            zqtest::FailingCalls::Settings s = fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings();
            for (const QString& path : std::as_const(failing))
                s.badBlocks << zqtest::FailingCalls::failing_disk(path).badBlocks;
            disk.emplace(s);
        });
        disk.reset();
        QString text = QStringLiteral("Attention|Erreur de récupération des données vidéos.\n") + failing.first();
        if (failing.size() > 1)
            text += QStringLiteral("\nFichiers ou dossiers non copiés (illisibles ou non écrits) : ")
                    + QString::number(failing.size()) + QLatin1Char('\n') + failing.join(QLatin1Char('\n'));
        QCOMPARE(boxes.shown, QStringList{text});
        // Nothing at all: no file, and no folder made for them.
        QDirIterator any(out.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
        QVERIFY2(!any.hasNext(), qPrintable(any.hasNext() ? any.next() : QString()));
    }

    void seek_index_without_picture_named_data()
    {
        QTest::addColumn<QString>("player");
        // "cut in its first line": the recorder's power went while it wrote it; "empty data file":
        // the seek index is whole, its data file holds nothing; "data file cut halfway": its second
        // half is gone (a power cut before the recorder's writes reached the disk); "entry size
        // garbled": the size of the entry of the keyframe at 1 s starts with a byte that is no
        // digit, as a failing disk leaves it.
        QTest::addColumn<QString>("damage");
        for (const char* player : {"qml", "widget"})
            for (const char* damage : {"cut in its first line", "empty data file", "data file gone", "data file cut halfway",
                                       "entry size garbled"})
                QTest::newRow(qPrintable(QStringLiteral("%1 player, %2")
                                             .arg(QLatin1String(player == QLatin1String("qml") ? "QML" : "widget"),
                                                  QLatin1String(damage))))
                    << QString::fromLatin1(player) << QString::fromLatin1(damage);
    }

    // A recording whose seek index gives no picture its data file holds is copied and named at the
    // end as without a usable seek index (before, it was copied without a word). One whose data
    // file is gone has its seek index copied and is named as without data (before, the copy left it
    // out and said it was complete). One whose data file is shorter than its seek index says (also
    // emptied), or whose seek index holds an entry whose size does not read, is copied byte for byte
    // and named as such (before, the first was named as without a usable seek index, though its
    // index is whole, or not at all, and the second not at all).
    void seek_index_without_picture_named()
    {
        QFETCH(QString, player);
        QFETCH(QString, damage);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        const QString base = root + QLatin1Char('/') + recording("080100");
        if (damage == QLatin1String("cut in its first line")) {
            QFile seek(base + QStringLiteral(".zqseek"));
            QVERIFY(seek.open(QIODevice::ReadOnly));
            const QByteArray head = seek.read(20);
            seek.close();
            QCOMPARE(head.count(':'), 1);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write(head);
        } else if (damage == QLatin1String("empty data file")) {
            QVERIFY(QFile::resize(base + QStringLiteral(".zqvideo"), 0));
        } else if (damage == QLatin1String("data file cut halfway")) {
            QVERIFY(QFile::resize(base + QStringLiteral(".zqvideo"), QFileInfo(base + QStringLiteral(".zqvideo")).size() / 2));
        } else if (damage == QLatin1String("entry size garbled")) {
            QFile seek(base + QStringLiteral(".zqseek"));
            QVERIFY(seek.open(QIODevice::ReadOnly));
            QByteArrayList lines = seek.readAll().split('\n');
            seek.close();
            // 5 fps, a keyframe each second: the sixth line is the keyframe at 1 s; its size is
            // its last field.
            QVERIFY(lines.size() > 6 && lines.at(5).split(':').last().toInt() > 0);
            lines[5][lines.at(5).lastIndexOf(':') + 1] = 'x';
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write(lines.join('\n'));
        } else {
            QVERIFY(QFile::remove(base + QStringLiteral(".zqvideo")));
        }
        const bool gone = damage == QLatin1String("data file gone");
        const QHash<QString, QString> named{
            {QStringLiteral("cut in its first line"),
             QStringLiteral("Enregistrements copiés sans index de lecture utilisable (.zqseek absent, vide ou illisible) : ")},
            {QStringLiteral("data file gone"),
             QStringLiteral("Enregistrements sans fichier de données (.zqvideo absent), seul leur index de lecture est "
                            "copié : ")},
            {QStringLiteral("empty data file"),
             QStringLiteral("Enregistrements copiés avec un fichier de données coupé (.zqvideo plus court que son index "
                            "de lecture, les images qui suivent la coupure n'y sont pas) : ")},
            {QStringLiteral("data file cut halfway"),
             QStringLiteral("Enregistrements copiés avec un fichier de données coupé (.zqvideo plus court que son index "
                            "de lecture, les images qui suivent la coupure n'y sont pas) : ")},
            {QStringLiteral("entry size garbled"),
             QStringLiteral("Enregistrements copiés avec un index de lecture illisible à une ligne (.zqseek dont une "
                            "taille ne se lit pas, les images qui suivent cette ligne n'y sont pas indexées) : ")}};
        QTemporaryDir out;
        Boxes boxes;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 2, 30), out.path(), boxes, {});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.\n")
                                          + named.value(damage) + QStringLiteral("1\n") + base + QStringLiteral(".zqvideo")});
        QStringList expected{m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/index.zqnfo")};
        for (const char* start : {"080000", "080100", "080200"}) {
            const QString b = m_rootName + QLatin1Char('/') + recording(QLatin1String(start));
            expected << b + QStringLiteral(".zqseek") << b + QStringLiteral(".zqnfo");
            if (!gone || qstrcmp(start, "080100") != 0)
                expected << b + QStringLiteral(".zqvideo");
        }
        expected.sort();
        const QStringList got = exported(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(first_not_identical(out.path(), root, expected), QString());
    }

    void day_without_any_data_file_is_no_success_data()
    {
        QTest::addColumn<QString>("player");
        QTest::addColumn<bool>("fat");
        QTest::newRow("QML player, ordinary drive") << "qml" << false;
        QTest::newRow("QML player, FAT through FUSE") << "qml" << true;
        QTest::newRow("widget player, ordinary drive") << "widget" << false;
    }

    // Every data file of the day gone from the storage (a failing disk, files removed by hand)
    // once the day was opened: the copy carries what is left, the seek indexes, but it holds no
    // picture, and it ends with "Fichier vidéo manquant." naming the recordings it found without
    // their data file (before, it ended "Votre exportation est terminée." as a copy that worked).
    void day_without_any_data_file_is_no_success()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> drive;
        QStringList gone;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 2, 30), out.path(), boxes, [&] {
            QDirIterator it(root + QLatin1Char('/') + kDay, {QStringLiteral("*.zqvideo")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QVERIFY(QFile::remove(path));
                if (QFileInfo(path).fileName().startsWith(QLatin1String("1_")))
                    gone << path;
            }
            if (fat)
                drive.emplace(zqtest::FailingCalls::fat_through_fuse());
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(gone.size(), 4);
        QCOMPARE(boxes.shown.size(), 1);
        const QString box = boxes.shown.first();
        QVERIFY2(box.startsWith(QStringLiteral("Attention|Fichier vidéo manquant.\n") + root + QLatin1Char('/')
                                + recording("080000") + QStringLiteral(".zqvideo")),
                 qPrintable(box));
        QVERIFY2(box.contains(QStringLiteral("Enregistrements sans fichier de données (.zqvideo absent), seul leur index "
                                             "de lecture est copié : 3")),
                 qPrintable(box));
        for (const char* start : {"080000", "080100", "080200"})
            QVERIFY2(box.contains(root + QLatin1Char('/') + recording(QLatin1String(start)) + QStringLiteral(".zqvideo")),
                     qPrintable(box));
        QVERIFY2(!box.contains(QStringLiteral("terminée")), qPrintable(box));
        // What the storage still holds of the range is carried all the same.
        for (const char* start : {"080000", "080100", "080200"})
            QVERIFY(QFileInfo::exists(out.filePath(m_rootName + QLatin1Char('/') + recording(QLatin1String(start))
                                                   + QStringLiteral(".zqseek"))));
    }

    void end_names_a_screenful_data()
    {
        QTest::addColumn<QString>("player");
        QTest::newRow("QML player") << "qml";
        QTest::newRow("widget player") << "widget";
    }

    // 25 recordings without seek indexes (a recorder that lost them all): the end box names the
    // first 20 and says how many more there are, the log names every one (before: all of them,
    // up to 100, a box taller than the screen).
    void end_names_a_screenful()
    {
        QFETCH(QString, player);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QStringList all;
        for (int m = 0; m < 25; ++m) {
            const QString start = QTime(9, m).toString(QStringLiteral("HHmmss"));
            const QString path = root + QLatin1Char('/') + recording(start) + QStringLiteral(".zqvideo");
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QVERIFY(QFile::copy(root + QLatin1Char('/') + recording("080000") + QStringLiteral(".zqvideo"), path));
            all << path;
        }
        QTemporaryDir out;
        Boxes boxes;
        LogCapture log;
        raw_copy(player, root, QTime(9, 0, 0), QTime(9, 24, 30), out.path(), boxes, {});
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.\n"
                                                         "Enregistrements copiés sans index de lecture utilisable "
                                                         "(.zqseek absent, vide ou illisible) : 25\n")
                                          + all.mid(0, 20).join(QLatin1Char('\n'))
                                          + QStringLiteral("\n... et 5 autre(s)")});
        for (const QString& path : std::as_const(all))
            QVERIFY2(log.has(QStringLiteral("copied without a usable seek index (missing) :: ") + path), qPrintable(path));
    }

    void copy_on_the_drive_when_done_data()
    {
        players_and_drives_data();
    }

    // When the copy says it is done, it is on the drive: every file's bytes were synced before it
    // was given its name, and every folder given a name (a file, a folder) was synced after it
    // (before, nothing was synced: a stick pulled at "terminée" could lose files and folders).
    void copy_on_the_drive_when_done()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> drive;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 1, 30), out.path() + QStringLiteral("/new"), boxes, [&] {
            drive.emplace(fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings());
        });
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.")});
        const QStringList got = exported(out.path() + QStringLiteral("/new"));
        QCOMPARE(got.size(), 7);
        QCOMPARE(drive->publishedUnsynced.load(), 0);
        QVERIFY(drive->fileSyncs.load() >= got.size());
        const QStringList folders = zqtest::FailingCalls::unsynced_folders();
        QVERIFY2(folders.isEmpty(), qPrintable(folders.join('\n')));
        // The export folder's own name was given in the folder above it, which was synced too.
        QVERIFY(drive->folderSyncs.load() >= 5);
    }

    void stale_temporary_removed_data()
    {
        players_and_drives_data();
    }

    // A copy killed midway left a hidden temporary file beside where a recording goes: the next
    // copy of that recording into that folder removes it once the recording is published (before,
    // it stayed for good). Nothing else goes: not a name the copy does not make, not the
    // temporary file of a recording not copied, not one a running copy holds.
    void stale_temporary_removed()
    {
        QFETCH(QString, player);
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        const QString folder = out.filePath(m_rootName + QLatin1Char('/') + kDay + QStringLiteral("/080000"));
        QVERIFY(QDir().mkpath(folder));
        const QString stale = QStringLiteral(".1_20240101_080000.zqvideo.3f9a0c2d1e4b5a69.part");
        const QStringList kept{QStringLiteral(".1_20240101_080000.zqvideo.notours"),
                               QStringLiteral("1_20240101_080000.zqvideo.3f9a.part"),
                               QStringLiteral(".1_20240101_080000.zqvideo.3F9A.part"),
                               QStringLiteral(".1_20240101_080100.zqvideo.3f9a.part"),
                               QStringLiteral(".1_20240101_080000.zqseek.77aa.part")};
        for (const QString& name : QStringList{stale} + kept) {
            QFile f(folder + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("cut short");
        }
        // The last one is being written by a copy that runs: it holds its lock.
        const int held = ::open(QFile::encodeName(folder + QLatin1Char('/') + kept.last()).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        Boxes boxes;
        std::optional<zqtest::FailingCalls> drive;
        raw_copy(player, root, QTime(8, 0, 0), QTime(8, 0, 30), out.path(), boxes, [&] {
            if (fat)
                drive.emplace(zqtest::FailingCalls::fat_through_fuse());
        });
        ::close(held);
        drive.reset();
        QCOMPARE(boxes.shown, QStringList{QStringLiteral("Information|Votre exportation est terminée.")});
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QStringList expected = kept;
        for (const char* suffix : {".zqvideo", ".zqseek", ".zqnfo"})
            expected << QStringLiteral("1_20240101_080000") + QLatin1String(suffix);
        expected.sort();
        QCOMPARE(left, expected);
        const QString base = m_rootName + QLatin1Char('/') + recording("080000");
        QCOMPARE(first_not_identical(out.path(), root,
                                     {base + QStringLiteral(".zqvideo"), base + QStringLiteral(".zqseek"),
                                      base + QStringLiteral(".zqnfo")}),
                 QString());
    }

    void close_mid_copy_data()
    {
        QTest::addColumn<bool>("fat");
        QTest::newRow("ordinary drive") << false;
        QTest::newRow("FAT through FUSE") << true;
    }

    // The widget window closed while its raw copy writes onto a slow stick: the close stops the
    // copy and waits for it (as the QML player's exit does), so no file is left under a final name
    // unless it is whole, and no temporary file is left beside them (before, the copy ran on after
    // the window had gone, and on a FAT stick a cut file stood under its own name).
    void close_mid_copy()
    {
        QFETCH(bool, fat);
        const QString root = fresh_storage();
        QVERIFY(!root.isEmpty());
        QTemporaryDir out;
        Boxes boxes;
        std::optional<zqtest::FailingCalls> stick;
        QPointer<RawExport> worker;
        bool closed = false;
        raw_copy(
            "widget", root, QTime(8, 0, 0), QTime(8, 3, 30), out.path(), boxes,
            [&] {
                zqtest::FailingCalls::Settings s = fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings();
                s.slowWritesMs = 300;
                stick.emplace(s);
            },
            [&](ZQ_Player_presentation* w) {
                worker = w->export_dialog() ? w->export_dialog()->raw_worker() : nullptr;
                QVERIFY(worker);
                // Some files are on their way.
                QTRY_VERIFY_WITH_TIMEOUT(stick->written.load() > 0, 30000);
                QVERIFY(worker && !worker->isFinished());
                w->close();
                closed = true;
                // Under their final names only whole files, and nothing beside them.
                const QStringList got = exported(out.path());
                QVERIFY2(got.filter(QStringLiteral("/.")).isEmpty(), qPrintable(got.join('\n')));
                QCOMPARE(first_not_identical(out.path(), root, got), QString());
                QVERIFY(got.size() < 13);
                // Closed: the copy has ended, not merely been asked to.
                QVERIFY(!worker || worker->isFinished());
            });
        QVERIFY(closed);
        QTRY_VERIFY(worker.isNull());
        // No end box: the copy was stopped, not ended.
        QCOMPARE(boxes.shown, QStringList());
    }
};

QTEST_MAIN(TestRawCopyPlayers)
#include "test_raw_copy_players.moc"

// The widget player window's clicks on generated days where what is on the disk is not what it
// seemed: the snapshot button after the day, the camera or the stream changed, a click into a
// recording the reader cannot start (its seek index sound, its data zeros, noise or keyframes
// that give no picture), a click into a recording still being written, and a click into a
// recording whose camera clock names another day. Each case drives the window as an operator
// would (hour rows, the slider, the tag and alarm rows, the tree, the transport and the snapshot
// button) and reads the time of each picture the reader sends from the picture itself.

#include "tests/support/failing_calls.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "widgetplayer_window_driver.h"

using namespace wp;

class TestWidgetPlayerClicks : public WindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
    }

    void cleanup()
    {
        m_w.reset();
    }

    void capture_of_the_day_and_camera_shown_data()
    {
        // Before the change: "nothing read", "reading", "paused", "ended" (reading went to the end
        // of the camera's last recording of the day and stopped there, its last picture on screen).
        QTest::addColumn<QString>("state");
        // "none"; "day" (the other day chosen in the tree); "camera" (camera 2 chosen, which
        // records nothing then); "stream" (the second stream chosen); "regeneration" (a recording
        // landed in the day folder, and opening the REC tab again rebuilt the day's index).
        QTest::addColumn<QString>("change");
        for (const char* state : {"nothing read", "reading", "paused", "ended"})
            for (const char* change : {"none", "day", "camera", "stream", "regeneration"})
                QTest::addRow("%s, %s", state, change) << QString::fromLatin1(state) << QString::fromLatin1(change);
    }

    void capture_of_the_day_and_camera_shown()
    {
        // Camera 1 records 10:00 and 10:01, camera 2 15:00, on 2024-01-01 and 2024-01-02, each
        // recording in two streams. 2024-01-02 plays camera 1 from 10:00:30 (or reads to its
        // 10:01's end), then the day, the camera or the stream changes, or the day's index is
        // rebuilt. The snapshot button captures the picture on screen of the day and camera shown,
        // under its time, or nothing. (After 2024-01-01 was chosen in the tree it opened a viewer
        // on a black picture named "2024-01-02 10:00:3x"; right after camera 2 was chosen, on
        // camera 1's picture.)
        QFETCH(QString, state);
        QFETCH(QString, change);
        const QString parent = m_home.filePath(row_folder("capture"));
        QString day;
        for (const auto& [camera, run] :
             QList<std::pair<int, Run>>{{1, Run{QTime(10, 0, 0), 2}}, {2, Run{QTime(15, 0, 0)}}}) {
            ZQFixture::Options o = run_options(parent, camera, run);
            o.dates = {QDate(2024, 1, 1), QDate(2024, 1, 2)};
            o.second_stream = true;
            day = write_day(o);
            QVERIFY(!day.isEmpty());
        }
        const QString shown = QDir(QFileInfo(day).path()).filePath(QStringLiteral("2024-01-02"));
        QVERIFY(open(shown));
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("1"));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        if (state != QLatin1String("nothing read")) {
            watch();
            click_row(state == QLatin1String("ended") ? ms(10, 1, 58) : ms(10, 0, 30));
            QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            } else if (state == QLatin1String("ended")) {
                QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
            }
        }
        // What the button captured: the names the viewer was opened with.
        auto press_snapshot = [&] {
            const qsizetype before = m_captures.size();
            ui->snapshotButton->click();
            return m_captures.mid(before);
        };
        // The picture on screen is camera 1's of 2024-01-02, and it is captured under its time.
        auto captures_picture_on_screen = [&](const char* when) {
            const QString time = m_w->tile()->get_current_timestamp();
            const ZQFixture::PatternValue picture = ZQFixture::read_pattern(m_w->tile()->get_frame_image());
            QVERIFY2(picture.valid && picture.camera == 1 && time.startsWith(QStringLiteral("2024-01-02 ")),
                     qPrintable(QStringLiteral("%1: camera %2 at %3").arg(when).arg(picture.camera).arg(time)));
            const QStringList taken = press_snapshot();
            QVERIFY2(taken == QStringList{time + QStringLiteral(".jpg")}, qPrintable(when + QStringLiteral(": ") + taken.join(", ")));
        };
        auto captures_nothing = [&](const char* when) {
            const QStringList taken = press_snapshot();
            QVERIFY2(taken.isEmpty(), qPrintable(when + QStringLiteral(": ") + taken.join(", ")));
        };
        // Reading stopped at its end: stopped, nothing is offered (the button is disabled).
        const bool on_screen = state == QLatin1String("reading") || state == QLatin1String("paused");

        if (change == QLatin1String("none")) {
            if (on_screen)
                captures_picture_on_screen("as it plays");
            else
                captures_nothing("as it is");
        } else if (change == QLatin1String("day")) {
            const QString other = QDir(QFileInfo(day).path()).filePath(QStringLiteral("2024-01-01"));
            const QPoint at = tree_row_point(other);
            QVERIFY(!at.isNull());
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QTest::mouseClick(m_w->form()->tree->viewport(), Qt::LeftButton, {}, at);
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
            QVERIFY(m_w->day_folder().endsWith(QStringLiteral("2024-01-01")));
            // Nothing of the new day plays at 10:00:30 before a click: nothing to capture.
            captures_nothing("another day chosen");
        } else if (change == QLatin1String("camera")) {
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QVERIFY(choose_camera(m_w.get(), 2));
            // Its rows are being filled: camera 1's picture is still on the tile.
            captures_nothing("camera 2 chosen");
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
            captures_nothing("camera 2's rows filled");
        } else if (change == QLatin1String("stream")) {
            QComboBox* streams = ui->video_stream_box;
            QCOMPARE(streams->count(), 2);
            watch();
            streams->setCurrentIndex(1);
            emit streams->activated(1);
            if (state == QLatin1String("reading")) {
                // Reading goes on at the time read, in the other stream.
                QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1 && p.stream == 2; }));
                QTRY_COMPARE(ZQFixture::read_pattern(m_w->tile()->get_frame_image()).stream, 2);
            }
            if (on_screen)
                captures_picture_on_screen("the other stream chosen");
            else
                captures_nothing("the other stream chosen");
        } else {
            QVERIFY(add_recording(shown, 1, QTime(12, 0, 0)));
            QSignalSpy generated(m_w->controller(), &ZQPlayerInferfaceController::indexGenerated);
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            ui->tabWidget->setCurrentIndex(0);
            ui->tabWidget->setCurrentIndex(1);
            QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty() && !filled.isEmpty() && !m_w->is_filling(), 60000);
            QVERIFY(m_w->hour_row(12)->minute(0));
            captures_nothing("the day's index rebuilt");
        }
        if (QTest::currentTestFailed() || change == QLatin1String("none"))
            return;
        // A picture of the choice shown now: captured under its time.
        const int camera = change == QLatin1String("camera") ? 2 : 1;
        watch();
        click_row(camera == 2 ? ms(15, 0, 20) : ms(10, 0, 40));
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == camera; }));
        ui->playButton->click();
        QCOMPARE(m_w->play_state(), 2);
        const QString time = m_w->tile()->get_current_timestamp();
        const QString date = change == QLatin1String("day") ? QStringLiteral("2024-01-01 ") : QStringLiteral("2024-01-02 ");
        QVERIFY2(time.startsWith(date), qPrintable(time));
        QCOMPARE(ZQFixture::read_pattern(m_w->tile()->get_frame_image()).camera, camera);
        QCOMPARE(press_snapshot(), QStringList{time + QStringLiteral(".jpg")});
    }


    void click_into_a_recording_whose_first_keyframes_are_dead_data()
    {
        QTest::addColumn<QString>("state"); // before the click: "nothing read", "reading"
        // How camera 1's 08:01 begins: "failing disk" (its first two keyframes on blocks whose
        // reads fail with EIO after 55 ms), "dead keyframes" (its first 40 pictures keyframes of
        // 1 MiB that read as zeros, the rest of its minute honest); or how it ends: "failing disk
        // to its end" (every byte from its keyframe at 08:01:20 on such blocks, 40 keyframes).
        QTest::addColumn<QString>("damage");
        for (const char* damage : {"failing disk", "dead keyframes", "failing disk to its end"})
            for (const char* state : {"nothing read", "reading"})
                QTest::addRow("%s, %s", damage, state) << QString::fromLatin1(state) << QString::fromLatin1(damage);
    }

    void click_into_a_recording_whose_first_keyframes_are_dead()
    {
        // Cameras 1 records 08:00, 08:01 and 08:02 (a picture each 200 ms, a keyframe a second);
        // the beginning of 08:01 gives no picture, slowly or at once, the rest of it reads. A row
        // click near 08:01:30 shows the picture of the second clicked and plays on; the minute stays marked.
        // (It was judged by its first keyframes: refused whole, or not, by how slowly they failed.)
        // Where the click lands in a stretch that fails slowly up to the recording's end, the
        // first picture after it (08:02:00) comes after a few slow reads, not one per keyframe
        // of the stretch. (Each was tried in turn: black and 00:00:00:000 for half a minute on
        // the operator's disk.)
        QFETCH(QString, state);
        QFETCH(QString, damage);
        const QString parent = m_home.filePath(row_folder("dead_start"));
        ZQFixture::Options o = options(parent);
        o.cameras = {1};
        o.recordings_per_camera = 3;
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const QString day = QDir(r.root_path).filePath(QStringLiteral("2024-01-01"));
        const ZQFixture::WrittenFile* broken = nullptr;
        for (const ZQFixture::WrittenFile& f : r.files)
            if (f.start == QTime(8, 1, 0))
                broken = &f;
        QVERIFY(broken);
        zqtest::FailingCalls::Settings disk;
        const bool toItsEnd = damage == QLatin1String("failing disk to its end");
        if (toItsEnd) {
            const auto bytes = zqtest::keyframe_bytes(*broken, 20);
            QVERIFY(bytes.first >= 0);
            disk.badBlocks.append({broken->data_path, bytes.first, std::numeric_limits<qint64>::max(), 55});
        } else if (damage == QLatin1String("failing disk")) {
            for (int n = 0; n < 2; ++n) {
                const auto bytes = zqtest::keyframe_bytes(*broken, n);
                QVERIFY(bytes.first >= 0);
                disk.badBlocks.append({broken->data_path, bytes.first, bytes.second, 55});
            }
        } else {
            QVERIFY(zqtest::dead_first_keyframes(*broken, 40));
        }
        zqtest::FailingCalls failing(disk);
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        auto marked = [&](int minute) {
            return m_w->hour_row(8)->minute(minute) && ui->slider->minute(8 * 60 + minute);
        };
        if (state == QLatin1String("reading")) {
            watch();
            click_row(ms(8, 0, 10));
            QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1; }));
        }
        watch();
        const int refusedBefore = zqtest::FailingCalls::readsRefused.load();
        // The time the row gives at the pixel nearest 08:01:30.
        const qint64 asked = press_row(ms(8, 1, 30));
        QVERIFY(asked >= ms(8, 1, 10) && asked < ms(8, 1, 59));
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= asked; }),
                 qPrintable(m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(first_time())));
        if (toItsEnd) {
            QVERIFY2(first_time() == ms(8, 2, 0), qPrintable(hms(first_time())));
            const int refused = zqtest::FailingCalls::readsRefused.load() - refusedBefore;
            QVERIFY2(refused <= 14, qPrintable(QStringLiteral("%1 refused reads").arg(refused)));
        } else {
            QVERIFY2(first_time() >= asked && first_time() < asked + 1000, qPrintable(hms(first_time())));
            QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080100.zqvideo")),
                     qPrintable(m_w->actual_file()));
        }
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY(marked(0) && marked(1) && marked(2));
        QVERIFY(m_warnings.isEmpty());
    }

    void recording_that_will_not_start_data()
    {
        QTest::addColumn<QString>("state"); // before the click: "nothing read", "reading", "paused", "ended"
        QTest::addColumn<QString>("by");    // "row", "slider", "tag" (its TAGS row), "alarm" (its ALARMS row)
        // How camera 1's 08:01 gives no picture, its seek index whole: "zeros" (its data file reads
        // as zeros), "noise" (as noise), "undecodable keyframes" (the bytes of its keyframes).
        QTest::addColumn<QString>("damage");
        for (const char* state : {"nothing read", "reading", "paused", "ended"}) {
            for (const char* by : {"row", "slider", "tag", "alarm"}) {
                // A slider click counts once a time was shown.
                if (QByteArray(by) == "slider" && QByteArray(state) == "nothing read")
                    continue;
                QTest::addRow("%s click, %s", by, state)
                    << QString::fromLatin1(state) << QString::fromLatin1(by) << QStringLiteral("undecodable keyframes");
            }
        }
        for (const char* damage : {"zeros", "noise"})
            for (const char* state : {"nothing read", "reading"})
                QTest::addRow("row click, %s, data of %s", state, damage)
                    << QString::fromLatin1(state) << QStringLiteral("row") << QString::fromLatin1(damage);
    }

    void recording_that_will_not_start()
    {
        // Cameras 1 and 2 record 08:00, 08:01 and 08:02 (a picture each 200 ms, a keyframe a
        // second), with a tag and an alarm at 08:01:30 and at 08:02:30; camera 1's 08:01 gives no
        // picture, its seek index sound (a power cut or a failing disk leaves it so). Nothing
        // tells it apart before the reader tries to start it: its minute is marked, its tag listed.
        // A click that meets it (an hour row, the slider, its tag or alarm row) finds that no
        // keyframe of it gives a picture, and from then on it is a time without recordings: its
        // minute is taken off the rows and the slider, its tag is no longer listed, its alarm's
        // row tells the operator there is no recording, as in a pause; a row or slider click
        // searches again without it and plays 08:02 from its start. The camera chosen again keeps
        // it so. (Clicked while nothing played, it showed nothing and stayed stopped, the log alone
        // saying "cannot load"; read into, the reader passed it over but its minute stayed
        // marked and its tag listed, the tag's row saying "Aucun fichier vidéo détecté".)
        QFETCH(QString, state);
        QFETCH(QString, by);
        QFETCH(QString, damage);
        const QString parent = m_home.filePath(row_folder("no_start"));
        ZQFixture::Options o = options(parent);
        o.cameras = {1, 2};
        o.recordings_per_camera = 3;
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.tags_at = {{1, QTime(8, 1, 30)}, {1, QTime(8, 2, 30)}};
        m.alarms_at = m.tags_at;
        QVERIFY(ZQFixture::write_metadata(r.root_path, m).ok);
        const QString day = QDir(r.root_path).filePath(QStringLiteral("2024-01-01"));
        const ZQFixture::WrittenFile* broken = nullptr;
        for (const ZQFixture::WrittenFile& f : r.files)
            if (f.camera == 1 && f.start == QTime(8, 1, 0))
                broken = &f;
        QVERIFY(broken);
        if (damage == QLatin1String("undecodable keyframes")) {
            QVERIFY(zqtest::damage(*broken, damage));
        } else {
            QFile data(broken->data_path);
            QVERIFY(data.open(QIODevice::ReadWrite));
            QByteArray bytes(data.size(), '\0');
            QRandomGenerator noise(59);
            if (damage == QLatin1String("noise"))
                for (char& b : bytes)
                    b = char(noise.bounded(256));
            QCOMPARE(data.write(bytes), bytes.size());
        }
        QVERIFY(open(day));
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("1"));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        auto marked = [&](int minute) {
            return m_w->hour_row(8)->minute(minute) && ui->slider->minute(8 * 60 + minute);
        };
        auto unmarked = [&](int minute) {
            return !m_w->hour_row(8)->minute(minute) && !ui->slider->minute(8 * 60 + minute);
        };
        QVERIFY(marked(0) && marked(1) && marked(2));

        if (state != QLatin1String("nothing read")) {
            watch();
            click_row(state == QLatin1String("ended") ? ms(8, 2, 58) : ms(8, 0, 10));
            QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            } else if (state == QLatin1String("ended")) {
                QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
            }
        }
        // The tag and alarm rows of camera 1: each listed row's time.
        auto listed = [&](int tab) {
            ui->tabWidget->setCurrentIndex(tab);
            QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
            QStringList times;
            if (!QTest::qWaitFor([&] { return view->model() != nullptr; }, 5000))
                return times;
            for (int i = 0; i < view->model()->rowCount(); ++i) {
                const QModelIndex index = view->model()->index(i, 0);
                const Vignette v = tab == 2 ? m_w->alarm_model()->get_vignette(index) : m_w->tags_model()->get_vignette(index);
                times << v.get_datetime().right(6);
            }
            return times;
        };
        // A click on the 08:01:30 row of a list: nothing to play there.
        auto list_row_tells_none = [&](int tab) {
            const QStringList times = listed(tab);
            const int row = int(times.indexOf(QStringLiteral("080130")));
            QVERIFY2(row >= 0, qPrintable(times.join(", ")));
            const int warned = m_warnings.size();
            const QString playing = m_w->actual_file();
            const int before = m_w->play_state();
            QSignalSpy seeks(m_w.get(), &ZQ_Player_presentation::change_timestamp);
            click_list_row(tab == 2 ? ui->listVignettes_view : ui->listTags_view, row);
            QCOMPARE(m_warnings.mid(warned), QStringList{QStringLiteral("Aucun fichier vidéo détecté")});
            QVERIFY(seeks.isEmpty());
            // What played goes on.
            if (before != 0)
                QCOMPARE(m_w->actual_file(), playing);
            QCOMPARE(m_w->play_state(), before);
        };

        if (by == QLatin1String("row") || by == QLatin1String("slider")) {
            watch();
            if (by == QLatin1String("row"))
                QVERIFY(press_row(ms(8, 1, 30)) >= 0);
            else
                QVERIFY(press_slider(8 * 60 + 1));
            // 08:02 from its start, and on.
            QVERIFY2(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 2, 1); }),
                     qPrintable(QStringLiteral("state %1, %2").arg(m_w->play_state()).arg(
                         m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(first_time()))));
            QVERIFY2(first_time() >= ms(8, 2, 0) && first_time() < ms(8, 2, 1), qPrintable(hms(first_time())));
            QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080200.zqvideo")), qPrintable(m_w->actual_file()));
            QCOMPARE(m_w->play_state(), 1);
            QVERIFY(m_warnings.isEmpty());
        } else {
            list_row_tells_none(by == QLatin1String("tag") ? 3 : 2);
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(marked(0) && unmarked(1) && marked(2));
        // Its tag is not listed any more, and its alarm's row has nothing to play.
        QCOMPARE(listed(3), QStringList{QStringLiteral("080230")});
        QCOMPARE(listed(2), (QStringList{QStringLiteral("080130"), QStringLiteral("080230")}));
        if (by != QLatin1String("alarm"))
            list_row_tells_none(2);
        if (QTest::currentTestFailed())
            return;
        // Camera 2 and camera 1 again: its minute stays a time without recordings.
        ui->tabWidget->setCurrentIndex(1);
        QVERIFY(show_camera(2));
        QVERIFY(marked(0) && marked(1) && marked(2));
        QVERIFY(show_camera(1));
        QVERIFY(marked(0) && unmarked(1) && marked(2));
        // A click there plays 08:02, without a word.
        const int warned = m_warnings.size();
        watch();
        click_row(ms(8, 1, 40));
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1 && p.time_ms() >= ms(8, 2, 1); }));
        QVERIFY2(first_time() >= ms(8, 2, 0) && first_time() < ms(8, 2, 1), qPrintable(hms(first_time())));
        QCOMPARE(m_warnings.size(), warned);
    }


    void click_into_a_recording_still_being_written_data()
    {
        // Before the recording grows: "nothing read"; "reading" it, "paused" in it, "ended" (read
        // to its end, the day's last picture then); "reading 10:00" (another recording).
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("by"); // "row" (at 10:08:50), "tag", "alarm" (at 10:08:50: from 10:08:48)
        for (const char* state : {"nothing read", "reading", "paused", "ended", "reading 10:00"})
            for (const char* by : {"row", "tag", "alarm"})
                QTest::addRow("%s click, %s", by, state) << QString::fromLatin1(state) << QString::fromLatin1(by);
    }

    void click_into_a_recording_still_being_written()
    {
        // Camera 1 records 10:00 (a minute) and 10:08, which is still being written: it holds 30 s
        // when the day is opened (and when the reader takes it), then its seek index and data file
        // grow to 60 s. A click at its 50th second plays that second, on its hour row or through
        // the tag and the alarm there, whatever the reader held; paused it stays paused there.
        // (The reader holding it, the click showed its 29th second and stopped: "after its end";
        // the tag was not listed and the alarm's row said "Aucun fichier vidéo détecté".)
        QFETCH(QString, state);
        QFETCH(QString, by);
        const QString parent = m_home.filePath(row_folder("growing"));
        QList<ZQFixture::WrittenFile> files;
        for (const QTime start : {QTime(10, 0, 0), QTime(10, 8, 0)}) {
            ZQFixture::Options o = run_options(parent, 1, Run{start});
            const ZQFixture::Result r = ZQFixture::write(o);
            QVERIFY2(r.ok && r.files.size() == 1, qPrintable(r.error));
            files << r.files.first();
        }
        const QString root = QFileInfo(QFileInfo(QFileInfo(files.first().data_path).path()).path()).path();
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.tags_at = {{1, QTime(10, 8, 50)}};
        m.alarms_at = m.tags_at;
        QVERIFY(ZQFixture::write_metadata(root, m).ok);
        const QString day = QDir(root).filePath(QStringLiteral("2024-01-01"));
        // What the recorder wrote of 10:08 so far: its lines (and their bytes) of the first 30 s.
        const ZQFixture::WrittenFile& growing = files.last();
        QByteArray whole_seek, whole_data;
        for (const auto& [path, bytes] : {std::pair{growing.seek_path, &whole_seek}, std::pair{growing.data_path, &whole_data}}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            *bytes = f.readAll();
        }
        QByteArray first_seek;
        qint64 first_bytes = 0;
        for (const QByteArray& line : whole_seek.split('\n')) {
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() < 6 || fields[0] >= "20240101100830000")
                continue;
            first_seek += line + '\n';
            first_bytes += fields[5].toLongLong();
        }
        QVERIFY(first_bytes > 0 && first_bytes < whole_data.size());
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(growing.data_path, whole_data.left(first_bytes)));
        QVERIFY(write(growing.seek_path, first_seek));
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QVERIFY(m_w->hour_row(10)->minute(8) && !m_w->hour_row(10)->minute(9));

        if (state != QLatin1String("nothing read")) {
            watch();
            const bool other = state == QLatin1String("reading 10:00");
            click_row(state == QLatin1String("ended") ? ms(10, 8, 28) : other ? ms(10, 0, 10) : ms(10, 8, 10));
            QVERIFY(wait_picture([](auto&&) { return true; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            } else if (state == QLatin1String("ended")) {
                QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
                QCOMPARE(m_pictures.last().time_ms(), ms(10, 8, 29, 800));
            }
            QVERIFY(m_w->actual_file().endsWith(other ? QStringLiteral("100000.zqvideo") : QStringLiteral("100800.zqvideo")));
        }
        // The recorder writes on: the data first, then the lines that name it.
        QVERIFY(write(growing.data_path, whole_data));
        QVERIFY(write(growing.seek_path, whole_seek));

        const qint64 from = by == QLatin1String("row") ? ms(10, 8, 50) : ms(10, 8, 48);
        watch();
        if (by == QLatin1String("row")) {
            click_row(from);
        } else {
            const int tab = by == QLatin1String("tag") ? 3 : 2;
            ui->tabWidget->setCurrentIndex(tab);
            QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
            QTRY_VERIFY(view->model());
            QCOMPARE(view->model()->rowCount(), 1);
            click_list_row(view, 0);
            QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(", ")));
        }
        QVERIFY2(wait_picture([](auto&&) { return true; }), qPrintable(QStringLiteral("state %1").arg(m_w->play_state())));
        QVERIFY2(first_time() >= from && first_time() < from + 1000, qPrintable(hms(first_time())));
        QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_100800.zqvideo")), qPrintable(m_w->actual_file()));
        if (state == QLatin1String("paused")) {
            // It stays paused on that picture.
            QCOMPARE(m_w->play_state(), 2);
            QTimer* timer = m_w->reader()->get_read_timer();
            QVERIFY(!timer || !timer->isActive());
            QCOMPARE(m_pictures.last().time_ms(), first_time());
            return;
        }
        // It plays on.
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= from + 2000; }),
                 qPrintable(QStringLiteral("state %1, last %2").arg(m_w->play_state()).arg(hms(m_pictures.last().time_ms()))));
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY(m_w->hour_row(10)->minute(8) && !m_w->hour_row(10)->minute(9));
    }


    void click_into_a_recording_stamped_another_day_data()
    {
        QTest::addColumn<int>("days");      // how far its camera's clock is off
        QTest::addColumn<QString>("state"); // before the click: "nothing read", "reading" 08:00:22, "paused" there
        QTest::addColumn<QString>("by");    // "row" (at 08:00:05), "slider" (its minute), "tag", "alarm" (at 08:00:05)
        const int to2000 = int(QDate(2024, 1, 1).daysTo(QDate(2000, 1, 1)));
        for (const char* state : {"nothing read", "reading", "paused"})
            for (const char* by : {"row", "slider", "tag", "alarm"})
                if (QByteArray(by) != "slider" || QByteArray(state) != "nothing read")
                    QTest::addRow("stamped 2000-01-01, %s click, %s", by, state)
                        << to2000 << QString::fromLatin1(state) << QString::fromLatin1(by);
        for (const char* state : {"nothing read", "reading", "paused"})
            QTest::addRow("stamped a day ahead, row click, %s", state) << 1 << QString::fromLatin1(state) << QStringLiteral("row");
    }

    void click_into_a_recording_stamped_another_day()
    {
        // Camera 1 records ten seconds at 08:00:00, 08:00:10 and 08:00:20 (a picture each 200 ms,
        // a keyframe a second), with a tag and an alarm at 08:00:05; the camera's clock was reset
        // for 08:00:00 (its stamps name 2000-01-01, or the next day, at the same times of day; its
        // data untouched). The players show its pictures in its own span of the day; a click into
        // it is placed the same way: the click finds it, its minute stays marked on the row and
        // the slider, and reading goes on from it into 08:00:10. (A click inside it was judged
        // "after its end", its stamps all before the time asked: reading stopped on its last
        // picture; and the click took its minute off the slider and the row, its pictures not of
        // the day.) Where in it the first picture is shown is the reader's placing.
        QFETCH(int, days);
        QFETCH(QString, state);
        QFETCH(QString, by);
        const QString parent = m_home.filePath(row_folder("lying"));
        const QString day = write_marked_day(parent, {{1, Run{QTime(8, 0, 0), 3, 10}}},
                                             {Mark{1, QTime(8, 0, 5), QStringLiteral("080000")}},
                                             {Mark{1, QTime(8, 0, 5), QStringLiteral("080000")}});
        QVERIFY(!day.isEmpty());
        ZQFixture::WrittenFile lying;
        lying.seek_path = QDir(day).filePath(QStringLiteral("080000/1_20240101_080000.zqseek"));
        lying.data_path = QDir(day).filePath(QStringLiteral("080000/1_20240101_080000.zqvideo"));
        QString error;
        QVERIFY2(ZQFixture::restamp_recording(lying, qint64(days) * 86400000, &error), qPrintable(error));
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        auto marked = [&] { return m_w->hour_row(8)->minute(0) && ui->slider->minute(8 * 60); };
        QVERIFY(marked());
        if (state != QLatin1String("nothing read")) {
            watch();
            click_row(ms(8, 0, 22));
            QVERIFY(wait_picture([](auto&&) { return true; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            }
        }
        LogCapture logs;
        watch();
        if (by == QLatin1String("row")) {
            click_row(ms(8, 0, 5));
        } else if (by == QLatin1String("slider")) {
            QVERIFY(press_slider(8 * 60));
        } else {
            const int tab = by == QLatin1String("tag") ? 3 : 2;
            ui->tabWidget->setCurrentIndex(tab);
            QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
            QTRY_VERIFY(view->model());
            QCOMPARE(view->model()->rowCount(), 1);
            click_list_row(view, 0);
            QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(", ")));
            ui->tabWidget->setCurrentIndex(1);
        }
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QCOMPARE(logs.count(QStringLiteral("reading ends with it")), 0);
        QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080000.zqvideo")), qPrintable(m_w->actual_file()));
        QVERIFY(marked());
        // Reading goes on into the next recording (a click into another recording plays it, paused or not).
        QVERIFY2(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 0, 11); }),
                 qPrintable(QStringLiteral("state %1, last %2").arg(m_w->play_state()).arg(hms(m_pictures.last().time_ms()))));
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY(marked());
    }

    void marks_inside_a_recording_whose_stamps_run_backward_data()
    {
        QTest::addColumn<QString>("state"); // before the click: "nothing read", "reading" 08:00:22, "paused" there
        QTest::addColumn<QString>("by");    // "tag" (its TAGS row), "alarm" (its ALARMS row), both at 08:00:15
        for (const char* state : {"nothing read", "reading", "paused"})
            for (const char* by : {"tag", "alarm"})
                QTest::addRow("%s click, %s", by, state) << QString::fromLatin1(state) << QString::fromLatin1(by);
    }

    void marks_inside_a_recording_whose_stamps_run_backward()
    {
        // Camera 1 records ten seconds at 08:00:00, 08:00:10 and 08:00:20 (a picture each 200 ms,
        // a keyframe a second), with a tag and an alarm at 08:00:15; the recorder wrote 08:00:10's
        // seek index with its stamps in reverse (08:00:19.8 on its first line, 08:00:10.0 on its
        // last), its data untouched. The players place its pictures in its own span of the day, and
        // so do the lists: its tag is listed, and its tag's or alarm's row plays it, without a word.
        // (Its span was taken from its first to its last line: it ended at 08:00:10.0, its tag was
        // left out and its alarm's row said "Aucun fichier vidéo détecté".) Which of its pictures
        // the reader shows first is the reader's placing of the time asked.
        QFETCH(QString, state);
        QFETCH(QString, by);
        const QString parent = m_home.filePath(row_folder("reversed"));
        ZQFixture::Options o = run_options(parent, 1, Run{QTime(8, 0, 0), 3, 10});
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.tags_at = {{1, QTime(8, 0, 15)}};
        m.alarms_at = m.tags_at;
        QVERIFY(ZQFixture::write_metadata(r.root_path, m).ok);
        const ZQFixture::WrittenFile* reversed = nullptr;
        for (const ZQFixture::WrittenFile& f : r.files)
            if (f.start == QTime(8, 0, 10))
                reversed = &f;
        QVERIFY(reversed);
        const ZQFixture::DamageResult d = ZQFixture::damage_recording(*reversed, QStringLiteral("stamps reversed"));
        QVERIFY2(d.ok, qPrintable(d.error));
        QVERIFY(open(QDir(r.root_path).filePath(QStringLiteral("2024-01-01"))));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QVERIFY(m_w->hour_row(8)->minute(0) && ui->slider->minute(8 * 60));
        if (state != QLatin1String("nothing read")) {
            watch();
            click_row(ms(8, 0, 22));
            QVERIFY(wait_picture([](auto&&) { return true; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            }
        }
        const int tab = by == QLatin1String("tag") ? 3 : 2;
        ui->tabWidget->setCurrentIndex(tab);
        QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
        QTRY_VERIFY(view->model());
        QCOMPARE(view->model()->rowCount(), 1);
        const QModelIndex row = view->model()->index(0, 0);
        const Vignette v = tab == 2 ? m_w->alarm_model()->get_vignette(row) : m_w->tags_model()->get_vignette(row);
        QCOMPARE(v.get_datetime().right(6), QStringLiteral("080015"));
        watch();
        click_list_row(view, 0);
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(", ")));
        ui->tabWidget->setCurrentIndex(1);
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(first_time() >= ms(8, 0, 10) && first_time() < ms(8, 0, 20), qPrintable(hms(first_time())));
        QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080010.zqvideo")), qPrintable(m_w->actual_file()));
        QVERIFY(m_w->hour_row(8)->minute(0) && ui->slider->minute(8 * 60));
    }

    void click_into_a_recording_stamped_another_day_plays_that_second_data()
    {
        QTest::addColumn<int>("days");      // how far its camera's clock is off
        QTest::addColumn<QString>("state"); // before the click: "nothing read", "reading" 08:02:10, "paused" there
        QTest::addColumn<QString>("by");    // "row" (at 08:01:10, :30 and :50), "tag", "alarm" (at 08:01:30)
        const int to2000 = int(QDate(2024, 1, 1).daysTo(QDate(2000, 1, 1)));
        for (const auto& [days, clock] : {std::pair{to2000, "2000-01-01"}, std::pair{1, "a day ahead"}})
            for (const char* state : {"nothing read", "reading", "paused"})
                for (const char* by : {"row", "tag", "alarm"})
                    QTest::addRow("stamped %s, %s click, %s", clock, by, state)
                        << days << QString::fromLatin1(state) << QString::fromLatin1(by);
    }

    void click_into_a_recording_stamped_another_day_plays_that_second()
    {
        // Camera 1 records a minute at 08:00, 08:01 and 08:02 (a picture each 200 ms, a keyframe a
        // second), with a tag and an alarm at 08:01:30; the camera's clock was reset for 08:01 (its
        // stamps name 2000-01-01, or the next day, at the same times of day; its data untouched).
        // A click into it shows the second clicked, as the players place its pictures, and plays on:
        // its hour row at 08:01:10, :30 and :50; its tag's and its alarm's rows from 08:01:28.
        // (The reader placed the time by the raw stamps: 08:01:59 showed and reading stopped there,
        // or, a day ahead, its first picture showed.) The reader's placing of a time of the day.
        QFETCH(int, days);
        QFETCH(QString, state);
        QFETCH(QString, by);
        const QString parent = m_home.filePath(row_folder("lying_second"));
        const QString day = write_marked_day(parent, {{1, Run{QTime(8, 0, 0), 3, 60}}},
                                             {Mark{1, QTime(8, 1, 30), QStringLiteral("080100")}},
                                             {Mark{1, QTime(8, 1, 30), QStringLiteral("080100")}});
        QVERIFY(!day.isEmpty());
        ZQFixture::WrittenFile lying;
        lying.seek_path = QDir(day).filePath(QStringLiteral("080100/1_20240101_080100.zqseek"));
        lying.data_path = QDir(day).filePath(QStringLiteral("080100/1_20240101_080100.zqvideo"));
        QString error;
        QVERIFY2(ZQFixture::restamp_recording(lying, qint64(days) * 86400000, &error), qPrintable(error));
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        if (state != QLatin1String("nothing read")) {
            watch();
            click_row(ms(8, 2, 10));
            QVERIFY(wait_picture([](auto&&) { return true; }));
            if (state == QLatin1String("paused")) {
                ui->playButton->click();
                QCOMPARE(m_w->play_state(), 2);
            }
        }
        const QList<qint64> clicks = by == QLatin1String("row") ? QList<qint64>{ms(8, 1, 10), ms(8, 1, 50), ms(8, 1, 30)}
                                                                : QList<qint64>{ms(8, 1, 28)};
        for (const qint64 at : clicks) {
            watch();
            if (by == QLatin1String("row")) {
                click_row(at);
            } else {
                const int tab = by == QLatin1String("tag") ? 3 : 2;
                ui->tabWidget->setCurrentIndex(tab);
                QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
                QTRY_VERIFY(view->model());
                QCOMPARE(view->model()->rowCount(), 1);
                click_list_row(view, 0);
                QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(", ")));
                ui->tabWidget->setCurrentIndex(1);
            }
            QVERIFY(wait_picture([](auto&&) { return true; }));
            QVERIFY2(first_time() >= at && first_time() < at + 1000, qPrintable(hms(at) + QStringLiteral(": ") + hms(first_time())));
            QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080100.zqvideo")), qPrintable(m_w->actual_file()));
            // And it plays on from there.
            QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= at + 1000; }),
                     qPrintable(QStringLiteral("state %1, last %2").arg(m_w->play_state()).arg(hms(m_pictures.last().time_ms()))));
            QCOMPARE(m_w->play_state(), 1);
            // The time label says where it is on the day.
            QCOMPARE(DayMedia::ms_of_time_text(ui->lbl_timestamp->text()) / 60000, at / 60000);
        }
    }
};

QTEST_MAIN(TestWidgetPlayerClicks)
#include "test_widgetplayer_clicks.moc"

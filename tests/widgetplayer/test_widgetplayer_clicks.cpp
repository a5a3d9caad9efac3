// The widget player window's clicks on generated days where what is on the screen or on the disk
// is not what it seemed: the snapshot button after the day, the camera or the stream changed. Each case drives the window as an operator
// would (hour rows, the slider, the tag and alarm rows, the tree, the transport and the snapshot
// button) and reads the time of each picture the reader sends from the picture itself.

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

};

QTEST_MAIN(TestWidgetPlayerClicks)
#include "test_widgetplayer_clicks.moc"

// The widget player window keeping in step with its playback reader, on
// generated days: the recording a seek lands in after playback crossed into
// the next one, the slider's press and release while playing and paused, the
// end of reading forward and backward, recordings longer than a minute, a
// day of two streams, a recording written after the day was opened, alarm
// and tag rows after a camera change rebuilt the day's index, the hour rows of
// days with pauses and recordings of several lengths, the lists and rows of
// two cameras that record differently (each bounded by its own recordings,
// in either order of showing them), a click into a recording whose seek index
// gives no entry (clicked on its hour row, or through a tag or alarm row), a
// recording that runs past midnight (its rows, and the time label and slider
// while its pictures of the next day play), a day without recordings chosen
// after one with, the raw copy of a day opened through a link to its root, a
// click just after a recording (it stops at that recording's last picture) and
// the move that follows it (which plays on as after any seek), a click while a
// newly chosen camera's rows are being filled, recordings whose last seek line
// reads but that give no picture (data cut short or emptied, no keyframe) or,
// once loaded, give pictures short of it (a size that does not read, data cut
// halfway, then written on), and copies of a recording that give no picture or
// less of it, whatever order the day's list gives them in.
// Each case drives the window as an
// operator would (row clicks, slider presses, the transport buttons, the
// tree) and reads the time of each picture the reader sends from the picture
// itself.

#include "tools/zqfixture/lib/fixture_damage.h"
#include "widgetplayer_window_driver.h"

using namespace wp;

class TestWidgetPlayerTransport : public WindowDriver
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        m_day = write_day(options(m_home.filePath(QStringLiteral("two"))));
        QVERIFY(!m_day.isEmpty());
    }

    void cleanup()
    {
        m_w.reset();
    }

    void seek_back_after_a_recording_boundary_data()
    {
        QTest::addColumn<bool>("tag_row");
        QTest::addColumn<qint64>("shown");
        // A click on the hour row at 08:00:55 shows 08:00:55.
        QTest::newRow("hour row") << false << ms(8, 0, 55);
        // The day's tag at 08:00:01 seeks 2 s before it: the recording's first picture.
        QTest::newRow("tag row") << true << ms(8, 0, 0);
    }

    void seek_back_after_a_recording_boundary()
    {
        QFETCH(bool, tag_row);
        QFETCH(qint64, shown);
        QVERIFY(open(m_day));
        // Play from 08:00:58 into the 08:01 recording.
        watch();
        click_row(ms(8, 0, 58));
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 1, 0, 500); }));
        const QString crossed = m_w->actual_file();
        watch();
        if (tag_row) {
            m_w->form()->tabWidget->setCurrentIndex(3);
            QVERIFY(m_w->tags_model() && m_w->tags_model()->rowCount() == 1);
            emit m_w->tag_delegate()->cellButtonClicked(m_w->tags_model()->index(0, 0));
        } else {
            click_row(ms(8, 0, 55));
        }
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(first_time() >= shown && first_time() < shown + 1000, qPrintable(hms(first_time())));
        QVERIFY(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080000.zqvideo")));
        QCOMPARE(m_w->play_state(), 1);
        // The window knew the file being played before the seek.
        QVERIFY2(crossed.endsWith(QStringLiteral("1_20240101_080100.zqvideo")), qPrintable(crossed));
    }

    void slider_press_keeps_the_transport_in_step_data()
    {
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("state");
        // Playing in the 08:00 recording, a press in the same one and in the next.
        QTest::newRow("playing, same recording") << false << 8 * 60 << 1;
        QTest::newRow("playing, next recording") << false << 8 * 60 + 1 << 1;
        // Paused: it stays paused within the recording; a move to another
        // recording plays it, and the window says so.
        QTest::newRow("paused, same recording") << true << 8 * 60 << 2;
        QTest::newRow("paused, next recording") << true << 8 * 60 + 1 << 1;
    }

    void slider_press_keeps_the_transport_in_step()
    {
        QFETCH(bool, paused);
        QFETCH(int, minute);
        QFETCH(int, state);
        QVERIFY(open(m_day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        watch();
        click_row(ms(8, 0, 20));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QCOMPARE(m_w->play_state(), 1);
        if (paused) {
            ui->playButton->click();
            QCOMPARE(m_w->play_state(), 2);
        }
        watch();
        QVERIFY(press_slider(minute));
        // The picture of the chosen minute comes, and the reader reads when,
        // and only when, the window shows it playing.
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= minute * 60000LL; }));
        QCOMPARE(m_w->play_state(), state);
        QTimer* timer = m_w->reader()->get_read_timer();
        QCOMPARE(timer && timer->isActive(), state == 1);
        if (state == 1) {
            // Pictures keep coming, later and later.
            watch();
            QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= minute * 60000LL + 1000; }));
        }
        // Play and Pause still do what their icon says.
        ui->playButton->click();
        QCOMPARE(m_w->play_state(), state == 1 ? 2 : 1);
        timer = m_w->reader()->get_read_timer();
        QCOMPARE(timer && timer->isActive(), state != 1);
    }

    // The day open, reading started by a click in the hour row at `from` at the rate of the box's
    // `rate_index`, its first picture shown.
    void reading_from(int rate_index, qint64 from)
    {
        QVERIFY(open(m_day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        ui->rateBox->setCurrentIndex(rate_index);
        emit ui->rateBox->activated(rate_index);
        watch();
        click_row(from);
        QVERIFY(wait_picture([](auto&&) { return true; }));
    }

    void end_of_reading_data()
    {
        QTest::addColumn<int>("rate_index");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("slack");
        // 1.0x from 08:01:57 to the last picture of the last recording.
        QTest::newRow("forward") << 4 << ms(8, 1, 57) << ms(8, 1, 59, 960) << 0;
        // -1.0x from 08:00:02 back to the first picture of the first one (a
        // late backward tick skips up to five pictures, so it may end on one
        // of the first five).
        QTest::newRow("backward") << 3 << ms(8, 0, 2) << ms(8, 0, 0) << 200;
    }

    void end_of_reading()
    {
        QFETCH(int, rate_index);
        QFETCH(qint64, from);
        QFETCH(qint64, end);
        QFETCH(int, slack);
        reading_from(rate_index, from);
        if (QTest::currentTestFailed())
            return;
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QCOMPARE(m_w->play_state(), 1);
        // Stopped at the end: Play icon, the last picture's time still shown.
        QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
        QVERIFY(!m_pictures.isEmpty());
        const qint64 last = m_pictures.last().time_ms();
        QVERIFY2(last >= end && last <= end + slack, qPrintable(hms(last)));
        const QString shown = QTime::fromMSecsSinceStartOfDay(int(last)).toString(QStringLiteral("HH:mm:ss:zzz"));
        QCOMPARE(ui->lbl_timestamp->text(), shown);
        QCOMPARE(m_w->current_time(), shown);
        // Play starts again from there, and ends there again.
        watch();
        ui->playButton->click();
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(qAbs(first_time() - end) < 1000, qPrintable(hms(first_time())));
        QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
        QVERIFY2(m_pictures.last().time_ms() >= end && m_pictures.last().time_ms() <= end + slack,
                 qPrintable(hms(m_pictures.last().time_ms())));
    }

    void rate_chosen_while_stopped_holds_at_the_next_start_data()
    {
        QTest::addColumn<int>("fast_index"); // the rate that read to the day's end
        QTest::addColumn<qint64>("from");
        QTest::addColumn<int>("chosen_index"); // chosen once stopped there
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("at");
        // (Two recordings of a minute from 08:00: the click goes into the other one.)
        QTest::newRow("-8x to the start, 1.0x, hour row") << 0 << ms(8, 0, 5) << 4 << "row" << ms(8, 1, 30);
        QTest::newRow("-8x to the start, 1.0x, Play") << 0 << ms(8, 0, 5) << 4 << "play" << qint64(-1);
        QTest::newRow("8x to the end, -1.0x, hour row") << 7 << ms(8, 1, 50) << 3 << "row" << ms(8, 0, 30);
        QTest::newRow("8x to the end, 1.0x, slider") << 7 << ms(8, 1, 50) << 4 << "slider" << ms(8, 0, 0);
    }

    void rate_chosen_while_stopped_holds_at_the_next_start()
    {
        // A rate chosen while reading stands stopped at the day's end is the rate the next start
        // reads at. (It was only kept by the window: a click in the hour row read on at the rate
        // that had reached the end, the box showing the one chosen.)
        QFETCH(int, fast_index);
        QFETCH(qint64, from);
        QFETCH(int, chosen_index);
        QFETCH(QString, start);
        QFETCH(qint64, at);
        reading_from(fast_index, from);
        if (QTest::currentTestFailed())
            return;
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
        ui->rateBox->setCurrentIndex(chosen_index);
        emit ui->rateBox->activated(chosen_index);
        QCOMPARE(m_w->play_state(), 0);
        watch();
        if (start == QLatin1String("row"))
            QVERIFY(press_row(at) >= 0);
        else if (start == QLatin1String("slider"))
            QVERIFY(press_slider(int(at / 60000)));
        else
            ui->playButton->click();
        // 25 pictures a second, a keyframe each second: 1.0x and -1.0x show every picture (a late
        // backward tick may pass a few), 8.0x and -8.0x keyframes only.
        const double rate = ui->rateBox->currentData().toDouble();
        QTRY_VERIFY_WITH_TIMEOUT(m_pictures.size() >= 8, 30000);
        QCOMPARE(m_w->play_state(), 1);
        for (qsizetype i = 2; i < 8; ++i) {
            const qint64 step = m_pictures.at(i).time_ms() - m_pictures.at(i - 1).time_ms();
            QVERIFY2(rate > 0 ? step > 0 && step <= 80 : step < 0 && step >= -200,
                     qPrintable(QStringLiteral("%1 then %2 at %3x")
                                    .arg(hms(m_pictures.at(i - 1).time_ms()), hms(m_pictures.at(i).time_ms()))
                                    .arg(rate)));
        }
    }

    void two_stream_day_opens_on_the_first_stream_data()
    {
        QTest::addColumn<bool>("later_only");
        QTest::addColumn<QStringList>("offered");
        // Two streams in every recording: "video1" leads each pair of lines.
        QTest::newRow("both streams") << false << QStringList{"Video 1", "Video 2"};
        // The second stream only from the second recording on: offered too.
        QTest::newRow("second stream later") << true << QStringList{"Video 1", "Video 2"};
    }

    void two_stream_day_opens_on_the_first_stream()
    {
        QFETCH(bool, later_only);
        QFETCH(QStringList, offered);
        const QString parent = m_home.filePath(later_only ? QStringLiteral("later") : QStringLiteral("streams"));
        ZQFixture::Options o = options(parent);
        o.second_stream = true;
        if (later_only) {
            ZQFixture::Options first = options(parent);
            first.recordings_per_camera = 1;
            QVERIFY(!write_day(first).isEmpty());
            o.start_time = QTime(8, 1, 0);
            o.recordings_per_camera = 1;
        }
        const QString day = write_day(o);
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        QComboBox* streams = m_w->form()->video_stream_box;
        QStringList texts;
        for (int i = 0; i < streams->count(); ++i)
            texts << streams->itemText(i);
        QCOMPARE(texts, offered);
        QCOMPARE(streams->currentText(), QStringLiteral("Video 1"));
        // What plays is the first stream, at its own size.
        watch();
        click_row(ms(8, 0, 10));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QCOMPARE(m_pictures.first().stream, 1);
        QTRY_COMPARE(m_w->tile()->get_frame_image().width(), 64);
    }

    void click_inside_a_five_minute_recording()
    {
        // 08:05 and 08:10, five minutes each: a click at 08:07:30 is inside
        // the first (one minute per file assumed found the 08:10 one).
        ZQFixture::Options o = options(m_home.filePath(QStringLiteral("five")));
        o.start_time = QTime(8, 5, 0);
        o.seconds_per_recording = 300;
        o.fps = 5;
        o.gop = 5;
        const QString day = write_day(o);
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        ZQTimeline* row = m_w->hour_row(8);
        for (int m = 5; m < 15; ++m)
            QVERIFY2(row->minute(m), qPrintable(QString::number(m)));
        QVERIFY(!row->minute(15));
        watch();
        click_row(ms(8, 7, 30));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(first_time() >= ms(8, 7, 30) && first_time() < ms(8, 7, 31), qPrintable(hms(first_time())));
        QVERIFY(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080500.zqvideo")));
        // And near its end, before the next one starts.
        watch();
        click_row(ms(8, 9, 58));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(first_time() >= ms(8, 9, 58) && first_time() < ms(8, 9, 59), qPrintable(hms(first_time())));
    }

    void recordings_written_since_the_day_opened_data()
    {
        QTest::addColumn<bool>("camera_change");
        // Camera 2's new recording shows when camera 2 is chosen.
        QTest::newRow("camera change") << true;
        // Camera 1's new recording shows when the REC tab is opened again.
        QTest::newRow("REC tab again") << false;
    }

    void recordings_written_since_the_day_opened()
    {
        // Cameras 1 and 2 at 08:00. While camera 1 is shown, a 09:30
        // recording lands in the day folder; it is on the timeline the next
        // time the day's timeline is set up (the lists read when the day was
        // opened did not hold it).
        QFETCH(bool, camera_change);
        const int camera = camera_change ? 2 : 1;
        const QString parent =
            m_home.filePath(camera_change ? QStringLiteral("later_camera") : QStringLiteral("later_tab"));
        ZQFixture::Options o = options(parent);
        o.cameras = {1, 2};
        o.recordings_per_camera = 1;
        const QString day = write_day(o);
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("1"));

        QVERIFY(add_recording(day, camera, QTime(9, 30, 0)));

        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        if (camera_change) {
            QVERIFY(choose_camera(m_w.get(), 2));
        } else {
            m_w->form()->tabWidget->setCurrentIndex(0);
            m_w->form()->tabWidget->setCurrentIndex(1);
        }
        // The rows are filled again (after the day's index is brought up to date).
        QVERIFY(QTest::qWaitFor(
            [&] {
                return !filled.isEmpty() && m_w->current_camera_id() == QString::number(camera) &&
                       !m_w->is_filling();
            },
            60000));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->hour_row(9) && m_w->hour_row(9)->minute(30), 60000);
        QVERIFY(m_w->hour_row(8)->minute(0));
        QVERIFY(m_w->form()->slider->minute(9 * 60 + 30));
        // And it plays.
        watch();
        emit m_w->hour_row(9)->clicked(QStringLiteral("09:30:10"), camera);
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == camera; }));
        QVERIFY2(first_time() >= ms(9, 30, 10) && first_time() < ms(9, 30, 11), qPrintable(hms(first_time())));
        QVERIFY(m_w->actual_file().endsWith(QString::number(camera) + QStringLiteral("_20240101_093000.zqvideo")));
    }
    void list_row_plays_after_index_rebuild_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("seek");
        // Camera 2's alarm at 10:00:00 and its tag at 10:00:01 seek 2 s before.
        QTest::newRow("ALARMS") << 2 << QStringLiteral("20240101095958");
        QTest::newRow("TAGS") << 3 << QStringLiteral("20240101095959");
    }

    void list_row_plays_after_index_rebuild()
    {
        // A recording of camera 2 lands in the day folder while the ALARMS
        // (or TAGS) tab is open. Choosing camera 2 in that tab's chooser
        // reads the day again, finds its index stale and rebuilds it, the
        // day's lists emptied meanwhile. Once the rebuild ends the lists are
        // read again on this tab too: the rows play, and the new recording
        // is on the slider. Back on the REC tab, its chooser offers camera 3,
        // whose first recording landed with camera 2's (it kept the day's
        // earlier cameras).
        QFETCH(int, tab);
        QFETCH(QString, seek);
        ZQFixture::Options o =
            options(m_home.filePath(tab == 2 ? QStringLiteral("rebuild_alarms") : QStringLiteral("rebuild_tags")));
        o.cameras = {1, 2};
        o.start_time = QTime(10, 0, 0);
        o.recordings_per_camera = 6;
        const QString day = write_day(o);
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        ui->tabWidget->setCurrentIndex(tab);
        QComboBox* chooser = tab == 2 ? ui->alarm_combobox : ui->tags_comboBox;
        QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
        QTRY_VERIFY(chooser->isVisible() && view->model() && view->model()->rowCount() >= 1);

        QVERIFY(add_recording(day, 2, QTime(10, 8, 0)));
        // And a camera that had recorded nothing yet.
        QVERIFY(add_recording(day, 3, QTime(10, 20, 0)));
        QSignalSpy generated(m_w->controller(), &ZQPlayerInferfaceController::indexGenerated);
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        QVERIFY(choose_camera_in(chooser, 2));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty(), 60000);
        // Camera 2's rows and slider come from the rebuilt index.
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty(), 60000);
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("2"));
        QVERIFY(ui->slider->minute(10 * 60 + 8));
        QVERIFY(ui->slider->minute(10 * 60));
        QCOMPARE(ui->tabWidget->currentIndex(), tab);
        QCOMPARE(chooser->currentText(), QStringLiteral("Caméra 2"));
        QTRY_VERIFY(view->model() && view->model()->rowCount() == 1);

        // The operator clicks the row (away from its picture button).
        QSignalSpy seeks(m_w.get(), &ZQ_Player_presentation::change_timestamp);
        watch();
        click_list_row(view, 0);
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join(QStringLiteral(", "))));
        QVERIFY(!seeks.isEmpty());
        QCOMPARE(seeks.last()[0].toString(), seek);
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 2; }));
        QVERIFY2(first_time() >= ms(10, 0, 0) && first_time() < ms(10, 0, 1), qPrintable(hms(first_time())));
        QVERIFY(m_w->actual_file().endsWith(QStringLiteral("2_20240101_100000.zqvideo")));

        // Back on the REC tab: camera 2's rows with the new recording, and it still plays.
        ui->tabWidget->setCurrentIndex(1);
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra 2"));
        QVERIFY(m_w->hour_row(10) && m_w->hour_row(10)->minute(8) && !m_w->hour_row(10)->minute(7));
        QCOMPARE(m_w->play_state(), 1);
        watch();
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 2; }));

        // Its chooser offers the rebuilt day's cameras: camera 3, named in no
        // camera file, by its number, and its recording plays.
        QStringList offered;
        for (int i = 0; i < m_w->camera_combo()->count(); ++i)
            offered << m_w->camera_combo()->itemText(i);
        QCOMPARE(offered, (QStringList{"Caméra 1", "Caméra 2", "CAMERA 3"}));
        filled.clear();
        QVERIFY(choose_camera(m_w.get(), 3));
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        QVERIFY(m_w->hour_row(10)->minute(20) && !m_w->hour_row(10)->minute(8));
        watch();
        click_row(ms(10, 20, 10));
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 3 && p.time_ms() >= ms(10, 20, 10); }));
        QVERIFY(m_w->actual_file().endsWith(QStringLiteral("3_20240101_102000.zqvideo")));
    }

    void tags_follow_the_day_folder_data()
    {
        QTest::addColumn<int>("chooser");  // where camera 1 is chosen again: 1 REC, 3 TAGS
        QTest::addColumn<bool>("added");   // a tag written meanwhile, or camera 1's listed tag removed
        for (int chooser : {1, 3})
            for (bool added : {true, false})
                QTest::addRow("%s, %s", chooser == 1 ? "REC chooser" : "TAGS chooser",
                              added ? "tag added" : "tag removed")
                    << chooser << added;
    }

    void tags_follow_the_day_folder()
    {
        // The server writes (or the operator's colleague removes) a tag while
        // the day is open. Choosing the camera again reads the day again and
        // rebuilds its stale index: the hour rows and the TAGS list show the
        // day's tags as they are now. (Before, the tags read when the day was
        // first opened stayed until another day was chosen.)
        QFETCH(int, chooser);
        QFETCH(bool, added);
        const QString day = open_two_patterns(row_folder("tags_follow"), 1);
        QVERIFY(!day.isEmpty());
        Ui_ZQ_Player_presentation* ui = m_w->form();
        const Mark fresh{1, QTime(10, 0, 40), QStringLiteral("100000")};
        const Mark listed = kTags.first(); // camera 1's tag inside its 10:04 recording
        QVERIFY(listed.camera == 1 && !listed.holder.isEmpty());
        auto row_tags = [&] {
            QStringList at;
            for (ZQTag* tag : m_w->hour_row(10)->tags())
                at << tag->get_datetime();
            at.sort();
            return at;
        };
        QCOMPARE(row_tags(), (QStringList{"20240101100300", "20240101100430"}));
        if (added) {
            QVERIFY(!add_tag(day, fresh.camera, fresh.time, QTime(10, 0, 0)).isEmpty());
        } else {
            const QStringList files = QDir(QDir(day).filePath(QStringLiteral("100400")))
                                          .entryList({QStringLiteral("1_20240101_100430_*.zqtag")}, QDir::Files);
            QCOMPARE(files.size(), 1);
            QVERIFY(QFile::remove(QDir(day).filePath(QStringLiteral("100400/") + files.first())));
        }
        if (chooser == 3) {
            ui->tabWidget->setCurrentIndex(3);
            QTRY_VERIFY(ui->tags_comboBox->isVisible() && ui->listTags_view->model());
        }
        QSignalSpy generated(m_w->controller(), &ZQPlayerInferfaceController::indexGenerated);
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        QVERIFY(chooser == 1 ? choose_camera(m_w.get(), 1) : choose_camera_in(ui->tags_comboBox, 1));
        QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);

        // The hour row of camera 1 marks the day's tags as they are now.
        const QStringList now = added ? QStringList{"20240101100040", "20240101100300", "20240101100430"}
                                      : QStringList{"20240101100300"};
        QCOMPARE(row_tags(), now);
        // And so does the TAGS list: each tag inside a recording, once.
        ui->tabWidget->setCurrentIndex(3);
        if (chooser == 1)
            QVERIFY(choose_camera_in(ui->tags_comboBox, 1));
        QTRY_VERIFY(ui->listTags_view->model());
        QAbstractItemModel* model = ui->listTags_view->model();
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r)
            rows << m_w->tags_model()->get_vignette(model->index(r, 0)).get_datetime();
        rows.sort();
        QCOMPARE(rows, added ? (QStringList{"20240101100040", "20240101100430"}) : QStringList{});
        if (added) {
            int row = -1;
            for (int r = 0; r < model->rowCount(); ++r)
                if (m_w->tags_model()->get_vignette(model->index(r, 0)).get_datetime() == QStringLiteral("20240101100040"))
                    row = r;
            list_row_plays(ui->listTags_view, row, fresh);
        }
    }

    void lists_bound_each_camera_by_its_own_recordings_data()
    {
        QTest::addColumn<int>("shown");    // camera on the REC tab before the list is opened
        QTest::addColumn<int>("tab");      // 2 ALARMS, 3 TAGS
        QTest::addColumn<int>("listed");   // camera chosen in the tab's chooser; -1 "Toutes les caméras"
        QTest::addColumn<bool>("rebuild"); // a recording lands first: the choice rebuilds the day's index
        // "patterns": the day of kTags and kAlarms; "day changed": the same on the next day, chosen
        // in the tree after the first one showed the other camera; "one picture": the day of
        // kOnePictureMarks, whose camera 2 recorded one picture where it is not shown.
        QTest::addColumn<QString>("day");
        auto name = [](int shown, int tab, int listed, const QString& extra) {
            return QStringLiteral("camera %1 shown, %2 of %3%4")
                .arg(shown)
                .arg(tab == 3 ? QStringLiteral("TAGS") : QStringLiteral("ALARMS"))
                .arg(listed < 0 ? QStringLiteral("all") : QStringLiteral("camera %1").arg(listed))
                .arg(extra);
        };
        for (int shown : {2, 1}) {
            for (int tab : {3, 2}) {
                for (int listed : {3 - shown, -1}) {
                    for (bool rebuild : {false, true})
                        QTest::newRow(qPrintable(name(shown, tab, listed, rebuild ? QStringLiteral(", index rebuilt") : QString())))
                            << shown << tab << listed << rebuild << QStringLiteral("patterns");
                }
                QTest::newRow(qPrintable(name(shown, tab, -1, QStringLiteral(", after a day change"))))
                    << shown << tab << -1 << false << QStringLiteral("day changed");
            }
        }
        for (int tab : {3, 2})
            for (int listed : {2, -1})
                QTest::newRow(qPrintable(name(1, tab, listed, QStringLiteral(", one picture not shown"))))
                    << 1 << tab << listed << false << QStringLiteral("one picture");
    }

    void lists_bound_each_camera_by_its_own_recordings()
    {
        // Whichever camera the hour rows showed last, whether the day's index
        // was rebuilt on the list's tab, and after a day change: a tag is listed under its own
        // camera's recording that holds it, and not at all in a pause; an
        // alarm row plays its camera's recording, or says there is none in a
        // pause. (The camera not shown took the shown one's minutes per file:
        // camera 1's 10:04:30 tag played 1_20240101_100000 at 10:00:59.) A
        // recording of one picture ends with it: a tag and an alarm 30 s later
        // lie in its camera's pause, whichever camera is shown.
        QFETCH(int, shown);
        QFETCH(int, tab);
        QFETCH(int, listed);
        QFETCH(bool, rebuild);
        QFETCH(QString, day);
        const QString folder = row_folder("patterns");
        const bool day_changed = day == QLatin1String("day changed");
        const QString date = day_changed ? QStringLiteral("20240102") : QStringLiteral("20240101");
        const QList<Mark>& tags = day == QLatin1String("one picture") ? kOnePictureMarks : kTags;
        const QList<Mark>& alarms = day == QLatin1String("one picture") ? kOnePictureMarks : kAlarms;
        QString opened;
        if (day == QLatin1String("one picture")) {
            opened = write_one_picture(m_home.filePath(folder));
            QVERIFY(!opened.isEmpty() && open(opened) && show_camera(shown));
        } else if (day_changed) {
            // The first day shows the other camera; the next one, chosen in the tree, this one.
            opened = open_two_patterns(folder, 3 - shown, 2);
            QVERIFY(!opened.isEmpty());
            const QString next = QDir::cleanPath(opened + QStringLiteral("/../2024-01-02"));
            const QPoint at = tree_row_point(next);
            QVERIFY(!at.isNull());
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QTest::mouseClick(m_w->form()->tree->viewport(), Qt::LeftButton, {}, at);
            QCOMPARE(QDir::cleanPath(m_w->day_folder()), next);
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
            QVERIFY(show_camera(shown));
            opened = next;
        } else {
            opened = open_two_patterns(folder, shown);
        }
        QVERIFY(!opened.isEmpty());
        QVERIFY(m_w->hour_row(10)->minute(second_recording(shown).minute()));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);

        ui->tabWidget->setCurrentIndex(tab);
        QComboBox* chooser = tab == 2 ? ui->alarm_combobox : ui->tags_comboBox;
        QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
        QTRY_VERIFY(chooser->isVisible() && view->model());
        const int other = 3 - shown;
        if (rebuild) {
            // Choosing a camera reads the day again and finds a new recording.
            QVERIFY(add_recording(opened, 3, QTime(11, 0, 0)));
            QSignalSpy generated(m_w->controller(), &ZQPlayerInferfaceController::indexGenerated);
            filled.clear();
            QVERIFY(choose_camera_in(chooser, other));
            QTRY_VERIFY_WITH_TIMEOUT(!generated.isEmpty(), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
            QCOMPARE(ui->tabWidget->currentIndex(), tab);
        }
        if (listed < 0) {
            chooser->setCurrentIndex(0);
            emit chooser->activated(0);
            QCOMPARE(chooser->currentText(), QStringLiteral("Toutes les caméras"));
        } else if (!rebuild) {
            filled.clear();
            QVERIFY(choose_camera_in(chooser, listed));
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        }
        QTRY_VERIFY(view->model());

        // The rows: each of a listed camera's marks, tags only inside a recording.
        QList<Mark> expected;
        for (const Mark& mark : tab == 2 ? alarms : tags)
            if ((listed < 0 || mark.camera == listed) && (tab == 2 || !mark.holder.isEmpty()))
                expected.append(mark);
        QAbstractItemModel* model = view->model();
        QStringList rows; // "Caméra 1@20240101100430 1_20240101_100400.zqvideo"
        for (int r = 0; r < model->rowCount(); ++r) {
            const Vignette v = tab == 2 ? m_w->alarm_model()->get_vignette(model->index(r, 0))
                                        : m_w->tags_model()->get_vignette(model->index(r, 0));
            rows << v.camera_name + QLatin1Char('@') + v.get_datetime() + QLatin1Char(' ') + v.file.fileName();
        }
        QList<int> row_of;
        for (const Mark& mark : std::as_const(expected)) {
            const QString at = QStringLiteral("Caméra %1@%2").arg(mark.camera).arg(date) +
                               mark.time.toString(QStringLiteral("HHmmss")) + QLatin1Char(' ');
            const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const QString& r) { return r.startsWith(at); });
            QVERIFY2(found != rows.cend(), qPrintable(at + QStringLiteral("not in ") + rows.join(QStringLiteral(", "))));
            row_of.append(int(found - rows.cbegin()));
        }
        QVERIFY2(model->rowCount() == expected.size(), qPrintable(rows.join(QStringLiteral(", "))));
        // Each row plays its own camera's recording at its time.
        for (int i = 0; i < expected.size(); ++i) {
            list_row_plays(view, row_of[i], expected[i], 0, date);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void hour_rows_bound_each_camera_by_its_own_recordings_data()
    {
        QTest::addColumn<int>("first");  // camera the REC tab shows first
        QTest::addColumn<int>("then");   // camera chosen next
        QTest::addColumn<int>("chooser"); // the chooser it is chosen in: 1 REC, 2 ALARMS, 3 TAGS
        QTest::addColumn<qint64>("pressed_from"); // the first picture a slider press at 10:03 plays
        for (int first : {1, 2}) {
            // A press at 10:03 lies in the pause of either camera. Camera 1's next recording
            // (10:04) starts nearer than its 10:00 one did: it plays from its start. Camera 2's
            // 10:00 one started nearer than its next (10:08): its last second plays (the
            // picture nearest the time) and reading stops at its end; Play goes on into 10:08.
            const int then = 3 - first;
            const qint64 pressed_from = then == 1 ? ms(10, 4, 0) : ms(10, 0, 59);
            for (int chooser : {1, 2, 3})
                QTest::newRow(qPrintable(QStringLiteral("camera %1 then %2 in the %3 chooser")
                                             .arg(first)
                                             .arg(then)
                                             .arg(chooser == 1 ? "REC" : chooser == 2 ? "ALARMS" : "TAGS")))
                    << first << then << chooser << pressed_from;
        }
    }

    void hour_rows_bound_each_camera_by_its_own_recordings()
    {
        // The rows and the slider of the camera chosen next show its own
        // recordings, whichever camera was shown before and wherever it was
        // chosen; back on the REC tab, a click in its pause plays its next
        // recording from the start, and a click inside one plays that second.
        QFETCH(int, first);
        QFETCH(int, then);
        QFETCH(int, chooser);
        QFETCH(qint64, pressed_from);
        QVERIFY(!open_two_patterns(QStringLiteral("rows_%1_%2").arg(first).arg(chooser), first).isEmpty());
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        if (chooser == 1) {
            QVERIFY(choose_camera(m_w.get(), then));
        } else {
            ui->tabWidget->setCurrentIndex(chooser);
            QVERIFY(choose_camera_in(chooser == 2 ? ui->alarm_combobox : ui->tags_comboBox, then));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        ui->tabWidget->setCurrentIndex(1);
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra %1").arg(then));
        ZQTimeline* row = m_w->hour_row(10);
        QCOMPARE(row->camera_id(), then);
        const int second = second_recording(then).minute();
        for (int m = 0; m < 12; ++m) {
            const bool recorded = m == 0 || m == second;
            QVERIFY2(row->minute(m) == recorded, qPrintable(QString::number(m)));
            QVERIFY2(ui->slider->minute(10 * 60 + m) == recorded, qPrintable(QString::number(m)));
        }
        // 90 s before the second recording: nothing there, the next one plays from its start.
        const qint64 next = second_recording(then).msecsSinceStartOfDay();
        watch();
        click_row(next - 90000);
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == then; }));
        QVERIFY2(first_time() >= next && first_time() < next + 1000, qPrintable(hms(first_time())));
        // Inside it: that second.
        watch();
        click_row(next + 30000);
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) {
            return p.camera == then && p.time_ms() >= next + 30000 && p.time_ms() < next + 31000;
        }));
        QVERIFY(m_w->actual_file().endsWith(
            QStringLiteral("%1_20240101_%2.zqvideo").arg(then).arg(second_recording(then).toString(QStringLiteral("HHmmss")))));
        // A press on the slider at 10:03 searches this camera's recordings too.
        watch();
        QVERIFY(press_slider(10 * 60 + 3));
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == then; }));
        QVERIFY2(first_time() >= pressed_from && first_time() < pressed_from + 1000, qPrintable(hms(first_time())));
        // Its time tells the recording: none of the camera's other ones holds it.
        QCOMPARE(m_pictures.first().camera, then);
        if (pressed_from < ms(10, 3, 0)) {
            // Found after its end: reading stops at its last picture, then Play goes on.
            QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 30000);
            QCOMPARE(m_pictures.last().time_ms(), ms(10, 0, 59, 800));
            ui->playButton->click();
        }
        // And reading goes on, into the camera's next recording.
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) {
            return p.camera == then && p.time_ms() >= second_recording(then).msecsSinceStartOfDay() + 1000;
        }));
        QCOMPARE(m_w->play_state(), 1);
    }

    void camera_chosen_while_its_day_is_gone()
    {
        // The operator chooses camera 2 and, before its rows are filled, camera 1, the day
        // folder gone meanwhile (the storage unplugged, the day expired): the day's lists read
        // again are empty, as while its index is rebuilt. What was being filled for camera 2
        // is dropped: camera 1's rows and slider show nothing, under camera 1. (Camera 2's
        // filling came in under camera 1's name: its rows, and at its end a seek.)
        const QString day = open_two_patterns(QStringLiteral("chosen_while_gone"), 1);
        QVERIFY(!day.isEmpty());
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        // No event is handled between the two choices: camera 2's filling cannot have come in.
        QVERIFY(choose_camera(m_w.get(), 2));
        QVERIFY(QDir(day).removeRecursively());
        QVERIFY(choose_camera(m_w.get(), 1));
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("1"));
        // Whatever was filling has ended, and what it sent has been delivered.
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->is_filling(), 60000);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(filled.size(), 0);
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra 1"));
        QCOMPARE(ui->slider->camera_id(), 1);
        for (int h = 0; h < 24; ++h) {
            ZQTimeline* row = m_w->hour_row(h);
            QVERIFY(row);
            QCOMPARE(row->camera_id(), 1);
            for (int m = 0; m < 60; ++m)
                QVERIFY2(!row->minute(m) && !ui->slider->minute(h * 60 + m), qPrintable(QStringLiteral("%1:%2").arg(h).arg(m)));
        }
    }

    void hour_row_marks_and_clicks_data()
    {
        QTest::addColumn<QList<Run>>("runs");
        // "HHmmss no entry": its seek index holds no seek line; "HHmmss no index": it has none;
        // "HHmmss damaged end": its seek index ends with damaged lines, 5 kB of them; "HHmmss data
        // emptied", "HHmmss data cut", "HHmmss no keyframe": as damage_recording does them.
        QTest::addColumn<QStringList>("damage");
        QTest::addColumn<QList<int>>("marked"); // minutes of the 10:00 row drawn red
        QTest::addColumn<QList<int>>("empty");  // minutes drawn empty
        QTest::addColumn<QTime>("click");       // the first pixel column from this time is clicked
        QTest::addColumn<QTime>("file");        // start of the recording that plays
        QTest::addColumn<QTime>("from");        // its first picture; null: the clicked second
        const QStringList none;
        const QList<Run> gap{{QTime(10, 0, 0), 6, 60, 0}, {QTime(10, 8, 0), 1, 60, 0}};
        // One-minute recordings 10:00 to 10:05, then 10:08: 10:06 and 10:07 hold nothing, and a
        // click there plays the next recording (10:05 played when every recording was taken for
        // three minutes, the smallest gap).
        QTest::newRow("gap in the middle, click in it")
            << gap << none << QList<int>{0, 1, 2, 3, 4, 5, 8} << QList<int>{6, 7, 9, 10} << QTime(10, 6, 50)
            << QTime(10, 8, 0) << QTime(10, 8, 0);
        QTest::newRow("gap in the middle, click before it")
            << gap << none << QList<int>{0, 5, 8} << QList<int>{6, 7} << QTime(10, 5, 30) << QTime(10, 5, 0) << QTime();
        // 10:00 and 10:03: the last recording ends with its own last picture.
        QTest::newRow("last recording of the day")
            << QList<Run>{{QTime(10, 0, 0), 2, 60, 120}} << none << QList<int>{0, 3} << QList<int>{1, 2, 4, 5}
            << QTime(10, 3, 30) << QTime(10, 3, 0) << QTime();
        // Two and a half minutes at 10:00 and 10:05.
        QTest::newRow("longer than a minute")
            << QList<Run>{{QTime(10, 0, 0), 2, 150, 150}} << none << QList<int>{0, 1, 2, 5, 6, 7}
            << QList<int>{3, 4, 8, 9} << QTime(10, 3, 30) << QTime(10, 5, 0) << QTime(10, 5, 0);
        // Half a minute at 10:00, 10:01 and 10:02: 10:00:40 lies after the first one.
        QTest::newRow("shorter than a minute")
            << QList<Run>{{QTime(10, 0, 0), 3, 30, 30}} << none << QList<int>{0, 1, 2} << QList<int>{3, 4}
            << QTime(10, 0, 40) << QTime(10, 1, 0) << QTime(10, 1, 0);
        // One recording of two and a half minutes: its third minute too.
        QTest::newRow("a single recording") << QList<Run>{{QTime(10, 0, 0), 1, 150, 0}} << none
                                            << QList<int>{0, 1, 2} << QList<int>{3} << QTime(10, 2, 10)
                                            << QTime(10, 0, 0) << QTime();
        // One picture, stamped at 10:00:00, then a recording at 10:03: its own minute only (the
        // three-minute gap was drawn), and a click after it plays the 10:03 recording.
        QTest::newRow("a single picture") << QList<Run>{{QTime(10, 0, 0), 1, 1, 0, 1}, {QTime(10, 3, 0), 1, 60, 0}}
                                          << none << QList<int>{0, 3} << QList<int>{1, 2, 4} << QTime(10, 1, 30)
                                          << QTime(10, 3, 0) << QTime(10, 3, 0);
        const QList<Run> three{{QTime(10, 0, 0), 1, 60, 0}, {QTime(10, 2, 0), 1, 60, 0}, {QTime(10, 5, 0), 1, 60, 0}};
        // 10:00 whose seek index holds no seek line, 10:02 without a seek index, 10:05: only
        // 10:05 gives pictures, and a click before it plays it from its start.
        QTest::newRow("recordings without pictures")
            << three << QStringList{"100000 no entry", "100200 no index"} << QList<int>{5}
            << QList<int>{0, 1, 2, 3, 4, 6} << QTime(10, 1, 0) << QTime(10, 5, 0) << QTime(10, 5, 0);
        // The same with their seek indexes whole, their last lines readable: their data files cut
        // short or emptied, or no seek line flagging a keyframe. (Their minutes were drawn.)
        QTest::newRow("recordings whose data is cut short or emptied")
            << three << QStringList{"100000 data cut", "100200 data emptied"} << QList<int>{5}
            << QList<int>{0, 1, 2, 3, 4, 6} << QTime(10, 1, 0) << QTime(10, 5, 0) << QTime(10, 5, 0);
        QTest::newRow("recordings without a keyframe")
            << three << QStringList{"100000 no keyframe", "100200 data cut"} << QList<int>{5}
            << QList<int>{0, 1, 2, 3, 4, 6} << QTime(10, 1, 0) << QTime(10, 5, 0) << QTime(10, 5, 0);
        // The same with 10:00 playable, its last picture unreadable (its index's last lines
        // damaged): it covers its camera's minutes per recording, five (the gap to the next one
        // a click can play; 10:02, without an index, is none), on the rows and for a click alike,
        // whether the day was just opened or the camera chosen again. A click at 10:03:30 plays
        // its picture nearest that time, its last keyframe.
        QTest::newRow("last picture unreadable")
            << three << QStringList{"100000 damaged end", "100200 no index"} << QList<int>{0, 1, 2, 3, 4, 5}
            << QList<int>{6, 7} << QTime(10, 3, 30) << QTime(10, 0, 0) << QTime(10, 0, 59);
    }

    void hour_row_marks_and_clicks()
    {
        // Each recording is drawn from its start to its own last picture, and
        // a click finds the recording that holds the clicked second. The rows
        // show the same when the camera is chosen again.
        QFETCH(QList<Run>, runs);
        QFETCH(QStringList, damage);
        QFETCH(QList<int>, marked);
        QFETCH(QList<int>, empty);
        QFETCH(QTime, click);
        QFETCH(QTime, file);
        QFETCH(QTime, from);
        const QString parent = m_home.filePath(row_folder("rows"));
        QString day;
        for (const Run& run : runs) {
            day = write_day(run_options(parent, 1, run));
            QVERIFY(!day.isEmpty());
        }
        for (const QString& d : damage) {
            const QString start = d.section(QLatin1Char(' '), 0, 0);
            const QString kind = d.section(QLatin1Char(' '), 1);
            const QString path = QDir(day).filePath(start + QStringLiteral("/1_20240101_") + start + QStringLiteral(".zqseek"));
            if (kind == QLatin1String("no index")) {
                QVERIFY(QFile::remove(path));
                continue;
            }
            if (kind.startsWith(QLatin1String("data")) || kind == QLatin1String("no keyframe")) {
                QVERIFY(damage_recording(path.chopped(QStringLiteral(".zqseek").size()), kind));
                continue;
            }
            QFile seek(path);
            QVERIFY(seek.open(kind == QLatin1String("no entry") ? QIODevice::WriteOnly | QIODevice::Truncate
                                                                : QIODevice::WriteOnly | QIODevice::Append));
            const QByteArray damaged = kind == QLatin1String("no entry")
                                           ? QByteArray("# seek index\nthis line is not a seek line\n")
                                           : QByteArray(100, 'x').append('\n').repeated(50);
            QVERIFY(seek.write(damaged) == damaged.size());
        }
        QVERIFY(open(day));
        ZQTimeline* row = m_w->hour_row(10);
        QVERIFY(row);
        QTRY_VERIFY(row->width() > 100);
        auto check_marks = [&](const char* when) {
            const QImage picture = row->grab().toImage();
            const int w = row->width();
            for (int m : marked) {
                // The minute's last pixel column (a cell reaches a little into its right neighbour).
                const QString what = QStringLiteral("%1, minute %2").arg(QLatin1String(when)).arg(m);
                QVERIFY2(is_red(picture.pixel(ZQTimeline::minute_x(m + 1, w) - 1, 18)), qPrintable(what));
                QVERIFY2(m_w->form()->slider->minute(10 * 60 + m), qPrintable(what));
            }
            for (int m : empty) {
                const QString what = QStringLiteral("%1, minute %2").arg(QLatin1String(when)).arg(m);
                QVERIFY2(!is_red(picture.pixel(ZQTimeline::minute_x(m + 1, w) - 1, 18)), qPrintable(what));
                QVERIFY2(!m_w->form()->slider->minute(10 * 60 + m), qPrintable(what));
            }
        };
        check_marks("day opened");
        if (QTest::currentTestFailed())
            return;
        // The camera chosen again: its rows are filled again from the day's lists read again.
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        QVERIFY(choose_camera(m_w.get(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        check_marks("camera chosen again");
        if (QTest::currentTestFailed())
            return;

        watch();
        const qint64 clicked_ms = press_row(click.msecsSinceStartOfDay());
        QVERIFY(clicked_ms >= 0);
        QVERIFY(wait_picture([](auto&&) { return true; }));
        const QString name = QStringLiteral("1_20240101_") + file.toString(QStringLiteral("HHmmss")) +
                             QStringLiteral(".zqvideo");
        QVERIFY2(m_w->actual_file().endsWith(name), qPrintable(m_w->actual_file()));
        const qint64 first = from.isValid() ? qint64(from.msecsSinceStartOfDay()) : clicked_ms;
        QVERIFY2(first_time() >= first && first_time() < first + 1000,
                 qPrintable(hms(first_time()) + QStringLiteral(" clicked ") + hms(clicked_ms)));
        QCOMPARE(m_w->play_state(), 1);
    }

    void damaged_recording_loaded_ends_at_its_last_picture_data()
    {
        QTest::addColumn<QString>("damage"); // the fixture's damage of the 10:00 recording
        QTest::addColumn<QTime>("last");     // its last picture the reader shows; null: worked out from the cut
        QTest::addColumn<QTime>("click");    // a click into a minute past it
        QTest::addColumn<QTime>("file");     // start of the recording that click plays
        QTest::addColumn<QTime>("from");     // its first picture; null: the clicked second
        // Its data file gets the rest of its bytes once it loaded (written on, its seek index ahead
        // of it): the click comes after that.
        QTest::addColumn<bool>("written_on");
        // The size of its keyframe at 10:00:01 does not read: the reader keeps its first second.
        // 10:01:30 lies nearer 10:00 than 10:05: its last keyframe, 10:00:00, plays.
        QTest::newRow("entry size garbled") << QStringLiteral("entry size garbled") << QTime(10, 0, 0, 800)
                                            << QTime(10, 1, 30) << QTime(10, 0, 0) << QTime(10, 0, 0) << false;
        // Its data file holds half its pictures' bytes (to about 10:01:15): 10:02:40 lies nearer 10:05.
        QTest::newRow("data cut halfway") << QStringLiteral("data cut halfway") << QTime() << QTime(10, 2, 40)
                                          << QTime(10, 5, 0) << QTime(10, 5, 0) << false;
        // A click into what it shows: it plays there, its minutes past its pictures still off.
        QTest::newRow("data cut halfway, click inside") << QStringLiteral("data cut halfway") << QTime()
                                                        << QTime(10, 0, 30) << QTime(10, 0, 0) << QTime() << false;
        // The same, then written on: it reaches 10:02:29.8 again, drawn so, and a click at 10:02:10
        // plays it there.
        QTest::newRow("data cut halfway, then written on") << QStringLiteral("data cut halfway") << QTime()
                                                           << QTime(10, 2, 10) << QTime(10, 0, 0) << QTime() << true;
    }

    void damaged_recording_loaded_ends_at_its_last_picture()
    {
        // Two and a half minutes at 10:00 and at 10:05, the 10:00 one damaged so that its pictures
        // end early while its seek index's last line (10:02:29.8) still reads. The rows are filled
        // from the indexes' tails when the day opens; once a click loads it, its minutes past its
        // last picture the reader shows are taken off the hour row and the slider, and stay off
        // (a click into them, the camera chosen again): a click there is a click into a pause.
        // (They stayed drawn, and a click into them found a time of 10:00 that shows nothing.) Once
        // its data file holds those pictures (written on), they are drawn and found again.
        QFETCH(QString, damage);
        QFETCH(QTime, last);
        QFETCH(QTime, click);
        QFETCH(QTime, file);
        QFETCH(QTime, from);
        QFETCH(bool, written_on);
        QList<ZQFixture::WrittenFile> written;
        const QString day = write_day(run_options(m_home.filePath(row_folder("shown")), 1, Run{QTime(10, 0, 0), 2, 150, 150}),
                                      &written);
        QVERIFY(!day.isEmpty());
        QCOMPARE(written.size(), 2);
        const ZQFixture::WrittenFile damaged = written.first().start == QTime(10, 0, 0) ? written.first() : written.last();
        QCOMPARE(damaged.start, QTime(10, 0, 0));
        QFile data(damaged.data_path);
        QVERIFY(data.open(QIODevice::ReadOnly));
        const QByteArray whole = data.readAll();
        data.close();
        const ZQFixture::DamageResult done = ZQFixture::damage_recording(damaged, damage);
        QVERIFY2(done.ok, qPrintable(done.error));
        qint64 last_ms = last.isValid() ? last.msecsSinceStartOfDay() : -1;
        if (!last.isValid()) {
            for (const ZQFixture::FrameEntry& f : std::as_const(damaged.frames))
                if (f.offset + f.size <= damaged.data_size / 2)
                    last_ms = qMax(last_ms, f.time_ms);
            QVERIFY(last_ms > ms(10, 1, 0) && last_ms < ms(10, 2, 0));
        }
        int last_minute = int(last_ms / 60000) - 600;
        QVERIFY(open(day));
        auto check_marks = [&](const QString& when) {
            // Asked each time: the rows are made again when the day's lists change (a file written on).
            ZQTimeline* row = m_w->hour_row(10);
            QVERIFY(row);
            QTRY_VERIFY(row->width() > 100);
            const QImage picture = row->grab().toImage();
            const int w = row->width();
            for (int m = 0; m < 10; ++m) {
                const bool marked = m <= last_minute || (m >= 5 && m <= 7);
                const QString what = QStringLiteral("%1, minute %2").arg(when).arg(m);
                // The minute's last pixel column (a cell reaches a little into its right neighbour).
                QVERIFY2(is_red(picture.pixel(ZQTimeline::minute_x(m + 1, w) - 1, 18)) == marked, qPrintable(what));
                QVERIFY2(m_w->form()->slider->minute(10 * 60 + m) == marked, qPrintable(what));
            }
        };

        watch();
        QVERIFY(press_row(ms(10, 0, 0)) >= 0);
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() < ms(10, 0, 1); }));
        QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_100000.zqvideo")), qPrintable(m_w->actual_file()));
        check_marks(QStringLiteral("loaded"));
        if (QTest::currentTestFailed())
            return;
        if (written_on) {
            QVERIFY(data.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(data.write(whole) == whole.size());
            data.close();
            last_minute = 2;
        }

        watch();
        const qint64 clicked_ms = press_row(click.msecsSinceStartOfDay());
        QVERIFY(clicked_ms >= 0);
        QVERIFY(wait_picture([](auto&&) { return true; }));
        const QString name = QStringLiteral("1_20240101_") + file.toString(QStringLiteral("HHmmss")) +
                             QStringLiteral(".zqvideo");
        QVERIFY2(m_w->actual_file().endsWith(name), qPrintable(m_w->actual_file()));
        const qint64 first = from.isValid() ? qint64(from.msecsSinceStartOfDay()) : clicked_ms;
        QVERIFY2(first_time() >= first && first_time() < first + 1000,
                 qPrintable(hms(first_time()) + QStringLiteral(" clicked ") + hms(clicked_ms)));
        check_marks(QStringLiteral("clicked"));
        if (QTest::currentTestFailed())
            return;

        // The camera chosen again: its rows are filled again from the tails, what the reader found kept.
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        QVERIFY(choose_camera(m_w.get(), 1));
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        check_marks(QStringLiteral("camera chosen again"));
    }

    // Camera 1's 08:00, 08:01 and 08:02 where the seek index of 08:01 holds only lines that are
    // not seek lines (its video file is intact): a time without recordings. A click into it, on
    // its hour row or on the slider, playing or paused, does what the same click does on the
    // day without that recording: the search passes over it and plays 08:02 from its start
    // (it stopped playback, as a click into nothing does). With nothing that gives pictures within
    // the search's reach (a broken 08:30 alone, the day's last readable picture at 08:02), a
    // click into it stops playback as a click into nothing does, and nothing logs a line per
    // tick. Reading that reaches it by itself walks on into 08:02, still playing. When it is
    // the day's first recording (08:00 broken instead), Play before any picture was shown
    // starts the day at its first readable one.
    void recording_without_entries_data()
    {
        QTest::addColumn<QString>("how");     // "reading", "paused", "reaches", "first"
        QTest::addColumn<QString>("by");      // "row", "slider"
        QTest::addColumn<QString>("missing"); // "broken": no seek line; "removed": not on the disk
        QTest::addColumn<QTime>("broken");    // the recording without pictures
        QTest::addColumn<QTime>("click");
        QTest::addColumn<QTime>("plays");     // the recording then played from its start; null: stopped
        for (const QString& how : {QStringLiteral("reading"), QStringLiteral("paused")}) {
            for (const QString& by : {QStringLiteral("row"), QStringLiteral("slider")}) {
                for (const QString& missing : {QStringLiteral("broken"), QStringLiteral("removed")})
                    QTest::addRow("%s click while %s, recording %s", qPrintable(by), qPrintable(how),
                                  qPrintable(missing))
                        << how << by << missing << QTime(8, 1, 0) << QTime(8, 1, 30) << QTime(8, 2, 0);
            }
        }
        QTest::newRow("row click, nothing readable within reach")
            << QStringLiteral("reading") << QStringLiteral("row") << QStringLiteral("broken") << QTime(8, 30, 0)
            << QTime(8, 30, 30) << QTime();
        QTest::newRow("reading reaches it") << QStringLiteral("reaches") << QString() << QStringLiteral("broken")
                                            << QTime(8, 1, 0) << QTime() << QTime();
        QTest::newRow("first of the day, Play") << QStringLiteral("first") << QString() << QStringLiteral("broken")
                                                << QTime(8, 0, 0) << QTime() << QTime();
    }

    void recording_without_entries()
    {
        QFETCH(QString, how);
        QFETCH(QString, by);
        QFETCH(QString, missing);
        QFETCH(QTime, broken);
        QFETCH(QTime, click);
        QFETCH(QTime, plays);
        ZQFixture::Options o = options(m_home.filePath(row_folder("unreadable")));
        o.recordings_per_camera = 3;
        const QString day = write_day(o);
        QVERIFY(!day.isEmpty());
        const QString hms_broken = broken.toString(QStringLiteral("HHmmss"));
        if (broken == QTime(8, 30, 0))
            QVERIFY(add_recording(day, 1, broken));
        const QString base = QDir(day).filePath(hms_broken + QStringLiteral("/1_20240101_") + hms_broken);
        if (missing == QLatin1String("removed")) {
            QVERIFY(QDir(QFileInfo(base).path()).removeRecursively());
        } else {
            QFile seek(base + QStringLiteral(".zqseek"));
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QVERIFY(seek.write("# seek index\nthis line is not a seek line\n") > 0);
            seek.close();
        }
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();

        watch();
        if (how == QLatin1String("first")) {
            QCOMPARE(m_w->play_state(), 0);
            LogCapture logs;
            ui->playButton->click();
            QVERIFY2(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 1, 1); }),
                     qPrintable(m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(first_time())));
            QCOMPARE(first_time(), ms(8, 1, 0));
            QCOMPARE(m_w->play_state(), 1);
            QVERIFY(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080100.zqvideo")));
            QCOMPARE(logs.count(QStringLiteral("next :: no frame")) + logs.count(QStringLiteral("prev :: no frame")), 0);
            return;
        }
        click_row(how == QLatin1String("reaches") ? ms(8, 0, 58) : ms(8, 0, 30));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QCOMPARE(m_w->play_state(), 1);
        if (how == QLatin1String("paused")) {
            ui->playButton->click(); // the play/pause button pauses while playing
            QCOMPARE(m_w->play_state(), 2);
        }
        LogCapture logs;
        auto per_tick = [&] {
            return logs.count(QStringLiteral("next :: no frame")) + logs.count(QStringLiteral("prev :: no frame"));
        };
        if (how == QLatin1String("reaches")) {
            QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 2, 0); }));
            QCOMPARE(m_w->play_state(), 1);
            QVERIFY(m_w->actual_file().endsWith(QStringLiteral("1_20240101_080200.zqvideo")));
            QCOMPARE(per_tick(), 0);
            return;
        }
        watch();
        if (by == QLatin1String("slider"))
            QVERIFY(press_slider(click.hour() * 60 + click.minute()));
        else
            QVERIFY(press_row(click.msecsSinceStartOfDay()) >= 0);
        if (plays.isValid()) {
            // Its pictures from its start, and more after them: it stays playing.
            const qint64 from = plays.msecsSinceStartOfDay();
            QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= from + 1000; }),
                     qPrintable(QStringLiteral("state %1, %2").arg(m_w->play_state()).arg(
                         m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(first_time()))));
            QVERIFY2(first_time() >= from && first_time() < from + 1000, qPrintable(hms(first_time())));
            QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("1_20240101_") + plays.toString(QStringLiteral("HHmmss")) +
                                                 QStringLiteral(".zqvideo")),
                     qPrintable(m_w->actual_file()));
            QCOMPARE(m_w->play_state(), 1);
            QCOMPARE(per_tick(), 0);
            return;
        }
        QCOMPARE(m_w->play_state(), 0);
        QCOMPARE(ui->lbl_timestamp->text(), QStringLiteral("00:00:00:000"));
        // Nothing ticks any more.
        QTimer* timer = m_w->reader()->get_read_timer();
        QVERIFY(!timer || !timer->isActive());
        QCOMPARE(per_tick(), 0);
        // The next click into a readable recording plays it.
        click_row(ms(8, 2, 10));
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.time_ms() >= ms(8, 2, 10); }));
        QCOMPARE(m_w->play_state(), 1);
        QCOMPARE(per_tick(), 0);
    }

    void day_without_recordings_shows_nothing_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::newRow("empty folder") << QStringLiteral("empty");
        QTest::newRow("only other files") << QStringLiteral("other");
        // Removed after the tree listed it (the storage was unplugged, or the day expired).
        QTest::newRow("folder gone") << QStringLiteral("gone");
    }

    void day_without_recordings_shows_nothing()
    {
        // After a day with recordings, the operator picks in the tree a day
        // without any: the slider, the hour rows and the lists are empty (the
        // previous day's marks stayed on the slider, and a click on one
        // played nothing).
        QFETCH(QString, layout);
        const QString day = write_day(options(m_home.filePath(QStringLiteral("no_recordings_") + layout)));
        QVERIFY(!day.isEmpty());
        const QString other = QDir::cleanPath(day + QStringLiteral("/../2024-01-02"));
        QVERIFY(QDir().mkpath(other));
        if (layout == QLatin1String("other")) {
            QVERIFY(QDir().mkpath(other + QStringLiteral("/080000")));
            QFile thumb(other + QStringLiteral("/080000/1_1000_20240102_080000-thumb.jpg"));
            QVERIFY(thumb.open(QIODevice::WriteOnly));
            thumb.write("not a picture");
            thumb.close();
            QFile notes(other + QStringLiteral("/notes.txt"));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("nothing recorded");
            notes.close();
        }
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QVERIFY(ui->slider->minute(8 * 60));
        QCOMPARE(ui->slider->tags().size(), 1);

        const QPoint at = tree_row_point(other);
        QVERIFY(!at.isNull());
        if (layout == QLatin1String("gone"))
            QVERIFY(QDir(other).removeRecursively());
        QTest::mouseClick(ui->tree->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(QDir::cleanPath(m_w->day_folder()), other);
        auto nothing_shown = [&] {
            for (int i = 0; i < ZQSlidertimeline::kMinutes; ++i)
                if (ui->slider->minute(i))
                    return false;
            for (int h = 0; h < 24; ++h)
                if (ZQTimeline* row = m_w->hour_row(h))
                    for (int m = 0; m < 60; ++m)
                        if (row->minute(m))
                            return false;
            return ui->slider->tags().isEmpty();
        };
        QVERIFY(nothing_shown());
        // Also once a rebuild of the day's index has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!m_w->controller()->is_indexing(), 60000);
        QVERIFY(nothing_shown());
        for (int tab : {2, 3}) {
            ui->tabWidget->setCurrentIndex(tab);
            QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
            QVERIFY(!view->model() || view->model()->rowCount() == 0);
        }
        // The only word the operator gets: the day holds no recording.
        for (const QString& w : std::as_const(m_warnings))
            QVERIFY2(w.startsWith(QStringLiteral("Aucun enregistrement trouvé dans le dossier")), qPrintable(w));
    }

    void recording_past_midnight_data()
    {
        QTest::addColumn<int>("camera");
        // Camera 1's one-minute recordings at 23:40 and 23:41 give one minute per recording.
        QTest::newRow("after one-minute recordings") << 1;
        // Camera 2 has nothing else: nothing tells its minutes per recording.
        QTest::newRow("the camera's only recording") << 2;
    }

    void recording_past_midnight()
    {
        // A recording from 23:58:00 whose last pictures are stamped 00:00:xx of
        // the next day, of each camera, with a tag and an alarm at 23:59:20.
        // It holds pictures up to midnight: its hour row and the slider mark
        // 23:58 and 23:59 (the next day's minutes not on this day's slider),
        // a click at 23:59:20 plays that second, and its tag and alarm rows play
        // it. (Its last picture read as 00:00:29 of this day: it was bounded by
        // the camera's minutes per recording, or by nothing, so the tag was
        // left out and the alarm row said there was no recording; a click
        // marked 00:00 on the slider.)
        QFETCH(int, camera);
        const QString day = write_past_midnight(m_home.filePath(QStringLiteral("midnight_%1").arg(camera)));
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        if (camera != 1) {
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QVERIFY(choose_camera(m_w.get(), camera));
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        }
        QCOMPARE(m_w->current_camera_id(), QString::number(camera));
        auto marked = [&] {
            QStringList out;
            for (int m = 0; m < 60; ++m)
                if (m_w->hour_row(23)->minute(m))
                    out << QString::number(m);
            for (int m : {0, 1, 23 * 60 + 58, 23 * 60 + 59})
                if (ui->slider->minute(m))
                    out << QStringLiteral("slider ") + QString::number(m);
            return out.join(QLatin1Char(' '));
        };
        const QString expected = camera == 1 ? QStringLiteral("40 41 58 59 slider 1438 slider 1439")
                                             : QStringLiteral("58 59 slider 1438 slider 1439");
        QCOMPARE(marked(), expected);
        const QString file = QStringLiteral("%1_20240101_235800.zqvideo").arg(camera);
        // The pictures were coded 30 s before the time their seek lines state.
        auto stamped = [](const ZQFixture::PatternValue& p) { return p.time_ms() + 30000; };
        watch();
        click_row(ms(23, 59, 20));
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == camera; }));
        QVERIFY2(stamped(m_pictures.first()) >= ms(23, 59, 20) && stamped(m_pictures.first()) < ms(23, 59, 21),
                 qPrintable(hms(stamped(m_pictures.first()))));
        QVERIFY2(m_w->actual_file().endsWith(file), qPrintable(m_w->actual_file()));
        QCOMPARE(marked(), expected);

        for (int tab : {3, 2}) {
            ui->tabWidget->setCurrentIndex(tab);
            QComboBox* chooser = tab == 2 ? ui->alarm_combobox : ui->tags_comboBox;
            QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
            QTRY_VERIFY(chooser->isVisible() && view->model());
            QVERIFY(choose_camera_in(chooser, camera));
            QTRY_VERIFY(view->model() && !m_w->is_filling());
            QCOMPARE(view->model()->rowCount(), 1);
            list_row_plays(view, 0, Mark{camera, QTime(23, 59, 20), QStringLiteral("235800")}, 30000);
            if (QTest::currentTestFailed())
                return;
        }
    }

    // Camera 1 records one minute at 12:00 and at 12:01; the 12:01 recording's seek lines are
    // stamped `days` days off (its camera clock lies about the day), at their own time of day. The
    // day folder, empty when that failed.
    // Or, with `damage`, damaged so (zqtest::damage), its clock jumping off within it.
    static QString write_lying_clock(const QString& parent, qint64 days, const QString& damage = QString())
    {
        ZQFixture::Options o = options(parent);
        o.start_time = QTime(12, 0, 0);
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result r = ZQFixture::write(o);
        if (!r.ok || r.files.size() != 2
            || !(damage.isEmpty() ? ZQFixture::restamp_recording(r.files.last(), days * 86400000)
                                  : zqtest::damage(r.files.last(), damage)))
            return QString();
        return QDir(r.root_path).filePath(QStringLiteral("2024-01-01"));
    }

    void time_label_past_midnight_data()
    {
        QTest::addColumn<int>("rate");      // index in the rate list
        QTest::addColumn<qint64>("lying");  // days the 12:01 recording's clock is off; 0: the recording past midnight
        QTest::addColumn<QString>("damage"); // or how its clock jumps off within it (lying then 1)
        QTest::newRow("1x") << 4 << qint64(0) << QString();
        QTest::newRow("8x") << 7 << qint64(0) << QString();
        QTest::newRow("a day ahead, 1x") << 4 << qint64(1) << QString();
        QTest::newRow("a day ahead, 8x") << 7 << qint64(1) << QString();
        QTest::newRow("a day behind, 8x") << 7 << qint64(-1) << QString();
        QTest::newRow("years off, 8x") << 7 << qint64(QDate(2024, 1, 1).daysTo(QDate(2000, 1, 1))) << QString();
        // Its stamps jump to the year 9999 halfway: the time goes on from where the first half left
        // it. (The time label and the slider went to 23:59:59:999 for the second half.)
        QTest::newRow("years off from halfway, 1x") << 4 << qint64(1) << QStringLiteral("far-off stamps, second half");
        QTest::newRow("years off from halfway, 8x") << 7 << qint64(1) << QStringLiteral("far-off stamps, second half");
    }

    void time_label_past_midnight()
    {
        // Camera 1's recording from 23:58:00 played from 23:59:50 into its pictures stamped
        // 00:00:xx of the next day: the time label and the day slider hold at the end of the day
        // shown (23:59:59:999, minute 1439), never at its start, until the reading ends; Play then
        // reads that recording again. (They showed 00:00:0x and the slider's first minute.)
        // A 12:01 recording whose stamps lie about the day, played into from 12:00:50: the label
        // and the slider stay inside its minute (a day ahead, they showed 23:59:59:999 and minute
        // 1439, and Play found no recording there).
        QFETCH(int, rate);
        QFETCH(qint64, lying);
        QFETCH(QString, damage);
        const QString folder = QStringLiteral("midnight_label_%1_%2_%3").arg(rate).arg(lying).arg(damage.size());
        const QString day = lying == 0 ? write_past_midnight(m_home.filePath(folder))
                                       : write_lying_clock(m_home.filePath(folder), lying, damage);
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        QStringList shown; // label and slider at each time the reader gives
        QObject context;
        connect(m_w->reader(), &ZQStreamReadAndControl::setTime, &context, [&] {
            shown << ui->lbl_timestamp->text() + QStringLiteral(" ") + QString::number(ui->slider->value());
        });
        // The pictures at issue: those of the next day, or those of the recording that lies.
        const qint64 lie_from = damage.isEmpty() ? ms(12, 1, 0) : ms(12, 1, 30);
        const auto at_issue = [lying, lie_from](const ZQFixture::PatternValue& p) {
            return lying == 0 ? p.time_ms() + 30000 >= ms(24, 0, 0) : p.time_ms() >= lie_from;
        };
        const QString hour = lying == 0 ? QStringLiteral("23:59:") : QStringLiteral("12:0");
        const QStringList minutes = lying == 0 ? QStringList{QStringLiteral("1439")}
                                               : QStringList{QStringLiteral("720"), QStringLiteral("721")};
        const auto inside = [&](int i) {
            return shown[i].startsWith(hour) && (i == 0 || minutes.contains(shown[i].section(QLatin1Char(' '), 1)));
        };
        watch();
        QVERIFY(press_row(lying == 0 ? ms(23, 59, 50) : ms(12, 0, 50)) >= (lying == 0 ? ms(23, 59, 40) : ms(12, 0, 40)));
        QVERIFY(wait_picture([](const ZQFixture::PatternValue& p) { return p.camera == 1; }));
        ui->rateBox->setCurrentIndex(rate);
        emit ui->rateBox->activated(rate);
        // Some pictures at issue at that rate, then on to the end at 8x.
        QTRY_VERIFY_WITH_TIMEOUT(std::count_if(m_pictures.cbegin(), m_pictures.cend(), at_issue) >= 3, 60000);
        ui->rateBox->setCurrentIndex(7);
        emit ui->rateBox->activated(7);
        QTRY_COMPARE_WITH_TIMEOUT(m_w->play_state(), 0, 60000);
        QVERIFY(shown.size() > 1);
        // The slider follows from the first picture read (the seek itself only gives the time).
        for (int i = 0; i < shown.size(); ++i)
            QVERIFY2(inside(i), qPrintable(shown.join(QStringLiteral(", "))));
        if (lying == 0) {
            QCOMPARE(ui->lbl_timestamp->text(), QStringLiteral("23:59:59:999"));
            QCOMPARE(ui->slider->value(), 1439);
        } else {
            QVERIFY2(ui->lbl_timestamp->text().startsWith(QStringLiteral("12:01:5")), qPrintable(ui->lbl_timestamp->text()));
            QCOMPARE(ui->slider->value(), 721);
        }
        // The export offered from there belongs to the day shown, at the time the label holds: the
        // picture on screen is stamped another day, which the day folder exported from is not.
        // (The dialog took its date from that stamp: 2024-01-02, a day ahead, 2000-01-01.)
        ui->exportbutton->click();
        {
            QPointer<PopupExport> dialog = m_w->export_dialog();
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("dateLabel"))->text(), QStringLiteral("2024-01-01"));
            QVERIFY2(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text().contains(QStringLiteral("_2024-01-01_")),
                     qPrintable(dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text()));
            const QTime label = QTime::fromString(ui->lbl_timestamp->text(), QStringLiteral("HH:mm:ss:zzz"));
            const QTime begin = dialog->findChild<QTimeEdit*>(QStringLiteral("beginTime"))->time();
            QCOMPARE(QTime(begin.hour(), begin.minute(), begin.second()), QTime(label.hour(), label.minute(), label.second()));
            dialog->reject();
            QTRY_VERIFY(dialog.isNull());
        }

        // Play reads the recording again from where the reading ended.
        watch();
        shown.clear();
        QTest::mouseClick(ui->playButton, Qt::LeftButton);
        QVERIFY(wait_picture(at_issue, 60000));
        for (int i = 0; i < shown.size(); ++i)
            QVERIFY2(shown[i].startsWith(hour), qPrintable(shown.join(QStringLiteral(", "))));
    }

    void list_row_into_unreadable_recording_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("listed");    // camera chosen in the tab's chooser; 0 none (the list the
                                            // tab opens with, camera 1's); -1 every camera (its first line)
        QTest::addColumn<bool>("refilled"); // chosen again once its rows are filled
        // How the 08:01 recordings give no picture (damage_recording): "no seek line"; or their
        // seek indexes whole with "data emptied", "data cut" or "no keyframe".
        QTest::addColumn<QString>("damage");
        for (int tab : {3, 2}) {
            const char* name = tab == 3 ? "TAGS" : "ALARMS";
            const QString lines = QStringLiteral("no seek line");
            QTest::newRow(name) << tab << 0 << false << lines;
            QTest::addRow("%s of camera 2, its rows not filled yet", name) << tab << 2 << false << lines;
            QTest::addRow("%s of camera 2, chosen again once its rows are filled", name) << tab << 2 << true << lines;
            QTest::addRow("%s of every camera", name) << tab << -1 << false << lines;
            QTest::addRow("%s of every camera, data emptied", name) << tab << -1 << false << QStringLiteral("data emptied");
            for (const char* damage : {"data cut", "no keyframe"}) {
                QTest::addRow("%s, %s", name, damage) << tab << 0 << false << QString::fromLatin1(damage);
                QTest::addRow("%s of every camera, %s", name, damage) << tab << -1 << false << QString::fromLatin1(damage);
            }
        }
    }

    void list_row_into_unreadable_recording()
    {
        // Cameras 1 and 2 record 08:00, 08:01 and 08:02, the seek index of
        // each one's 08:01 holding no seek line, each with a tag and an alarm
        // at 08:01:30 and at 08:02:30. While camera 1's 08:00 plays, an
        // 08:01:30 alarm row has no picture to show: the operator is told
        // there is no recording, as for a row in a pause, and 08:00 plays on
        // (nothing was said, and nothing played; then 08:00 was stopped
        // before the warning). A tag there is not listed, as a tag in a pause
        // is not (its row gave the same warning), whichever camera the list
        // shows and whether that camera's rows were filled yet or not. The
        // 08:02:30 rows play.
        QFETCH(int, tab);
        QFETCH(int, listed);
        QFETCH(bool, refilled);
        QFETCH(QString, damage);
        const QString parent = m_home.filePath(row_folder("unreadable_row"));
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
        m.tags_at = {{1, QTime(8, 1, 30)}, {1, QTime(8, 2, 30)}, {2, QTime(8, 1, 30)}, {2, QTime(8, 2, 30)}};
        m.alarms_at = m.tags_at;
        QVERIFY(ZQFixture::write_metadata(r.root_path, m).ok);
        const QString day = QDir(r.root_path).filePath(QStringLiteral("2024-01-01"));
        for (int camera : {1, 2})
            QVERIFY(damage_recording(QDir(day).filePath(QStringLiteral("080100/%1_20240101_080100").arg(camera)), damage));
        QVERIFY(open(day));
        QCOMPARE(m_w->current_camera_id(), QStringLiteral("1"));
        // Its minute is a time without recordings on the rows too.
        for (int m = 0; m < 3; ++m)
            QVERIFY2(m_w->hour_row(8)->minute(m) == (m != 1) && m_w->form()->slider->minute(8 * 60 + m) == (m != 1),
                     qPrintable(QString::number(m)));
        watch();
        click_row(ms(8, 0, 10));
        QVERIFY(wait_picture([](auto&&) { return true; }));

        Ui_ZQ_Player_presentation* ui = m_w->form();
        ui->tabWidget->setCurrentIndex(tab);
        QComboBox* chooser = tab == 2 ? ui->alarm_combobox : ui->tags_comboBox;
        QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
        QTRY_VERIFY(view->model());
        auto choose = [&] {
            if (listed < 0) {
                chooser->setCurrentIndex(0);
                emit chooser->activated(0);
                return true;
            }
            return choose_camera_in(chooser, listed);
        };
        if (listed != 0) {
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QVERIFY(choose());
            if (refilled) {
                QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
                QVERIFY(choose());
            }
        }
        QTRY_VERIFY(view->model());
        QAbstractItemModel* model = view->model();
        QStringList rows;
        for (int i = 0; i < model->rowCount(); ++i) {
            const Vignette v = tab == 2 ? m_w->alarm_model()->get_vignette(model->index(i, 0))
                                        : m_w->tags_model()->get_vignette(model->index(i, 0));
            rows << v.camera_name + QLatin1Char('@') + v.get_datetime();
        }
        QList<Mark> expected;
        for (int camera : {1, 2}) {
            if (listed > 0 ? camera != listed : listed == 0 && camera != 1)
                continue;
            if (tab == 2)
                expected.append(Mark{camera, QTime(8, 1, 30), QString()});
            expected.append(Mark{camera, QTime(8, 2, 30), QStringLiteral("080200")});
        }
        QVERIFY2(rows.size() == expected.size(), qPrintable(rows.join(QStringLiteral(", "))));
        for (const Mark& mark : std::as_const(expected)) {
            const int row = int(rows.indexOf(QStringLiteral("Caméra %1@20240101").arg(mark.camera) +
                                             mark.time.toString(QStringLiteral("HHmmss"))));
            QVERIFY2(row >= 0, qPrintable(rows.join(QStringLiteral(", "))));
            list_row_plays(view, row, mark);
            if (QTest::currentTestFailed())
                return;
        }
    }

    void click_after_a_recording_stops_at_its_end_data()
    {
        QTest::addColumn<int>("camera");     // camera whose recording the click lands after
        QTest::addColumn<QString>("how");    // "row", "slider"; "camera chosen": camera 1 plays, then this one is chosen
        QTest::addColumn<int>("rate_index"); // 4: 1.0x, 6: 4.0x
        QTest::addColumn<QTime>("from");     // where playing starts before the click
        QTest::addColumn<bool>("paused");    // paused there before the click
        QTest::addColumn<QTime>("click");
        QTest::addColumn<QTime>("ended");    // start of the recording the click finds, ended before it
        QTest::addColumn<int>("state");      // after the click: 0 stopped on its last picture, 2 paused on its last keyframe
        QTest::addColumn<QTime>("next");     // the recording Play (or a frame step) goes on into; null: none
        QTest::addColumn<bool>("step");      // the forward frame step instead of Play
        const QTime at10(10, 0, 10);
        QTest::newRow("camera 2, hour row, 90 s after its 10:08")
            << 2 << "row" << 4 << at10 << false << QTime(10, 9, 30) << QTime(10, 8, 0) << 0 << QTime(15, 0, 0) << false;
        QTest::newRow("camera 2, hour row, then a frame step")
            << 2 << "row" << 4 << at10 << false << QTime(10, 9, 30) << QTime(10, 8, 0) << 0 << QTime(15, 0, 0)
            << true;
        QTest::newRow("camera 2, slider, the minute after its 10:08")
            << 2 << "slider" << 4 << at10 << false << QTime(10, 9, 0) << QTime(10, 8, 0) << 0 << QTime(15, 0, 0) << false;
        QTest::newRow("camera 2, hour row while paused in another recording")
            << 2 << "row" << 4 << at10 << true << QTime(10, 9, 30) << QTime(10, 8, 0) << 0 << QTime(15, 0, 0) << false;
        QTest::newRow("camera 2, hour row at 4.0x")
            << 2 << "row" << 6 << at10 << false << QTime(10, 9, 30) << QTime(10, 8, 0) << 0 << QTime(15, 0, 0) << false;
        QTest::newRow("camera 1, hour row, 30 s after its 10:04")
            << 1 << "row" << 4 << at10 << false << QTime(10, 5, 30) << QTime(10, 4, 0) << 0 << QTime(10, 9, 0) << false;
        // Camera 1 plays 10:09:20 when camera 2 is chosen: its filling ends with a seek to that time.
        QTest::newRow("camera 2 chosen while camera 1 plays after camera 2's 10:08")
            << 2 << "camera chosen" << 4 << QTime(10, 9, 20) << false << QTime() << QTime(10, 8, 0) << 0
            << QTime(15, 0, 0) << false;
        // Paused in the recording itself: it stays paused on its last keyframe.
        QTest::newRow("camera 2, hour row while paused in that recording")
            << 2 << "row" << 4 << QTime(10, 8, 30) << true << QTime(10, 9, 30) << QTime(10, 8, 0) << 2
            << QTime(15, 0, 0) << false;
        // As after the day's last recording, which already stopped there.
        QTest::newRow("camera 2, hour row after the day's last recording")
            << 2 << "row" << 4 << at10 << false << QTime(15, 1, 30) << QTime(15, 0, 0) << 0 << QTime() << false;
    }

    void click_after_a_recording_stops_at_its_end()
    {
        // Camera 1 records one minute at 10:00, 10:04 and 10:09, camera 2 at
        // 10:00, 10:08 and 15:00. A click shortly after a recording finds it
        // (nothing starts nearer): its last picture shows and reading stops
        // there, Play going on from it. (The seek went to the clicked time,
        // past that recording's end, and reading walked on: a click at 10:09:30
        // played camera 2's 15:00, five hours later.)
        QFETCH(int, camera);
        QFETCH(QString, how);
        QFETCH(int, rate_index);
        QFETCH(QTime, from);
        QFETCH(bool, paused);
        QFETCH(QTime, click);
        QFETCH(QTime, ended);
        QFETCH(int, state);
        QFETCH(QTime, next);
        QFETCH(bool, step);
        const QString parent = m_home.filePath(row_folder("after_end"));
        QString day;
        for (const auto& [c, run] : QList<std::pair<int, Run>>{{1, Run{QTime(10, 0, 0), 2, 60, 180}},
                                                             {1, Run{QTime(10, 9, 0)}},
                                                             {2, Run{QTime(10, 0, 0), 2, 60, 420}},
                                                             {2, Run{QTime(15, 0, 0)}}}) {
            day = write_day(run_options(parent, c, run));
            QVERIFY(!day.isEmpty());
        }
        QVERIFY(open(day));
        const bool chosen = how == QLatin1String("camera chosen");
        const int first = chosen ? 1 : camera;
        QVERIFY(show_camera(first));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        ui->rateBox->setCurrentIndex(rate_index);
        emit ui->rateBox->activated(rate_index);
        watch();
        click_row(from.msecsSinceStartOfDay());
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == first; }));
        if (paused) {
            ui->playButton->click();
            QCOMPARE(m_w->play_state(), 2);
        }
        const qint64 end = ended.msecsSinceStartOfDay() + 60000; // its pictures lie before
        watch();
        if (how == QLatin1String("row")) {
            QVERIFY(press_row(click.msecsSinceStartOfDay()) >= 0);
        } else if (how == QLatin1String("slider")) {
            QVERIFY(press_slider(click.hour() * 60 + click.minute()));
        } else {
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            QVERIFY(choose_camera(m_w.get(), camera));
            QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty(), 60000);
        }
        // Its last picture comes and reading stops, unless a picture from past its end comes first.
        auto past_end = [&] {
            for (const ZQFixture::PatternValue& p : std::as_const(m_pictures))
                if (p.valid && (p.camera != camera || p.time_ms() >= end))
                    return true;
            return false;
        };
        auto settled = [&] {
            QTimer* timer = m_w->reader()->get_read_timer();
            return !m_pictures.isEmpty() && m_w->play_state() == state && !(timer && timer->isActive());
        };
        QVERIFY(QTest::qWaitFor([&] { return past_end() || settled(); }, 30000));
        QVERIFY2(!past_end(), qPrintable(QStringLiteral("camera %1 at %2")
                                             .arg(m_pictures.last().camera)
                                             .arg(hms(m_pictures.last().time_ms()))));
        const QString file = QStringLiteral("%1_20240101_%2.zqvideo").arg(camera).arg(ended.toString(QStringLiteral("HHmmss")));
        QVERIFY2(m_w->actual_file().endsWith(file), qPrintable(m_w->actual_file()));
        // Five pictures a second: at 1.0x its very last one (:59.800); a keyframe a second is
        // what a pause or 4.0x shows.
        const qint64 last = m_pictures.last().time_ms();
        const qint64 expected = state == 0 && rate_index == 4 ? end - 200 : end - 1000;
        QVERIFY2(last == expected, qPrintable(hms(last)));
        QCOMPARE(ui->lbl_timestamp->text(), QTime::fromMSecsSinceStartOfDay(int(last)).toString(QStringLiteral("HH:mm:ss:zzz")));
        QCOMPARE(m_w->current_camera_id(), QString::number(camera));
        if (!next.isValid())
            return;
        const qint64 later = next.msecsSinceStartOfDay();
        if (step) {
            // The next picture of the camera's day: the next recording's first one.
            watch();
            // (The first step may only start loading it.)
            for (int i = 0; i < 5; ++i) {
                ui->forwardButton->click();
                if (QTest::qWaitFor([&] { return !m_pictures.isEmpty(); }, 5000))
                    break;
            }
            QVERIFY(!m_pictures.isEmpty());
            QCOMPARE(m_pictures.first().camera, camera);
            QVERIFY2(first_time() == later, qPrintable(hms(first_time())));
            QCOMPARE(m_w->play_state(), 0);
            return;
        }
        // Play goes on from that picture into the camera's next recording.
        watch();
        ui->playButton->click();
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == camera && p.time_ms() >= later + 1000; }),
                 qPrintable(m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(m_pictures.last().time_ms())));
        QVERIFY2(first_time() >= end - 1000 && first_time() < end, qPrintable(hms(first_time())));
        QCOMPARE(m_w->play_state(), 1);
    }

    void click_after_a_recording_then_another_move_data()
    {
        QTest::addColumn<QString>("arm");    // the click past the recording's end: "row", "slider"
        QTest::addColumn<int>("rate_index"); // the rate it is made at: 4 1.0x, 3 -1.0x
        // What the operator does next, before reading reaches that end: a click inside it ("row",
        // "slider", "tag": its tag's row), "pause, row, play", "pause, play", "1.0x" (another rate).
        QTest::addColumn<QString>("then");
        QTest::addColumn<QTime>("from"); // the first picture after it; null: reading goes on from where it was
        const QTime inside(10, 8, 40);
        QTest::newRow("a click inside it on its hour row") << "row" << 4 << "row" << inside;
        QTest::newRow("a press inside it on the slider") << "row" << 4 << "slider" << inside;
        QTest::newRow("its tag's row") << "row" << 4 << "tag" << inside;
        QTest::newRow("Pause, a click inside it, Play") << "row" << 4 << "pause, row, play" << inside;
        QTest::newRow("Pause, Play") << "row" << 4 << "pause, play" << QTime();
        QTest::newRow("slider past its end, then Pause, Play") << "slider" << 4 << "pause, play" << QTime();
        QTest::newRow("past its end at -1.0x, then 1.0x") << "row" << 3 << "1.0x" << QTime();
    }

    void click_after_a_recording_then_another_move()
    {
        // Camera 2 records a minute at 10:00, 20 s at 10:08:40 and a minute at
        // 15:00, a keyframe every 10 s, with a tag at 10:08:42. A click after
        // 10:08:40's end shows its last keyframe (10:08:50), and reading is to
        // stop at its end. That stop belongs to that click only: whatever the
        // operator does next before the end (another click into it, on its
        // hour row, on the slider or through its tag's row; Pause then Play;
        // another rate), reading goes on into 15:00 as after any other seek.
        // (The stop stayed asked for: reading stopped at 10:08:59.800.)
        QFETCH(QString, arm);
        QFETCH(int, rate_index);
        QFETCH(QString, then);
        QFETCH(QTime, from);
        const Mark tag{2, QTime(10, 8, 42), QStringLiteral("100840")};
        const QString day = write_marked_day(m_home.filePath(row_folder("after_end_then")),
                                             {{2, Run{QTime(10, 0, 0), 1, 60, 0, 5, 50}},
                                              {2, Run{QTime(10, 8, 40), 1, 20, 0, 5, 50}},
                                              {2, Run{QTime(15, 0, 0), 1, 60, 0, 5, 50}}},
                                             {tag}, {});
        QVERIFY(!day.isEmpty());
        QVERIFY(open(day));
        QVERIFY(show_camera(2));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        if (then == QLatin1String("tag")) {
            ui->tabWidget->setCurrentIndex(3);
            QTRY_VERIFY(ui->listTags_view->model());
            QCOMPARE(ui->listTags_view->model()->rowCount(), 1);
        }
        ui->rateBox->setCurrentIndex(rate_index);
        emit ui->rateBox->activated(rate_index);
        watch();
        click_row(ms(10, 0, 10));
        QVERIFY(wait_picture([](auto&&) { return true; }));

        // Past the end of 10:08:40: its last keyframe, and the stop at its end asked for.
        LogCapture logs;
        watch();
        if (arm == QLatin1String("row"))
            click_row(ms(10, 9, 30));
        else
            QVERIFY(press_slider(10 * 60 + 9));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QVERIFY2(first_time() == ms(10, 8, 50), qPrintable(hms(first_time())));
        QCOMPARE(logs.count(QStringLiteral("reading ends with it")), 1);
        QCOMPARE(m_w->play_state(), 1);

        // The next move, well before reading reaches 10:09:00.
        watch();
        if (then == QLatin1String("row")) {
            click_row(ms(10, 8, 40));
        } else if (then == QLatin1String("slider")) {
            QVERIFY(press_slider(10 * 60 + 8));
        } else if (then == QLatin1String("tag")) {
            list_row_plays(ui->listTags_view, 0, tag);
            if (QTest::currentTestFailed())
                return;
        } else if (then.startsWith(QLatin1String("pause"))) {
            ui->playButton->click();
            QCOMPARE(m_w->play_state(), 2);
            if (then.contains(QLatin1String("row"))) {
                click_row(ms(10, 8, 40));
                QVERIFY(wait_picture([](auto&&) { return true; }));
            }
            ui->playButton->click();
        } else {
            ui->rateBox->setCurrentIndex(4);
            emit ui->rateBox->activated(4);
        }
        QCOMPARE(m_w->play_state(), 1);
        if (from.isValid()) {
            QVERIFY(wait_picture([](auto&&) { return true; }));
            QVERIFY2(first_time() == from.msecsSinceStartOfDay(), qPrintable(hms(first_time())));
        }
        // Reading goes on past 10:08:40's end into 15:00, unless it stops there first.
        const qint64 next = ms(15, 0, 0);
        auto stopped = [&] {
            QTimer* timer = m_w->reader()->get_read_timer();
            return m_w->play_state() == 0 && !(timer && timer->isActive());
        };
        auto reached = [&] {
            for (const ZQFixture::PatternValue& p : std::as_const(m_pictures))
                if (p.valid && p.camera == 2 && p.time_ms() >= next + 1000)
                    return true;
            return false;
        };
        QVERIFY(QTest::qWaitFor([&] { return reached() || stopped(); }, 90000));
        QVERIFY2(reached(), qPrintable(QStringLiteral("state %1, last picture %2")
                                           .arg(m_w->play_state())
                                           .arg(m_pictures.isEmpty() ? QStringLiteral("none")
                                                                     : hms(m_pictures.last().time_ms()))));
        QCOMPARE(m_w->play_state(), 1);
        QVERIFY2(m_w->actual_file().endsWith(QStringLiteral("2_20240101_150000.zqvideo")), qPrintable(m_w->actual_file()));
    }

    void camera_chosen_while_its_rows_fill_data()
    {
        QTest::addColumn<int>("first");          // camera shown and playing first
        QTest::addColumn<QString>("chosen_in");  // "REC", "ALARMS", "TAGS": that tab's chooser;
                                                 // "an alarm row", "a tag row": the other camera's row in the list of every camera
        QTest::addColumn<QString>("by");         // the click while the rows fill: "row", "slider"
        for (const char* by : {"row", "slider"}) {
            for (int first : {1, 2})
                QTest::addRow("camera %d then %d in the REC chooser, %s", first, 3 - first, by) << first << "REC" << by;
            for (const char* in : {"ALARMS", "TAGS"})
                QTest::addRow("camera 1 then 2 in the %s chooser, %s", in, by) << 1 << in << by;
            for (const char* in : {"an alarm row", "a tag row"})
                QTest::addRow("camera 1 then 2 by %s, %s", in, by) << 1 << in << by;
        }
    }

    void camera_chosen_while_its_rows_fill()
    {
        // The operator chooses the other camera and, before its hour rows are
        // filled, clicks an hour row or the slider: the rows and the slider
        // are the chosen camera's already (cleared, its tags on them), and the
        // click plays it. (The rows still carried the previous camera: the
        // click played it, and its chooser named it again.)
        QFETCH(int, first);
        QFETCH(QString, chosen_in);
        QFETCH(QString, by);
        const int then = 3 - first;
        QVERIFY(!open_two_patterns(row_folder("filling"), first).isEmpty());
        Ui_ZQ_Player_presentation* ui = m_w->form();
        watch();
        click_row(ms(10, 0, 10));
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == first; }));
        const int tab = chosen_in == QLatin1String("REC") ? 1 : chosen_in.contains(QLatin1String("alarm")) ||
                                                                     chosen_in == QLatin1String("ALARMS") ? 2 : 3;
        QComboBox* chooser = tab == 2 ? ui->alarm_combobox : ui->tags_comboBox;
        QTableView* view = tab == 2 ? ui->listVignettes_view : ui->listTags_view;
        int row = -1;
        if (tab != 1) {
            ui->tabWidget->setCurrentIndex(tab);
            QTRY_VERIFY(chooser->isVisible() && view->model());
            if (chosen_in.endsWith(QLatin1String("row"))) {
                // Every camera's rows; the other camera's mark inside its recording.
                chooser->setCurrentIndex(0);
                emit chooser->activated(0);
                QTRY_VERIFY(view->model());
                const QString at = QStringLiteral("20240101") + (tab == 2 ? QStringLiteral("100820") : QStringLiteral("100830"));
                for (int r = 0; r < view->model()->rowCount(); ++r) {
                    const Vignette v = tab == 2 ? m_w->alarm_model()->get_vignette(view->model()->index(r, 0))
                                                : m_w->tags_model()->get_vignette(view->model()->index(r, 0));
                    if (v.camera_name == QStringLiteral("Caméra %1").arg(then) && v.get_datetime() == at)
                        row = r;
                }
                QVERIFY(row >= 0);
            }
        }
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        if (tab == 1)
            QVERIFY(choose_camera(m_w.get(), then));
        else if (row < 0)
            QVERIFY(choose_camera_in(chooser, then));
        else
            click_list_row(view, row);
        // No event has been handled since: the filler's result cannot have come in.
        QVERIFY(filled.isEmpty());
        QCOMPARE(m_w->current_camera_id(), QString::number(then));
        ui->tabWidget->setCurrentIndex(1);
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra %1").arg(then));
        // What the rows and the slider show now: whose they are, what they mark, whose tags.
        QStringList shown;
        for (int h = 0; h < 24; ++h) {
            ZQTimeline* hour = m_w->hour_row(h);
            QVERIFY(hour);
            QStringList marks;
            for (int m = 0; m < 60; ++m)
                if (hour->minute(m))
                    marks << QString::number(m);
            QStringList tags;
            for (ZQTag* tag : hour->tags())
                tags << tag->get_cam_id();
            if (hour->camera_id() != then || !marks.isEmpty() || tags.size() != (h == 10 ? 2 : 0) ||
                tags.count(QString::number(then)) != tags.size())
                shown << QStringLiteral("%1:00 camera %2, minutes %3, tags of %4")
                             .arg(h)
                             .arg(hour->camera_id())
                             .arg(marks.join(' '), tags.join(' '));
        }
        if (ui->slider->camera_id() != then)
            shown << QStringLiteral("slider camera %1").arg(ui->slider->camera_id());
        // The click, still before the rows are filled.
        const qint64 at = second_recording(then).msecsSinceStartOfDay() + 30000;
        watch();
        if (by == QLatin1String("row"))
            click_row(at);
        else
            QVERIFY(press_slider(int(at / 60000)));
        QVERIFY(filled.isEmpty());
        const qint64 from = by == QLatin1String("row") ? at : at / 60000 * 60000;
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= from && p.time_ms() < from + 1000; }),
                 qPrintable(m_pictures.isEmpty() ? QStringLiteral("no picture")
                                                 : QStringLiteral("camera %1 at %2").arg(m_pictures.first().camera).arg(hms(first_time()))));
        QCOMPARE(m_pictures.first().camera, then);
        QCOMPARE(m_w->current_camera_id(), QString::number(then));
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra %1").arg(then));
        // The rows and the slider were the chosen camera's, nothing marked until its filling ends.
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(QStringLiteral("; "))));
        // Once filled: still that camera, its recordings marked, and it plays on.
        QTRY_VERIFY_WITH_TIMEOUT(!filled.isEmpty() && !m_w->is_filling(), 60000);
        QCOMPARE(m_w->camera_combo()->currentText(), QStringLiteral("Caméra %1").arg(then));
        QCOMPARE(m_w->hour_row(10)->camera_id(), then);
        QVERIFY(m_w->hour_row(10)->minute(second_recording(then).minute()));
        QVERIFY(m_w->hour_row(10)->minute(0));
        watch();
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.camera == then && p.time_ms() >= from + 1000; }));
        for (const ZQFixture::PatternValue& p : std::as_const(m_pictures))
            QCOMPARE(p.camera, then);
    }

    void copy_without_pictures_in_any_list_order_data()
    {
        // Folders of the day holding a copy of camera 1's 10:00 recording (its name and start)
        // whose seek index holds no seek line ("." the day folder itself); the honest one is in
        // "100000". The day's list sorts the copies with it by folder.
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QStringList>("listed"); // folders of the 10:00 recordings, in the day's list's order
        // What the copies are: "no picture"; "cut": its first 10 minutes, which give pictures
        // (the recording's seek lines and bytes up to 10:10, as a recorder cut off leaves them);
        // "data cut": its seek index whole, its data file holding the bytes up to 10:10 only
        // (the copy of the data stopped, or a disk filled up).
        QTest::addColumn<QString>("copy");
        const QString none = QStringLiteral("no picture");
        QTest::newRow("no copy") << QStringList{} << QStringList{"100000"} << none;
        QTest::newRow("a copy listed before it") << QStringList{"095959"} << QStringList{"095959", "100000"} << none;
        QTest::newRow("a copy listed after it") << QStringList{"100001"} << QStringList{"100000", "100001"} << none;
        QTest::newRow("a copy in the day folder") << QStringList{"."} << QStringList{".", "100000"} << none;
        QTest::newRow("copies listed before and after it")
            << QStringList{"095959", "100001"} << QStringList{"095959", "100000", "100001"} << none;
        const QString cut = QStringLiteral("cut");
        QTest::newRow("a cut copy listed before it") << QStringList{"095959"} << QStringList{"095959", "100000"} << cut;
        QTest::newRow("a cut copy listed after it") << QStringList{"100001"} << QStringList{"100000", "100001"} << cut;
        const QString data_cut = QStringLiteral("data cut");
        QTest::newRow("a copy with its data cut listed before it")
            << QStringList{"095959"} << QStringList{"095959", "100000"} << data_cut;
        QTest::newRow("a copy with its data cut listed after it")
            << QStringList{"100001"} << QStringList{"100000", "100001"} << data_cut;
    }

    void copy_without_pictures_in_any_list_order()
    {
        // Camera 1 records 20 minutes from 10:00 (a picture a second), with a tag at 10:16:30 and
        // an alarm at 10:16:20.
        // Copies of that recording that give no picture are a time without recordings: whatever
        // the order the day's list gives them in, a click inside it more than 900 s after its
        // start (on its hour row or the slider) plays that second, a click 30 s after its end
        // shows its last picture, a click
        // 5 minutes before it plays its start, and the tag is listed and plays it, as does the
        // alarm's row. (A copy listed before it hid the recording from both searches, from the
        // TAGS list and from the alarm's row; one listed after it hid its end from the 900 s
        // search: "time not found".) A copy cut at 10 minutes, which gives pictures, changes
        // none of it either: of copies that start together the one that reaches furthest
        // answers. (The 900 s search took the cut one when listed first for the click before
        // it, and when listed last for the click after the whole one's end: its last picture
        // at 10:09:59 showed.) Nor does a copy whose seek index is whole but whose data file
        // holds only its first 10 minutes: it reaches as far as its pictures. (Its seek index
        // alike, the first copy by folder answered: a click at 10:16 showed 10:09:59 and
        // stopped, and the tag's and the alarm's rows played it.) And reading on from its end
        // does not play it again from a copy. (The reader's list held the copies too: from the
        // whole one's end it went on into a cut copy listed after it, from 10:00:00.)
        QFETCH(QStringList, copies);
        QFETCH(QStringList, listed);
        QFETCH(QString, copy);
        const QString parent = m_home.filePath(row_folder("copies"));
        const Mark tag{1, QTime(10, 16, 30), QStringLiteral("100000")};
        const Mark alarm{1, QTime(10, 16, 20), QStringLiteral("100000")};
        const QString day = write_marked_day(parent, {{1, Run{QTime(10, 0, 0), 1, 1200, 0, 1}}}, {tag}, {alarm});
        QVERIFY(!day.isEmpty());
        const QString name = QStringLiteral("1_20240101_100000");
        const QString honest = QDir(day).filePath(QStringLiteral("100000/") + name + QStringLiteral(".zqvideo"));
        for (const QString& folder : copies) {
            const QDir target(QDir(day).filePath(folder));
            QVERIFY(QDir().mkpath(target.path()));
            QVERIFY(QFile::copy(honest, target.filePath(name + QStringLiteral(".zqvideo"))));
            QFile seek(target.filePath(name + QStringLiteral(".zqseek")));
            if (copy == QLatin1String("data cut")) {
                // The bytes up to 10:10, by the sizes of the seek lines before it.
                QVERIFY(QFile::copy(QDir(day).filePath(QStringLiteral("100000/") + name + QStringLiteral(".zqseek")),
                                    seek.fileName()));
                QVERIFY(seek.open(QIODevice::ReadOnly));
                qint64 bytes = 0;
                for (const QByteArray& line : seek.readAll().split('\n')) {
                    const QList<QByteArray> fields = line.split(':');
                    if (fields.size() >= 6 && fields[0] < "20240101101000000")
                        bytes += fields[5].toLongLong();
                }
                QVERIFY(bytes > 0);
                QVERIFY(QFile::resize(target.filePath(name + QStringLiteral(".zqvideo")), bytes));
                continue;
            }
            if (copy == QLatin1String("cut")) {
                // "timestamp:token:codec:size:keyframe:bytes"; the data file holds the bytes in line order.
                QFile whole(QDir(day).filePath(QStringLiteral("100000/") + name + QStringLiteral(".zqseek")));
                QVERIFY(whole.open(QIODevice::ReadOnly));
                QByteArray kept;
                qint64 bytes = 0;
                for (const QByteArray& line : whole.readAll().split('\n')) {
                    const QList<QByteArray> fields = line.split(':');
                    if (fields.size() < 6 || fields[0] >= "20240101101000000")
                        continue;
                    kept += line + '\n';
                    bytes += fields[5].toLongLong();
                }
                QVERIFY(bytes > 0);
                QVERIFY(seek.open(QIODevice::WriteOnly));
                QVERIFY(seek.write(kept) == kept.size());
                QVERIFY(QFile::resize(target.filePath(name + QStringLiteral(".zqvideo")), bytes));
                continue;
            }
            QVERIFY(seek.open(QIODevice::WriteOnly));
            QVERIFY(seek.write("# seek index\nthis line is not a seek line\n") > 0);
        }
        QVERIFY(open(day));
        QStringList order;
        for (const QFileInfo& f : m_w->controller()->day_video_list())
            if (f.fileName() == name + QStringLiteral(".zqvideo"))
                order << QDir(day).relativeFilePath(f.path());
        QCOMPARE(order, listed);
        // Its minutes on the row, as with no copy.
        for (int m = 0; m < 25; ++m)
            QVERIFY2(m_w->hour_row(10)->minute(m) == (m < 20), qPrintable(QString::number(m)));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        auto playing_honest = [&] {
            return QDir::cleanPath(m_w->actual_file()) == QDir::cleanPath(honest);
        };

        // Inside it, 16 minutes after its start: that second, and on.
        watch();
        qint64 clicked = press_row(ms(10, 16, 0));
        QVERIFY(clicked >= 0);
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= clicked + 1000; }),
                 qPrintable(QStringLiteral("state %1, %2").arg(m_w->play_state()).arg(m_pictures.isEmpty() ? QStringLiteral("no picture") : hms(first_time()))));
        QCOMPARE(first_time(), clicked);
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
        QCOMPARE(m_w->play_state(), 1);
        // 30 s after its end: its last picture, and reading stops.
        watch();
        clicked = press_row(ms(10, 20, 30));
        QVERIFY(clicked >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_w->play_state() == 0 && !m_pictures.isEmpty(), 30000);
        QCOMPARE(m_pictures.last().time_ms(), ms(10, 19, 59));
        QCOMPARE(ui->lbl_timestamp->text(), QStringLiteral("10:19:59:000"));
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
        // 5 minutes before it: its start.
        watch();
        clicked = press_row(ms(9, 55, 0));
        QVERIFY(clicked >= 0);
        QVERIFY(wait_picture([](auto&&) { return true; }));
        QCOMPARE(first_time(), ms(10, 0, 0));
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
        QCOMPARE(m_w->play_state(), 1);
        // The slider from 10:16 (the first minute a pixel column shows): that minute.
        watch();
        int minute = 10 * 60 + 16;
        while (!press_slider(minute) && minute < 10 * 60 + 18)
            ++minute;
        QVERIFY(wait_picture([&](const ZQFixture::PatternValue& p) { return p.time_ms() >= minute * 60000LL + 1000; }));
        QCOMPARE(first_time(), minute * 60000LL);
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
        // 5 s before its end: it plays to its end, and reading ends there (no later recording),
        // no copy played again after it.
        watch();
        click_row(ms(10, 19, 55));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->play_state() == 0 && !m_pictures.isEmpty(), 60000);
        for (const ZQFixture::PatternValue& p : std::as_const(m_pictures))
            QVERIFY2(p.time_ms() >= ms(10, 19, 55), qPrintable(hms(p.time_ms())));
        QCOMPARE(m_pictures.last().time_ms(), ms(10, 19, 59));

        // The tag inside it is listed, under it, and plays it.
        ui->tabWidget->setCurrentIndex(3);
        QTRY_VERIFY(ui->listTags_view->model());
        QCOMPARE(ui->listTags_view->model()->rowCount(), 1);
        const Vignette row = m_w->tags_model()->get_vignette(ui->listTags_view->model()->index(0, 0));
        QCOMPARE(QDir::cleanPath(row.file.filePath()), QDir::cleanPath(honest));
        list_row_plays(ui->listTags_view, 0, tag);
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
        // And so does the alarm's row.
        ui->tabWidget->setCurrentIndex(2);
        QTRY_VERIFY(ui->listVignettes_view->model());
        QCOMPARE(ui->listVignettes_view->model()->rowCount(), 1);
        list_row_plays(ui->listVignettes_view, 0, alarm);
        QVERIFY2(playing_honest(), qPrintable(m_w->actual_file()));
    }

    void raw_copy_of_a_day_opened_through_a_link_data()
    {
        // How the day was reached in the tree: "root link" a link to the storage root named as it
        // (a drive linked into a home folder); "other name" a link to the root named otherwise (a
        // mount point); "day link" a link to the day folder alone, outside any root; "nested" no
        // link, the root kept in a folder of another storage's root (a backup put on a recorder's
        // disk) and opened by its own path.
        QTest::addColumn<QString>("through");
        QTest::newRow("a link to the root named as it") << "root link";
        QTest::newRow("a link to the root named otherwise") << "other name";
        QTest::newRow("a link to the day alone") << "day link";
        QTest::newRow("a root kept below another root-named folder") << "nested";
    }

    // The raw copy started with the window's export button, on a day chosen in the tree through a
    // link, the day holding a folder named as a root with the camera's first recording of the
    // range: every file lies below the export's copy of the root, with the camera files of what
    // is copied, as a copy of the day by its real path holds (before, the planted folder became
    // the copy's root; a root or a day reached through a link named otherwise failed every file
    // with -14). A root kept below another root-named folder is the copy's root, not that folder.
    void raw_copy_of_a_day_opened_through_a_link()
    {
        QFETCH(QString, through);
        // A folder of its own for each row: the home folder is the whole test's.
        const QDir here(m_home.filePath(QStringLiteral("linked_%1").arg(++m_sources)));
        const bool nested = through == QStringLiteral("nested");
        const QString outer = here.filePath(QStringLiteral("store/zqcore_1111-2222-3333-4444"));
        const ZQFixture::StorageResult r = ZQFixture::write_storage(
            options(nested ? outer + QStringLiteral("/backup") : here.filePath(QStringLiteral("store"))),
            ZQFixture::MetadataOptions());
        QVERIFY2(r.ok, qPrintable(r.error));
        const QString root = r.storage.root_path;
        const QString rootName = QFileInfo(root).fileName();
        // The range's recordings with their camera files, and the day's camera list.
        QStringList expected{rootName + QStringLiteral("/2024-01-01/index.zqnfo")};
        const QString first = r.storage.files.first().data_path;
        QVERIFY(first.endsWith(QStringLiteral("/1_20240101_080000.zqvideo")));
        const QString nfo = root + QStringLiteral("/2024-01-01/080000/1_20240101_080000.zqnfo");
        for (const QString& p : {first, r.storage.files.first().seek_path, nfo})
            expected << p.mid(root.size() - rootName.size());
        const QString planted = zqtest::plant_root_named_folder(root, QDate(2024, 1, 1), 1, QTime(7, 59, 59), nfo,
                                                                here.filePath(QStringLiteral("early")));
        QVERIFY(!planted.isEmpty());
        const QString plantedSeek = QString(planted).replace(QStringLiteral(".zqvideo"), QStringLiteral(".zqseek"));
        const QString plantedNfo = QString(planted).replace(QStringLiteral(".zqvideo"), QStringLiteral(".zqnfo"));
        for (const QString& p : {planted, plantedSeek, plantedNfo})
            expected << p.mid(root.size() - rootName.size());
        expected.sort();
        QString day;
        if (nested) {
            // The outer storage's own camera file: not of the opened one.
            QVERIFY(QDir().mkpath(outer + QStringLiteral("/2023-12-31/080000")));
            QVERIFY(QFile::copy(nfo, outer + QStringLiteral("/2023-12-31/080000/5_20231231_080000.zqnfo")));
            day = root + QStringLiteral("/2024-01-01");
        } else if (through == QStringLiteral("root link")) {
            const QString linked = zqtest::link_root(root, here.filePath(QStringLiteral("linked_root"))).ownLink;
            QVERIFY(!linked.isEmpty());
            day = linked + QStringLiteral("/2024-01-01");
        } else {
            const QString links = here.filePath(QStringLiteral("links"));
            QVERIFY(QDir().mkpath(links));
            const bool rootLink = through == QStringLiteral("other name");
            const QString link = links + (rootLink ? QStringLiteral("/camera_disk") : QStringLiteral("/2024-01-01"));
            QVERIFY(QFile::link(rootLink ? root : root + QStringLiteral("/2024-01-01"), link));
            day = rootLink ? link + QStringLiteral("/2024-01-01") : link;
            // The player builds a day's index only below a root-named folder: the day was opened
            // by its real path once (by this player or the recorder), and through the link it
            // opens from that index.
            QVERIFY(open(root + QStringLiteral("/2024-01-01")));
        }

        QVERIFY(open(day));
        raw_copy_through_window(QTime(7, 59, 59), QTime(8, 0, 30), expected);
    }

    void raw_copy_of_a_day_moved_and_linked_back_data()
    {
        QTest::addColumn<bool>("inRoot");     // moved into a folder of the root, else to another disk
        QTest::addColumn<bool>("otherName"); // the root opened through a link named otherwise
        QTest::newRow("to another disk") << false << false;
        QTest::newRow("to another disk, root through a link named otherwise") << false << true;
        QTest::newRow("into a folder of the root, root through a link named otherwise") << true << true;
    }

    // The raw copy started with the window's export button on a day the tree lists through a link
    // of its own (an old day moved to another disk, or into an archive folder of the storage, and
    // linked back): the camera files of the copied recording and the day's camera list come along
    // under the day's name, once, with its recordings, also when the root was opened through a
    // link named otherwise (before, the copy held its recordings without their cameras' names and
    // said it succeeded; through a root named otherwise the copy failed, or held the day under its
    // archive folder's name).
    void raw_copy_of_a_day_moved_and_linked_back()
    {
        QFETCH(bool, inRoot);
        QFETCH(bool, otherName);
        // A folder of its own for each row: the home folder is the whole test's.
        const QDir here(m_home.filePath(QStringLiteral("moved_%1").arg(++m_sources)));
        ZQFixture::Options o = options(here.filePath(QStringLiteral("store")));
        o.dates = {QDate(2024, 1, 1), QDate(2024, 1, 2)};
        const ZQFixture::StorageResult r = ZQFixture::write_storage(o, ZQFixture::MetadataOptions());
        QVERIFY2(r.ok, qPrintable(r.error));
        const QString root = r.storage.root_path;
        const QString rootName = QFileInfo(root).fileName();
        // The range's recording with its camera file and the day's camera list; nothing of the
        // other day.
        QStringList expected{rootName + QStringLiteral("/2024-01-01/index.zqnfo")};
        const QString first = r.storage.files.first().data_path;
        QVERIFY(first.endsWith(QStringLiteral("/2024-01-01/080000/1_20240101_080000.zqvideo")));
        for (const QString& p : {first, r.storage.files.first().seek_path,
                                 QString(first).replace(QStringLiteral(".zqvideo"), QStringLiteral(".zqnfo"))})
            expected << p.mid(root.size() - rootName.size());
        expected.sort();
        const QString day = root + QStringLiteral("/2024-01-01");
        const QString archived = inRoot ? root + QStringLiteral("/old/2024-01-01")
                                        : here.filePath(QStringLiteral("archive_disk/2024-01-01"));
        QVERIFY(QDir().mkpath(QFileInfo(archived).path()));
        QVERIFY(QDir().rename(day, archived));
        QVERIFY(QFile::link(archived, day));

        QVERIFY(open(day));
        if (otherName) {
            const QString link = here.filePath(QStringLiteral("camera_disk"));
            QVERIFY(QFile::link(root, link));
            QVERIFY(open(link + QStringLiteral("/2024-01-01")));
        }
        raw_copy_through_window(QTime(8, 0, 0), QTime(8, 0, 30), expected);
    }
};

QTEST_MAIN(TestWidgetPlayerTransport)
#include "test_widgetplayer_transport.moc"

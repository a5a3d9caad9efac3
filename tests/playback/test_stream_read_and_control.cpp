#include "app/zq_log.h"
#include "tests/recordings/log_capture.h"
#include "playback/zq_stream_read_and_control.h"
#include "recordings/time_text.h"
#include "tests/playback/damaged_recording.h"
#include "tests/playback/reader_clock.h"
#include "tests/support/failing_calls.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The reader's loads ahead log from the thread pool: lines are collected under a lock.
LogCapture* g_capture = nullptr;

QStringList log_lines()
{
    return g_capture->lines();
}

bool logged(const QString& text)
{
    return g_capture->has(text);
}

// What a picture shows: the time of day painted into it by the fixture.
struct Shown
{
    int frameId;
    qint64 timeMs;
    QString timestamp;
    QSize size;
};

QList<Shown> shown(const QSignalSpy& spy, int from = 0)
{
    QList<Shown> r;
    for (int i = from; i < spy.size(); ++i) {
        const QImage image = spy.at(i).at(0).value<QImage>();
        r << Shown{spy.at(i).at(7).toInt(), ZQFixture::read_pattern(image).time_ms(), spy.at(i).at(4).toString(),
                   image.size()};
    }
    return r;
}

QList<qint64> times(const QList<Shown>& s)
{
    QList<qint64> r;
    for (const Shown& x : s)
        r << x.timeMs;
    return r;
}

QList<qint64> entry_times(const ZQFixture::WrittenFile& f, int stream = 1)
{
    QList<qint64> r;
    for (const ZQFixture::FrameEntry& e : f.frames)
        if (e.stream == stream)
            r << e.time_ms;
    return r;
}

QList<QFileInfo> data_files(const QList<ZQFixture::WrittenFile>& files)
{
    QList<QFileInfo> r;
    for (const ZQFixture::WrittenFile& f : files)
        r << QFileInfo(f.data_path);
    return r;
}

// Runs queued self-calls (the first tick of a file just switched to).
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

using zqtest::damage;
using zqtest::fire_read_timer;
using zqtest::spoil_keyframes;

// Empty when the time on the pictures, from the first to the last, ran at `rate` seconds per
// second of the reader's clock within 3 %; otherwise what it ran at.
QString off_the_label(const QList<zqtest::ShownPicture>& pictures, int rate)
{
    const zqtest::Pace pace = zqtest::pace_of(pictures, [](const zqtest::ShownPicture&) { return true; });
    const double ratio = pace.contentSpeed / rate;
    if (ratio >= 0.97 && ratio <= 1.03)
        return QString();
    return QStringLiteral("%1 s of recording per second at x%2 (%3 of the label), %4 pictures")
        .arg(pace.contentSpeed, 0, 'f', 3)
        .arg(rate)
        .arg(ratio, 0, 'f', 3)
        .arg(pace.pictures);
}

constexpr qint64 ms_of_day(int h, int m, int s)
{
    return (qint64(h) * 3600 + m * 60 + s) * 1000;
}

} // namespace

// The reader is driven through its slots directly; the fixture's pictures say
// which frame they are, so every check is on what would be on screen.
class TestStreamReadAndControl : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_count = 0;
    ZQFixture::Result m_day; // three recordings of two seconds, camera 1

    ZQFixture::Result make(ZQFixture::Options o)
    {
        o.output_parent = m_dir.filePath(QString::number(++m_count));
        if (o.threads == 0)
            o.threads = 2;
        return ZQFixture::write(o);
    }

    static ZQFixture::Options day_options()
    {
        ZQFixture::Options o;
        o.cameras = {1};
        o.recordings_per_camera = 3;
        o.seconds_per_recording = 2;
        o.size = QSize(192, 144);
        o.gop = 10;
        return o;
    }

    // One small recording, cheap to decode, for the pace measures.
    static ZQFixture::Options one_recording(int seconds)
    {
        ZQFixture::Options o = day_options();
        o.recordings_per_camera = 1;
        o.seconds_per_recording = seconds;
        o.size = QSize(64, 48);
        return o;
    }

    QList<qint64> all_times(const ZQFixture::Result& r) const
    {
        QList<qint64> t;
        for (const ZQFixture::WrittenFile& f : r.files)
            t << entry_times(f);
        return t;
    }


    // One day of camera 1 whose rate changes (a profile change, a reconfiguration): A 25 fps
    // 08:00:00-10, B 5 fps 08:00:10-20, C 25 fps 08:00:20-30, a keyframe a second.
    QList<ZQFixture::WrittenFile> m_rateDay;
    QList<ZQFixture::WrittenFile> rate_day()
    {
        if (m_rateDay.isEmpty()) {
            const int rates[] = {25, 5, 25};
            for (int i = 0; i < 3; ++i) {
                ZQFixture::Options o = one_recording(10);
                o.fps = rates[i];
                o.gop = rates[i];
                o.start_time = QTime(8, 0, 10 * i);
                const ZQFixture::Result r = make(o);
                if (!r.ok)
                    return {};
                m_rateDay << r.files.first();
            }
        }
        return m_rateDay;
    }

    // Four recordings of 20 s back to back, 25 fps, a keyframe every `gop` pictures.
    QHash<int, ZQFixture::Result> m_gopDays;
    ZQFixture::Result gop_day(int gop)
    {
        if (!m_gopDays.contains(gop)) {
            ZQFixture::Options o = one_recording(20);
            o.recordings_per_camera = 4;
            o.gop = gop;
            m_gopDays.insert(gop, make(o));
        }
        return m_gopDays.value(gop);
    }

    // Reads `files` at `rate` from the first entry of the first recording, or backward from the
    // last entry of the last one.
    static bool start_at_an_end(ZQStreamReadAndControl& reader, const QList<ZQFixture::WrittenFile>& files, int rate)
    {
        const bool forward = rate > 0;
        if (!reader.init_displayer_for_stream(QFileInfo(files[forward ? 0 : files.size() - 1].seek_path), "1",
                                              data_files(files)))
            return false;
        reader.set_index(forward ? 0 : int(reader.get_frame_index().size()) - 1);
        reader.change_rate(rate);
        return true;
    }

    // Before each tick, the parse of the next (previous) recording made ahead is either waited
    // for, so that the switch takes it, or dropped, so that the switch loads the recording itself.
    static void prepare_switch(ZQStreamReadAndControl& reader, bool prefetched)
    {
        if (prefetched) {
            reader.wait_for_prefetches();
        } else {
            reader.reset_forward_prefetch();
            reader.reset_backward_prefetch();
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        g_capture = new LogCapture;
        m_day = make(day_options());
        QVERIFY2(m_day.ok, qPrintable(m_day.error));
        QCOMPARE(m_day.files.size(), 3);
    }

    void cleanupTestCase()
    {
        delete g_capture;
        g_capture = nullptr;
    }

    void init() { g_capture->clear(); }

    // Time from one picture to the next: the recording's own spacing for
    // every frame, fraction included; whole milliseconds for the keyframes of
    // the fast rates; a second when the rate is not known.
    void period_table_data()
    {
        QTest::addColumn<double>("fps");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("period");
        QTest::newRow("25 fps x1") << 25.0 << 1 << 40.0;
        QTest::newRow("25 fps x-1") << 25.0 << -1 << 40.0;
        QTest::newRow("30 fps x1") << 30.0 << 1 << 1000.0 / 30;
        QTest::newRow("29.9998 fps") << 29.9998 << 1 << 1000.0 / 29.9998;
        QTest::newRow("24.99 fps x-1") << 24.99 << -1 << 1000.0 / 24.99;
        QTest::newRow("12.5 fps") << 12.5 << 1 << 80.0;
        QTest::newRow("5 fps") << 5.0 << 1 << 200.0;
        QTest::newRow("2.5 fps") << 2.5 << 1 << 400.0;
        QTest::newRow("1 fps") << 1.0 << -1 << 1000.0;
        QTest::newRow("initial fps") << -1.0 << 1 << 1000.0;
        QTest::newRow("below 1 fps") << 0.5 << 1 << 1000.0;
        QTest::newRow("infinite fps") << qInf() << 1 << 1000.0;
        QTest::newRow("nan fps") << qQNaN() << -1 << 1000.0;
        // A seek index whose frames share one millisecond but one: a rate far beyond any int.
        QTest::newRow("fps above int range") << 1e12 << 1 << 1.0;
        QTest::newRow("fps above int range, backward") << 3e9 << -1 << 1.0;
        QTest::newRow("x2") << 25.0 << 2 << 250.0;
        QTest::newRow("x-4") << 25.0 << -4 << 125.0;
        QTest::newRow("x8") << 25.0 << 8 << 62.0;
        QTest::newRow("x8, rate not known") << -1.0 << -8 << 62.0;
    }

    void period_table()
    {
        QFETCH(double, fps);
        QFETCH(int, rate);
        QFETCH(double, period);
        QVERIFY2(qAbs(ZQStreamReadAndControl::period_for(rate, fps) - period) < 1e-9,
                 qPrintable(QString::number(ZQStreamReadAndControl::period_for(rate, fps), 'g', 12)));
    }

    // Rates as the player's buttons and odd values set them.
    void change_rate_data()
    {
        QTest::addColumn<double>("rate");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("interval");
        QTest::addColumn<bool>("backward");
        QTest::newRow("2") << 2.0 << 2 << 250 << false;
        QTest::newRow("0.5 plays like 1") << 0.5 << 1 << 40 << false;
        QTest::newRow("-1") << -1.0 << -1 << 40 << true;
        QTest::newRow("-1.5") << -1.5 << -1 << 40 << true;
        QTest::newRow("-8") << -8.0 << -8 << 62 << true;
    }

    void change_rate()
    {
        QFETCH(double, rate);
        QFETCH(int, stored);
        QFETCH(int, interval);
        QFETCH(bool, backward);
        ZQStreamReadAndControl reader;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.read_forward();
        reader.change_rate(rate);
        QCOMPARE(reader.get_rate(), stored);
        QVERIFY(reader.get_read_timer());
        QCOMPARE(reader.get_read_timer()->interval(), interval);
        QVERIFY(reader.get_read_timer()->isActive());
        QCOMPARE(reader.get_speed() < 0, backward);
        if (rate == -1.0)
            QCOMPARE(reader.get_speed(), -5.0);
        reader.set_pause();
        QVERIFY(reader.is_paused());
        QVERIFY(!reader.get_read_timer()->isActive());
        reader.set_pause();
        QVERIFY(reader.get_read_timer()->isActive());
        QCOMPARE(reader.get_read_timer()->interval(), interval);
    }

    // Every frame of the three recordings, in order, then the end of the list.
    void forward_across_files_data()
    {
        QTest::addColumn<bool>("waitPrefetch");
        QTest::newRow("prefetched") << true;
        QTest::newRow("loaded when needed") << false;
    }

    void forward_across_files()
    {
        QFETCH(bool, waitPrefetch);
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QSignalSpy slider(&reader, &ZQStreamReadAndControl::slidervalue);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QSignalSpy next(&reader, &ZQStreamReadAndControl::set_next_file);
        QSignalSpy previous(&reader, &ZQStreamReadAndControl::set_previous_file);
        // The same start twice must not list the recordings twice.
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        QCOMPARE(reader.get_file_list().size(), 3);
        QVERIFY(frames.isEmpty()); // the probe shows nothing
        reader.read_forward();
        reader.get_read_timer()->stop(); // the ticks below stand in for it

        for (int guard = 0; guard < 400; ++guard) {
            if (waitPrefetch)
                reader.wait_for_prefetches();
            reader.read_and_display_next_frame(false);
            settle();
        }
        const QList<Shown> s = shown(frames);
        QCOMPARE(times(s), all_times(m_day));
        QCOMPARE(s.first().timestamp, QStringLiteral("2024-01-01 08:00:00.000"));
        QCOMPARE(s.first().frameId, 0);
        QCOMPARE(s.at(51).frameId, 1); // second frame of the second file
        QCOMPARE(slider.size(), frames.size());
        // The slider carries the entry index within the file's frame list (the second file
        // starts at 0 again), not a minute of the day.
        QCOMPARE(slider.at(0).at(0).toInt(), 0);
        QCOMPARE(slider.at(49).at(0).toInt(), 49);
        QCOMPARE(slider.at(51).at(0).toInt(), 1);
        QCOMPARE(slider.at(51).at(1).toString().size(), 17);
        QVERIFY(logged("next :: end of list reached"));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(next.size() + previous.size(), 0);
        QCOMPARE(reader.get_current_position(), 2);
    }

    // From rate 2 on, only keyframes, across the file boundaries too: each tick of the read
    // timer shows the keyframe due at the time reached on the pictures (x4 goes 500 ms of
    // recording per 125 ms tick, keyframes are 400 ms apart), skipping those already passed.
    void keyframes_only()
    {
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.change_rate(4.0);
        for (int i = 0; i < 40; ++i) {
            reader.wait_for_prefetches();
            if (!fire_read_timer(reader, clock, 0))
                break;
        }
        QList<qint64> expected;
        for (const ZQFixture::WrittenFile& f : m_day.files)
            for (const int i : {10, 20, 30, 40})
                expected << entry_times(f).at(i);
        QCOMPARE(times(shown(frames)), expected);
        QVERIFY(!reader.get_read_timer()); // the end of the list
    }

    // Backward at rate -1 on time: every entry once, in reverse order, across
    // a file boundary; late ticks skip, but never more than five entries.
    void backward_across_boundary()
    {
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[1].seek_path), "1", data_files(m_day.files)));
        reader.set_index(23); // not a keyframe: nothing shown
        QCOMPARE(frames.size(), 0);
        reader.change_rate(-1.0);
        reader.get_read_timer()->stop();
        const qint64 step = qint64(reader.get_backward_interval()) * 1'000'000;
        for (int i = 0; i < 50; ++i) {
            reader.wait_for_prefetches();
            clock += step;
            reader.read_and_display_previous_frame(false);
            settle();
        }
        const QList<qint64> first = entry_times(m_day.files[0]);
        const QList<qint64> second = entry_times(m_day.files[1]);
        QList<qint64> expected;
        for (int i = 22; i >= 0; --i)
            expected << second.at(i);
        for (int i = first.size() - 1; expected.size() < frames.size(); --i)
            expected << first.at(i);
        // 23 entries, a tick that switches, the queued tick after it and 26 more.
        QCOMPARE(frames.size(), 50);
        QCOMPARE(times(shown(frames)), expected);
        QCOMPARE(shown(frames).first().frameId, 22);

        // Timer jitter, one tick a little early and the next a little late,
        // neither repeats nor skips an entry.
        int before = reader.get_index();
        clock += step * 95 / 100;
        reader.read_and_display_previous_frame(false);
        clock += step * 105 / 100;
        reader.read_and_display_previous_frame(false);
        clock += step * 97 / 100;
        reader.read_and_display_previous_frame(false);
        QCOMPARE(reader.get_index(), before - 3);

        // A late tick (a slow group start, a busy window) shows the next picture late but skips
        // none: every frame is shown backward, as forward.
        before = reader.get_index();
        const int shownBefore = int(frames.size());
        clock += 3 * step;
        reader.read_and_display_previous_frame(false);
        QCOMPARE(reader.get_index(), before - 1);
        clock += 100 * step;
        reader.read_and_display_previous_frame(false);
        QCOMPARE(reader.get_index(), before - 2);
        QCOMPARE(frames.size(), shownBefore + 2);
    }

    // Keyframes only backward: each tick of the read timer (x-2: 500 ms of recording per 250 ms
    // tick) shows the keyframe due going back, across the boundary to the previous recording.
    void backward_keyframes()
    {
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[1].seek_path), "1", data_files(m_day.files)));
        reader.set_index(25);
        frames.clear();
        reader.change_rate(-2.0);
        for (int i = 0; i < 5; ++i) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
        }
        const QList<qint64> first = entry_times(m_day.files[0]);
        const QList<qint64> second = entry_times(m_day.files[1]);
        QCOMPARE(times(shown(frames)), (QList<qint64>{second[20], second[0], first[40], first[30], first[20]}));
    }

    // Frame steps, with the neighbour's seek index loaded and not yet loaded.
    void single_steps()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        const QList<qint64> first = entry_times(m_day.files[0]);
        const QList<qint64> second = entry_times(m_day.files[1]);

        reader.set_index(40);
        QCOMPARE(times(shown(frames)), QList<qint64>{first[40]});
        for (int i = 41; i < first.size(); ++i)
            reader.read_and_display_next_frame(true);
        QCOMPARE(times(shown(frames)).last(), first.last());
        QCOMPARE(frames.size(), 10);

        // Keep the pool busy so the next file's index is not loaded yet.
        QThreadPool* pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore gate;
        pool->start([&gate] { gate.acquire(); });
        reader.reset_forward_prefetch();
        reader.read_and_display_next_frame(true); // starts the load of the next file
        QVERIFY(logged("next step :: prefetch restarted for expected next"));
        reader.read_and_display_next_frame(true);
        QVERIFY(logged("next step :: prefetch consistent but not finished yet"));
        settle();
        QCOMPARE(frames.size(), 10);
        gate.release();
        reader.wait_for_prefetches();
        pool->setMaxThreadCount(threads);

        reader.read_and_display_next_frame(true);
        settle();
        QCOMPARE(times(shown(frames)).last(), second.first());
        QCOMPARE(reader.get_current_position(), 1);
        reader.read_and_display_next_frame(true);
        QCOMPARE(times(shown(frames)).last(), second.at(1));

        // Back: entry 0, then across the boundary to the previous file's last entry.
        reader.read_and_display_previous_frame(true);
        QCOMPARE(times(shown(frames)).last(), second.at(0));
        reader.read_and_display_previous_frame(true); // loads the previous index
        reader.wait_for_prefetches();
        reader.read_and_display_previous_frame(true);
        settle();
        QCOMPARE(times(shown(frames)).last(), first.last());
        reader.read_and_display_previous_frame(true);
        QCOMPARE(times(shown(frames)).last(), first.at(first.size() - 2));
        QCOMPARE(reader.get_current_position(), 0);
    }

    // Frame steps agree with the loader and the ticks on what a keyframe is: through recordings
    // whose seek indexes write the keyframe flag "01", steps forward show every picture of the
    // day once and in order, and steps back every one again in reverse. (A step that asked for a
    // leading "1" found no keyframe there and went on to the next recording, showing nothing of
    // them.)
    void steps_through_flags_written_01()
    {
        ZQFixture::Options o = day_options();
        o.cameras = {27};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        QList<qint64> all;
        for (const ZQFixture::WrittenFile& f : r.files) {
            QVERIFY(damage(f, QStringLiteral("flags written 01")));
            all << entry_times(f);
        }
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        auto step_until = [&](bool forward, qint64 last) {
            for (int i = 0; i < 3 * all.size() && (frames.isEmpty() || times(shown(frames)).last() != last); ++i) {
                if (forward)
                    reader.read_and_display_next_frame(true);
                else
                    reader.read_and_display_previous_frame(true);
                reader.wait_for_prefetches();
                settle();
            }
        };
        step_until(true, all.last());
        QCOMPARE(times(shown(frames)), all);
        frames.clear();
        step_until(false, all.first());
        QList<qint64> back = all.mid(0, all.size() - 1);
        std::reverse(back.begin(), back.end());
        QCOMPARE(times(shown(frames)), back);
    }

    // Paused in the middle of a group, a step back, then play again: the tick
    // reads the entry the step showed once more and goes on. The codec then
    // holds another picture than the one before that entry, so it has to be
    // brought there from the keyframe; fed a lone non-keyframe it shows no
    // picture, or a damaged one, until the next keyframe.
    void play_after_step_back()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        const QList<qint64> first = entry_times(m_day.files[0]);
        for (int i = 0; i < 6; ++i)
            reader.read_and_display_next_frame(false); // entries 0 to 5
        reader.read_and_display_previous_frame(true);  // entry 4
        reader.read_and_display_next_frame(false);     // entry 4 again
        reader.read_and_display_next_frame(false);     // entry 5
        reader.read_and_display_next_frame(false);     // entry 6
        QCOMPARE(times(shown(frames)),
                 (QList<qint64>{first[0], first[1], first[2], first[3], first[4], first[5], first[4], first[4], first[5],
                                first[6]}));
    }

    // Backward playback decodes the group before the current one ahead of
    // time; the single steps after a pause still start from the picture on
    // screen.
    void steps_after_backward_play()
    {
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        const QList<qint64> first = entry_times(m_day.files[0]);
        reader.set_index(30);
        reader.change_rate(-1.0);
        reader.get_read_timer()->stop();
        const qint64 step = qint64(reader.get_backward_interval()) * 1'000'000;
        for (int i = 0; i < 5; ++i) {
            clock += step;
            reader.read_and_display_previous_frame(false); // entries 29 to 25
        }
        QCOMPARE(times(shown(frames)).last(), first[25]);
        reader.read_and_display_next_frame(true);
        QCOMPARE(times(shown(frames)).last(), first[26]);
        reader.read_and_display_previous_frame(true);
        QCOMPARE(times(shown(frames)).last(), first[25]);
        reader.read_and_display_previous_frame(true);
        QCOMPARE(times(shown(frames)).last(), first[24]);
    }

    void positioning_data()
    {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("index");
        QTest::newRow("before the first keyframe") << "20240101075959" << 0;
        QTest::newRow("between keyframes") << "20240101080001" << 30;
        QTest::newRow("on a second") << "20240101080000" << 0;
        QTest::newRow("after the last keyframe") << "20240101080005" << 40;
        QTest::newRow("not a time") << "garbage" << 0;
    }

    void positioning()
    {
        QFETCH(QString, time);
        QFETCH(int, index);
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QSignalSpy times(&reader, &ZQStreamReadAndControl::setTime);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.read_and_display_next_frame(false);
        reader.read_and_display_next_frame(false);
        reader.read_and_display_next_frame(false);
        frames.clear();
        reader.set_read_timestamp(time);
        QCOMPARE(reader.get_index(), index);
        QCOMPARE(frames.size(), 1);
        const qint64 expected = entry_times(m_day.files[0]).at(index);
        QCOMPARE(shown(frames).first().timeMs, expected);
        QCOMPARE(times.last().first().toTime(), QTime::fromMSecsSinceStartOfDay(int(expected)));
        // The next tick reads on from the keyframe.
        reader.read_and_display_next_frame(false);
        reader.read_and_display_next_frame(false);
        QCOMPARE(shown(frames).last().timeMs, entry_times(m_day.files[0]).at(index + 1));
    }

    // A time of the day is placed in a recording the way the display places its pictures: in one
    // whose camera clock names another day (reset to 2000-01-01, a day ahead, jumping years off
    // halfway through), the first keyframe whose place on the day (the recording's start from its
    // name plus how far into it the picture is) is at or after the time; past every picture, its
    // last keyframe, and the time is said to lie after its last picture. The picture shown and
    // the time given are those of that place. (The raw stamps put every time of the day after a
    // recording stamped 2000-01-01, and before one stamped a day ahead.)
    void time_of_the_day_in_a_recording_of_another_day_data()
    {
        QTest::addColumn<QString>("stamps");
        QTest::addColumn<int>("second"); // into the 08:01 recording; 60: after it
        for (const char* stamps : {"honest", "2000-01-01", "a day ahead", "years off from halfway"})
            for (const int second : {0, 10, 30, 50, 60})
                QTest::addRow("%s, :%02d", stamps, second) << QString::fromLatin1(stamps) << second;
    }

    void time_of_the_day_in_a_recording_of_another_day()
    {
        QFETCH(QString, stamps);
        QFETCH(int, second);
        ZQFixture::Options o = one_recording(60);
        o.cameras = {41};
        o.recordings_per_camera = 3;
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& lying = r.files[1];
        if (stamps == QLatin1String("2000-01-01"))
            QVERIFY(ZQFixture::restamp_recording(lying, qint64(QDate(2024, 1, 1).daysTo(QDate(2000, 1, 1))) * 86400000));
        else if (stamps == QLatin1String("a day ahead"))
            QVERIFY(ZQFixture::restamp_recording(lying, 86400000));
        else if (stamps != QLatin1String("honest"))
            QVERIFY(damage(lying, QStringLiteral("far-off stamps, second half")));

        ZQStreamReadAndControl reader;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(lying.seek_path), "1", data_files(r.files)));
        Watch watch(reader);
        const QString asked = QStringLiteral("202401010801%1").arg(qMin(second, 59) + (second == 60 ? 1 : 0), 2, 10,
                                                                   QLatin1Char('0'));
        const QString time = second == 60 ? QStringLiteral("20240101080200") : asked;
        QCOMPARE(reader.is_after_last_picture(time), second == 60);
        reader.set_read_timestamp(time);
        QCOMPARE(watch.pictures().size(), 1);
        QCOMPARE(watch.events.size(), 2);
        QVERIFY(!watch.events.last().picture);
        QCOMPARE(reader.get_shown_picture().recording_start_ms, ms_of_day(8, 1, 0));
        // Where the display places the picture shown: the keyframe (one a second) at or after the
        // time; past the last picture, the last keyframe, 08:01:59.
        const qint64 placed = TimeText::ms_on_day(reader.get_shown_picture(), QDate(2024, 1, 1));
        // The jump of stamps years off halfway through is one picture's spacing (200 ms), as their
        // honest steps: the second half stands at its pictures' own times, none on the one before.
        const qint64 expected = ms_of_day(8, 1, second == 60 ? 59 : second);
        QCOMPARE(placed, expected);
        QCOMPARE(watch.pictures().first(), expected);
    }

    // Forward reading started while the stored rate is -1 (a new camera
    // chosen during backward playback): every frame, not only keyframes.
    void forward_with_negative_rate()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.change_rate(-1.0);
        reader.read_forward();
        reader.get_read_timer()->stop();
        for (int i = 0; i < 15; ++i)
            reader.read_and_display_next_frame(false);
        QCOMPARE(times(shown(frames)), entry_times(m_day.files[0]).mid(0, 15));
    }

    // set_index() outside the frame index: the next tick starts at the first
    // entry, or goes on with the next recording.
    void index_out_of_range()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.set_index(-3);
        QCOMPARE(frames.size(), 0);
        reader.read_and_display_next_frame(false);
        QCOMPARE(times(shown(frames)), QList<qint64>{entry_times(m_day.files[0]).first()});
        reader.set_index(1000);
        reader.wait_for_prefetches();
        reader.read_and_display_next_frame(false);
        settle();
        QCOMPARE(times(shown(frames)).last(), entry_times(m_day.files[1]).first());
    }

    // A stream the recording does not hold: the one it holds is played.
    void stream_fallback()
    {
        ZQFixture::Options o = day_options();
        o.recordings_per_camera = 1;
        o.second_stream = true;
        o.cameras = {5};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        ZQStreamReadAndControl reader;
        QSignalSpy streams(&reader, &ZQStreamReadAndControl::send_available_videostream);
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "7", data_files(r.files)));
        QCOMPARE(reader.get_id_stream(), QStringLiteral("1"));
        QVERIFY(logged("ID STREAM NOT FOUND, set to 1"));
        QVERIFY(streams.contains(QVariantList{QStringList{"1", "2"}}));
        QCOMPARE(streams.last().first().toStringList(), QStringList{"1"});

        // Stream 2 plays its own, smaller pictures.
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "2", data_files(r.files)));
        reader.read_and_display_next_frame(false);
        reader.read_and_display_next_frame(false);
        QCOMPARE(frames.size(), 2);
        QCOMPARE(shown(frames).first().size, QSize(96, 72));
        QCOMPARE(shown(frames).at(1).timeMs, entry_times(r.files[0], 2).at(1));
    }

    // A recording in the middle without a usable seek index is passed over.
    void broken_recording_in_list_data()
    {
        QTest::addColumn<QByteArray>("seekText"); // empty: the seek index is removed
        QTest::newRow("missing") << QByteArray();
        QTest::newRow("empty") << QByteArray("\n");
        QTest::newRow("garbage") << QByteArray("not:a:seek\nindex\x01\x02\n");
    }

    void broken_recording_in_list()
    {
        QFETCH(QByteArray, seekText);
        ZQFixture::Options o = day_options();
        o.cameras = {2};
        const ZQFixture::Result r = make(o);
        QVERIFY(r.ok);
        QFile::remove(r.files[1].seek_path);
        if (!seekText.isEmpty()) {
            QFile f(r.files[1].seek_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(seekText);
        }
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        for (int i = 0; i < 200; ++i) {
            reader.wait_for_prefetches();
            reader.read_and_display_next_frame(false);
            settle();
        }
        QCOMPARE(times(shown(frames)), entry_times(r.files[0]) + entry_times(r.files[2]));
    }

    // The next recording holds only another stream: the reader retries with
    // it and plays on with that stream.
    void next_file_of_another_stream()
    {
        ZQFixture::Options o = day_options();
        o.cameras = {6};
        o.recordings_per_camera = 2;
        const ZQFixture::Result r = make(o);
        QVERIFY(r.ok);
        QFile seek(r.files[1].seek_path);
        QVERIFY(seek.open(QIODevice::ReadOnly));
        QByteArray text = seek.readAll();
        seek.close();
        text.replace(":video1:", ":video2:");
        QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seek.write(text);
        seek.close();

        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        for (int i = 0; i < 120; ++i) {
            reader.wait_for_prefetches();
            reader.read_and_display_next_frame(false);
            settle();
        }
        QVERIFY(logged("next :: requested stream '1' not found, retry with detected '2'"));
        QCOMPARE(reader.get_id_stream(), QStringLiteral("2"));
        QCOMPARE(times(shown(frames)), entry_times(r.files[0]) + entry_times(r.files[1]));
    }

    // A codec and size change between recordings, a truncated last recording,
    // and a data file that vanishes while playing.
    void changing_recordings()
    {
        ZQFixture::Options a = day_options();
        a.recordings_per_camera = 1;
        a.cameras = {9};
        ZQFixture::Options b = a;
        b.codec = ZQFixture::Codec::MJPEG;
        b.size = QSize(128, 96);
        b.start_time = QTime(8, 0, 2);
        b.truncate = true;
        const ZQFixture::Result ra = make(a);
        const ZQFixture::Result rb = make(b);
        QVERIFY(ra.ok && rb.ok);
        QList<QFileInfo> list{QFileInfo(ra.files[0].data_path), QFileInfo(rb.files[0].data_path)};

        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(ra.files[0].seek_path), "1", list));
        for (int i = 0; i < 120; ++i) {
            reader.wait_for_prefetches();
            reader.read_and_display_next_frame(false);
            settle();
        }
        QVERIFY(logged("read frame :: decoder change/open to mjpeg"));
        // The entry past the cut is left out when the recording is loaded, never read.
        QVERIFY(logged("entries not in their data file"));
        QVERIFY(!logged("read frame :: short read"));
        const QList<Shown> s = shown(frames);
        QList<qint64> expected = entry_times(ra.files[0]) + entry_times(rb.files[0]);
        expected.removeLast(); // cut in half
        QCOMPARE(times(s), expected);
        QCOMPARE(s.first().size, QSize(192, 144));
        QCOMPARE(s.last().size, QSize(128, 96));

        // The data files go away while playing: nothing crashes.
        ZQStreamReadAndControl other;
        QVERIFY(other.init_displayer_for_stream(QFileInfo(ra.files[0].seek_path), "1", list));
        QVERIFY(QFile::remove(ra.files[0].data_path));
        for (int i = 0; i < 10; ++i)
            other.read_and_display_next_frame(false);
        QVERIFY(QFile::remove(rb.files[0].data_path));
        QVERIFY(!other.continue_read(rb.files[0].data_path, "9", true, "next"));
        // A recording whose data file is gone has no picture to give: not loaded, as a time
        // without recordings.
        QVERIFY(!other.continue_read(rb.files[0].data_path, "1", true, "next"));

        // A pipe in place of the data file is refused, not waited on.
        QCOMPARE(mkfifo(QFile::encodeName(ra.files[0].data_path).constData(), 0600), 0);
        ZQStreamReadAndControl piped;
        QVERIFY(!piped.init_displayer_for_stream(QFileInfo(ra.files[0].seek_path), "1", list));
    }

    // Loads one after another, as clicks make them, of recordings of two codecs and sizes: each
    // shows its own first picture, whether its decoder was opened ahead, for the codec loaded
    // before, or on the spot.
    void loads_of_two_codecs_one_after_another()
    {
        ZQFixture::Options a = day_options();
        a.recordings_per_camera = 2;
        ZQFixture::Options b = a;
        b.codec = ZQFixture::Codec::MJPEG;
        b.size = QSize(128, 96);
        b.start_time = QTime(9, 0, 0);
        const ZQFixture::Result ra = make(a);
        const ZQFixture::Result rb = make(b);
        QVERIFY(ra.ok && rb.ok);
        const QList<const ZQFixture::WrittenFile*> loads{&ra.files[0], &ra.files[1], &ra.files[0], &rb.files[0],
                                                         &rb.files[1], &ra.files[1], &rb.files[0], &ra.files[0]};
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        for (int i = 0; i < loads.size(); ++i) {
            const ZQFixture::WrittenFile& f = *loads.at(i);
            // Every other load finds what was opened ahead ready, the others while it is opened.
            if (i % 2 == 0)
                QThreadPool::globalInstance()->waitForDone();
            const int from = int(frames.size());
            QVERIFY(reader.init_displayer_for_stream(QFileInfo(f.seek_path), "1", {QFileInfo(f.data_path)}));
            reader.read_and_display_next_frame(false);
            settle();
            const QList<Shown> s = shown(frames, from);
            QVERIFY2(!s.isEmpty(), qPrintable(QString::number(i)));
            QCOMPARE(s.first().timeMs, entry_times(f).first());
            QCOMPARE(s.first().size, &f == &ra.files[0] || &f == &ra.files[1] ? a.size : b.size);
        }
    }

    // stop() ends reading for good: no timer comes back and no queued tick runs.
    void stop_ends_ticks()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.read_forward();
        reader.set_index(49);
        reader.wait_for_prefetches();
        reader.read_and_display_next_frame(false);
        reader.read_and_display_next_frame(false); // switches, queues the next tick
        const int before = int(frames.size());
        reader.stop();
        QVERIFY(!reader.get_read_timer());
        reader.set_pause();
        settle();
        QTest::qWait(100);
        QCOMPARE(frames.size(), before);
        QVERIFY(reader.get_file_list().isEmpty());
        QVERIFY(reader.get_id_stream().isEmpty());
        QCOMPARE(ended.size(), 0); // the caller stopped it: nothing to tell
    }

    // A rate change after a stop (a camera or day change that found nothing to play) stores the
    // rate only: the stopped reader must not tick on the old file's records again.
    void rate_change_after_stop_data()
    {
        QTest::addColumn<double>("rate");
        QTest::newRow("1") << 1.0;
        QTest::newRow("-1") << -1.0;
        QTest::newRow("4") << 4.0;
    }
    void rate_change_after_stop()
    {
        QFETCH(double, rate);
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QSignalSpy times(&reader, &ZQStreamReadAndControl::setTime);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[0].seek_path), "1", data_files(m_day.files)));
        reader.read_forward();
        reader.set_index(20);
        reader.stop();
        const int shownBefore = int(frames.size());
        const int timesBefore = int(times.size());
        reader.change_rate(rate);
        QCOMPARE(reader.get_rate(), int(rate));
        QVERIFY(!reader.get_read_timer() || !reader.get_read_timer()->isActive());
        QTest::qWait(150);
        settle();
        QCOMPARE(frames.size(), shownBefore);
        QCOMPARE(times.size(), timesBefore);
        QVERIFY(!logged("frame stream mismatch"));
    }

    // A reader that goes away while the next seek index is still being
    // parsed on the pool: the job is cancelled and waited for, nothing is
    // touched after the reader is gone.
    void destroyed_while_prefetching()
    {
        ZQFixture::Options o = day_options();
        o.cameras = {8};
        o.recordings_per_camera = 2;
        const ZQFixture::Result r = make(o);
        QVERIFY(r.ok);
        QFile seek(r.files[1].seek_path);
        QVERIFY(seek.open(QIODevice::Append));
        QByteArray more;
        for (int i = 0; i < 20000; ++i)
            more += "20240101080003000:video1:frame/h264:192x144:0:100\n";
        for (int i = 0; i < 20; ++i)
            seek.write(more);
        seek.close();
        for (int round = 0; round < 3; ++round) {
            auto* reader = new ZQStreamReadAndControl;
            QVERIFY(reader->init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
            reader->read_forward();
            delete reader;
        }
        ZQStreamReadAndControl reader;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        reader.stop();
        reader.wait_for_prefetches();
    }

    // A minute at 25 frames per second whose entries from 500 on are 20 s
    // later (the camera stopped sending for a while): played by the timer
    // from just before the outage to after it, the pictures come at the
    // recording's own rate, one entry after the other.
    void outage_plays_at_its_own_rate()
    {
        ZQFixture::Options o = one_recording(60);
        o.outage_frame = 500;
        o.outage_seconds = 20;
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const QList<qint64> entries = entry_times(r.files[0]);
        QCOMPARE(entries.at(500) - entries.at(499), 20040);

        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QList<qint64> arrivals; // ns on a steady clock, one per picture shown
        QElapsedTimer clock;
        clock.start();
        QObject scope;
        connect(&reader, &ZQStreamReadAndControl::set_display_frame, &scope, [&] { arrivals << clock.nsecsElapsed(); });
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        reader.set_index(480); // a keyframe (GOP 10): shows it
        reader.read_forward();
        const int pictures = 50;
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() >= pictures + 1, 30000);
        reader.stop();

        // Each picture shown once, in order, through the outage (the
        // pictures' patterns give the times without the outage).
        QList<qint64> want{8 * 3600000 + 480 * 40};
        for (int i = 480; i < 480 + pictures; ++i)
            want << 8 * 3600000 + i * 40;
        QCOMPARE(times(shown(frames)).mid(0, pictures + 1), want);
        // The first picture is the one set_index showed; the timer's start there.
        const double seconds = (arrivals.at(pictures) - arrivals.at(1)) / 1e9;
        const double rate = (pictures - 1) / seconds;
        QVERIFY2(rate >= 0.85 * 25 && rate <= 1.1 * 25,
                 qPrintable(QString("%1 pictures per second for a recording of 25").arg(rate, 0, 'f', 2)));
    }

    // Rate 1 and -1 show every picture at the recording's own rate, whatever
    // the spacing of its stamps: a whole or fractional number of frames per
    // second, stamps cut or rounded to the millisecond, a camera clock a
    // little slow. Played for 20 s of the reader's clock through its own read
    // timer, with the timer coming up to 3 ms late as event loops do; every
    // entry is shown once, in order, and the pictures per second over those
    // 20 s match the recording's within 0.5 %.
    void pace_at_own_rate_data()
    {
        QTest::addColumn<int>("fps");        // the fixture's nominal rate
        QTest::addColumn<double>("period");  // ms between stamps; 0: 1000 / fps
        QTest::addColumn<bool>("rounded");   // stamps rounded rather than cut
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("estimate"); // what the seek index says, for the record
        QTest::newRow("5 fps") << 5 << 0.0 << false << 1.0 << 5.0;
        QTest::newRow("10 fps") << 10 << 0.0 << false << 1.0 << 10.0;
        QTest::newRow("12.5 fps") << 12 << 80.0 << false << 1.0 << 12.5;
        QTest::newRow("25 fps") << 25 << 0.0 << false << 1.0 << 25.0;
        QTest::newRow("30 fps, stamps cut") << 30 << 0.0 << false << 1.0 << 30.0;
        QTest::newRow("29.9998 fps (30, stamps rounded)") << 30 << 0.0 << true << 1.0 << 29.9998;
        QTest::newRow("24.99 fps (25, clock 0.04 % slow)") << 25 << 40.016 << false << 1.0 << 24.99;
        QTest::newRow("2.5 fps") << 2 << 400.0 << false << 1.0 << 2.5;
        QTest::newRow("60 fps") << 60 << 0.0 << false << 1.0 << 60.0;
        QTest::newRow("0.5 plays at 1") << 10 << 0.0 << false << 0.5 << 10.0;
        QTest::newRow("5 fps backward") << 5 << 0.0 << false << -1.0 << 5.0;
        QTest::newRow("12.5 fps backward") << 12 << 80.0 << false << -1.0 << 12.5;
        QTest::newRow("25 fps backward") << 25 << 0.0 << false << -1.0 << 25.0;
        QTest::newRow("29.9998 fps backward") << 30 << 0.0 << true << -1.0 << 29.9998;
        QTest::newRow("24.99 fps backward") << 25 << 40.016 << false << -1.0 << 24.99;
        QTest::newRow("-0.5 plays at -1") << 30 << 0.0 << false << -0.5 << 30.0;
    }

    void pace_at_own_rate()
    {
        QFETCH(int, fps);
        QFETCH(double, period);
        QFETCH(bool, rounded);
        QFETCH(double, rate);
        QFETCH(double, estimate);
        ZQFixture::Options o = one_recording(22);
        o.fps = fps;
        o.stamp_period_ms = period;
        o.round_stamps = rounded;
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const QList<qint64> entries = entry_times(r.files[0]);
        const double own = (entries.size() - 1) * 1000.0 / double(entries.last() - entries.first());

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QList<qint64> at;  // the reader's clock at each picture shown
        QList<int> ids;    // entry of each picture
        QObject scope;
        connect(&reader, &ZQStreamReadAndControl::set_display_frame, &scope,
                [&](QImage, int, int, int, QString, QString, bool, int id) {
                    at << clock;
                    ids << id;
                });
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        QVERIFY2(qAbs(reader.get_frames_per_second() - estimate) < 0.005,
                 qPrintable(QString::number(reader.get_frames_per_second(), 'f', 4)));
        const bool backward = rate < 0;
        reader.set_index(backward ? int(entries.size()) - 1 : 0);
        at.clear();
        ids.clear();
        reader.change_rate(rate);

        QRandomGenerator late(7);
        const qint64 end = clock + 20'000'000'000LL;
        while (clock < end)
            QVERIFY(fire_read_timer(reader, clock, late.bounded(3'000'000)));
        reader.stop();

        QVERIFY(ids.size() > 2);
        for (int i = 1; i < ids.size(); ++i)
            QCOMPARE(ids.at(i), ids.at(i - 1) + (backward ? -1 : 1));
        const double shown = (ids.size() - 1) * 1e9 / double(at.last() - at.first());
        QVERIFY2(qAbs(shown / own - 1.0) < 0.005,
                 qPrintable(QString("%1 pictures per second for a recording of %2")
                                .arg(shown, 0, 'f', 3)
                                .arg(own, 0, 'f', 4)));
    }

    // The schedule makes up for a timer a little late, but not for a stall
    // (a busy window, a pause): the pictures missed are not shown in a burst
    // afterwards, the next one comes a period later and the pace goes on.
    void pace_after_a_stall()
    {
        ZQFixture::Options o = one_recording(10);
        o.fps = 12;
        o.stamp_period_ms = 80;
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QList<qint64> at;
        QObject scope;
        connect(&reader, &ZQStreamReadAndControl::set_display_frame, &scope, [&] { at << clock; });
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
        reader.change_rate(1.0);
        for (int i = 0; i < 20; ++i)
            QVERIFY(fire_read_timer(reader, clock, 0));

        auto gaps_after = [&](int from) {
            QList<qint64> gaps;
            for (int i = from + 1; i < at.size(); ++i)
                gaps << (at.at(i) - at.at(i - 1)) / 1'000'000;
            return gaps;
        };
        // One tick a whole second late.
        int before = int(at.size());
        QVERIFY(fire_read_timer(reader, clock, 1'000'000'000));
        for (int i = 0; i < 5; ++i)
            QVERIFY(fire_read_timer(reader, clock, 0));
        QCOMPARE(gaps_after(before - 1).mid(1), (QList<qint64>{80, 80, 80, 80, 80}));

        // A pause of five seconds: Play shows the next picture a period later.
        reader.set_pause();
        clock += 5'000'000'000LL;
        reader.set_pause();
        before = int(at.size());
        for (int i = 0; i < 5; ++i)
            QVERIFY(fire_read_timer(reader, clock, 0));
        QCOMPARE(gaps_after(before - 1), (QList<qint64>{5080, 80, 80, 80, 80}));
    }


    // Each recording plays at its own rate from its first picture, whichever way it became
    // current: the day's rate changes at 08:00:10 (25 to 5 fps) and at 08:00:20 (back to 25).
    // Reading crosses B whole and goes on; B is measured from its first picture (or from what was
    // done in it: a pause, a new start, the rate set again), the next recording from its first.
    // The same pictures per second and seconds of recording per second, played through the
    // reader's own timer on its own clock, the timer up to 3 ms late.
    void own_rate_after_switch_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("prefetched");
        QTest::addColumn<QString>("event"); // played 1 s into B; "steps": single steps into B, then Play
        QTest::newRow("forward, prefetched") << 1 << true << "";
        QTest::newRow("forward, loaded at the switch") << 1 << false << "";
        QTest::newRow("backward, prefetched") << -1 << true << "";
        QTest::newRow("backward, loaded at the switch") << -1 << false << "";
        QTest::newRow("forward, pause and resume in B") << 1 << true << "pause";
        QTest::newRow("backward, pause and resume in B") << -1 << false << "pause";
        QTest::newRow("forward, read_forward again in B") << 1 << false << "read";
        QTest::newRow("backward, read_backward again in B") << -1 << true << "read";
        QTest::newRow("forward, rate set again in B") << 1 << true << "rate";
        QTest::newRow("backward, rate set again in B") << -1 << false << "rate";
        QTest::newRow("forward, single steps into B, then play") << 1 << true << "steps";
        QTest::newRow("backward, single steps into B, then play") << -1 << true << "steps";
    }

    void own_rate_after_switch()
    {
        QFETCH(int, rate);
        QFETCH(bool, prefetched);
        QFETCH(QString, event);
        const QList<ZQFixture::WrittenFile> day = rate_day();
        QCOMPARE(day.size(), 3);
        const bool forward = rate > 0;
        const qint64 bStart = ms_of_day(8, 0, 10);
        const qint64 nextStart = forward ? ms_of_day(8, 0, 20) : ms_of_day(8, 0, 0);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(day[forward ? 0 : 2].seek_path), "1", data_files(day)));
        qint64 measureFrom = 0; // B counts from this clock on
        qsizetype atRate = 0;   // the pictures from here on are shown at the rate
        if (event == QLatin1String("steps")) {
            // Paused on the last group of A (the first picture of C), frame steps cross into B.
            reader.set_index(forward ? 225 : 0);
            atRate = log.pictures.size();
            reader.change_rate(rate);
            reader.set_pause();
            int inB = 0;
            for (int i = 0; i < 40 && inB < 3; ++i) {
                reader.wait_for_prefetches();
                if (forward)
                    reader.read_and_display_next_frame(true);
                else
                    reader.read_and_display_previous_frame(true);
                QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
                inB = int(std::count_if(log.pictures.cbegin(), log.pictures.cend(),
                                        [&](const zqtest::ShownPicture& p) { return p.recordingMs == bStart; }));
            }
            QCOMPARE(inB, 3);
            measureFrom = clock;
            reader.set_pause();
        } else {
            reader.set_index(forward ? 200 : 50); // 08:00:08, 08:00:22: keyframes
            atRate = log.pictures.size();
            reader.change_rate(rate);
        }

        QRandomGenerator late(3);
        bool played = event.isEmpty() || event == QLatin1String("steps");
        const qint64 end = clock + 25'000'000'000LL;
        while (clock < end) {
            prepare_switch(reader, prefetched);
            if (!fire_read_timer(reader, clock, late.bounded(3'000'000)))
                break; // the end of the list
            if (played)
                continue;
            auto firstInB = std::find_if(log.pictures.cbegin(), log.pictures.cend(),
                                         [&](const zqtest::ShownPicture& p) { return p.recordingMs == bStart; });
            if (firstInB == log.pictures.cend() || clock - firstInB->atNs < 1'000'000'000)
                continue;
            if (event == QLatin1String("pause")) {
                reader.set_pause();
                clock += 3'000'000'000LL;
                reader.set_pause();
            } else if (event == QLatin1String("read")) {
                if (forward)
                    reader.read_forward();
                else
                    reader.read_backward();
            } else {
                reader.change_rate(rate);
            }
            measureFrom = clock;
            played = true;
        }
        reader.stop();
        QVERIFY(played);

        const zqtest::Pace b = zqtest::pace_of(
            log.pictures, [&](const zqtest::ShownPicture& p) { return p.recordingMs == bStart && p.atNs > measureFrom; });
        const zqtest::Pace next =
            zqtest::pace_of(log.pictures, [&](const zqtest::ShownPicture& p) { return p.recordingMs == nextStart; });
        const QString figures = QStringLiteral("B: %1 pictures, %2 /s, %3 s/s; next: %4 pictures, %5 /s, %6 s/s")
                                    .arg(b.pictures)
                                    .arg(b.perSecond, 0, 'f', 3)
                                    .arg(b.contentSpeed, 0, 'f', 3)
                                    .arg(next.pictures)
                                    .arg(next.perSecond, 0, 'f', 3)
                                    .arg(next.contentSpeed, 0, 'f', 3);
        QVERIFY2(b.pictures >= 20 && next.pictures >= 50, qPrintable(figures));
        QVERIFY2(qAbs(b.perSecond / 5.0 - 1.0) < 0.03 && qAbs(b.contentSpeed - rate) < 0.03, qPrintable(figures));
        QVERIFY2(qAbs(next.perSecond / 25.0 - 1.0) < 0.03 && qAbs(next.contentSpeed - rate) < 0.03,
                 qPrintable(figures));
        // In order all along.
        for (int i = 1; i < log.pictures.size(); ++i)
            QVERIFY((log.pictures.at(i).contentMs - log.pictures.at(i - 1).contentMs) * rate >= 0);
        // Each picture carries the speed of its own recording, the rate times its frames per
        // second (reading backward at normal speed carries -5 whatever the recording).
        QVERIFY(atRate > 0);
        for (const zqtest::ShownPicture& p : log.pictures.mid(atRate)) {
            const double want = rate == -1 ? -5.0 : rate * (p.recordingMs == bStart ? 5.0 : 25.0);
            QVERIFY2(qAbs(p.speed - want) < 0.01, qPrintable(QStringLiteral("%1 carries %2, not %3")
                                                                  .arg(QTime::fromMSecsSinceStartOfDay(int(p.contentMs))
                                                                           .toString(QStringLiteral("HH:mm:ss.zzz")))
                                                                  .arg(p.speed)
                                                                  .arg(want)));
        }
    }

    // At every fast rate the time on the picture advances at the label's speed, whatever the
    // keyframe spacing (every picture, one a second, one every two seconds) and across the
    // switches between recordings: each tick shows the keyframe due at the time reached. Played
    // for about 56 s of recording on the reader's own clock, through at least three recordings.
    void fast_rates_at_their_label_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("gop");
        QTest::addColumn<bool>("prefetched");
        for (const int gop : {1, 25, 50})
            for (const int rate : {2, 4, 8, -2, -4, -8})
                QTest::addRow("x%d, GOP %d", rate, gop) << rate << gop << true;
        QTest::newRow("x8, GOP 25, recordings loaded at the switch") << 8 << 25 << false;
        QTest::newRow("x-8, GOP 25, recordings loaded at the switch") << -8 << 25 << false;
    }

    void fast_rates_at_their_label()
    {
        QFETCH(int, rate);
        QFETCH(int, gop);
        QFETCH(bool, prefetched);
        const ZQFixture::Result day = gop_day(gop);
        QVERIFY2(day.ok, qPrintable(day.error));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(start_at_an_end(reader, day.files, rate));
        log.pictures.clear();
        QRandomGenerator late(5);
        const qint64 end = clock + 56'000'000'000LL / std::abs(rate);
        while (clock < end) {
            prepare_switch(reader, prefetched);
            QVERIFY(fire_read_timer(reader, clock, late.bounded(3'000'000)));
        }
        reader.stop();

        QSet<qint64> recordings;
        for (int i = 0; i < log.pictures.size(); ++i) {
            const zqtest::ShownPicture& p = log.pictures.at(i);
            QVERIFY(p.contentMs >= 0);
            QVERIFY2(p.keyframe, qPrintable(QString::number(p.contentMs)));
            if (i > 0)
                QVERIFY((p.contentMs - log.pictures.at(i - 1).contentMs) * rate >= 0);
            recordings.insert(p.recordingMs);
        }
        QVERIFY2(recordings.size() >= 3, qPrintable(QString::number(recordings.size())));
        const QString off = off_the_label(log.pictures, rate);
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // The time on the pictures goes on from the picture on screen after whatever restarts the
    // reading at a fast rate: Play after a pause of 10 s, a seek by time (as the controller seeks:
    // the recording taken, then the time set), the direction turned, another fast rate. The
    // first picture the timer shows after it is next to the one on screen (or to the time sought)
    // and comes within a tick or two, not shifted by the time paused or played before at another
    // speed, nor held back until the clock catches up; from there the time on the pictures runs
    // at the new label. Played from the day's middle on the reader's own clock.
    void fast_rates_from_a_restart_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("rateAfter");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("gop");
        QTest::newRow("x8, paused 10 s") << 8 << 8 << "pause" << 25;
        QTest::newRow("x-4, paused 10 s") << -4 << -4 << "pause" << 1;
        QTest::newRow("x8, seek by time") << 8 << 8 << "seek" << 25;
        QTest::newRow("x-8, seek by time") << -8 << -8 << "seek" << 1;
        QTest::newRow("x8, then x-8") << 8 << -8 << "rate" << 25;
        QTest::newRow("x-8, then x8") << -8 << 8 << "rate" << 1;
        QTest::newRow("x2, then x8") << 2 << 8 << "rate" << 25;
        QTest::newRow("x8, then x2") << 8 << 2 << "rate" << 1;
    }

    void fast_rates_from_a_restart()
    {
        QFETCH(int, rate);
        QFETCH(int, rateAfter);
        QFETCH(QString, event);
        QFETCH(int, gop);
        const ZQFixture::Result day = gop_day(gop); // 08:00:00 to 08:01:20
        QVERIFY2(day.ok, qPrintable(day.error));
        const qint64 middle = ms_of_day(8, 0, 40);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(start_at_an_end(reader, day.files, rate));
        QRandomGenerator late(13);
        // False when reading ended first.
        auto play_until = [&](const std::function<bool()>& done) {
            int ticks = 0;
            while (!done()) {
                reader.wait_for_prefetches();
                if (!fire_read_timer(reader, clock, late.bounded(3'000'000)) || ++ticks > 2000)
                    return false;
            }
            return true;
        };
        QVERIFY(play_until([&] {
            return !log.pictures.isEmpty() && (log.pictures.last().contentMs - middle) * rate >= 0;
        }));

        qint64 resumeMs = log.pictures.last().contentMs; // where the pictures go on from
        if (event == QLatin1String("pause")) {
            reader.set_pause();
            clock += 10'000'000'000LL;
            reader.set_pause();
        } else if (event == QLatin1String("seek")) {
            // Back to 08:00:10 reading forward, on to 08:01:10 reading backward: a keyframe of
            // another recording.
            resumeMs = rate > 0 ? ms_of_day(8, 0, 10) : ms_of_day(8, 1, 10);
            const ZQFixture::WrittenFile& holder = day.files[rate > 0 ? 0 : 3];
            QVERIFY(reader.continue_read(holder.data_path, "1", true, rate > 0 ? "next" : "previous"));
            reader.set_read_timestamp(TimeText::make_yyyymmddhhmmss(QDate(2024, 1, 1), resumeMs));
        } else {
            reader.change_rate(rateAfter);
        }
        const qint64 eventAt = clock;
        const qsizetype before = log.pictures.size();
        const qint64 end = clock + 32'000'000'000LL / std::abs(rateAfter);
        // Not past the end (start) of the day; a jump there would end reading early, which the
        // checks below tell about.
        play_until([&] { return clock >= end; });
        reader.stop();

        const QList<zqtest::ShownPicture> after = log.pictures.mid(before);
        auto ticked = std::find_if(after.cbegin(), after.cend(),
                                   [&](const zqtest::ShownPicture& p) { return p.atNs > eventAt; });
        QVERIFY(ticked != after.cend());
        const auto hms = [](qint64 ms) {
            return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
        };
        // Next to where it was: within a keyframe spacing and a tick's worth of time.
        QVERIFY2(std::abs(ticked->contentMs - resumeMs) <= 1500,
                 qPrintable(QStringLiteral("%1 shown first, from %2").arg(hms(ticked->contentMs), hms(resumeMs))));
        const qint64 tickNs = qint64(ZQStreamReadAndControl::period_for(rateAfter, 25)) * 1'000'000;
        const qint64 waited = ticked->atNs - eventAt;
        QVERIFY2(waited <= 1'000'000'000LL / std::abs(rateAfter) + 2 * tickNs + 6'000'000,
                 qPrintable(QStringLiteral("the first picture %1 ms after").arg(waited / 1e6)));
        for (qsizetype i = 1; i < after.size(); ++i)
            QVERIFY((after.at(i).contentMs - after.at(i - 1).contentMs) * rateAfter >= 0);
        const QString off = off_the_label(after, rateAfter);
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // At fast rates as at rate 1, a pause of the recording (two minutes between two recordings,
    // or inside one: the camera stopped sending) is passed at once: the picture after it comes
    // within a keyframe spacing and a tick, not once the pause has gone by at the rate's speed.
    void fast_rates_pass_pauses_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("inside");
        QTest::newRow("x8, between recordings") << 8 << false;
        QTest::newRow("x-8, between recordings") << -8 << false;
        QTest::newRow("x4, inside a recording") << 4 << true;
        QTest::newRow("x-4, inside a recording") << -4 << true;
    }

    void fast_rates_pass_pauses()
    {
        QFETCH(int, rate);
        QFETCH(bool, inside);
        ZQFixture::Options o = one_recording(inside ? 20 : 10);
        o.gop = 25;
        if (inside) {
            o.outage_frame = 255; // inside a group of pictures
            o.outage_seconds = 120;
        } else {
            o.recordings_per_camera = 2;
            o.gap_seconds = 120;
        }
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QList<qint64> at; // the reader's clock at each picture, and the picture's stamp
        QList<QString> stamps;
        QObject scope;
        connect(&reader, &ZQStreamReadAndControl::set_display_frame, &scope,
                [&](QImage, int, int, int, QString timestamp) {
                    at << clock;
                    stamps << timestamp;
                });
        QVERIFY(start_at_an_end(reader, r.files, rate));
        const qint64 end = clock + 30'000'000'000LL / std::abs(rate);
        while (clock < end) {
            reader.wait_for_prefetches();
            if (!fire_read_timer(reader, clock, 0))
                break;
        }
        reader.stop();

        // Pictures from both sides of the pause: the stamps jump by two minutes between two of them.
        int jump = -1;
        auto ms = [](const QString& stamp) { // "yyyy-MM-dd HH:mm:ss.zzz", one day
            return QTime::fromString(stamp.mid(11), QStringLiteral("HH:mm:ss.zzz")).msecsSinceStartOfDay();
        };
        for (int i = 1; i < stamps.size(); ++i)
            if (std::abs(ms(stamps[i]) - ms(stamps[i - 1])) > 60000)
                jump = i;
        QVERIFY2(jump > 0, qPrintable(stamps.join(", ")));
        const qint64 period = qint64(ZQStreamReadAndControl::period_for(rate, 25)) * 1'000'000;
        const qint64 waited = at[jump] - at[jump - 1];
        QVERIFY2(waited <= 1'000'000'000LL / std::abs(rate) + 2 * period,
                 qPrintable(QStringLiteral("%1 ms from %2 to %3").arg(waited / 1e6).arg(stamps[jump - 1], stamps[jump])));
    }

    // A recording that a failing disk or a lying server left between two honest ones: its stamps
    // reversed, its keyframe flags written "01", half its stamps (or those between its keyframes)
    // 8,000 years away, its pictures a day apart, its data file cut to 30 % while it plays (past
    // the cut), its keyframes not decodable, a codec named for which no picture decoder opens.
    // Every fast rate, both ways, with the recordings loaded ahead or at the switch, or from a
    // seek into the damaged one, passes it without the picture or the time standing still for
    // more than 1.5 s of the reader's clock, shows the honest recordings at the label's pace
    // (0.85-1.15), the one after the damaged one from its first keyframe (its last, backward),
    // and reaches the end (start) of the day; rates 1 and -1 alike. Played through the reader's
    // own timer.
    void reading_past_lying_recordings_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("prefetched");
        QTest::addColumn<bool>("seek"); // reading starts with a seek into the damaged recording
        for (const char* kind : {"reversed stamps", "flags written 01", "far-off stamps, every other",
                                 "far-off stamps between keyframes", "far-off stamps, second half",
                                 "keyframes a day apart", "cut while playing", "undecodable keyframes",
                                 "an audio codec named"}) {
            // Rates 1 and -1 read every picture in turn: where none decodes, nothing shows while
            // its time goes by, as it always did; they are tried on the other damages.
            const bool decodes = QLatin1String(kind) != QLatin1String("undecodable keyframes")
                                 && QLatin1String(kind) != QLatin1String("an audio codec named");
            for (const int rate : {2, 4, 8, -2, -4, -8, 1, -1})
                if (decodes || std::abs(rate) > 1)
                    QTest::addRow("%s, x%d", kind, rate) << QString::fromLatin1(kind) << rate << true << false;
            for (const int rate : {8, -8})
                QTest::addRow("%s, x%d, loaded at the switch", kind, rate) << QString::fromLatin1(kind) << rate << false
                                                                           << false;
            for (const int rate : {2, 8, -2, -8})
                QTest::addRow("%s, x%d, from a seek into it", kind, rate) << QString::fromLatin1(kind) << rate << true
                                                                          << true;
        }
    }

    void reading_past_lying_recordings()
    {
        QFETCH(QString, kind);
        QFETCH(int, rate);
        QFETCH(bool, prefetched);
        QFETCH(bool, seek);
        const bool forward = rate > 0;
        // 08:00:00, 08:00:20 (damaged), 08:00:40, 20 s each, a keyframe a second.
        ZQFixture::Options o = one_recording(20);
        o.recordings_per_camera = 3;
        o.gop = 25;
        o.cameras = {31};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& damaged = r.files[1];
        QVERIFY(damage(damaged, kind));
        const qint64 honestBefore = ms_of_day(8, 0, forward ? 0 : 40);
        const qint64 honestAfter = ms_of_day(8, 0, forward ? 40 : 0);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QList<qint64> timeAt; // the reader's clock at each time it gave
        connect(&reader, &ZQStreamReadAndControl::setTime, &reader, [&] { timeAt << clock; });
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(start_at_an_end(reader, r.files, rate));
        if (seek) {
            // As the player seeks: the recording that holds the time taken, then the time set.
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY(reader.continue_read(damaged.data_path, "1", true, forward ? "next" : "previous"));
            reader.set_read_timestamp(QStringLiteral("20240101080034"));
        }
        log.pictures.clear();
        timeAt.clear();
        const qint64 startedAt = clock;
        // Cut once reading is well inside the damaged recording, past the point the cut leaves.
        bool cut = kind != QLatin1String("cut while playing");
        QRandomGenerator late(17);
        int ticks = 0;
        while (ended.isEmpty()) {
            prepare_switch(reader, prefetched);
            if (!cut && !log.pictures.isEmpty() && log.pictures.last().recordingMs == ms_of_day(8, 0, 20)
                && (forward ? log.pictures.last().contentMs >= ms_of_day(8, 0, 32)
                            : log.pictures.last().contentMs <= ms_of_day(8, 0, 38))) {
                QVERIFY(QFile::resize(damaged.data_path, QFileInfo(damaged.data_path).size() * 3 / 10));
                cut = true;
            }
            QVERIFY(fire_read_timer(reader, clock, late.bounded(3'000'000)));
            QVERIFY2(++ticks < 3000, "reading does not end");
        }
        QVERIFY(cut);
        const qint64 endedAt = clock;
        const auto hms = [](qint64 ms) {
            return QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss.zzz"));
        };

        // Nothing stands still: from the start to the first picture (time), between any two, and
        // from the last to the end of reading.
        auto longest_still = [&](const QList<qint64>& at, qint64* where) {
            qint64 longest = 0;
            qint64 previous = startedAt;
            for (const qint64 t : at + QList<qint64>{endedAt}) {
                if (t - previous > longest) {
                    longest = t - previous;
                    *where = previous;
                }
                previous = t;
            }
            return longest;
        };
        QList<qint64> pictureAt;
        for (const zqtest::ShownPicture& p : log.pictures)
            pictureAt << p.atNs;
        qint64 where = 0;
        const qint64 pictureStill = longest_still(pictureAt, &where);
        QString around;
        for (const zqtest::ShownPicture& p : log.pictures)
            if (p.atNs == where)
                around = hms(p.contentMs);
        QVERIFY2(pictureStill <= 1'500'000'000LL, qPrintable(QStringLiteral("the picture %1 stood %2 ms")
                                                                 .arg(around)
                                                                 .arg(pictureStill / 1e6)));
        const qint64 timeStill = longest_still(timeAt, &where);
        QVERIFY2(timeStill <= 1'500'000'000LL, qPrintable(QStringLiteral("the time stood %1 ms").arg(timeStill / 1e6)));

        // The honest recordings at the label's pace, the one after the damage from its end.
        for (const qint64 honest : {honestBefore, honestAfter}) {
            if (seek && honest == honestBefore)
                continue; // left at once
            QList<zqtest::ShownPicture> own;
            for (const zqtest::ShownPicture& p : log.pictures)
                if (p.recordingMs == honest)
                    own << p;
            QVERIFY2(own.size() >= 2, qPrintable(QStringLiteral("%1 pictures of %2").arg(own.size()).arg(hms(honest))));
            const zqtest::Pace pace = zqtest::pace_of(own, [](const zqtest::ShownPicture&) { return true; });
            const double ratio = pace.contentSpeed / rate;
            QVERIFY2(ratio >= 0.85 && ratio <= 1.15,
                     qPrintable(QStringLiteral("%1 at %2 of the label, %3 pictures from %4 to %5")
                                    .arg(hms(honest))
                                    .arg(ratio, 0, 'f', 3)
                                    .arg(own.size())
                                    .arg(hms(own.first().contentMs), hms(own.last().contentMs))));
            const qint64 entered = forward ? honest : honest + 19960;
            QVERIFY2(std::abs(own.first().contentMs - entered) <= 1500,
                     qPrintable(QStringLiteral("%1 entered at %2").arg(hms(honest), hms(own.first().contentMs))));
        }
    }

    // A recording whose stamps give no forward spacing a camera could have (reversed, each picture
    // a day after the one before, every other or its second half years off), 4 s of 25 fps
    // between two honest ones, read at 1x and -1x through the reader's own timer, reached from
    // the one before (after) it or started in it: it plays in about its own 4 s, its pictures a
    // tick each. (No rate was found in such stamps and each picture was held 1000 ms: 100 s.)
    void lying_stamps_read_at_the_recordings_pace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("startedInIt");
        for (const char* kind : {"reversed stamps", "keyframes a day apart", "far-off stamps, every other",
                                 "far-off stamps, second half", "far-off stamps between keyframes"})
            for (const int rate : {1, -1})
                for (const bool startedInIt : {false, true})
                    QTest::addRow("%s, x%d, %s", kind, rate, startedInIt ? "started in it" : "reached")
                        << QString::fromLatin1(kind) << rate << startedInIt;
    }

    void lying_stamps_read_at_the_recordings_pace()
    {
        QFETCH(QString, kind);
        QFETCH(int, rate);
        QFETCH(bool, startedInIt);
        // 08:00:00, 08:00:04 (damaged), 08:00:08, 4 s each.
        ZQFixture::Options o = one_recording(4);
        o.recordings_per_camera = 3;
        o.gop = 25;
        o.cameras = {32};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        QVERIFY(damage(r.files[1], kind));
        const qint64 damagedStart = ms_of_day(8, 0, 4);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        if (startedInIt) {
            QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[1].seek_path), "1", data_files(r.files)));
            reader.set_index(rate > 0 ? 0 : int(reader.get_frame_index().size()) - 1);
            reader.change_rate(rate);
        } else {
            QVERIFY(start_at_an_end(reader, r.files, rate));
        }
        for (int ticks = 0; ended.isEmpty(); ++ticks) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY2(ticks < 3000, "reading does not end");
        }
        QList<zqtest::ShownPicture> own;
        for (const zqtest::ShownPicture& p : log.pictures)
            if (p.recordingMs == damagedStart)
                own << p;
        QVERIFY2(own.size() >= 90, qPrintable(QString::number(own.size())));
        const double seconds = double(own.last().atNs - own.first().atNs) / 1e9;
        QVERIFY2(seconds >= 3.96 * 0.85 && seconds <= 3.96 * 1.15,
                 qPrintable(QStringLiteral("%1 pictures in %2 s").arg(own.size()).arg(seconds, 0, 'f', 2)));
    }

    // A long recording none of whose keyframes decodes (1,500, a picture each, 30 s after an
    // honest recording and 30 s before another) is passed at the fast rates as a pause is: more
    // of them than a tick may try are gone through at the next ticks at once, not a period apart,
    // the clock with them, so the picture on screen does not stand for the time they take at the
    // timer's pace, and the honest recording after them shows from its first keyframe (its last,
    // backward).
    void fast_rates_pass_a_long_recording_that_does_not_decode_data()
    {
        QTest::addColumn<int>("rate");
        for (const int rate : {2, 8, -2, -8})
            QTest::addRow("x%d", rate) << rate;
    }

    void fast_rates_pass_a_long_recording_that_does_not_decode()
    {
        QFETCH(int, rate);
        // 08:00:00 and 08:02:10, 10 s each, a keyframe a second; between them 08:00:40, 60 s of
        // keyframes only.
        QList<ZQFixture::WrittenFile> day;
        const QTime starts[] = {QTime(8, 0, 0), QTime(8, 0, 40), QTime(8, 2, 10)};
        for (int i = 0; i < 3; ++i) {
            ZQFixture::Options o = one_recording(i == 1 ? 60 : 10);
            o.cameras = {33};
            o.gop = i == 1 ? 1 : 25;
            o.start_time = starts[i];
            const ZQFixture::Result r = make(o);
            QVERIFY2(r.ok, qPrintable(r.error));
            day << r.files.first();
        }
        QVERIFY(spoil_keyframes(day[1]));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(start_at_an_end(reader, day, rate));
        int ticks = 0;
        while (ended.isEmpty()) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY2(++ticks < 3000, "reading does not end");
        }
        qint64 longest = 0;
        for (int i = 1; i < log.pictures.size(); ++i)
            longest = qMax(longest, log.pictures.at(i).atNs - log.pictures.at(i - 1).atNs);
        QVERIFY2(longest <= 1'500'000'000LL, qPrintable(QStringLiteral("the picture stood %1 ms").arg(longest / 1e6)));
        QSet<qint64> recordings;
        for (const zqtest::ShownPicture& p : log.pictures)
            recordings.insert(p.recordingMs);
        QCOMPARE(recordings, (QSet<qint64>{ms_of_day(8, 0, 0), ms_of_day(8, 2, 10)}));
        const qint64 after = rate > 0 ? ms_of_day(8, 2, 10) : ms_of_day(8, 0, 0);
        const qint64 entered = rate > 0 ? after : after + 9960;
        const auto first = std::find_if(log.pictures.cbegin(), log.pictures.cend(),
                                        [&](const zqtest::ShownPicture& p) { return p.recordingMs == after; });
        QVERIFY2(std::abs(first->contentMs - entered) <= 1500, qPrintable(QString::number(first->contentMs - entered)));
    }

    // A recording reached while reading, none of whose keyframes gives a picture (500 of them, a
    // picture each, between two honest recordings back to back), is passed over as a recording
    // without entries is, within the time a start tries keyframes (the test's clock moves 1 ms
    // each time the reader reads it: a slow decoder), every rate, both ways, taken from the parse
    // made ahead or loaded at the switch. The time shown never runs through its stamps, the picture
    // of the recording before it does not stand for its length, the honest recording after it
    // shows from its first keyframe (its last, backward), and FFmpeg's lines about its bytes are
    // not written once per keyframe. (At -8x, a million such keyframes held the picture of the
    // recording before for 55 s while the time raced through them, and FFmpeg wrote 2 million
    // lines.)
    void reading_passes_over_a_recording_that_does_not_decode_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("prefetched");
        for (const int rate : {1, 2, 8, -1, -2, -8}) {
            QTest::addRow("x%d, prefetched", rate) << rate << true;
            QTest::addRow("x%d, loaded at the switch", rate) << rate << false;
        }
    }

    void reading_passes_over_a_recording_that_does_not_decode()
    {
        QFETCH(int, rate);
        QFETCH(bool, prefetched);
        const bool forward = rate > 0;
        // 08:00:00 (10 s, a keyframe a second), 08:00:10 (20 s of keyframes only, spoiled),
        // 08:00:30 (10 s, a keyframe a second).
        QList<ZQFixture::WrittenFile> day;
        const int seconds[] = {10, 20, 10};
        for (int i = 0; i < 3; ++i) {
            ZQFixture::Options o = one_recording(seconds[i]);
            o.cameras = {34};
            o.gop = i == 1 ? 1 : 25;
            o.start_time = QTime(8, 0, i == 0 ? 0 : (i == 1 ? 10 : 30));
            const ZQFixture::Result r = make(o);
            QVERIFY2(r.ok, qPrintable(r.error));
            day << r.files.first();
        }
        QVERIFY(spoil_keyframes(day[1]));
        const qint64 before = ms_of_day(8, 0, forward ? 0 : 30);
        const qint64 after = ms_of_day(8, 0, forward ? 30 : 0);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock += 1'000'000; });
        zqtest::PictureLog log(reader, clock);
        QList<qint64> timesGiven;
        connect(&reader, &ZQStreamReadAndControl::setTime, &reader,
                [&](QTime t) { timesGiven << t.msecsSinceStartOfDay(); });
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(start_at_an_end(reader, day, rate));

        // What FFmpeg writes while reading goes on, caught from the standard error.
        QTemporaryFile caught;
        QVERIFY(caught.open());
        fflush(stderr);
        const int savedStderr = dup(STDERR_FILENO);
        QVERIFY(savedStderr >= 0);
        QVERIFY(dup2(caught.handle(), STDERR_FILENO) >= 0);
        QElapsedTimer wall;
        wall.start();
        int ticks = 0;
        while (ended.isEmpty() && ticks < 3000) {
            prepare_switch(reader, prefetched);
            if (!fire_read_timer(reader, clock, 0))
                break;
            ++ticks;
        }
        const qint64 wallMs = wall.elapsed();
        fflush(stderr);
        dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        QVERIFY2(ticks < 3000, "reading does not end");
        QCOMPARE(ended.size(), 1);

        QSet<qint64> recordings;
        for (const zqtest::ShownPicture& p : log.pictures)
            recordings.insert(p.recordingMs);
        QCOMPARE(recordings, (QSet<qint64>{before, after}));

        // The time shown stays on the last picture while the recording is passed over.
        const auto inside = std::find_if(timesGiven.cbegin(), timesGiven.cend(), [](qint64 t) {
            return t >= ms_of_day(8, 0, 10) && t < ms_of_day(8, 0, 30);
        });
        QVERIFY2(inside == timesGiven.cend(),
                 qPrintable(QStringLiteral("time %1 given of the recording that does not decode (%2 of them)")
                                .arg(QTime::fromMSecsSinceStartOfDay(int(*inside)).toString(QStringLiteral("HH:mm:ss.zzz")))
                                .arg(std::count_if(timesGiven.cbegin(), timesGiven.cend(), [](qint64 t) {
                                    return t >= ms_of_day(8, 0, 10) && t < ms_of_day(8, 0, 30);
                                }))));

        // From the last picture of the recording before to the first of the one after: the time to
        // reach the damaged recording (a picture's spacing at the rate), the time a start tries,
        // a tick; backward at the fast rates, the time from the end of the recording after to its
        // last keyframe (a second) at the rate too.
        const auto first = std::find_if(log.pictures.cbegin(), log.pictures.cend(),
                                        [&](const zqtest::ShownPicture& p) { return p.recordingMs == after; });
        QVERIFY(first != log.pictures.cbegin() && first != log.pictures.cend());
        const qint64 held = first->atNs - std::prev(first)->atNs;
        const double spacing = std::abs(rate) == 1 ? 40.0 : 1000.0 / std::abs(rate) * (forward ? 1 : 2);
        // Its 500 keyframes tried one after the other (about a read of the clock each).
        const double bound = spacing + 2.0 * 500
                             + ZQStreamReadAndControl::period_for(rate, 25.0) + 60.0;
        QVERIFY2(held / 1e6 <= bound,
                 qPrintable(QStringLiteral("the picture of the recording before stood %1 ms (at most %2)")
                                .arg(held / 1e6)
                                .arg(bound)));
        const qint64 entered = forward ? after : after + (std::abs(rate) == 1 ? 9960 : 9000);
        QVERIFY2(std::abs(first->contentMs - entered) <= 1000, qPrintable(QString::number(first->contentMs - entered)));

        // FFmpeg's lines about the spoiled bytes come a few at a time, not one or two a keyframe.
        QVERIFY(caught.seek(0));
        int ffmpegLines = 0;
        for (const QByteArray& line : caught.readAll().split('\n'))
            if (line.contains("No start code") || line.contains("Error splitting") || line.contains("invalid NAL")
                || line.contains("no frame!"))
                ++ffmpegLines;
        const qint64 allowed = 40 * (wallMs / 10'000 + 1);
        QVERIFY2(ffmpegLines <= allowed,
                 qPrintable(QStringLiteral("%1 lines of FFmpeg (at most %2)").arg(ffmpegLines).arg(allowed)));
    }

    // Reading enters a recording by its first picture forward and by its last one backward, and
    // that picture is shown when it is due like any other: a recording of a single picture is
    // shown, not passed over. When the time on the pictures moves by less than the spacing of the
    // keyframes per tick, every keyframe is due once, so each fast rate shows every keyframe of
    // the day once and in order, both ways, and the rates of magnitude 1 every picture. Played
    // through the reader's own timer to the end (start) of the day.
    void switch_shows_the_end_it_enters_by_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QString>("layout");
        for (const char* layout : {"one picture between two", "a keyframe every picture", "keyframe flags written 01"})
            for (const int rate : {-2, -4, -8, 2, 8, -1, 1})
                QTest::addRow("%s, x%d", layout, rate) << rate << QString::fromLatin1(layout);
    }

    void switch_shows_the_end_it_enters_by()
    {
        QFETCH(int, rate);
        QFETCH(QString, layout);
        QList<ZQFixture::WrittenFile> day;
        if (layout.startsWith(QLatin1String("one picture"))) {
            // 08:00:00-10 and 08:00:11-21 at 25 fps, a keyframe a second; between them 08:00:10,
            // a recording of one picture.
            const int seconds[] = {10, 1, 10};
            const int fps[] = {25, 1, 25};
            for (int i = 0; i < 3; ++i) {
                ZQFixture::Options o = one_recording(seconds[i]);
                o.cameras = {23};
                o.fps = fps[i];
                o.gop = fps[i];
                o.start_time = QTime(8, 0, i == 2 ? 11 : 10 * i);
                const ZQFixture::Result r = make(o);
                QVERIFY2(r.ok, qPrintable(r.error));
                day << r.files.first();
            }
            QCOMPARE(entry_times(day[1]).size(), 1);
        } else if (layout.startsWith(QLatin1String("a keyframe"))) {
            // Three recordings of 4 s back to back, a picture a second, each a keyframe.
            ZQFixture::Options o = one_recording(4);
            o.cameras = {24};
            o.recordings_per_camera = 3;
            o.fps = 1;
            o.gop = 1;
            const ZQFixture::Result r = make(o);
            QVERIFY2(r.ok, qPrintable(r.error));
            day = r.files;
        } else {
            // Three recordings of 4 s back to back, 25 fps, a keyframe a second, whose seek indexes
            // write the keyframe flag "01": keyframes to the loader, so to every rate.
            ZQFixture::Options o = one_recording(4);
            o.cameras = {26};
            o.recordings_per_camera = 3;
            o.gop = 25;
            const ZQFixture::Result r = make(o);
            QVERIFY2(r.ok, qPrintable(r.error));
            day = r.files;
            for (const ZQFixture::WrittenFile& f : day)
                QVERIFY(damage(f, QStringLiteral("flags written 01")));
        }
        // What the rate shows of the day, in reading order.
        QList<qint64> expected;
        for (const ZQFixture::WrittenFile& f : day)
            for (const ZQFixture::FrameEntry& e : f.frames)
                if (e.stream == 1 && (std::abs(rate) == 1 || e.key))
                    expected << e.time_ms;
        if (rate < 0)
            std::reverse(expected.begin(), expected.end());

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(start_at_an_end(reader, day, rate));
        log.pictures.clear();
        QRandomGenerator late(11);
        int ticks = 0;
        while (fire_read_timer(reader, clock, late.bounded(3'000'000)))
            QVERIFY(++ticks < 5000);

        QList<qint64> got;
        for (const zqtest::ShownPicture& p : log.pictures)
            got << p.contentMs;
        // From the picture at the end it started at (or the one after it) to the other end.
        const qsizetype first = got.isEmpty() ? -1 : expected.indexOf(got.first());
        QVERIFY2(first >= 0 && first <= 1, qPrintable(QString::number(first)));
        auto text = [](const QList<qint64>& t) {
            QStringList s;
            for (const qint64 ms : t)
                s << QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("ss.zzz"));
            return s.join(QLatin1Char(' '));
        };
        expected = expected.mid(first);
        qsizetype differs = 0;
        while (differs < got.size() && differs < expected.size() && got.at(differs) == expected.at(differs))
            ++differs;
        const qsizetype from = qMax<qsizetype>(0, differs - 3);
        QVERIFY2(got == expected, qPrintable(QStringLiteral("from picture %1 on, shown: %2\nexpected: %3")
                                                 .arg(from)
                                                 .arg(text(got.mid(from, 8)), text(expected.mid(from, 8)))));
    }

    // Starting a recording does not judge it by its first keyframes: it loads the seek index and
    // opens the decoder, and reading tries the keyframes where it reads, passing those that give no
    // picture in slices (the test's clock moves 1 ms each time the reader reads it: a slow
    // decoder), the window having its turn between two ticks. A recording whose first keyframes do
    // not decode plays from the first that does, however many come first; one none of whose
    // keyframes decodes is passed as reading passes it, no picture and no time given of it. Only a
    // seek index without entries is refused at the start (false, error -10, nothing kept to play).
    // (Tried at the start for about 100 ms of the clock, a recording whose first keyframes were
    // dead was refused whole, or not, by how slowly they failed, whatever part of it was asked
    // for; tried without a bound, a million such keyframes held the window for 25 s.)
    void keyframes_that_do_not_decode_are_tried_where_read_data()
    {
        QTest::addColumn<int>("spoiled"); // keyframes that do not decode, from the first; -1 all
        QTest::addColumn<bool>("noEntries"); // the seek index holds no seek line instead
        QTest::newRow("seek index without entries") << 0 << true;
        QTest::newRow("no keyframe decodes") << -1 << false;
        QTest::newRow("the first 400 of 500 do not decode") << 400 << false;
        QTest::newRow("the first 40 do not decode") << 40 << false;
    }

    void keyframes_that_do_not_decode_are_tried_where_read()
    {
        QFETCH(int, spoiled);
        QFETCH(bool, noEntries);
        ZQFixture::Options o = one_recording(20);
        o.gop = 1; // 500 keyframes
        o.cameras = {32};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& f = r.files[0];
        if (noEntries) {
            QFile seek(f.seek_path);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write("# nothing\n");
        } else {
            QVERIFY(spoil_keyframes(f, spoiled));
        }

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock += 1'000'000; });
        zqtest::PictureLog log(reader, clock);
        QList<qint64> timesGiven;
        connect(&reader, &ZQStreamReadAndControl::setTime, &reader,
                [&](QTime t) { timesGiven << t.msecsSinceStartOfDay(); });
        QSignalSpy errors(&reader, &ZQStreamReadAndControl::error);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const qint64 before = clock;
        const bool started = reader.init_displayer_for_stream(QFileInfo(f.seek_path), "1", data_files(r.files));
        QCOMPARE(started, !noEntries);
        if (noEntries) {
            QCOMPARE(errors.size(), 1);
            QCOMPARE(errors.first().first().toInt(), -10);
            QVERIFY(reader.get_frame_index().isEmpty());
            g_capture->clear();
            reader.change_rate(1.0);
            QVERIFY(logged("change rate  :: no frame"));
            QVERIFY(!reader.get_read_timer() || !reader.get_read_timer()->isActive());
            QVERIFY(log.pictures.isEmpty());
            return;
        }
        QCOMPARE(errors.size(), 0);
        // No keyframe tried at the start.
        QVERIFY2(clock - before <= 10'000'000, qPrintable(QString::number((clock - before) / 1e6)));
        reader.change_rate(1.0);
        qint64 longestTick = 0;
        for (int i = 0; i < 1000 && log.pictures.isEmpty() && ended.isEmpty(); ++i) {
            if (!reader.get_read_timer() || !reader.get_read_timer()->isActive())
                break;
            const qint64 tickFrom = clock + qint64(reader.get_read_timer()->interval()) * 1'000'000;
            QVERIFY(fire_read_timer(reader, clock, 0));
            longestTick = qMax(longestTick, clock - tickFrom);
        }
        // A tick tries keyframes for a slice of the clock at most (one keyframe more).
        QVERIFY2(longestTick <= ZQStreamReadAndControl::kNoPictureNsPerSlice + 10'000'000,
                 qPrintable(QString::number(longestTick / 1e6)));
        if (spoiled < 0) {
            QCOMPARE(ended.size(), 1);
            QVERIFY(log.pictures.isEmpty());
            QVERIFY(timesGiven.isEmpty());
            return;
        }
        QVERIFY(!log.pictures.isEmpty());
        QCOMPARE(log.pictures.first().contentMs, entry_times(f).at(spoiled));
        QCOMPARE(timesGiven, QList<qint64>{entry_times(f).at(spoiled)});
    }

    // A recording whose seek index yields no entry (the video file is intact) is a time without
    // recordings. A seek into it, listed or not, fails and the reader goes on where it was; the
    // failure is logged once, and the reader's timer never logs a line per tick.
    void seek_into_recording_without_entries_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("rate");
        QTest::newRow("listed, forward") << true << 1;
        QTest::newRow("listed, backward") << true << -1;
        QTest::newRow("listed, fast") << true << 8;
        QTest::newRow("not listed, forward") << false << 1;
        QTest::newRow("not listed, backward") << false << -1;
    }

    void seek_into_recording_without_entries()
    {
        QFETCH(bool, listed);
        QFETCH(int, rate);
        ZQFixture::Options o = one_recording(10);
        o.recordings_per_camera = 3;
        o.cameras = {12};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const QByteArray noSeekLines = "# written by hand\nnot a seek line\n20240101:video1\n";
        QString target = r.files[1].data_path;
        if (listed) {
            QFile seek(r.files[1].seek_path);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write(noSeekLines);
        } else {
            // The same recording copied beside the day, outside the reader's list.
            const QString folder = m_dir.filePath(QStringLiteral("unlisted%1").arg(m_count++));
            QVERIFY(QDir().mkpath(folder));
            target = QDir(folder).filePath(QFileInfo(r.files[1].data_path).fileName());
            QVERIFY(QFile::copy(r.files[1].data_path, target));
            QFile seek(replace_suffix(target, QStringLiteral("zqseek")));
            QVERIFY(seek.open(QIODevice::WriteOnly));
            seek.write(noSeekLines);
        }

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const int playing = rate > 0 ? 0 : 2;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[playing].seek_path), "1", data_files(r.files)));
        reader.set_index(20);
        reader.change_rate(rate);
        for (int i = 0; i < 5; ++i)
            QVERIFY(fire_read_timer(reader, clock, 0));
        const QList<QFileInfo> files = reader.get_file_list();
        const QFileInfo current = reader.get_current_file();
        const int entries = int(reader.get_frame_index().size());
        const int index = reader.get_index();
        // Loads ahead begun before the seek (the broken recording is the one before, backward)
        // log their own lines: only what the seek and the ticks after it log is looked at.
        reader.wait_for_prefetches();
        g_capture->clear();
        log.pictures.clear();

        QVERIFY(!reader.continue_read(target, "1", true, rate > 0 ? "next" : "previous"));
        QCOMPARE(reader.get_current_file(), current);
        QCOMPARE(reader.get_file_list(), files);
        QCOMPARE(int(reader.get_frame_index().size()), entries);
        QCOMPARE(reader.get_index(), index);
        QCOMPARE(reader.get_id_stream(), QStringLiteral("1"));
        QVERIFY(reader.get_read_timer() && reader.get_read_timer()->isActive());
        // Reading goes on from where it was, in the recording it was in.
        for (int i = 0; i < 10; ++i) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
        }
        QVERIFY(log.pictures.size() >= 3);
        for (const zqtest::ShownPicture& p : log.pictures)
            QCOMPARE(p.recordingMs, ms_of_day(8, 0, 10 * playing));
        QCOMPARE(g_capture->count(QStringLiteral("continue read :: frame list is empty")), 1);
        QVERIFY(!logged("next :: no frame") && !logged("prev :: no frame"));
        // Nor any other line at every tick.
        const QString repeated = line_repeated_over(log_lines(), 4);
        QVERIFY2(repeated.isEmpty(), qPrintable(repeated));
        QCOMPARE(ended.size(), 0);
    }

    // Reading that reaches such a recording by itself walks on to the next one with entries,
    // both ways; with none left it ends (and says so) once, without a line per tick.
    void reading_walks_past_recording_without_entries_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("broken"); // recordings broken: 1 the middle one, 2 the two after the first
        QTest::newRow("forward, on to the next") << 1 << 1;
        QTest::newRow("backward, on to the previous") << -1 << 1;
        QTest::newRow("x4, on to the next") << 4 << 1;
        QTest::newRow("x-4, on to the previous") << -4 << 1;
        QTest::newRow("forward, none left: ends") << 1 << 2;
        QTest::newRow("x8, none left: ends") << 8 << 2;
    }

    void reading_walks_past_recording_without_entries()
    {
        QFETCH(int, rate);
        QFETCH(int, broken);
        ZQFixture::Options o = day_options();
        o.cameras = {13};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        for (int i = 0; i < broken; ++i) {
            QFile seek(r.files[rate > 0 ? 1 + i : 1 - i].seek_path);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write("# nothing but this\n");
        }
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const int start = rate > 0 ? 0 : 2;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[start].seek_path), "1", data_files(r.files)));
        reader.set_index(rate > 0 ? 30 : 20);
        reader.change_rate(rate);
        int ticks = 0;
        while (ticks < 400 && fire_read_timer(reader, clock, 0))
            ++ticks;
        QSet<qint64> recordings;
        for (const zqtest::ShownPicture& p : log.pictures)
            recordings.insert(p.recordingMs);
        if (broken == 2) {
            QCOMPARE(recordings, QSet<qint64>{ms_of_day(8, 0, 0)});
            QCOMPARE(ended.size(), 1);
            QVERIFY(!reader.get_read_timer());
        } else {
            QCOMPARE(recordings, (QSet<qint64>{ms_of_day(8, 0, 0), ms_of_day(8, 0, 4)}));
        }
        QVERIFY(!logged("next :: no frame") && !logged("prev :: no frame"));
        // Nor any other line at every tick.
        const QString repeated = line_repeated_over(log_lines(), 4);
        QVERIFY2(repeated.isEmpty(), qPrintable(repeated));
    }

    // A frame step right after reading at any rate went on into the next (previous) recording
    // shows the picture next to the one on screen in that recording: its first (last) picture
    // when the fast rates had not reached its first keyframe yet (the time between the two
    // recordings still being passed), the one after (before) the picture shown there otherwise.
    void step_after_switch_shows_the_new_recording_data()
    {
        QTest::addColumn<int>("rate");
        QTest::newRow("x2") << 2;
        QTest::newRow("x8") << 8;
        QTest::newRow("x-2") << -2;
        QTest::newRow("x-8") << -8;
        QTest::newRow("x1") << 1;
        QTest::newRow("x-1") << -1;
    }

    void step_after_switch_shows_the_new_recording()
    {
        QFETCH(int, rate);
        const bool forward = rate > 0;
        ZQFixture::Options o = one_recording(10);
        o.recordings_per_camera = 2;
        o.gap_seconds = 3;
        o.gop = 25;
        o.cameras = {21};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(start_at_an_end(reader, r.files, rate));
        const int target = forward ? 1 : 0;
        const QString targetPath = QFileInfo(r.files[target].seek_path).absoluteFilePath();
        int ticks = 0;
        while (reader.get_current_file().absoluteFilePath() != targetPath) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY(++ticks < 2000);
        }
        QVERIFY(!log.pictures.isEmpty());
        const zqtest::ShownPicture onScreen = log.pictures.last();
        const qint64 targetStart = entry_times(r.files[target]).first();
        if (std::abs(rate) >= 2) // the case looked for: the new recording has shown nothing yet
            QCOMPARE(onScreen.recordingMs, entry_times(r.files[1 - target]).first());

        reader.set_pause();
        log.pictures.clear();
        if (forward)
            reader.read_and_display_next_frame(true);
        else
            reader.read_and_display_previous_frame(true);
        settle();

        // The picture next to the one on screen, within the recording reading is in.
        const QList<qint64> times = entry_times(r.files[target]);
        qint64 expected = -1;
        if (forward) {
            for (const qint64 t : times)
                if (t > onScreen.contentMs) {
                    expected = t;
                    break;
                }
        } else {
            for (auto it = times.crbegin(); it != times.crend(); ++it)
                if (*it < onScreen.contentMs) {
                    expected = *it;
                    break;
                }
        }
        QVERIFY(expected >= 0);
        QCOMPARE(log.pictures.size(), 1);
        QCOMPARE(log.pictures.first().recordingMs, targetStart);
        QCOMPARE(log.pictures.first().contentMs, expected);
    }

    // Paused at the end (start) of a recording, a frame step into a recording whose seek index
    // yields no entry walks past it and shows exactly the next (previous) picture, the first
    // (last) of the recording after it, whatever the rate and however long the pause was. With
    // no readable recording after it, the step does what a step at the end (start) of the day
    // does: it shows nothing, and the reader stays paused, ready to play on.
    void step_walks_past_recording_without_entries_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("pauseSeconds");
        QTest::addColumn<bool>("readableAfter");
        for (const int rate : {2, 8, -2, -8, 1, -1})
            for (const int pause : {0, 30})
                QTest::addRow("x%d, paused %d s", rate, pause) << rate << pause << true;
        for (const int rate : {8, -8, 1, -1})
            QTest::addRow("x%d, none readable after it", rate) << rate << 0 << false;
    }

    void step_walks_past_recording_without_entries()
    {
        QFETCH(int, rate);
        QFETCH(int, pauseSeconds);
        QFETCH(bool, readableAfter);
        const bool forward = rate > 0;
        ZQFixture::Options o = one_recording(10);
        o.recordings_per_camera = 3;
        o.gop = 25;
        o.cameras = {22};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        for (const int broken : {1, readableAfter ? 1 : (forward ? 2 : 0)}) {
            QFile seek(r.files[broken].seek_path);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            seek.write("# nothing\n");
        }
        ZQStreamReadAndControl reader;
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QVERIFY(start_at_an_end(reader, r.files, rate));
        // Played up to the last keyframe (the first) of the recording before the empty one...
        const QList<qint64> here = entry_times(r.files[forward ? 0 : 2]);
        const qint64 end = forward ? here.last() : here.first();
        const qint64 lastKeyframe = forward ? entry_times(r.files[0]).at(225) : end;
        int ticks = 0;
        auto reached = [&](qint64 t) {
            return !log.pictures.isEmpty() && (forward ? log.pictures.last().contentMs >= t : log.pictures.last().contentMs <= t);
        };
        while (!reached(std::abs(rate) >= 2 ? lastKeyframe : end)) {
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY(++ticks < 2000);
        }
        // ...paused, and stepped to its very end (start).
        reader.set_pause();
        QVERIFY(reader.is_paused());
        for (int i = 0; i < 30 && !reached(end); ++i) {
            if (forward)
                reader.read_and_display_next_frame(true);
            else
                reader.read_and_display_previous_frame(true);
        }
        QCOMPARE(log.pictures.last().contentMs, end);
        reader.wait_for_prefetches();
        clock += qint64(pauseSeconds) * 1'000'000'000;

        log.pictures.clear();
        if (forward)
            reader.read_and_display_next_frame(true);
        else
            reader.read_and_display_previous_frame(true);
        settle();
        if (!readableAfter) {
            QCOMPARE(log.pictures.size(), 0);
            QCOMPARE(ended.size(), 0);
            QVERIFY(reader.is_paused());
            QVERIFY(reader.get_read_timer() && !reader.get_read_timer()->isActive());
            // Play goes on from there and reading then ends at the end (start) of the day.
            reader.set_pause();
            for (int i = 0; i < 100 && fire_read_timer(reader, clock, 0); ++i)
                reader.wait_for_prefetches();
            QCOMPARE(ended.size(), 1);
            QVERIFY(!reader.get_read_timer());
            return;
        }
        const QList<qint64> next = entry_times(r.files[forward ? 2 : 0]);
        QCOMPARE(log.pictures.size(), 1);
        QCOMPARE(log.pictures.first().contentMs, forward ? next.first() : next.last());
        QVERIFY(reader.is_paused());
    }

    // A read timer started on a reader that holds nothing (its recording could not be loaded)
    // logs that once and ends reading, instead of a line at every tick.
    void timer_without_entries_ends_once()
    {
        ZQFixture::Options o = one_recording(2);
        o.cameras = {14};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        QFile seek(r.files[0].seek_path);
        QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seek.write("# nothing\n");
        seek.close();
        for (const bool forward : {true, false}) {
            ZQStreamReadAndControl reader;
            qint64 clock = 1'000'000'000;
            reader.set_clock([&clock] { return clock; });
            QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
            QVERIFY(!reader.init_displayer_for_stream(QFileInfo(r.files[0].seek_path), "1", data_files(r.files)));
            g_capture->clear();
            if (forward)
                reader.read_forward();
            else
                reader.read_backward();
            for (int i = 0; i < 10; ++i)
                fire_read_timer(reader, clock, 0);
            QCOMPARE(g_capture->count(QStringLiteral("next :: no frame")) + g_capture->count(QStringLiteral("prev :: no frame")),
                     1);
            const QString repeated = line_repeated_over(log_lines(), 4);
            QVERIFY2(repeated.isEmpty(), qPrintable(repeated));
            QCOMPARE(ended.size(), 1);
            QVERIFY(!reader.get_read_timer());
        }
    }

    // The timer itself drives playback to the end of the list.

    // A recording whose data file was cut short (a full disk, a crash of the server) or is gone,
    // its seek index whole: reading shows what the file holds and walks on to the next recording
    // (the previous one backward), a picture with every position it reports, and says so once.
    // (Before, the entries past the cut froze the picture while the time ran on, one "short
    // read" line per tick; a data file gone did the same with "cannot open data file".)
    void recording_yields_entries_data()
    {
        // How the recording is damaged (its seek index's last line stays readable in each).
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("gives");
        QTest::newRow("whole") << "" << true;
        QTest::newRow("data cut inside its first picture") << "data cut first" << false;
        QTest::newRow("data emptied") << "data emptied" << false;
        QTest::newRow("data cut after its first picture") << "data cut after first" << true;
        QTest::newRow("no seek line flags a keyframe") << "no keyframe" << false;
        QTest::newRow("the first entry is no keyframe, later ones are") << "first not key" << true;
        QTest::newRow("header lines before the first entry") << "header" << true;
        QTest::newRow("8 kB of other lines before the first entry") << "long header" << true;
    }

    // Whether a recording gives a picture, the judgement both players' rows, lists and searches
    // go by, is the reader's own: a whole recording is told by the head of its seek index and
    // its data file's size; whatever that cannot tell is read whole, so damaged recordings get
    // the answer loading them gives (no entry, no keyframe), never a guess from their last line.
    void recording_yields_entries()
    {
        QFETCH(QString, damage);
        QFETCH(bool, gives);
        ZQFixture::Options o = day_options();
        o.recordings_per_camera = 1;
        o.cameras = {15};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& f = r.files[0];
        const ZQFixture::FrameEntry& first = f.frames.first();
        QVERIFY(first.key && first.offset == 0 && first.size > 100);
        QFile seek(f.seek_path);
        QVERIFY(seek.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = seek.readAll().split('\n');
        seek.close();
        if (damage.startsWith(QLatin1String("data"))) {
            const qint64 size = damage == QLatin1String("data emptied") ? 0
                              : damage == QLatin1String("data cut first") ? first.size - 1 : first.size + 1;
            QVERIFY(QFile::resize(f.data_path, size));
        } else if (!damage.isEmpty()) {
            // "timestamp:token:codec:size:keyframe:bytes"
            for (qsizetype i = 0; i < lines.size(); ++i) {
                QList<QByteArray> fields = lines[i].split(':');
                if (fields.size() < 6)
                    continue;
                if (damage == QLatin1String("no keyframe") || (damage == QLatin1String("first not key") && i == 0))
                    fields[4] = "0";
                lines[i] = fields.join(':');
            }
            if (damage == QLatin1String("header"))
                lines.prepend("# seek index");
            if (damage == QLatin1String("long header"))
                for (int i = 0; i < 100; ++i)
                    lines.prepend(QByteArray(80, 'x'));
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            const QByteArray text = lines.join('\n');
            QVERIFY(seek.write(text) == text.size());
            seek.close();
        }
        const bool loads = !zq_load_seek_index(f.seek_path, QString(), {}, nullptr).frames.isEmpty();
        QCOMPARE(loads, gives);
        QCOMPARE(zq_recording_yields_entries(f.data_path), gives);
        QCOMPARE(zq_recording_yields_entries(f.seek_path), gives);
    }

    void recording_cut_short_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("gone"); // the data file removed, else cut to half its size
        QTest::newRow("forward, cut in half") << 1 << false;
        QTest::newRow("backward, cut in half") << -1 << false;
        QTest::newRow("x4, cut in half") << 4 << false;
        QTest::newRow("forward, data file gone") << 1 << true;
        QTest::newRow("x-4, data file gone") << -4 << true;
    }

    void recording_cut_short()
    {
        QFETCH(int, rate);
        QFETCH(bool, gone);
        ZQFixture::Options o = day_options();
        o.cameras = {14};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& damaged = r.files[1];
        QFile data(damaged.data_path);
        const qint64 cut = gone ? 0 : data.size() / 2;
        QVERIFY(gone ? data.remove() : data.resize(cut));
        QList<qint64> readable; // the damaged recording's pictures still in its file
        for (const ZQFixture::FrameEntry& e : damaged.frames)
            if (e.stream == 1 && e.offset + e.size <= cut && (std::abs(rate) == 1 || e.key))
                readable << e.time_ms;
        QVERIFY(gone || (!readable.isEmpty() && readable.size() < entry_times(damaged).size() / 2 + 2));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy positions(&reader, &ZQStreamReadAndControl::setTime);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const int start = rate > 0 ? 0 : 2;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[start].seek_path), "1", data_files(r.files)));
        reader.set_index(rate > 0 ? 30 : 20);
        reader.change_rate(rate);
        int ticks = 0;
        while (ticks < 400 && fire_read_timer(reader, clock, 0))
            ++ticks;
        QCOMPARE(ended.size(), 1);

        QList<qint64> fromDamaged;
        QSet<qint64> recordings;
        for (const zqtest::ShownPicture& p : log.pictures) {
            recordings.insert(p.recordingMs);
            if (p.recordingMs == ms_of_day(8, 0, 2))
                fromDamaged << p.contentMs;
        }
        if (rate < 0)
            std::reverse(fromDamaged.begin(), fromDamaged.end());
        if (std::abs(rate) == 1) {
            QCOMPARE(fromDamaged, readable);
        } else {
            // The fast rates show the keyframes due, not each one.
            QVERIFY(gone || !fromDamaged.isEmpty());
            for (qint64 t : fromDamaged)
                QVERIFY2(readable.contains(t), qPrintable(QString::number(t)));
        }
        QVERIFY(recordings.contains(ms_of_day(8, 0, 0)) && recordings.contains(ms_of_day(8, 0, 4)));
        QCOMPARE(positions.size(), log.pictures.size());
        int told = 0;
        for (const QString& line : log_lines()) {
            QVERIFY2(!line.contains("short read") && !line.contains("cannot open data file"), qPrintable(line));
            if (line.contains("entries not in their data file"))
                ++told;
        }
        QVERIFY2(told >= 1 && told <= 2, qPrintable(QString::number(told)));
    }

    // A data file cut (or removed) while its recording plays: what it no longer holds cannot be
    // shown, so the recording ends at its last readable picture there and then, as it does when
    // the cut is found at load, and reading walks on to the next recording (the previous one
    // backward) by its timer or by frame steps; the failed reads are told once, not on every tick
    // (a log that crash reports carry). (Before, every entry past the cut froze the picture while
    // the time and the slider ran on to the end of the recording.)
    void data_cut_while_playing_told_once_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("steps"); // frame steps, the rate's sign their way
        QTest::addColumn<bool>("gone");
        QTest::newRow("forward, cut short") << 1 << false << false;
        QTest::newRow("backward, cut short") << -1 << false << false;
        QTest::newRow("x4, cut short") << 4 << false << false;
        QTest::newRow("x-4, cut short") << -4 << false << false;
        QTest::newRow("frame steps forward, cut short") << 1 << true << false;
        QTest::newRow("frame steps backward, cut short") << -1 << true << false;
        // Removed once reading had loaded it ahead: the open file a recording plays from stays
        // readable, the next one's is opened when reading reaches it.
        QTest::newRow("forward, next data file removed") << 1 << false << true;
        QTest::newRow("x4, next data file removed") << 4 << false << true;
        QTest::newRow("x-4, previous data file removed") << -4 << false << true;
    }

    void data_cut_while_playing_told_once()
    {
        QFETCH(int, rate);
        QFETCH(bool, steps);
        QFETCH(bool, gone);
        ZQFixture::Options o = day_options();
        o.cameras = {15};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& damaged = r.files[1];
        // A quarter is kept: backward, the pictures decoded ahead run out before the cut is passed.
        const qint64 cut = gone ? 0 : QFileInfo(damaged.data_path).size() / 4;
        const qint64 next = rate > 0 ? ms_of_day(8, 0, 4) : ms_of_day(8, 0, 0);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy positions(&reader, &ZQStreamReadAndControl::slidervalue);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const ZQFixture::WrittenFile& first = gone ? r.files[rate > 0 ? 0 : 2] : damaged;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(first.seek_path), "1", data_files(r.files)));
        const int entries = int(entry_times(first).size());
        // Backward it starts near the end, so that the pictures before the cut are still to come.
        reader.set_index(rate < 0 ? entries - 2 : 0);
        auto step = [&] {
            if (rate > 0)
                reader.read_and_display_next_frame(true);
            else
                reader.read_and_display_previous_frame(true);
        };
        reader.change_rate(rate);
        QVERIFY(fire_read_timer(reader, clock, 0));
        QVERIFY(!log.pictures.isEmpty());
        if (steps) // paused on the picture shown, the steps go on from there
            reader.set_pause();
        if (gone)
            reader.wait_for_prefetches();
        QVERIFY(gone ? QFile::remove(damaged.data_path) : QFile::resize(damaged.data_path, cut));
        const qsizetype before = positions.size();
        const qsizetype shownBefore = log.pictures.size();

        int ticks = 0;
        if (steps) {
            int blank = 0;
            while (ticks < 200 && (log.pictures.isEmpty() || log.pictures.last().recordingMs != next)) {
                const qsizetype shown = log.pictures.size();
                step();
                reader.wait_for_prefetches();
                blank += log.pictures.size() == shown ? 1 : 0;
                ++ticks;
            }
            // The step that finds the cut shows nothing; the next one goes on past it.
            QVERIFY2(blank <= 2, qPrintable(QString::number(blank)));
        } else {
            while (ticks < 400 && fire_read_timer(reader, clock, 0))
                ++ticks;
            QCOMPARE(ended.size(), 1);
        }

        // No position of the damaged recording without its picture (the picture frozen while the
        // time runs on), but for the read that found the cut.
        QSet<qint64> pictured;
        bool reachedNext = false;
        for (qsizetype i = shownBefore; i < log.pictures.size(); ++i) {
            pictured.insert(log.pictures.at(i).contentMs);
            reachedNext = reachedNext || log.pictures.at(i).recordingMs == next;
        }
        int frozen = 0;
        for (qsizetype i = before; i < positions.size(); ++i) {
            QDate d;
            qint64 ms = -1;
            QVERIFY(TimeText::parse_yyyymmddhhmmsszzz(positions.at(i).at(1).toString(), &d, &ms));
            if (ms >= ms_of_day(8, 0, 2) && ms < ms_of_day(8, 0, 4) && !pictured.contains(ms))
                ++frozen;
        }
        QVERIFY2(frozen <= 1, qPrintable(QString::number(frozen)));
        QVERIFY(reachedNext);
        QCOMPARE(log_lines().filter(QStringLiteral("read frame :: ")).size(), 1);
        QCOMPARE(log_lines().filter(QStringLiteral("entries not in their data file")).size(), 1);
    }

    // A caller that holds a copy of the frame index (the widget player's search does) and lets it
    // go in a slot of slidervalue(): the time given next, by setTime(), is that of the picture
    // shown, read from the reader's own list. (The position was read through a reference into the
    // shared array, which the reader's own list left by detaching: setTime() read freed memory,
    // after a step forward or back and at every rate.)
    void copy_of_the_index_let_go_while_the_position_is_given_data()
    {
        QTest::addColumn<QString>("move");
        for (const char* move : {"step forward", "step backward", "tick x1", "tick x-1", "tick x8", "tick x-8"})
            QTest::newRow(move) << QString::fromLatin1(move);
    }

    void copy_of_the_index_let_go_while_the_position_is_given()
    {
        QFETCH(QString, move);
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[1].seek_path), "1", data_files(m_day.files)));
        reader.set_index(20);
        reader.read_and_display_next_frame(true);

        QList<ZQFrame> held = reader.get_frame_index();
        QObject context;
        QList<QString> stamps;
        QList<qint64> timesGiven;
        connect(&reader, &ZQStreamReadAndControl::slidervalue, &context, [&](int, const QString& stamp) {
            stamps << stamp;
            held = QList<ZQFrame>();
        });
        connect(&reader, &ZQStreamReadAndControl::setTime, &context,
                [&](QTime t) { timesGiven << t.msecsSinceStartOfDay(); });
        if (move == QLatin1String("step forward")) {
            reader.read_and_display_next_frame(true);
        } else if (move == QLatin1String("step backward")) {
            reader.read_and_display_previous_frame(true);
        } else {
            const int rate = move.mid(6).toInt();
            reader.change_rate(rate);
            QVERIFY(fire_read_timer(reader, clock, 0));
        }
        QCOMPARE(stamps.size(), 1);
        QCOMPARE(timesGiven.size(), 1);
        ZQFrame shownEntry;
        shownEntry.set_timestamp(stamps.first());
        QCOMPARE(timesGiven.last(), shownEntry.time_of_day_ms());
    }

private:
    // A day of camera 40 whose middle recording is damaged: A 08:00:00 (4 s), D 08:00:04 (12 s),
    // B 08:00:16 (4 s), 25 fps, a keyframe a second. `readable` gets the stretches of D that give
    // pictures ([from, to), seconds into D); `disk` the failing blocks to put in use, if any.
    struct DamagedDay
    {
        QList<ZQFixture::WrittenFile> files;
        QList<QPair<double, double>> readable;
        zqtest::FailingCalls::Settings disk;
        bool failing = false;
        qint64 at(double secondsIntoD) const { return ms_of_day(8, 0, 4) + qint64(secondsIntoD * 1000); }
    };

    // The reader's clock over damaged recordings: the test's clock, moved 1 ms at each look (a slow
    // decoder), and 55 ms more for each read the failing disk refused since the look before (it
    // answers EIO after 55 ms), whatever the machine's speed.
    static std::function<qint64()> slow_clock(qint64& clock)
    {
        auto refused = std::make_shared<int>(zqtest::FailingCalls::readsRefused.load());
        return [&clock, refused] {
            const int now = zqtest::FailingCalls::readsRefused.load();
            clock += 1'000'000 + qint64(now - *refused) * 55'000'000;
            *refused = now;
            return clock;
        };
    }

    // The reads a failing disk refused since the last look: the window's thread waits out each
    // (55 ms here, seconds on a real one), so one turn of its event loop (a tick, a seek, a step)
    // makes at most one.
    struct RefusedReads
    {
        int seen = zqtest::FailingCalls::readsRefused.load();
        int since()
        {
            const int now = zqtest::FailingCalls::readsRefused.load();
            const int n = now - seen;
            seen = now;
            return n;
        }
    };

    static QStringList damages()
    {
        return {QStringLiteral("first two keyframes on a failing disk"), QStringLiteral("40 dead keyframes of 1 MiB"),
                QStringLiteral("zeros after 2 s"), QStringLiteral("zeros for the first 6 s"),
                QStringLiteral("zeros from 3.5 s to 7 s")};
    }

    // Made once per damage: reading changes nothing of them.
    QHash<QString, DamagedDay> m_damagedDays;
    // A, D (40 s) and B, for the long failing stretch, by the keyframes' spacing.
    QHash<int, QList<ZQFixture::WrittenFile>> m_stretchDays;
    bool damaged_day(const QString& damage, DamagedDay* day)
    {
        if (!m_damagedDays.contains(damage)) {
            DamagedDay made;
            if (!make_damaged_day(damage, &made))
                return false;
            m_damagedDays.insert(damage, made);
        }
        *day = m_damagedDays.value(damage);
        return true;
    }

    bool make_damaged_day(const QString& damage, DamagedDay* day)
    {
        const int seconds[] = {4, 12, 4};
        const int starts[] = {0, 4, 16};
        for (int i = 0; i < 3; ++i) {
            ZQFixture::Options o = one_recording(seconds[i]);
            o.cameras = {40};
            o.start_time = QTime(8, 0, starts[i]);
            o.gop = 25;
            const ZQFixture::Result r = make(o);
            if (!r.ok)
                return false;
            day->files << r.files.first();
        }
        const ZQFixture::WrittenFile& d = day->files[1];
        if (damage.startsWith(QLatin1String("first two keyframes"))) {
            // Read, the disk answers EIO after 55 ms, each time.
            for (int n = 0; n < 2; ++n) {
                const auto bytes = zqtest::keyframe_bytes(d, n);
                day->disk.badBlocks.append({d.data_path, bytes.first, bytes.second, 55});
            }
            day->failing = true;
            day->readable = {{2, 12}};
            return true;
        }
        if (damage.startsWith(QLatin1String("40 dead"))) {
            day->readable = {{2, 12}};
            return zqtest::dead_first_keyframes(d, 40);
        }
        if (damage == QLatin1String("zeros after 2 s")) {
            day->readable = {{0, 2}};
            return zqtest::zero_pictures(d, day->at(2), day->at(12));
        }
        if (damage == QLatin1String("zeros whole")) {
            day->readable.clear();
            return zqtest::zero_pictures(d, day->at(0), day->at(12));
        }
        if (damage == QLatin1String("zeros for the first 6 s")) {
            day->readable = {{6, 12}};
            return zqtest::zero_pictures(d, day->at(0), day->at(6));
        }
        day->readable = {{0, 3.5}, {7, 12}};
        return zqtest::zero_pictures(d, day->at(3.5), day->at(7));
    }

    // Pictures and the times given, in the order the reader emits them.
    struct Watch
    {
        struct Event
        {
            bool picture = false;
            qint64 ms = -1;
        };
        QList<Event> events;
        QObject context;
        explicit Watch(ZQStreamReadAndControl& reader)
        {
            connect(&reader, &ZQStreamReadAndControl::set_display_frame, &context,
                    [this](QImage image, int, int, int, QString, QString, bool, int, double, bool) {
                        const ZQFixture::PatternValue v = ZQFixture::read_pattern(image);
                        events << Event{true, v.valid ? v.time_ms() : -1};
                    });
            connect(&reader, &ZQStreamReadAndControl::setTime, &context,
                    [this](QTime t) { events << Event{false, t.msecsSinceStartOfDay()}; });
        }
        QList<qint64> pictures() const
        {
            QList<qint64> r;
            for (const Event& e : events)
                if (e.picture)
                    r << e.ms;
            return r;
        }
        // Empty when every time given names the picture on screen then; else the first that does not.
        QString time_off_the_picture() const
        {
            qint64 onScreen = -1;
            for (const Event& e : events) {
                if (e.picture)
                    onScreen = e.ms;
                else if (e.ms != onScreen)
                    return QStringLiteral("time %1 given with %2 on screen")
                        .arg(QTime::fromMSecsSinceStartOfDay(int(e.ms)).toString(QStringLiteral("HH:mm:ss.zzz")),
                             onScreen < 0 ? QStringLiteral("nothing")
                                          : QTime::fromMSecsSinceStartOfDay(int(onScreen))
                                                .toString(QStringLiteral("HH:mm:ss.zzz")));
            }
            return QString();
        }
    };

private slots:
    // A recording damaged as a failing disk or a power cut leaves it (its first keyframes dead on
    // blocks that fail slowly, dead keyframes of 1 MiB before its pictures, stretches that read
    // as zeros), between two honest ones, read through the reader's own timer from an end of the
    // day to the other at every rate, the recordings after a switch taken from the parse made
    // ahead or loaded at the switch: every stretch of it that gives pictures is shown, from its
    // first second to its last, what gives none is passed at once, and every time the reader
    // gives is that of the picture on screen. (Reading left the recording at its first dead
    // keyframes when they failed slowly, passing its readable part, and rates 1 and -1 held the
    // last picture while the time ran through the stretches of zeros.)
    // The day's last recording still being written: the reader took it with its first half, and
    // its seek index and data file grow while it is read. Reading at 1x (and frame steps) that
    // reaches the end of what was taken goes on with what was written since, to its last picture,
    // whether it was started in that recording or reached from the one before. (Reading ended at
    // the last picture its seek index held when it was taken.)
    void recording_still_being_written_is_read_on_data()
    {
        QTest::addColumn<bool>("steps");
        QTest::addColumn<bool>("fromBefore");
        for (const bool steps : {false, true})
            for (const bool fromBefore : {false, true})
                QTest::addRow("%s, %s", steps ? "frame steps" : "read at 1x",
                              fromBefore ? "reached from the recording before" : "started in it")
                    << steps << fromBefore;
    }

    void recording_still_being_written_is_read_on()
    {
        QFETCH(bool, steps);
        QFETCH(bool, fromBefore);
        ZQFixture::Options o = one_recording(2);
        o.recordings_per_camera = 2;
        o.gop = 5;
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.files.size(), 2);
        const ZQFixture::WrittenFile& live = r.files[1];
        QFile seek(live.seek_path);
        QFile data(live.data_path);
        QVERIFY(seek.open(QIODevice::ReadOnly) && data.open(QIODevice::ReadOnly));
        const QByteArray fullSeek = seek.readAll();
        const QByteArray fullData = data.readAll();
        seek.close();
        data.close();
        // Its first half as the server had written it when the reader took it.
        QList<ZQFixture::FrameEntry> video;
        for (const ZQFixture::FrameEntry& e : live.frames)
            if (e.stream == 1)
                video << e;
        const int half = int(video.size()) / 2;
        const ZQFixture::FrameEntry& lastTaken = video.at(half - 1);
        int lines = 0;
        qsizetype cut = 0;
        while (lines < half && (cut = fullSeek.indexOf('\n', cut) + 1) > 0)
            ++lines;
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(live.seek_path, fullSeek.left(cut)));
        QVERIFY(write(live.data_path, fullData.left(lastTaken.offset + lastTaken.size)));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        const ZQFixture::WrittenFile& first = fromBefore ? r.files[0] : live;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(first.seek_path), "1", data_files(r.files)));
        reader.set_index(0);
        if (steps)
            reader.set_pause();
        else
            reader.change_rate(1);
        Watch watch(reader);
        bool grown = false;
        for (int n = 0; n < 2000 && ended.isEmpty(); ++n) {
            const QList<qint64> shown = watch.pictures();
            if (!grown && !shown.isEmpty() && shown.last() == lastTaken.time_ms) {
                // The server writes on: its data, then its seek index.
                QVERIFY(write(live.data_path, fullData));
                QVERIFY(write(live.seek_path, fullSeek));
                grown = true;
            }
            if (grown && !shown.isEmpty() && shown.last() == video.last().time_ms)
                break;
            if (steps) {
                reader.read_and_display_next_frame(true);
                settle();
            } else {
                prepare_switch(reader, true);
                if (!fire_read_timer(reader, clock, 0))
                    break;
            }
        }
        QVERIFY(grown);
        const QList<qint64> shown = watch.pictures();
        QVERIFY2(!shown.isEmpty() && shown.last() == video.last().time_ms,
                 qPrintable(QStringLiteral("last picture %1, the recording's last %2")
                                .arg(shown.isEmpty() ? -1 : shown.last())
                                .arg(video.last().time_ms)));
        // Every picture written after the reader took it, in order.
        const qsizetype from = shown.indexOf(lastTaken.time_ms);
        QVERIFY(from >= 0);
        QList<qint64> expected;
        for (int i = half; i < video.size(); ++i)
            expected << video.at(i).time_ms;
        QCOMPARE(shown.mid(from + 1), expected);
        const QString off = watch.time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    void damaged_recording_read_at_every_rate_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("prefetched");
        // Ticks this much late (a loaded machine): at the fast rates the pace leaves keyframes out.
        QTest::addColumn<int>("lateMs");
        for (const QString& damage : damages()) {
            for (const int rate : {1, -1, 2, 8, -2, -8})
                for (const bool prefetched : {true, false})
                    QTest::addRow("%s, x%d, %s", qPrintable(damage), rate, prefetched ? "prefetched" : "loaded")
                        << damage << rate << prefetched << 0;
            for (const int rate : {8, -8})
                QTest::addRow("%s, x%d, ticks 300 ms late", qPrintable(damage), rate) << damage << rate << true << 300;
        }
    }

    void damaged_recording_read_at_every_rate()
    {
        QFETCH(QString, damage);
        QFETCH(int, rate);
        QFETCH(bool, prefetched);
        QFETCH(int, lateMs);
        DamagedDay day;
        QVERIFY(damaged_day(damage, &day));
        std::unique_ptr<zqtest::FailingCalls> disk;
        if (day.failing)
            disk = std::make_unique<zqtest::FailingCalls>(day.disk);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock(slow_clock(clock));
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(start_at_an_end(reader, day.files, rate));
        Watch watch(reader);
        RefusedReads refused;
        int ticks = 0;
        while (ended.isEmpty() && ticks < 5000) {
            prepare_switch(reader, prefetched);
            if (!fire_read_timer(reader, clock, qint64(lateMs) * 1'000'000))
                break;
            ++ticks;
            const int n = refused.since();
            QVERIFY2(n <= 1, qPrintable(QStringLiteral("tick %1 waited on %2 refused reads").arg(ticks).arg(n)));
        }
        QCOMPARE(ended.size(), 1);
        const QString off = watch.time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));

        const QList<qint64> pictures = watch.pictures();
        auto shown_in = [&](qint64 from, qint64 to) {
            return std::any_of(pictures.cbegin(), pictures.cend(), [=](qint64 t) { return t >= from && t < to; });
        };
        QVERIFY(shown_in(ms_of_day(8, 0, 0), ms_of_day(8, 0, 4)));
        QVERIFY(shown_in(ms_of_day(8, 0, 16), ms_of_day(8, 0, 20)));
        for (const auto& stretch : day.readable) {
            // Its first and its last second (the keyframes in them, at the fast rates). With late
            // ticks the pace leaves keyframes out, but never the last one before reading runs into
            // what gives no picture.
            if (lateMs == 0 || (rate < 0 && stretch.first > 0))
                QVERIFY2(shown_in(day.at(stretch.first), day.at(std::min(stretch.first + 1, stretch.second))),
                         qPrintable(QStringLiteral("nothing of %1 s into it shown").arg(stretch.first)));
            if (lateMs == 0 || (rate > 0 && stretch.second < 12))
                QVERIFY2(shown_in(day.at(std::floor(stretch.second - 0.04)), day.at(stretch.second)),
                         qPrintable(
                             QStringLiteral("nothing of the second before %1 s into it shown").arg(stretch.second)));
        }
        // Nothing of what gives no picture (the fixture's pictures say their time).
        for (const qint64 t : pictures) {
            if (t < day.at(0) || t >= day.at(12))
                continue;
            const bool readable = std::any_of(day.readable.cbegin(), day.readable.cend(), [&](const auto& r) {
                return t >= day.at(r.first) && t < day.at(r.second);
            });
            QVERIFY2(readable, qPrintable(QString::number(t)));
        }
    }

    // A seek (set_read_timestamp, as both windows call it) into a recording so damaged shows the
    // first picture that can be shown from the time asked on: the keyframe it lands on, else the
    // first after it that gives a picture, in that recording or the next, whether the recording
    // is started by the seek (a click while nothing plays), reached from another one (a click
    // while playing another) or already played, at rates 1, 8 and -1. The time given with it is
    // its own. (A recording whose first two keyframes failed slowly was refused at its start,
    // whatever part of it was asked for: error -10, nothing shown.)
    void seek_into_a_damaged_recording_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("rate");
        QTest::addColumn<double>("asked");    // seconds into D
        QTest::addColumn<double>("expected"); // the first picture shown, seconds into D
        const QList<QList<double>> seeks[] = {
            {{6, 6}, {1, 2}, {0, 2}}, {{6, 6}, {0, 2}, {1, 2}}, {{1, 1}, {5, 12}},
            {{8, 8}, {2, 6}}, {{2, 2}, {5, 7}}};
        const QStringList all = damages();
        for (int d = 0; d < all.size(); ++d)
            for (const char* path : {"start", "from another", "within"})
                for (const int rate : {1, 8, -1})
                    for (const QList<double>& seek : seeks[d])
                        QTest::addRow("%s, %s, x%d, at %g s", qPrintable(all[d]), path, rate, seek[0])
                            << all[d] << QString::fromLatin1(path) << rate << seek[0] << seek[1];
    }

    void seek_into_a_damaged_recording()
    {
        QFETCH(QString, damage);
        QFETCH(QString, path);
        QFETCH(int, rate);
        QFETCH(double, asked);
        QFETCH(double, expected);
        DamagedDay day;
        QVERIFY(damaged_day(damage, &day));
        std::unique_ptr<zqtest::FailingCalls> disk;
        if (day.failing)
            disk = std::make_unique<zqtest::FailingCalls>(day.disk);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock(slow_clock(clock));
        const QList<QFileInfo> files = data_files(day.files);
        const QString direction = rate > 0 ? QStringLiteral("next") : QStringLiteral("previous");
        const int started = path == QLatin1String("from another") ? (rate > 0 ? 0 : 2) : 1;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(day.files[started].seek_path), "1", files));
        // Read from its start, or its end backward.
        if (path != QLatin1String("start"))
            reader.set_index(rate > 0 ? 0 : int(reader.get_frame_index().size()) - 1);
        reader.change_rate(rate);
        if (path != QLatin1String("start"))
            for (int i = 0; i < 3; ++i)
                QVERIFY(fire_read_timer(reader, clock, 0));
        if (path == QLatin1String("from another"))
            QVERIFY(reader.continue_read(day.files[1].data_path, "1", true, direction));
        Watch watch(reader);
        RefusedReads refused;
        reader.set_read_timestamp(
            ZQFixture::timestamp_text(QDate(2024, 1, 1), day.at(asked)).left(14));
        QCOMPARE_LE(refused.since(), 1);
        for (int i = 0; i < 50 && watch.pictures().isEmpty(); ++i) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
            QCOMPARE_LE(refused.since(), 1);
        }
        QVERIFY(!watch.pictures().isEmpty());
        QCOMPARE(watch.pictures().first(), day.at(expected));
        QVERIFY(!watch.events.isEmpty() && watch.events.size() >= 2);
        QVERIFY(watch.events.at(0).picture);
        QCOMPARE(watch.events.at(1).picture, false);
        QCOMPARE(watch.events.at(1).ms, day.at(expected));
    }

    // A line of the seek index whose stamp was garbled on the disk, the rest of it whole: its
    // picture is no entry, but every picture after it is read from its own bytes and shown,
    // stepping through the recording as reading at 1x. (The line's size was left out of the
    // running offset: every later entry was read from bytes that were not its own, and the rest
    // of the recording gave no picture.)
    void pictures_after_a_garbled_stamp_are_shown_data()
    {
        QTest::addColumn<bool>("steps");
        QTest::newRow("frame steps") << true;
        QTest::newRow("read at 1x") << false;
    }

    void pictures_after_a_garbled_stamp_are_shown()
    {
        QFETCH(bool, steps);
        ZQFixture::Options o = one_recording(3);
        o.fps = 10;
        o.gop = 5;
        o.cameras = {42};
        const ZQFixture::Result r = make(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        const ZQFixture::WrittenFile& f = r.files.first();
        const ZQFixture::DamageResult d = ZQFixture::damage_recording(f, QStringLiteral("entry stamp garbled"));
        QVERIFY2(d.ok, qPrintable(d.error));
        // The entry before the keyframe of the second second lost its stamp.
        QList<qint64> expected = entry_times(f);
        QCOMPARE(expected.size(), 30);
        expected.removeAt(9);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(f.seek_path), "1", data_files(r.files)));
        Watch watch(reader);
        reader.set_index(0);
        if (steps)
            reader.set_pause();
        else
            reader.change_rate(1);
        for (int i = 0; i < 200 && ended.isEmpty() && watch.pictures().size() <= expected.size(); ++i) {
            if (steps) {
                reader.read_and_display_next_frame(true);
                settle();
            } else if (!fire_read_timer(reader, clock, 0)) {
                break;
            }
        }
        // (Reading started shows the picture the index was set on once more.)
        QList<qint64> shown = watch.pictures();
        shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
        QCOMPARE(shown, expected);
    }

    // A long stretch of a recording on blocks whose reads fail slowly (a failing disk retrying
    // each, seconds on a real one): D 08:00:02 runs 40 s, a keyframe each 200 ms, and every byte
    // from its keyframe at 2 s to the one at 38 s fails, 180 keyframes. A seek into the stretch
    // (a click while reading at 1x or -1x, or paused), reading across it at 1x and -1x, and frame
    // steps across it reach the picture on the far side after a few slow reads, one per turn of
    // the event loop, never one per dead keyframe. (Each keyframe was tried in turn: a click
    // into it showed black and 00:00:00:000 for as many slow reads as the stretch held
    // keyframes, half a minute on the disk the operator had.)
    // Three recordings of 10 pictures a second (2 s, D of 40 s, 2 s) from 08:00:00, a keyframe
    // every `gop` pictures; made once per gop and shared.
    const QList<ZQFixture::WrittenFile>& stretch_day(int gop)
    {
        QList<ZQFixture::WrittenFile>& day = m_stretchDays[gop];
        if (!day.isEmpty())
            return day;
        const int seconds[] = {2, 40, 2};
        const int starts[] = {0, 2, 42};
        for (int i = 0; i < 3; ++i) {
            ZQFixture::Options o = one_recording(seconds[i]);
            o.start_time = QTime(8, 0, starts[i]);
            o.fps = 10;
            o.gop = gop;
            o.cameras = {40 + gop};
            const ZQFixture::Result r = make(o);
            if (!r.ok) {
                day.clear();
                return day;
            }
            day << r.files.first();
        }
        return day;
    }

    // The time of day `s` seconds into D, and where D's keyframe of that time lies in its data file.
    static qint64 stretch_at(double s) { return ms_of_day(8, 0, 2) + qint64(std::llround(s * 1000)); }
    static qint64 stretch_offset(const ZQFixture::WrittenFile& d, double s)
    {
        for (const ZQFixture::FrameEntry& e : d.frames)
            if (e.stream == 1 && e.key && e.time_ms == stretch_at(s))
                return e.offset;
        return -1;
    }

private:
    // Reading D of the stretch day at a fast `rate` into its slowly failing part (2 s to 20 s into
    // D, stretch_pass_disk; the pass's disk may fail more) until the pass made its third slow read:
    // where a click or a rate chosen then comes in. From 1 s into D forward, from 21 s backward.
    struct StretchPass
    {
        explicit StretchPass(const zqtest::FailingCalls::Settings& settings) : disk(settings) {}
        zqtest::FailingCalls disk;
        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        RefusedReads refused;
    };
    static zqtest::FailingCalls::Settings stretch_pass_disk(const ZQFixture::WrittenFile& d)
    {
        return zqtest::FailingCalls::failing_disk(d.data_path, stretch_offset(d, 2), stretch_offset(d, 20), 55);
    }
    static void enter_stretch_pass(StretchPass& pass, const QList<ZQFixture::WrittenFile>& day, int rate)
    {
        ZQStreamReadAndControl& reader = pass.reader;
        reader.set_clock(slow_clock(pass.clock));
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(day[1].seek_path), "1", data_files(day)));
        reader.set_read_timestamp(ZQFixture::timestamp_text(QDate(2024, 1, 1), stretch_at(rate > 0 ? 1 : 21)).left(14));
        reader.change_rate(rate);
        pass.refused.since();
        int slow = 0;
        for (int turn = 0; turn < 200 && slow < 3; ++turn) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, pass.clock, 0));
            slow += pass.refused.since();
        }
        QCOMPARE(slow, 3);
    }

private slots:
    void failing_stretch_is_passed_in_few_reads_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("from");     // seconds into D: the seek, or where reading starts
        QTest::addColumn<double>("expected"); // the first picture past the stretch, seconds into D
        QTest::addColumn<int>("gop");         // a keyframe every `gop` pictures (10 fps)
        QTest::newRow("seek, x1") << QStringLiteral("seek x1") << 5.0 << 38.0 << 2;
        QTest::newRow("seek near its end, x1") << QStringLiteral("seek x1") << 37.0 << 38.0 << 2;
        QTest::newRow("seek, x-1") << QStringLiteral("seek x-1") << 20.0 << 38.0 << 2;
        QTest::newRow("seek, paused") << QStringLiteral("seek paused") << 5.0 << 38.0 << 2;
        QTest::newRow("read across, x1") << QStringLiteral("read x1") << 1.0 << 38.0 << 2;
        QTest::newRow("read across, x-1") << QStringLiteral("read x-1") << 39.0 << 1.9 << 2;
        // Backward, the group just past the stretch is read a picture a tick: the group before it
        // (the stretch's) is not waited on again at each. (It was: a slow read per picture.)
        QTest::newRow("read across, x-1, a keyframe a second") << QStringLiteral("read x-1") << 39.0 << 1.9 << 10;
        // The fast rates pass it as a search does and take up their pace from the first picture
        // past it. (They read each keyframe of it, those left out by the pace again backward,
        // while their clock ran on: the pictures just past the stretch were left behind.)
        QTest::newRow("read across, x8") << QStringLiteral("read x8") << 1.0 << 38.0 << 2;
        QTest::newRow("read across, x-8") << QStringLiteral("read x-8") << 39.0 << 1.9 << 2;
        QTest::newRow("steps forward across") << QStringLiteral("steps forward") << 1.0 << 38.0 << 2;
        QTest::newRow("steps backward across") << QStringLiteral("steps backward") << 39.0 << 1.9 << 2;
    }

    void failing_stretch_is_passed_in_few_reads()
    {
        QFETCH(QString, path);
        QFETCH(double, from);
        QFETCH(double, expected);
        QFETCH(int, gop);
        const QList<ZQFixture::WrittenFile>& stretchDay = stretch_day(gop);
        QCOMPARE(stretchDay.size(), 3);
        const ZQFixture::WrittenFile& d = stretchDay[1];
        auto at = [](double s) { return stretch_at(s); };
        const qint64 badFrom = stretch_offset(d, 2);
        const qint64 badTo = stretch_offset(d, 38);
        QVERIFY(badFrom > 0 && badTo > badFrom);
        zqtest::FailingCalls disk(zqtest::FailingCalls::failing_disk(d.data_path, badFrom, badTo, 55));

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock(slow_clock(clock));
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(d.seek_path), "1", data_files(stretchDay)));
        const bool seek = path.startsWith(QLatin1String("seek"));
        const bool steps = path.startsWith(QLatin1String("steps"));
        const bool backward = path.contains(QLatin1String("x-")) || path.endsWith(QLatin1String("backward"));
        const int rate = path.startsWith(QLatin1String("read")) ? path.mid(6).toInt() : (backward ? -1 : 1);
        // A seek looks for the first picture from the time asked on, whichever way reading goes.
        const bool searchBack = backward && !seek;
        const QString stamp = ZQFixture::timestamp_text(QDate(2024, 1, 1), at(from)).left(14);
        if (seek) {
            // Reading in D before its stretch when the click comes.
            reader.set_index(0);
            if (path.endsWith(QLatin1String("paused")))
                reader.set_pause();
            else
                reader.change_rate(backward ? -1 : 1);
        } else {
            reader.set_read_timestamp(stamp);
            if (steps)
                reader.set_pause();
            else
                reader.change_rate(rate);
        }
        Watch watch(reader);
        RefusedReads refused;
        int refusedAll = 0;
        if (seek) {
            reader.set_read_timestamp(stamp);
            refusedAll += refused.since();
            QVERIFY(refusedAll <= 1);
        }
        // Past the stretch: going forward, a picture at or after its far end; backward, one before
        // its start once reading was at or past its end.
        auto past = [&] {
            const QList<qint64> shown = watch.pictures();
            if (!searchBack)
                return std::any_of(shown.cbegin(), shown.cend(), [&](qint64 t) { return t >= at(2); });
            return std::any_of(shown.cbegin(), shown.cend(), [&](qint64 t) { return t < at(2); });
        };
        // A step at a time, as the operator presses it; a step that met what gives no picture
        // goes on by itself, a turn of the event loop at a time.
        qsizetype shownBefore = -1;
        for (int turn = 0; turn < 400 && !past(); ++turn) {
            if (steps && watch.pictures().size() != shownBefore) {
                shownBefore = watch.pictures().size();
                if (backward)
                    reader.read_and_display_previous_frame(true);
                else
                    reader.read_and_display_next_frame(true);
            } else if (steps || path == QLatin1String("seek paused")) {
                QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
            } else {
                reader.wait_for_prefetches();
                QVERIFY(fire_read_timer(reader, clock, 0));
            }
            const int n = refused.since();
            QVERIFY2(n <= 1, qPrintable(QStringLiteral("turn %1 waited on %2 refused reads").arg(turn).arg(n)));
            refusedAll += n;
        }
        QVERIFY2(past(), qPrintable(QStringLiteral("not past the stretch after %1 refused reads").arg(refusedAll)));
        const QList<qint64> shown = watch.pictures();
        const auto first = std::find_if(shown.cbegin(), shown.cend(), [&](qint64 t) {
            return searchBack ? t < at(2) : t >= at(2);
        });
        QCOMPARE(*first, at(expected));
        // Nothing of the stretch shown, and the stretch's 180 keyframes passed in a few slow reads.
        for (const qint64 t : shown)
            QVERIFY2(t < at(2) || t >= at(38), qPrintable(QString::number(t)));
        QVERIFY2(refusedAll <= 20, qPrintable(QStringLiteral("%1 refused reads").arg(refusedAll)));
        const QString off = watch.time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // A click while a fast rate is passing a slowly failing stretch, into a part whose reads fail at
    // once and more keyframes than one turn tries, and a rate chosen while the click's search goes
    // on: reading goes on from where that search had come, never back to the stretch it left. (The
    // pass's place was kept: the next tick went back into the stretch, its slow reads, and showed
    // pictures before the time clicked.)
    void click_leaves_a_stretch_pass_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("then");        // the rate chosen right after the click (0: none)
        QTest::addColumn<double>("expected"); // the first picture after the click, seconds into D
        // The click's own search finds the picture at 38 s; backward from where it had come, the
        // last keyframe before the part that fails at once.
        QTest::newRow("x8") << 8 << 0 << 38.0;
        QTest::newRow("x8, then x4") << 8 << 4 << 38.0;
        QTest::newRow("x-8") << -8 << 0 << 38.0;
        QTest::newRow("x-8, then x-4") << -8 << -4 << 21.8;
    }

    void click_leaves_a_stretch_pass()
    {
        QFETCH(int, rate);
        QFETCH(int, then);
        QFETCH(double, expected);
        const QList<ZQFixture::WrittenFile>& day = stretch_day(2);
        QCOMPARE(day.size(), 3);
        const ZQFixture::WrittenFile& d = day[1];
        // Slowly failing from 2 s to 20 s into D; failing at once from 22 s to 38 s.
        zqtest::FailingCalls::Settings bad = stretch_pass_disk(d);
        bad.badBlocks.append({d.data_path, stretch_offset(d, 22), stretch_offset(d, 38), 0});
        StretchPass pass(bad);
        enter_stretch_pass(pass, day, rate);
        if (QTest::currentTestFailed())
            return;
        ZQStreamReadAndControl& reader = pass.reader;
        // The click: the first picture at or after 23 s is the one at 38 s.
        Watch watch(reader);
        reader.set_read_timestamp(ZQFixture::timestamp_text(QDate(2024, 1, 1), stretch_at(23)).left(14));
        QVERIFY(watch.pictures().isEmpty()); // more keyframes than a turn tries
        if (then != 0)
            reader.change_rate(then);
        for (int turn = 0; turn < 100 && watch.pictures().isEmpty(); ++turn) {
            QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, pass.clock, 0));
        }
        const QList<qint64> shown = watch.pictures();
        QVERIFY(!shown.isEmpty());
        // (A fast rate may pass a keyframe or so by its pace.)
        QVERIFY2(qAbs(shown.first() - stretch_at(expected)) <= 400,
                 qPrintable(QTime::fromMSecsSinceStartOfDay(int(shown.first())).toString(QStringLiteral("HH:mm:ss.zzz"))));
    }

    // A rate or direction chosen while a fast rate passes a slowly failing stretch: reading goes on
    // from where the pass had come, at the new rate and way, and its first picture is the first
    // readable one that way.
    void rate_chosen_during_a_stretch_pass_data()
    {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("then");
        QTest::addColumn<double>("expected"); // seconds into D
        QTest::newRow("x8, then x1") << 8 << 1 << 20.0;
        QTest::newRow("x8, then x4") << 8 << 4 << 20.0;
        QTest::newRow("x8, then x-1") << 8 << -1 << 1.9;
        QTest::newRow("x8, then x-8") << 8 << -8 << 1.9;
        QTest::newRow("x-8, then x-1") << -8 << -1 << 1.9;
        QTest::newRow("x-8, then x-4") << -8 << -4 << 1.9;
        QTest::newRow("x-8, then x1") << -8 << 1 << 20.0;
        QTest::newRow("x-8, then x8") << -8 << 8 << 20.0;
    }

    void rate_chosen_during_a_stretch_pass()
    {
        QFETCH(int, rate);
        QFETCH(int, then);
        QFETCH(double, expected);
        const QList<ZQFixture::WrittenFile>& day = stretch_day(2);
        QCOMPARE(day.size(), 3);
        const ZQFixture::WrittenFile& d = day[1];
        StretchPass pass(stretch_pass_disk(d));
        enter_stretch_pass(pass, day, rate);
        if (QTest::currentTestFailed())
            return;
        ZQStreamReadAndControl& reader = pass.reader;
        Watch watch(reader);
        reader.change_rate(then);
        for (int turn = 0; turn < 100 && watch.pictures().size() < 3; ++turn) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, pass.clock, 0));
            QVERIFY(pass.refused.since() <= 1);
        }
        const QList<qint64> shown = watch.pictures();
        QVERIFY(shown.size() >= 3);
        const auto hmsz = [](qint64 t) { return QTime::fromMSecsSinceStartOfDay(int(t)).toString(QStringLiteral("HH:mm:ss.zzz")); };
        QVERIFY2(qAbs(shown.first() - stretch_at(expected)) <= (qAbs(then) == 1 ? 0 : 400), qPrintable(hmsz(shown.first())));
        for (qsizetype i = 1; i < shown.size(); ++i)
            QVERIFY2(then > 0 ? shown[i] > shown[i - 1] : shown[i] < shown[i - 1], qPrintable(hmsz(shown[i])));
        for (const qint64 t : shown)
            QVERIFY2(t < stretch_at(2) || t >= stretch_at(20), qPrintable(hmsz(t)));
        const QString off = watch.time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // Reading on at 1x from where a seek into a damaged recording landed, or from where a fast rate
    // was left for 1x inside a group: every picture after the first is shown, one a tick, and the
    // time code stays with the picture on screen. (Where the seek had passed what gives no picture
    // (a keyframe of zeros, reads the failing disk refused, the next recording reached) or a fast
    // rate had been read, the rest of the group was passed as time only: the picture landed on,
    // then nothing for the group while the time code ran on to the next keyframe.)
    void reading_on_shows_every_picture_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("path");
        QTest::addColumn<double>("asked"); // seconds into D (for a seek)
        const QList<double> seeks[] = {{6, 1, 0}, {6, 0, 1}, {1, 5}, {8, 2}, {2, 5}};
        const QStringList all = damages();
        for (int d = 0; d < all.size(); ++d) {
            for (const char* path : {"seek at start", "seek within"})
                for (const double asked : seeks[d])
                    QTest::addRow("%s, %s, at %g s", qPrintable(all[d]), path, asked)
                        << all[d] << QString::fromLatin1(path) << asked;
            QTest::addRow("%s, x8 then x1", qPrintable(all[d])) << all[d] << QStringLiteral("x8 then x1") << 0.0;
        }
    }

    void reading_on_shows_every_picture()
    {
        QFETCH(QString, damage);
        QFETCH(QString, path);
        QFETCH(double, asked);
        DamagedDay day;
        QVERIFY(damaged_day(damage, &day));
        std::unique_ptr<zqtest::FailingCalls> disk;
        if (day.failing)
            disk = std::make_unique<zqtest::FailingCalls>(day.disk);
        // The pictures the day can show, in order.
        QList<qint64> readable;
        for (int f = 0; f < 3; ++f)
            for (const ZQFixture::FrameEntry& e : day.files[f].frames)
                if (f != 1 || std::any_of(day.readable.cbegin(), day.readable.cend(), [&](const auto& r) {
                        return e.time_ms >= day.at(r.first) && e.time_ms < day.at(r.second);
                    }))
                    readable << e.time_ms;

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock(slow_clock(clock));
        std::unique_ptr<Watch> watch;
        if (path == QLatin1String("x8 then x1")) {
            QVERIFY(start_at_an_end(reader, day.files, 8));
            for (int i = 0; i < 10; ++i)
                QVERIFY(fire_read_timer(reader, clock, 0));
            watch = std::make_unique<Watch>(reader);
            reader.change_rate(1);
        } else {
            const bool within = path == QLatin1String("seek within");
            QVERIFY(reader.init_displayer_for_stream(QFileInfo(day.files[within ? 0 : 1].seek_path), "1",
                                                     data_files(day.files)));
            if (within)
                reader.set_index(0);
            reader.change_rate(1);
            if (within) {
                for (int i = 0; i < 3; ++i)
                    QVERIFY(fire_read_timer(reader, clock, 0));
                QVERIFY(reader.continue_read(day.files[1].data_path, "1", true, QStringLiteral("next")));
            }
            watch = std::make_unique<Watch>(reader);
            reader.set_read_timestamp(ZQFixture::timestamp_text(QDate(2024, 1, 1), day.at(asked)).left(14));
        }
        for (int ticks = 0; ticks < 400 && watch->pictures().size() < 31; ++ticks) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
        }
        const QList<qint64> pictures = watch->pictures();
        QVERIFY(!pictures.isEmpty());
        const qsizetype first = readable.indexOf(pictures.first());
        QVERIFY2(first >= 0, qPrintable(QString::number(pictures.first())));
        // The seek's own picture, shown again by the tick that starts reading from it, counts once.
        QList<qint64> got = pictures;
        if (got.size() >= 2 && got.at(1) == got.at(0))
            got.removeAt(1);
        const QList<qint64> expected = readable.mid(first, qMin<qsizetype>(got.size(), 25));
        QCOMPARE(got.mid(0, expected.size()), expected);
        QVERIFY(expected.size() >= 20);
        const QString off = watch->time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // Frame steps over a recording so damaged, or one whose data file reads as zeros whole (its
    // seek index intact): each step shows the next (previous) picture that can be shown, across
    // what gives none and across recordings, and the time code names it. From the last picture of
    // the recording before to the first of the one after (and back), one step a picture, the
    // recordings taken from the parse made ahead or loaded at the switch. (Each step moved the
    // time code one entry while the picture stayed: crossing a recording of zeros took an entry
    // per press.)
    void steps_pass_what_gives_no_picture_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("prefetched");
        QStringList all = damages();
        all << QStringLiteral("zeros whole");
        for (const QString& damage : all)
            for (const bool forward : {true, false})
                for (const bool prefetched : {true, false})
                    QTest::addRow("%s, %s, %s", qPrintable(damage), forward ? "forward" : "backward",
                                  prefetched ? "prefetched" : "loaded")
                        << damage << forward << prefetched;
    }

    void steps_pass_what_gives_no_picture()
    {
        QFETCH(QString, damage);
        QFETCH(bool, forward);
        QFETCH(bool, prefetched);
        DamagedDay day;
        QVERIFY(damaged_day(damage, &day));
        std::unique_ptr<zqtest::FailingCalls> disk;
        if (day.failing)
            disk = std::make_unique<zqtest::FailingCalls>(day.disk);
        // The pictures the steps show, in order: the last of A, D's readable ones, the first of B
        // (backward, the other way).
        QList<qint64> expected{day.files[0].frames.last().time_ms};
        for (const ZQFixture::FrameEntry& e : day.files[1].frames) {
            const bool readable = std::any_of(day.readable.cbegin(), day.readable.cend(), [&](const auto& r) {
                return e.time_ms >= day.at(r.first) && e.time_ms < day.at(r.second);
            });
            if (readable)
                expected << e.time_ms;
        }
        expected << day.files[2].frames.first().time_ms;
        if (!forward)
            std::reverse(expected.begin(), expected.end());

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock(slow_clock(clock));
        const int from = forward ? 0 : 2;
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(day.files[from].seek_path), "1", data_files(day.files)));
        // On the last picture of A (stepped to from its last keyframe), or the first of B.
        reader.set_index(forward ? int(reader.get_frame_index().size()) - 25 : 0);
        if (forward)
            for (int i = 0; i < 24; ++i)
                reader.read_and_display_next_frame(true);
        Watch watch(reader);
        QList<qint64> got{forward ? day.files[0].frames.last().time_ms : day.files[2].frames.first().time_ms};
        int presses = 0;
        int empty = 0;
        int shownAfterEmpty = 0;
        while (got.size() < expected.size() && presses < expected.size() + 10) {
            ++presses;
            reader.wait_for_prefetches();
            const qsizetype before = watch.events.size();
            RefusedReads refused;
            if (forward)
                reader.read_and_display_next_frame(true);
            else
                reader.read_and_display_previous_frame(true);
            QCOMPARE_LE(refused.since(), 1);
            // What the step goes on with, queued to itself (a switch it makes takes the parse
            // made ahead, or loads the recording itself).
            for (int pass = 0; pass < 200 && watch.events.size() == before; ++pass) {
                if (prefetched || empty == 0)
                    prepare_switch(reader, prefetched);
                QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
                QCOMPARE_LE(refused.since(), 1);
            }
            // At the end of a recording a step does not wait for the next one's seek index: it
            // starts loading it and shows nothing; a press after that shows its picture.
            if (watch.events.size() == before) {
                ++empty;
                continue;
            }
            empty = 0;
            ++shownAfterEmpty;
            QCOMPARE(watch.events.size(), before + 2); // a picture and its time, once
            got << watch.pictures().last();
        }
        QCOMPARE(got, expected);
        // Presses that showed nothing: two at most at each of the two ends of recordings crossed.
        QVERIFY2(presses - shownAfterEmpty <= 4, qPrintable(QString::number(presses - shownAfterEmpty)));
        const QString off = watch.time_off_the_picture();
        QVERIFY2(off.isEmpty(), qPrintable(off));
    }

    // Three recordings of 4 s, 25 fps, a keyframe a second (08:00:00, 08:00:04, 08:00:08), the
    // middle one's stamps damaged as a recorder leaves them (`kind`, a damage of zqfixture's).
    ZQFixture::Result out_of_order_day(const QString& kind, int camera)
    {
        ZQFixture::Options o = one_recording(4);
        o.recordings_per_camera = 3;
        o.gop = 25;
        o.cameras = {camera};
        ZQFixture::Result r = make(o);
        if (!r.ok)
            return r;
        if (!kind.isEmpty()) {
            const ZQFixture::DamageResult d = ZQFixture::damage_recording(r.files[1], kind);
            if (!d.ok) {
                r.ok = false;
                r.error = d.error;
            }
        }
        return r;
    }

    // A recording whose stamps run backward (the last picture's stamp on the first line), or whose
    // camera clock was stepped back a second from its second keyframe on, read at the fast rates
    // through the reader's own timer, from the recording before it (after it, backward): every
    // keyframe of it is shown, in the order of its entries, each a second of recording apart at
    // the rate, and reading goes on into the next one, also when the switch into it took 600 ms
    // (a recording loaded from a slow disk on a loaded machine). (The keyframes were paced by
    // their stamps: those stamped behind the one shown never came due and were passed, and the
    // time a slow switch took moved the clock past a whole recording.)
    void fast_rates_show_keyframes_stamped_out_of_order_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("slow"); // the switch into the recording takes 600 ms
        for (const char* kind : {"stamps reversed", "clock stepped back", ""}) {
            for (const int rate : {2, 8, -2, -8})
                QTest::addRow("%s, x%d", *kind ? kind : "honest", rate) << QString::fromLatin1(kind) << rate << false;
            for (const int rate : {8, -8})
                QTest::addRow("%s, x%d, a slow switch", *kind ? kind : "honest", rate)
                    << QString::fromLatin1(kind) << rate << true;
        }
    }

    void fast_rates_show_keyframes_stamped_out_of_order()
    {
        QFETCH(QString, kind);
        QFETCH(int, rate);
        QFETCH(bool, slow);
        const bool forward = rate > 0;
        const ZQFixture::Result r = out_of_order_day(kind, 34);
        QVERIFY2(r.ok, qPrintable(r.error));
        const qint64 start = r.files[1].start.msecsSinceStartOfDay();
        // Its keyframes by the time painted into them, in the order reading meets them.
        QList<qint64> keyframes;
        for (const ZQFixture::FrameEntry& e : r.files[1].frames)
            if (e.stream == 1 && e.key)
                keyframes << e.time_ms;
        if (!forward)
            std::reverse(keyframes.begin(), keyframes.end());
        QCOMPARE(keyframes.size(), 4);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        // The switch's load is seen taking 600 ms: the clock has moved on by then when the reader
        // first reads it in the recording.
        const QString damaged = QFileInfo(r.files[1].seek_path).absoluteFilePath();
        bool wasSlow = false;
        reader.set_clock([&] {
            if (slow && !wasSlow && reader.get_current_file().absoluteFilePath() == damaged) {
                wasSlow = true;
                clock += 600'000'000;
            }
            return clock;
        });
        zqtest::PictureLog log(reader, clock);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(start_at_an_end(reader, r.files, rate));
        for (int ticks = 0; ended.isEmpty(); ++ticks) {
            reader.wait_for_prefetches();
            QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY2(ticks < 3000, "reading does not end");
        }
        QVERIFY(wasSlow == slow);

        QList<qint64> own;
        QList<qint64> ownAt;
        QStringList all;
        for (const zqtest::ShownPicture& p : log.pictures) {
            all << QTime::fromMSecsSinceStartOfDay(int(p.contentMs)).toString(QStringLiteral("ss.zzz"));
            if (p.recordingMs == start) {
                own << p.contentMs;
                ownAt << p.atNs;
            }
        }
        const QString seen = all.join(QLatin1Char(' '));
        // In the order of the entries.
        for (int i = 1; i < own.size(); ++i)
            QVERIFY2(forward ? own[i] > own[i - 1] : own[i] < own[i - 1], qPrintable(seen));
        // Every keyframe, a second of recording apart at the rate.
        for (const qint64 k : keyframes)
            QVERIFY2(own.contains(k), qPrintable(QStringLiteral("%1 not shown: %2").arg(k - start).arg(seen)));
        const double seconds = double(ownAt.last() - ownAt.first()) / 1e9;
        const double expected = 3.0 / std::abs(rate);
        QVERIFY2(seconds >= expected * 0.8 && seconds <= expected * 1.2,
                 qPrintable(QStringLiteral("%1 s from the first keyframe to the last: %2").arg(seconds).arg(seen)));
        // And on into the next recording.
        const qint64 next = r.files[forward ? 2 : 0].start.msecsSinceStartOfDay();
        QVERIFY2(std::any_of(log.pictures.cbegin(), log.pictures.cend(),
                             [next](const zqtest::ShownPicture& p) { return p.recordingMs == next; }),
                 qPrintable(seen));
    }

    // A seek (set_read_timestamp, as both windows seek) to a time inside a recording whose stamps
    // run backward, or whose camera clock was stepped back, shows the keyframe the display places
    // nearest at or after the time, whatever its order in the file, and the time it is placed at;
    // the reader started on the recording by the seek, or reading another one when it comes.
    // (It showed the first entry in file order stamped at or after the time: with reversed
    // stamps, the recording's first picture, placed at its end.)
    void seek_into_stamps_out_of_order_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("fromAnother");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("asked");    // second of 08:00
        QTest::addColumn<qint64>("shown"); // the picture (the time painted in it, ms of 08:00)
        QTest::addColumn<qint64>("time");  // the time code (ms of 08:00)
        struct Case
        {
            const char* kind;
            int asked;
            qint64 shown;
            qint64 time;
        };
        // Reversed: the keyframes of 4, 5, 6 and 7 s stamped 7.96, 6.96, 5.96 and 4.96 s.
        // Stepped back: those of 5, 6 and 7 s stamped 4, 5 and 6 s; 4 s keeps its stamp.
        const Case cases[] = {{"stamps reversed", 5, 6000, 5960},   {"stamps reversed", 6, 5000, 6960},
                              {"stamps reversed", 7, 4000, 7960},   {"stamps reversed", 4, 7000, 4960},
                              {"clock stepped back", 4, 4000, 4000}, {"clock stepped back", 5, 6000, 5000},
                              {"clock stepped back", 6, 7000, 6000}, {"", 5, 5000, 5000}};
        for (const Case& c : cases)
            for (const bool fromAnother : {false, true})
                for (const int rate : {1, 8})
                    QTest::addRow("%s, at %d s, %s, x%d", *c.kind ? c.kind : "honest", c.asked,
                                  fromAnother ? "from another" : "started", rate)
                        << QString::fromLatin1(c.kind) << fromAnother << rate << c.asked << c.shown << c.time;
    }

    void seek_into_stamps_out_of_order()
    {
        QFETCH(QString, kind);
        QFETCH(bool, fromAnother);
        QFETCH(int, rate);
        QFETCH(int, asked);
        QFETCH(qint64, shown);
        QFETCH(qint64, time);
        const ZQFixture::Result r = out_of_order_day(kind, 35);
        QVERIFY2(r.ok, qPrintable(r.error));
        const qint64 minute = ms_of_day(8, 0, 0);

        ZQStreamReadAndControl reader;
        qint64 clock = 1'000'000'000;
        reader.set_clock([&clock] { return clock; });
        zqtest::PictureLog log(reader, clock);
        QList<qint64> times;
        connect(&reader, &ZQStreamReadAndControl::setTime, &reader,
                [&](QTime) { times << TimeText::ms_on_day(reader.get_shown_picture(), QDate(2024, 1, 1)); });
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(r.files[fromAnother ? 0 : 1].seek_path), "1",
                                                 data_files(r.files)));
        if (fromAnother) {
            reader.set_index(0);
            reader.change_rate(rate);
            for (int i = 0; i < 3; ++i)
                QVERIFY(fire_read_timer(reader, clock, 0));
            QVERIFY(reader.continue_read(r.files[1].data_path, "1", true, QStringLiteral("next")));
        } else {
            reader.change_rate(rate);
        }
        log.pictures.clear();
        times.clear();
        reader.set_read_timestamp(QStringLiteral("20240101080%1").arg(asked, 3, 10, QLatin1Char('0')));
        for (int i = 0; i < 50 && log.pictures.isEmpty(); ++i)
            QVERIFY(fire_read_timer(reader, clock, 0));
        QVERIFY(!log.pictures.isEmpty());
        QCOMPARE(log.pictures.first().contentMs - minute, shown);
        QVERIFY(!times.isEmpty());
        QCOMPARE(times.first() - minute, time);
    }

    void timer_plays_to_the_end()
    {
        ZQStreamReadAndControl reader;
        QSignalSpy frames(&reader, &ZQStreamReadAndControl::set_display_frame);
        QSignalSpy ended(&reader, &ZQStreamReadAndControl::reading_ended);
        QVERIFY(reader.init_displayer_for_stream(QFileInfo(m_day.files[1].seek_path), "1", data_files(m_day.files)));
        reader.change_rate(8.0);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.get_read_timer(), 10000);
        // Keyframes in order, up to the last one of the last recording, however late the ticks.
        const QList<Shown> s = shown(frames);
        QVERIFY(s.size() >= 2);
        for (int i = 1; i < s.size(); ++i)
            QVERIFY(s.at(i).timeMs > s.at(i - 1).timeMs);
        QCOMPARE(s.last().timeMs, entry_times(m_day.files[2]).at(40));
        QCOMPARE(ended.size(), 1);

        // Backward, the start of the list ends it the same way.
        reader.change_rate(-8.0);
        QTRY_VERIFY_WITH_TIMEOUT(!reader.get_read_timer(), 10000);
        QVERIFY(logged("prev :: no previous file available (start of list reached)"));
        QCOMPARE(ended.size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestStreamReadAndControl)
#include "test_stream_read_and_control.moc"

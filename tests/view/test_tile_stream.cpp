// The tile in stream mode against the loopback server, offscreen: statuses,
// pictures and their band, draw-overlay boxes, server messages, buffering,
// restarts after a cut, and many start/stop cycles without leaks or a GUI
// thread that stalls.

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <curl/curl.h>

#include "app/zq_log.h"
#include "recordings/time_text.h"
#include "tests/recordings/log_capture.h"
#include "tests/support/loopback_server.h"
#include "tests/support/stream_routes.h"
#include "tests/view/stream_test_util.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "view/canvas.h"
#include "view/new_display_thread.h"
#include "view/zq_stream_parser.h"

namespace {

void point_at(Canvas& c, const LoopbackServer& server, int buffer_ms)
{
    c.set_stream_scheme(server.scheme() == LoopbackServer::Https ? QStringLiteral("https") : QStringLiteral("http"));
    c.set_stream_host(QStringLiteral("127.0.0.1"));
    c.set_stream_port(QString::number(server.port()));
    c.set_stream_path(QStringLiteral("/video.cgi?id=7&channel=1"));
    c.set_codec(QStringLiteral("H264"));
    c.set_buffer_size_ms(buffer_ms);
    if (server.scheme() == LoopbackServer::Https)
        c.set_trusted_certificates({server.tls().ca_pem()});
    c.set_center_image(true);
    c.set_overlay_enabled(true);
    c.resize(640, 480);
    // Shown, so that it paints and acknowledges what it is given.
    c.show();
}

int count_white(const QImage& img, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = img.pixel(x, y);
            n += qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240;
        }
    return n;
}

bool is_magenta(QRgb p)
{
    return qRed(p) > 200 && qBlue(p) > 200 && qGreen(p) < 80;
}

// Every display thread and stream client goes.
bool wait_no_display_threads()
{
    return wait_until_deleted(
        [] { return new_display_thread::live_count() == 0 && ZQStreamParser::live_count() == 0; });
}

// The wait before each restart a tile chose in loop mode, from its log.
QList<int> loop_restart_waits(const LogCapture& log)
{
    QList<int> waits;
    const QString key = QStringLiteral("Checkend :: loop restart in ");
    for (const QString& line : log.lines()) {
        const qsizetype at = line.indexOf(key);
        if (at >= 0)
            waits << line.mid(at + key.size()).section(QLatin1Char(' '), 0, 0).toInt();
    }
    return waits;
}

// A tile that shows its stream client.
class ProbeCanvas : public Canvas
{
public:
    ZQStreamParser* parser() const { return display_thread ? display_thread->get_stream_parser() : nullptr; }
};

} // namespace

class TestTileStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void direct_stream_https();
    void buffered_stream_then_message();
    void reconnects_after_a_cut();
    void direct_mode_busy_gui_keeps_one_picture();
    void ended_tile_gets_no_waiting_picture();
    void start_stop_cycles();
    void short_connections_back_off();
    void loop_mode_terminal_error_backs_off_data();
    void loop_mode_terminal_error_backs_off();
    void loop_mode_steady_run_resets_back_off();
    void ending_with_a_stalled_stream_data();
    void ending_with_a_stalled_stream();

private:
    QTemporaryDir m_dir;
    QSharedPointer<StreamParts::Recording> m_rec;
};

void TestTileStream::initTestCase()
{
    QString error;
    m_rec = QSharedPointer<StreamParts::Recording>::create();
    QVERIFY2(StreamParts::make_recording(m_dir.path(), 3, QSize(320, 240), ZQFixture::Codec::H264, m_rec.get(),
                                         &error),
             qPrintable(error));
}

// Live over verified TLS: statuses, the pictures and their times, the draw
// overlay in picture pixels.
void TestTileStream::direct_stream_https()
{
    LoopbackServer server(LoopbackServer::Https);
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.draw_overlay = QStringLiteral("L_RECT{x1=10;y1=200;x2=60;y2=230;border-color=#ff00ff;border-size=4}");
    add_stream_route(server, "/video.cgi", script);
    {
        Canvas c;
        point_at(c, server, 0);
        c.set_draw_overlay_enabled(true);
        c.set_timestamp_signal(true);
        c.set_timestamp_by_second(true);
        QSignalSpy status(&c, &Canvas::send_status_message);
        QSignalSpy stamps(&c, &Canvas::onchange_timestamp);
        c.grab(); // the first paint starts the stream
        QVERIFY(c.has_display_thread());
        QTRY_VERIFY_WITH_TIMEOUT(c.get_last_frame_id() >= 10, 15000);
        QCOMPARE(server.last_request().target, QByteArray("/video.cgi?id=7&channel=1"));
        QCOMPARE(c.get_tile_name(), QStringLiteral("/video.cgi?7")); // the path's "id=" element
        QStringList texts;
        for (const QList<QVariant>& s : status)
            texts << s.at(0).toString();
        QCOMPARE(texts.mid(0, 2), (QStringList{"connecting", "connected"}));

        const QImage shot = c.grab().toImage();
        const QImage frame = c.get_frame_image();
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(frame);
        QVERIFY(v.valid);
        QDate d;
        qint64 ms = 0;
        QVERIFY(TimeText::parse_display_time(c.get_current_timestamp(), &d, &ms));
        QCOMPARE(ms, v.time_ms());
        // The picture at its natural size in the middle; the box on it.
        QCOMPARE(c.get_image_left_margin(), 160);
        QVERIFY(ZQFixture::read_pattern(shot.copy(160, 120, 320, 240)).valid);
        QVERIFY(is_magenta(shot.pixel(160 + 35, 120 + 200)));
        // The client's received-bytes rate reaches the band: the stamps carry
        // a bit rate once a second has been measured.
        auto rate_seen = [&] {
            for (const QList<QVariant>& st : stamps)
                if (st.at(2).toString().toLongLong() > 0)
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(rate_seen(), 10000);
        QVERIFY(!is_magenta(shot.pixel(160 + 35, 120 + 215)));
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

// Through a buffer: "Buffering" first, then frames with their times; a
// server message at the end shows centred over the dimmed picture.
void TestTileStream::buffered_stream_then_message()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.count = 40;
    script.before[39] = {StreamParts::message_part(QStringLiteral("NOOBJECTS"), m_rec->frames[38].timestamp)};
    script.stall_after = 39;
    add_stream_route(server, "/video.cgi", script);
    {
        Canvas c;
        point_at(c, server, 600);
        QList<int> percents;
        QTimer probe;
        connect(&probe, &QTimer::timeout, &c, [&] {
            if (c.is_buffering_shown())
                percents << c.get_buffering_percent();
        });
        probe.start(5);
        c.grab();
        QTRY_VERIFY_WITH_TIMEOUT(c.get_last_frame_id() >= 5, 15000);
        QVERIFY(!percents.isEmpty());
        QVERIFY(percents.first() < 100);
        QVERIFY(TimeText::parse_display_time(c.get_current_timestamp(), nullptr, nullptr));
        QTRY_COMPARE_WITH_TIMEOUT(c.get_message_text(), QStringLiteral("NO ACTIVITY"), 15000);
        QTRY_VERIFY(c.is_message_shown());
        const QImage shot = c.grab().toImage();
        // White text in the middle; the picture under it is dimmed, so it has none.
        QVERIFY(count_white(shot, QRect(220, 220, 200, 40)) > 20);
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

// The server cuts the stream: the tile asks again and goes on showing.
void TestTileStream::reconnects_after_a_cut()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.drop_after = 8;
    add_stream_route(server, "/video.cgi", script);
    {
        Canvas c;
        point_at(c, server, 0);
        c.grab();
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 2, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(c.get_last_frame_id() >= 12, 15000);
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

// Direct mode (the tile's default) while the GUI thread is busy: the client
// keeps one picture waiting for it, the newest, and drops the older ones;
// it never queues one picture per frame (1 GB in 3 s of a 720p stream).
void TestTileStream::direct_mode_busy_gui_keeps_one_picture()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.loops = 4; // 300 frames, as fast as the socket takes
    add_stream_route(server, "/video.cgi", script);
    {
        ProbeCanvas c;
        point_at(c, server, 0);
        c.grab();
        QTRY_VERIFY(c.parser() != nullptr);
        ZQStreamParser* p = c.parser();
        int delivered = 0;
        // The connection ends with the block: the client outlives it, until
        // the wait for the threads below.
        QObject scope;
        connect(p, &ZQStreamParser::frame_decoded_old, &scope, [&] { ++delivered; });
        // Busy: no event runs on this thread while the stream comes and is decoded.
        QElapsedTimer busy;
        busy.start();
        while (p->isRunning() && busy.elapsed() < 60000)
            QThread::msleep(5);
        QVERIFY(!p->isRunning());
        const int before = delivered;
        QCoreApplication::processEvents();
        QVERIFY2(delivered - before <= 1, qPrintable(QString::number(delivered - before)));
        QVERIFY2(p->direct_drops() >= 40, qPrintable(QString::number(p->direct_drops())));
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

// The tile ends while its client holds a picture for the busy GUI thread,
// its hand-over already queued: the client drops it. Before, it was handed
// on after the end, to whatever was still connected to the client.
void TestTileStream::ended_tile_gets_no_waiting_picture()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.loops = 20; // a minute: the stream is still coming when the tile ends
    add_stream_route(server, "/video.cgi", script);
    {
        ProbeCanvas c;
        point_at(c, server, 0);
        c.grab();
        QTRY_VERIFY(c.parser() != nullptr);
        ZQStreamParser* p = c.parser();
        QTRY_VERIFY_WITH_TIMEOUT(c.get_last_frame_id() >= 2, 15000);
        int delivered = 0;
        QObject scope;
        connect(p, &ZQStreamParser::frame_decoded_old, &scope, [&] { ++delivered; });
        // Busy until the client replaced a picture this thread never took:
        // one waits, and its hand-over is queued here.
        const qint64 drops = p->direct_drops();
        QElapsedTimer busy;
        busy.start();
        while (p->direct_drops() == drops && busy.elapsed() < 30000)
            QThread::msleep(5);
        QVERIFY(p->direct_drops() > drops);
        c.setEnding();
        QVERIFY(wait_no_display_threads());
        QCOMPARE(delivered, 0);
    }
}

// Fifty starts and stops: every thread ends and goes, and the GUI thread is
// never held up.
void TestTileStream::start_stop_cycles()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    add_stream_route(server, "/video.cgi", script);
    QElapsedTimer beat;
    qint64 worst = 0;
    int beats = 0, late = 0;
    QTimer heartbeat;
    connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
        const qint64 gap = beat.restart();
        worst = qMax(worst, gap);
        ++beats;
        late += gap > 300 ? 1 : 0;
    });
    {
        Canvas c;
        point_at(c, server, 0);
        beat.start();
        heartbeat.start(10);
        for (int i = 0; i < 50; ++i) {
            c.set_buffer_size_ms(i % 2 ? 300 : 0);
            c.set_stream_start(true);
            c.grab();
            QTest::qWait(i % 5 == 0 ? 120 : 10);
            c.setEnding();
            QTest::qWait(5);
        }
        heartbeat.stop();
    }
    QVERIFY(wait_no_display_threads());
    // A wait on a thread (a join, a transfer's end) holds the GUI thread for
    // seconds and every cycle; a loaded machine (a 2-core one running the other
    // tests beside this one) only now and then delays a beat past 300 ms.
    QVERIFY2(worst < 1000, qPrintable(QStringLiteral("GUI thread held %1 ms").arg(worst)));
    QVERIFY2(late * 50 <= beats, qPrintable(QStringLiteral("%1 of %2 beats late").arg(late).arg(beats)));
}

// A server that answers one part and closes, again and again: the tile shows
// it, and its restarts back off as they would for a server out of reach
// (about 0, 0, 0.1, 0.3, 0.7, 1.5, 3.1, 6.3 s), since every connection ends
// early; the tile is still asking after 5 s. Before, a part reset the
// back-off: some 56 requests and 600 log lines a second, until a restart
// asked while the client wound down was lost and the tile froze for good.
void TestTileStream::short_connections_back_off()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.count = 1;
    add_stream_route(server, "/video.cgi", script);
    {
        LogCapture log;
        Canvas c;
        point_at(c, server, 0);
        QElapsedTimer clock;
        clock.start();
        c.grab();
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 8, 40000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 3000, qPrintable(QStringLiteral("8 requests in %1 ms").arg(elapsed)));
        QVERIFY(c.get_last_frame_id() >= 1);
        QVERIFY2(log.lines().size() <= 150, qPrintable(QString::number(log.lines().size())));
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

void TestTileStream::loop_mode_terminal_error_backs_off_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("requests");
    QTest::addColumn<int>("first_bad"); // first part that carries the codec
    QTest::newRow("decoder cannot open") << "http" << "vp8x" << true << 0;
    QTest::newRow("scheme refused") << "ftp" << "h264" << false << 0;
    QTest::newRow("one picture, then a codec no decoder reads") << "http" << "vp8x" << true << 1;
}

// In loop mode an error that ends the client (a codec no decoder reads, a
// refused scheme) starts the display again after a wait that grows (at
// once, then 1 s doubling to 5 s): five starts in some seven seconds, and
// still starting after 5 s. Before, every start followed the last at once:
// about 12 to 20 starts a second, each with its request and its log lines.
// A picture shown before the error does not start the count again (before,
// it did: some 11 starts a second, for ever).
void TestTileStream::loop_mode_terminal_error_backs_off()
{
    QFETCH(QString, scheme);
    QFETCH(QString, codec);
    QFETCH(bool, requests);
    QFETCH(int, first_bad);
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.edit = [codec, first_bad](int i, StreamParts::Part& p) {
        if (i >= first_bad)
            p.codec = codec;
    };
    add_stream_route(server, "/video.cgi", script);
    {
        Canvas c;
        point_at(c, server, 0);
        c.set_stream_scheme(scheme);
        c.set_loop(true);
        QSignalSpy status(&c, &Canvas::send_status_message);
        auto starts = [&] {
            int n = 0;
            for (const QList<QVariant>& s : status)
                n += s.at(0).toString() == QLatin1String("connecting");
            return n;
        };
        QElapsedTimer clock;
        clock.start();
        c.grab();
        QTRY_VERIFY_WITH_TIMEOUT(starts() >= 5, 40000);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 4000, qPrintable(QStringLiteral("5 starts in %1 ms").arg(elapsed)));
        if (requests)
            QVERIFY2(server.request_count() >= 4 && server.request_count() <= 6,
                     qPrintable(QString::number(server.request_count())));
        else
            QCOMPARE(server.request_count(), 0);
        if (first_bad > 0)
            QVERIFY(c.get_last_frame_id() >= 1); // the picture was shown
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

// Loop mode: three starts that show a picture and end in an error raise the
// wait; a start whose stream then runs steadily (4 s) before the same error
// begins the count again, so it resumes at once, and the next quick error
// waits 1 s as the first one did.
void TestTileStream::loop_mode_steady_run_resets_back_off()
{
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    script.loops = 2;
    // The server's fourth answer runs 100 frames (4 s) before the bad codec.
    script.edit = [&server](int i, StreamParts::Part& p) {
        if (i >= (server.request_count() == 4 ? 100 : 1))
            p.codec = QStringLiteral("vp8x");
    };
    add_stream_route(server, "/video.cgi", script);
    {
        LogCapture log;
        Canvas c;
        point_at(c, server, 0);
        c.set_loop(true);
        c.grab();
        QTRY_VERIFY_WITH_TIMEOUT(loop_restart_waits(log).size() >= 5, 60000);
        QCOMPARE(loop_restart_waits(log).mid(0, 5), (QList<int>{0, 1000, 2000, 0, 1000}));
        QVERIFY(c.get_last_frame_id() >= 90); // the steady run was shown
        c.setEnding();
    }
    QVERIFY(wait_no_display_threads());
}

void TestTileStream::ending_with_a_stalled_stream_data()
{
    QTest::addColumn<int>("buffer_ms");
    QTest::addColumn<QString>("stall");
    QTest::addColumn<bool>("held");
    QTest::newRow("answer held, direct") << 0 << "answer" << false;
    QTest::newRow("headers then nothing, buffered") << 600 << "headers" << false;
    QTest::newRow("headers then nothing, direct, client held") << 0 << "headers" << true;
    QTest::newRow("parts then nothing, direct, client held") << 0 << "parts" << true;
    QTest::newRow("parts then nothing, buffered, client held") << 600 << "parts" << true;
}

// A tile closed while its stream stalls ends at once: its display thread and
// client are stopped and go once their threads have ended, even when the
// client's thread is held for a while. Before, the tile waited up to 5 s for
// each and then deleted the client still running: "QThread: Destroyed while
// thread is still running" and the process aborted.
void TestTileStream::ending_with_a_stalled_stream()
{
    QFETCH(int, buffer_ms);
    QFETCH(QString, stall);
    QFETCH(bool, held);
    LoopbackServer server;
    StreamScript script;
    script.recording = m_rec;
    script.realtime = true;
    if (stall == QLatin1String("answer"))
        script.delay_ms = 120000;
    else
        script.stall_after = stall == QLatin1String("headers") ? 0 : 40;
    add_stream_route(server, "/video.cgi", script);
    auto hold = std::make_shared<ClientHold>();
    ClientHoldRelease release{hold};
    {
        auto* c = new ProbeCanvas;
        point_at(*c, server, buffer_ms);
        c->grab();
        QTRY_VERIFY_WITH_TIMEOUT(server.request_count() >= 1, 15000);
        if (stall == QLatin1String("parts"))
            QTRY_VERIFY_WITH_TIMEOUT(c->get_last_frame_id() >= 5, 15000);
        ZQStreamParser* p = c->parser();
        QVERIFY(p);
        hold_client(p, hold);
        hold->armed = held;
        QElapsedTimer clock;
        clock.start();
        delete c;
        // Nothing is waited for: the bound only leaves room for a loaded machine.
        QVERIFY2(clock.elapsed() < 4000, qPrintable(QStringLiteral("%1 ms").arg(clock.elapsed())));
        if (held) {
            QTRY_VERIFY_WITH_TIMEOUT(hold->entered, 15000);
            QVERIFY(ZQStreamParser::live_count() >= 1); // not deleted while held
        }
    }
    hold->release.release();
    QVERIFY(wait_no_display_threads());
}

int main(int argc, char** argv)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("ZQ_TEST_LOG"))
        set_log_level(1);
    TestTileStream t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_tile_stream.moc"

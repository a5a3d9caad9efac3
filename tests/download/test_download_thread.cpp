/*
 * Drives ZQDownload_thread end to end against a LoopbackServer, and checks two of its static
 * helpers directly. initTestCase writes one fixture recording with ZQFixture and keeps its bytes
 * as the body most routes serve. Each transfer test registers a route built by the local route
 * helper, points the thread at it, and calls run, which starts the thread, gathers its terminal
 * signals and info lines into an Outcome and waits for the thread to end. The assertions then
 * check which single terminal signal fired, what the row was told, and what is left in the target
 * directory.
 */
#include "download/zq_download_thread.h"
#include "tests/support/download_routes.h"
#include "tests/support/loopback_server.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <curl/curl.h>

using DownloadRoutes::Answer;

namespace {
// Fills a DownloadRoutes::Route in one call; by default it serves body as a file with a correct
// digest and an empty redirect target, which only https_never_redirected_to_http sets.
DownloadRoutes::Route route(const QByteArray& path, const QByteArray& body, Answer answer = Answer::File,
                            DownloadRoutes::Digest digest = DownloadRoutes::Digest::Right, const QByteArray& to = {})
{
    DownloadRoutes::Route r;
    r.path = path;
    r.body = body;
    r.answer = answer;
    r.digest = digest;
    r.redirect_to = to;
    return r;
}
} // namespace
using DownloadRoutes::Digest;

// Registered so Answer and Digest can be used as column types in the QTest data table of
// transfer_data.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(Digest)

// One transfer of the download thread against the loopback server: which single terminal signal
// ends it, what the row is told, and what stays on disk.
class TestDownloadThread : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void transfer_data();
    void transfer();
    void stop_during_trickle();
    void untrusted_certificate();
    void https_never_redirected_to_http();
    void content_digest_data();
    void content_digest();
    void file_hash_query();
    void existing_link_replaced_not_followed();

private:
    // Everything run gathers from one transfer; terminal and message keep only the last terminal
    // signal, so terminals counts them all and lets a test demand exactly one.
    struct Outcome
    {
        QString terminal; // "finished", "error" or "stopped"
        QString message;  // error message, or the digest of a success
        // Every info_changed text in arrival order; transfer compares only the first with its
        // expected info line.
        QStringList infos;
        int terminals = 0;
    };
    // The default of 20000 ms covers normal transfers; stop_during_trickle passes a shorter limit.
    Outcome run(ZQDownload_thread& thread, int timeout_ms = 20000);

    QTemporaryDir m_dir;
    // Bytes of the first fixture recording, read once and served by most routes; initTestCase
    // requires more than 1000 bytes.
    QByteArray m_recording;
};

void TestDownloadThread::initTestCase()
{
    QVERIFY(m_dir.isValid());
    ZQFixture::Options o;
    o.output_parent = m_dir.filePath(QStringLiteral("fixture"));
    // A small two-second recording at a small size keeps fixture generation quick while still
    // producing enough bytes for the size check below.
    o.seconds_per_recording = 2;
    o.size = QSize(160, 120);
    o.fps = 10;
    o.gop = 10;
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Only the first written file's data is used, even if the fixture writes several.
    QFile f(r.files.first().data_path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    m_recording = f.readAll();
    QVERIFY(m_recording.size() > 1000);
}

// Starts the thread and blocks in QSignalSpy::wait, which spins the event loop, until
// QThread::finished or the timeout; a timeout only warns, so the caller's assertions report
// whatever did arrive.
TestDownloadThread::Outcome TestDownloadThread::run(ZQDownload_thread& thread, int timeout_ms)
{
    Outcome out;
    // The thread outlives this call; what it signals later, or queued and
    // not yet delivered, goes with this object.
    QObject scope;
    // The receiver context lives in this thread, so signals emitted from the worker thread are
    // queued here and the lambdas run only while the event loop is spun.
    connect(&thread, &ZQDownload_thread::download_finished, &scope, [&](const QString& sha) {
        out.terminal = QStringLiteral("finished");
        out.message = sha;
        ++out.terminals;
    });
    connect(&thread, &ZQDownload_thread::download_error, &scope, [&](const QString&, const QString& message) {
        out.terminal = QStringLiteral("error");
        out.message = message;
        ++out.terminals;
    });
    connect(&thread, &ZQDownload_thread::download_stopped, &scope, [&] {
        out.terminal = QStringLiteral("stopped");
        ++out.terminals;
    });
    connect(&thread, &ZQDownload_thread::info_changed, &scope, [&](const QString& text) { out.infos << text; });
    // Watches the thread's own end rather than a terminal signal, so a thread that emits nothing
    // still lets run return once it exits.
    QSignalSpy done(&thread, &QThread::finished);
    thread.start();
    if (!done.wait(timeout_ms))
        qWarning("download thread did not end in time");
    QCoreApplication::processEvents(); // queued terminal signals
    // A second pass delivers events posted while the first pass was being processed.
    QCoreApplication::processEvents();
    return out;
}

void TestDownloadThread::transfer_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<Digest>("digest");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("terminal");
    QTest::addColumn<QString>("message"); // "*" any
    QTest::addColumn<QString>("info");    // expected info line, "" none
    QTest::addColumn<bool>("kept");

    // Success rows use "*" for the message because it is the digest, which transfer checks against
    // the body separately.
    QTest::newRow("file, digest") << Answer::File << Digest::Right << false << "finished" << "*" << "" << true;
    QTest::newRow("file, digest, https") << Answer::File << Digest::Right << true << "finished" << "*" << "" << true;
    QTest::newRow("file, upper-case digest") << Answer::File << Digest::RightUpper << false << "finished" << "*" << "" << true;
    QTest::newRow("file, base64 digest") << Answer::File << Digest::Base64 << false << "finished" << "*" << "" << true;
    // Without a digest the success message is expected to be an empty string.
    QTest::newRow("file, no digest") << Answer::File << Digest::None << false << "finished" << "" << "" << true;
    QTest::newRow("no content type") << Answer::NoContentType << Digest::None << false << "finished" << "" << "" << true;
    QTest::newRow("wrong digest") << Answer::File << Digest::Wrong << false << "error"
                                  << "Empreinte SHA-256 différente"
                                  << "Erreur de téléchargement - Empreinte SHA-256 différente" << false;
    QTest::newRow("malformed digest") << Answer::File << Digest::Malformed << false << "error"
                                      << "Empreinte SHA-256 illisible"
                                      << "Erreur de téléchargement - Empreinte SHA-256 illisible" << false;
    QTest::newRow("html 500") << Answer::Html500 << Digest::None << false << "error" << "Server error 500"
                              << "Erreur de téléchargement - Server error 500" << false;
    QTest::newRow("html page") << Answer::HtmlOther << Digest::None << false << "error" << "IO FAILED"
                               << "Erreur de téléchargement - IO FAILED" << false;
    QTest::newRow("json") << Answer::Json << Digest::None << false << "error" << "ZQ_FILE_NOT_FOUND"
                          << "Erreur de téléchargement - ZQ_FILE_NOT_FOUND" << false;
    // The expected info is the prefix alone, since the thread has no code to append.
    QTest::newRow("json without code") << Answer::JsonNoCode << Digest::None << false << "error" << "*"
                                       << "Erreur de téléchargement - " << false;
    QTest::newRow("first line Error") << Answer::TextError << Digest::None << false << "error" << "Fichier vide"
                                      << "Erreur de téléchargement - Fichier vide" << false;
    // With a digest the first-line test is skipped: the server vouched for those bytes.
    QTest::newRow("first line Error, digest") << Answer::TextError << Digest::Right << false << "finished" << "*"
                                              << "" << true;
    QTest::newRow("empty body") << Answer::Empty << Digest::None << false << "error" << "Fichier non lisible"
                                << "Erreur de téléchargement - Fichier non lisible" << false;
    QTest::newRow("404") << Answer::NotFound << Digest::None << false << "error" << "HTTP 404"
                         << "Erreur de téléchargement - HTTP 404" << false;
    // For a drop or a redirect loop any error text is accepted, but "*" in the info column still
    // requires at least one info line.
    QTest::newRow("drop mid-body") << Answer::Drop << Digest::Right << false << "error" << "*" << "*" << false;
    QTest::newRow("redirect loop") << Answer::RedirectLoop << Digest::None << false << "error" << "*" << "*" << false;
}

void TestDownloadThread::transfer()
{
    QFETCH(Answer, answer);
    QFETCH(Digest, digest);
    QFETCH(bool, https);
    QFETCH(QString, terminal);
    QFETCH(QString, message);
    QFETCH(QString, info);
    QFETCH(bool, kept);

    LoopbackServer server(https ? LoopbackServer::Https : LoopbackServer::Http);
    // The TextError route gets a short text body whose first line starts with "Error"; every other
    // answer serves the recording.
    const QByteArray body = answer == Answer::TextError ? QByteArray("Error: no such file\nsecond line\n") : m_recording;
    DownloadRoutes::add(server, route("/dl/1_20240101_080000.zqvideo", body, answer, digest));

    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("1_20240101_080000.zqvideo"));
    ZQDownload_thread thread(nullptr,
                             ZQDownload_thread::with_file_hash(server.url(QStringLiteral("/dl/1_20240101_080000.zqvideo")))
                                 .toString(),
                             target);
    // The thread must verify the loopback server's certificate against that server's own CA file
    // for the https row to succeed.
    if (https)
        thread.set_ca_file(server.tls().ca_file());
    const Outcome o = run(thread);

    QCOMPARE(o.terminals, 1);
    QCOMPARE(o.terminal, terminal);
    if (message != QLatin1String("*"))
        QCOMPARE(o.message, message);
    // "*" demands at least one info line, an empty value demands none, and anything else must
    // equal the first line received.
    if (info == QLatin1String("*"))
        QVERIFY(!o.infos.isEmpty());
    else if (info.isEmpty())
        QVERIFY(o.infos.isEmpty());
    else
        QCOMPARE(o.infos.value(0), info);
    QCOMPARE(QFile::exists(target), kept);
    if (kept) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), body);
        // mid(8) drops the first eight characters, the length of a "sha-256=" prefix, and the rest
        // must equal the success message; upper-case and base64 rows are also compared with the
        // Right form, so the thread reports a single form whatever the header used.
        if (digest != Digest::None)
            QCOMPARE(o.message, QString::fromLatin1(DownloadRoutes::digest_value(body, Digest::Right).mid(8)));
    }
    // Nothing of ours stays beside the target: no temporary part file after any ending.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), kept ? 1 : 0);
}

void TestDownloadThread::stop_during_trickle()
{
    LoopbackServer server;
    DownloadRoutes::add(server, route("/slow", m_recording, Answer::Trickle, Digest::None));
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("slow.zqvideo"));
    ZQDownload_thread thread(nullptr, server.url_string(QStringLiteral("/slow")), target);
    QSignalSpy named(&thread, &ZQDownload_thread::file_named);
    // The timer's context is the QThread object, which lives in this thread, so request_stop runs
    // here from the event loop that run spins, about 300 ms into the transfer.
    QTimer::singleShot(300, &thread, [&] { thread.request_stop(); });
    QElapsedTimer clock;
    clock.start();
    const Outcome o = run(thread, 10000);
    // The bound sits well under run's 10000 ms limit, so a stop that is honoured only when the
    // trickle ends fails here rather than as a timeout.
    QVERIFY2(clock.elapsed() < 5000, "a stop must end a trickling transfer at once");
    QCOMPARE(o.terminals, 1);
    QCOMPARE(o.terminal, QStringLiteral("stopped"));
    QVERIFY(!QFile::exists(target));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

void TestDownloadThread::untrusted_certificate()
{
    LoopbackServer server(LoopbackServer::Https);
    DownloadRoutes::add(server, route("/f", m_recording));
    // A CA from freshly generated, unrelated TLS material, so the server's certificate cannot
    // chain to it and the transfer must end in an error.
    const TlsMaterial other = TlsMaterial::generate();
    QTemporaryDir out;
    ZQDownload_thread thread(nullptr, server.url_string(QStringLiteral("/f")), out.filePath(QStringLiteral("f")));
    thread.set_ca_file(other.ca_file());
    const Outcome o = run(thread);
    QCOMPARE(o.terminal, QStringLiteral("error"));
    QCOMPARE(o.terminals, 1);
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("f"))));
}

void TestDownloadThread::https_never_redirected_to_http()
{
    LoopbackServer plain;
    DownloadRoutes::add(plain, route("/f", m_recording));
    LoopbackServer secure(LoopbackServer::Https);
    // The secure route answers with a redirect whose target is the plain server's URL for the same
    // file.
    DownloadRoutes::add(secure, route("/f", m_recording, Answer::RedirectHttp, Digest::None,
                                      plain.url_string(QStringLiteral("/f")).toUtf8()));
    QTemporaryDir out;
    ZQDownload_thread thread(nullptr, secure.url_string(QStringLiteral("/f")), out.filePath(QStringLiteral("f")));
    thread.set_ca_file(secure.tls().ca_file());
    const Outcome o = run(thread);
    QCOMPARE(o.terminal, QStringLiteral("error"));
    // A request count of zero proves the thread never followed the redirect, not merely that the
    // download failed afterwards.
    QCOMPARE(plain.request_count(), 0);
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("f"))));
}

void TestDownloadThread::content_digest_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("usable");
    // Sixty-four hex digits encode 32 bytes, the size of a SHA-256 digest.
    const QByteArray hex(64, 'a');
    QTest::newRow("hex") << ("sha-256=" + hex) << true;
    QTest::newRow("hex, line end") << ("sha-256=" + hex + "\r\n") << true;
    QTest::newRow("upper hex, upper name") << ("SHA-256=" + hex.toUpper()) << true;
    // The base64 form wraps the encoding of 32 bytes between colons.
    QTest::newRow("base64") << ("sha-256=:" + QByteArray(32, 'x').toBase64() + ":") << true;
    // One digit short gives an odd count, which cannot decode to 32 bytes.
    QTest::newRow("63 digits") << ("sha-256=" + hex.left(63)) << false;
    QTest::newRow("non-hex") << ("sha-256=" + hex.left(63) + "g") << false;
    // Valid base64 but of 31 bytes, so only the length makes it unusable.
    QTest::newRow("base64 of 31 bytes") << ("sha-256=:" + QByteArray(31, 'x').toBase64() + ":") << false;
    QTest::newRow("bad base64") << QByteArray("sha-256=:@@@@:") << false;
    QTest::newRow("other algorithm") << ("sha-512=" + hex) << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestDownloadThread::content_digest()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, usable);
    const auto digest = ZQDownload_thread::parse_content_digest(value);
    QCOMPARE(digest.has_value(), usable);
    // Both the hex and the base64 forms must decode to the same 32 raw bytes.
    if (usable)
        QCOMPARE(digest->size(), 32);
}

void TestDownloadThread::file_hash_query()
{
    QCOMPARE(ZQDownload_thread::with_file_hash(QUrl(QStringLiteral("http://h/f.zqvideo"))).toString(),
             QStringLiteral("http://h/f.zqvideo?file_hash=1"));
    // An existing query keeps its encoded %26 untouched, and file_hash=1 is appended after an
    // ampersand.
    QCOMPARE(ZQDownload_thread::with_file_hash(QUrl(QStringLiteral("http://h/get?f=a%26b"))).toString(),
             QStringLiteral("http://h/get?f=a%26b&file_hash=1"));
}

// The target starts as a symbolic link to victim.txt; after a successful download the target must
// be a regular file and victim.txt must still hold its original bytes, so the thread replaced the
// link instead of writing through it.
void TestDownloadThread::existing_link_replaced_not_followed()
{
    LoopbackServer server;
    DownloadRoutes::add(server, route("/f", m_recording));
    QTemporaryDir out;
    const QString victim = out.filePath(QStringLiteral("victim.txt"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    const QString target = out.filePath(QStringLiteral("f.zqvideo"));
    QVERIFY(QFile::link(victim, target));
    ZQDownload_thread thread(nullptr, server.url_string(QStringLiteral("/f")), target);
    const Outcome o = run(thread);
    QCOMPARE(o.terminal, QStringLiteral("finished"));
    QVERIFY(!QFileInfo(target).isSymLink());
    QFile f(victim);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
}

int main(int argc, char** argv)
{
    // libcurl's global initialisation runs once, before QTest starts any download thread, since it
    // must not run concurrently with other libcurl use.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    QCoreApplication app(argc, argv);
    TestDownloadThread test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_download_thread.moc"

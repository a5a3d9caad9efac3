// The crash report as the endpoint receives it, and what stays on disk after
// each kind of answer.
#include "app/sha256.h"
#include "app/zq_log.h"
#include "crash/dump_sender.h"
#include "crash/reporter_widget.h"
#include "tests/support/update_routes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The 0xff 0xfe bytes are not valid UTF-8; the log must reach the endpoint byte for byte, so every
// comparison on it is on raw bytes.
const char kLogText[] = "first line\n\xff\xfe invalid UTF-8 kept\n";
// The length excludes the terminating NUL, and building from pointer and length keeps every byte.
const QByteArray kLog(kLogText, sizeof(kLogText) - 1);

// Truncates any earlier content; the path is returned even if the open fails, so a failure shows
// up in the test's later comparisons.
QString writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(bytes);
    return path;
}

// A file that cannot be opened reads as empty, so a deleted dump compares equal to an empty array.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lowercase hex SHA-256, the form compared with the sha_dump and sha_log fields the endpoint
// receives.
QByteArray sha(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// How far this process has read into the file through any descriptor open
// on it (-1 when none is open).
qint64 readOffsetOf(const QString& path)
{
    // Canonical path, because the links under /proc/self/fd point at resolved paths.
    const QString target = QFileInfo(path).canonicalFilePath();
    qint64 offset = -1;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The descriptor entries are symbolic links, listed only with the System filter.
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() != target)
            continue;
        QFile info(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // Each fdinfo file holds a "pos:" line; the largest position over all descriptors on the
        // file is kept.
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("pos:"))
                offset = std::max(offset, line.mid(4).trimmed().toLongLong());
    }
    return offset;
}

// One value per row of answers(); ClosedPort and Untrusted leave the endpoint script as init set
// it and change only the sender.
enum Answer { OkOk, Error4Error7, Nok, Html500, ClosedPort, Silence, Untrusted };
} // namespace

class TestDumpSenderNetwork : public QObject
{
    Q_OBJECT

    std::unique_ptr<LoopbackServer> m_server;
    // Shared with the routes that serve requests; the received bodies are read and cleared under
    // its mutex.
    std::shared_ptr<CrashEndpointScript> m_script;
    QString m_dump;

    // The sender targets the loopback HTTPS route; with trust it gets a configuration whose CA
    // list holds the test server's certificate, without it the TLS handshake is expected to fail.
    DumpSender* makeSender(bool trust = true)
    {
        auto* sender = new DumpSender();
        sender->setEndpoint(m_server->url("/traitement"));
        if (trust) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates({m_server->tls().ca_certificate()});
            sender->setSslConfiguration(config);
        }
        return sender;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<LoopbackServer>(LoopbackServer::Https);
        m_script = std::make_shared<CrashEndpointScript>();
        add_crash_routes(*m_server, m_script);
    }

    // Resets the script to full acceptance (200, both files OK, no silence, no gate, nothing
    // received) and rewrites the dump and log, since an accepted report deletes one and empties
    // the other.
    void init()
    {
        m_script->status = 200;
        m_script->content_type = "application/json";
        m_script->reply = R"({"upload_file_minidump":{"status":"OK"},"upload_file_log":{"status":"OK"}})";
        m_script->silent = false;
        m_script->gate.reset();
        {
            QMutexLocker lock(&m_script->mutex);
            m_script->received.clear();
        }
        m_server->clear_requests();
        m_dump = writeFile(QDir::home().filePath(".ZQPlayer/crash_reports/reports/crash.2024.dmp"),
                           QByteArray("MDMP\x00\x01\x02 dump bytes", 18));
        writeFile(ZQLog::logFilePath(), kLog);
    }

    void bodyAsReceived_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("no e-mail, no comment")
            << QString() << QString()
            << QStringList{"os", "product_name", "version", "dumpdate", "sha_log", "sha_dump",
                           "upload_file_minidump", "upload_file_log"};
        // A comment holding CRLF and text like a delimiter checks that the multipart encoding
        // still separates the parts.
        QTest::newRow("both") << "a@b.c" << "it froze\r\n--boundary?"
                              << QStringList{"os", "product_name", "version", "dumpdate", "email", "comment",
                                             "sha_log", "sha_dump", "upload_file_minidump", "upload_file_log"};
    }
    // The same report is sent twice: the two bodies must use different boundaries, list fields in
    // a fixed order, and carry digests that match the very bytes received.
    void bodyAsReceived()
    {
        QFETCH(QString, email);
        QFETCH(QString, comment);
        QFETCH(QStringList, fields);
        m_script->reply = "{}"; // nothing accepted: the files stay for the next row
        // Two requests, so that the boundaries of two sends can be compared.
        for (int i = 0; i < 2; ++i) {
            DumpSender* sender = makeSender();
            sender->setEmail(email);
            sender->setComment(comment);
            QSignalSpy done(sender, &DumpSender::sendFinished);
            sender->send(m_dump);
            QVERIFY(done.wait(10000));
        }
        const QList<ParsedMultipart> received = m_script->receivedCopy();
        QCOMPARE(received.size(), 2);
        QVERIFY(received[0].ok);
        QVERIFY(received[0].boundary != received[1].boundary);
        const ParsedMultipart& body = received[0];
        QStringList names;
        for (const FormPart& p : body.parts) {
            names << QString::fromUtf8(p.name);
            // No part's content may contain the body's boundary, or the endpoint would split it
            // there.
            QVERIFY(!p.body.contains(body.boundary));
        }
        QCOMPARE(names, fields);
        QCOMPARE(body.part("product_name")->body, QByteArray("ZQPLAYER"));
        QCOMPARE(body.part("version")->body, QByteArray("3.4.1"));
        QVERIFY(body.part("os")->body.startsWith("OS "));
        QCOMPARE(body.part("upload_file_minidump")->filename, QByteArray("crash.dmp"));
        QCOMPARE(body.part("upload_file_minidump")->body, readFile(m_dump));
        QCOMPARE(body.part("upload_file_log")->filename, QByteArray("zqlogfile.log"));
        QCOMPARE(body.part("upload_file_log")->body, kLog);
        QCOMPARE(body.part("sha_dump")->body, sha(body.part("upload_file_minidump")->body));
        QCOMPARE(body.part("sha_log")->body, sha(body.part("upload_file_log")->body));
        if (!comment.isEmpty())
            QCOMPARE(body.part("comment")->body, comment.toUtf8());
        // The Referer header carries the endpoint URL itself.
        QCOMPARE(m_server->last_request().header("referer"), m_server->url("/traitement").toString().toUtf8());
    }

    // Two OK statuses delete the dump and empty the log; two ERROR statuses with these codes
    // delete the dump but keep the log; every other answer keeps both.
    void answers_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("dumpGone");
        QTest::addColumn<bool>("logEmptied");
        QTest::newRow("OK / OK") << int(OkOk) << true << true;
        QTest::newRow("ERROR 4 / ERROR 7") << int(Error4Error7) << true << false;
        QTest::newRow("NOK") << int(Nok) << false << false;
        QTest::newRow("HTML 500") << int(Html500) << false << false;
        QTest::newRow("closed port") << int(ClosedPort) << false << false;
        QTest::newRow("silence") << int(Silence) << false << false;
        QTest::newRow("untrusted TLS") << int(Untrusted) << false << false;
    }
    void answers()
    {
        QFETCH(int, answer);
        QFETCH(bool, dumpGone);
        QFETCH(bool, logEmptied);
        switch (Answer(answer)) {
        case OkOk:
            break;
        case Error4Error7:
            m_script->reply = R"({"upload_file_minidump":{"status":"ERROR","status_info":{"error_code":4}},)"
                              R"("upload_file_log":{"status":"ERROR","status_info":{"error_code":7}}})";
            break;
        case Nok:
            m_script->reply = R"({"upload_file_minidump":{"status":"NOK"},"upload_file_log":{"status":"NOK"}})";
            break;
        case Html500:
            m_script->status = 500;
            m_script->content_type = "text/html";
            m_script->reply = "<html><body>Internal error</body></html>";
            break;
        // The server takes the request but never answers, so only the sender's timeout ends the
        // send.
        case Silence:
            m_script->silent = true;
            break;
        case ClosedPort:
        case Untrusted:
            break;
        }
        DumpSender* sender = makeSender(answer != Untrusted);
        // A 1.5 s timeout keeps the silent row well inside the 15 s wait below.
        sender->setTimeout(1500);
        if (answer == ClosedPort) {
            // A port bound and released at once is almost surely not listening, so the connection
            // is refused.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            sender->setEndpoint(QUrl(QStringLiteral("https://127.0.0.1:%1/traitement").arg(port)));
        }
        QSignalSpy done(sender, &DumpSender::sendFinished);
        sender->send(m_dump);
        QVERIFY(done.wait(15000));
        // Exactly one sendFinished per send, its two arguments being whether the dump is gone and
        // whether the log was emptied.
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0][0].toBool(), dumpGone);
        QCOMPARE(done[0][1].toBool(), logEmptied);
        QCOMPARE(!QFile::exists(m_dump), dumpGone);
        QCOMPARE(readFile(ZQLog::logFilePath()), logEmptied ? QByteArray() : kLog);
    }

    // The form reads the endpoint from the variable; senderCreated lets the test give the sender
    // the test CA before it connects.
    void formSendsAndTheAcceptedDumpGoes()
    {
        qputenv("ZQPLAYER_CRASH_REPORT_URL", m_server->url_string("/traitement").toUtf8());
        auto* form = new ReporterWidget("crash.2024.dmp", m_dump);
        form->setAttribute(Qt::WA_DeleteOnClose);
        bool finished = false;
        // The form and its sender outlive this test: the connections end with it.
        QObject scope;
        connect(form, &ReporterWidget::senderCreated, &scope, [&](DumpSender* sender) {
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setCaCertificates({m_server->tls().ca_certificate()});
            sender->setSslConfiguration(config);
            connect(sender, &DumpSender::sendFinished, &scope, [&] { finished = true; });
        });
        form->show();
        form->findChild<QLineEdit*>("emailLineEdit")->setText("ops@example.org");
        form->findChild<QTextEdit*>("commentTextEdit")->setPlainText("crashed while exporting");
        QVERIFY(form->findChild<QPushButton*>("restartButton")->isEnabled());
        QTest::mouseClick(form->findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
        QVERIFY(!QFile::exists(m_dump));
        const QList<ParsedMultipart> received = m_script->receivedCopy();
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0].part("email")->body, QByteArray("ops@example.org"));
        QCOMPARE(received[0].part("comment")->body, QByteArray("crashed while exporting"));
        qunsetenv("ZQPLAYER_CRASH_REPORT_URL");
    }

    void sendReturnsBeforeTheDumpIsRead()
    {
        // The dump is read (hashed and sent) off the calling thread: send()
        // returns while the dump's writer still holds it open. A dump read in
        // send() would keep it waiting until the writer gives up.
        const QString fifo = QDir::home().filePath(".ZQPlayer/crash_reports/reports/slow.dmp");
        // mkfifo fails if the path exists, so a pipe left by an earlier run is removed first.
        QFile::remove(fifo);
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        const QByteArray name = QFile::encodeName(fifo);
        std::atomic<bool> returned{false};
        std::atomic<bool> closedEarly{false};
        std::atomic<bool> finished{false};
        // The first open blocks until send's reader opens the pipe; closedEarly records that the 5
        // s deadline, not send() returning, released the writer.
        std::thread writer([&] {
            // The first reader gets a few bytes, once send() returned or after 5 s.
            const int fd = ::open(name.constData(), O_WRONLY);
            if (fd < 0)
                return;
            (void)::write(fd, "MDMP", 4);
            QDeadlineTimer deadline(5000);
            while (!returned.load() && !deadline.hasExpired())
                QThread::msleep(5);
            closedEarly = !returned.load();
            ::close(fd);
            // Any later reader finds the end at once.
            while (!finished.load()) {
                // A nonblocking open for writing fails while no reader is waiting; each success
                // followed by close hands a waiting reader its end of file.
                const int again = ::open(name.constData(), O_WRONLY | O_NONBLOCK);
                if (again >= 0)
                    ::close(again);
                else
                    QThread::msleep(5);
            }
        });
        DumpSender* sender = makeSender();
        QSignalSpy done(sender, &DumpSender::sendFinished);
        sender->send(fifo);
        // Set only after send() has returned: a send() that read the pipe itself would still be
        // blocked here.
        returned = true;
        const bool ended = done.wait(10000);
        // Stops the writer's loop before the join, which would otherwise never return.
        finished = true;
        writer.join();
        QFile::remove(fifo);
        QVERIFY(!closedEarly.load());
        QVERIFY(ended);
    }

    // The gate holds the reply: a line logged after the request left must survive the emptying
    // that acceptance brings, while the lines sent are gone.
    void lineLoggedDuringUploadSurvives()
    {
        m_script->gate = std::make_shared<Gate>();
        DumpSender* sender = makeSender();
        QSignalSpy done(sender, &DumpSender::sendFinished);
        sender->send(m_dump);
        // The request has reached the server, so the log it carries was already read.
        QVERIFY(m_server->wait_for_requests(1, 10000));
        set_log_level(1);
        ZQLog::installMessageHandler();
        ZQLog::log("[INFO] test :: written while the reply is held");
        // Restores Qt's default message handler so later output does not go to the log file.
        qInstallMessageHandler(nullptr);
        m_script->gate->release();
        QVERIFY(done.wait(10000));
        // The log-emptied flag is set even though a line was added after the upload began.
        QVERIFY(done[0][1].toBool());
        const QByteArray log = readFile(ZQLog::logFilePath());
        QVERIFY(!log.contains("first line"));
        QVERIFY(log.contains("written while the reply is held"));
    }

    void dumpRewrittenWhileTheFormHashesIt()
    {
        // The form's hash of the dump has begun when the dump is rewritten:
        // the report must carry the digest of the bytes it sends, not one
        // half made of the former file.
        m_script->reply = "{}";
        {
            QFile dump(m_dump);
            QVERIFY(dump.resize(qint64(1) << 30)); // sparse: long to hash, nothing on disk
        }
        DumpSender::prepareDigest(m_dump);
        // Waits until a descriptor has read at least 1 MiB of the file, proving the hash is under
        // way before the rewrite.
        QTRY_VERIFY_WITH_TIMEOUT(readOffsetOf(m_dump) >= (1 << 20), 30000);
        // New bytes over the part already read, then the file cut to them:
        // the hash meets the end at its next read.
        const QByteArray rewritten("MDMP written again after the hash began");
        {
            QFile dump(m_dump);
            QVERIFY(dump.open(QIODevice::ReadWrite));
            QCOMPARE(dump.write(rewritten), rewritten.size());
            // The file is cut to the new bytes' length, so the hash reaches its end on the next
            // read.
            QVERIFY(dump.resize(rewritten.size()));
        }
        DumpSender* sender = makeSender();
        QSignalSpy done(sender, &DumpSender::sendFinished);
        sender->send(m_dump);
        QVERIFY(done.wait(30000));
        const QList<ParsedMultipart> received = m_script->receivedCopy();
        QCOMPARE(received.size(), 1);
        const FormPart* body = received[0].part("upload_file_minidump");
        const FormPart* digest = received[0].part("sha_dump");
        QVERIFY(body && digest);
        // Body and digest must both match the rewritten bytes; a digest partly built from the
        // earlier file would differ.
        QCOMPARE(body->body, rewritten);
        QCOMPARE(digest->body, sha(rewritten));
    }
};

QTEST_MAIN(TestDumpSenderNetwork)
#include "test_dump_sender_network.moc"

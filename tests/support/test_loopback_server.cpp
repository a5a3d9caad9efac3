// The shared loopback server: what the network tests of every area rely on it to do.
#include "tests/support/loopback_server.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTest>

#include <curl/curl.h>

#include <memory>

namespace {

// What curl_fetch reports: the libcurl result code, the HTTP status read after the transfer, the
// body when kept, the running byte count, and whether the body matched the test pattern.
struct CurlResult
{
    CURLcode code = CURLE_OK;
    // Stays 0 when no response status arrived, for example after a failed TLS handshake, because
    // libcurl reports 0 in that case.
    long status = 0;
    QByteArray body;
    // Counts every byte received, kept or not, so it also gives the position of the next byte for
    // the pattern check.
    qint64 size = 0;
    bool pattern_ok = true; // every byte i equals i % 251 (only checked when asked)
};

// Handed to libcurl as the write callback's user pointer; it lives on curl_fetch's stack for the
// length of one transfer.
struct Sink
{
    CurlResult* out;
    // When false the body is counted but not stored, so a 64 MiB download does not have to sit in
    // memory.
    bool keep;
    bool check_pattern;
};

// libcurl write callback, called any number of times per transfer with pieces of any size.
// Returning len tells libcurl every byte was taken; any other value would make libcurl abort the
// transfer.
size_t on_data(char* ptr, size_t size, size_t n, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t len = size * n;
    if (sink->check_pattern) {
        const auto* p = reinterpret_cast<const unsigned char*>(ptr);
        // The pattern position continues from the bytes already counted: a piece starting at byte
        // 300 is checked against 300 % 251 = 49 onward. size is advanced only after the check, so
        // the order of these steps matters.
        qint64 pos = sink->out->size;
        for (size_t i = 0; i < len; ++i, ++pos)
            if (p[i] != static_cast<unsigned char>(pos % 251))
                sink->out->pattern_ok = false;
    }
    if (sink->keep)
        sink->out->body.append(ptr, qsizetype(len));
    sink->out->size += qint64(len);
    return len;
}

// One request through libcurl on `easy` (reused between calls for keep-alive).
CurlResult curl_fetch(CURL* easy, const QString& url, const QString& ca_file = {},
                      const QByteArray& post = {}, bool chunked = false, long timeout_ms = 20000,
                      bool keep = true, bool check_pattern = false)
{
    CurlResult r;
    // sink and the byte arrays u and ca are locals of this call, so the pointers handed to libcurl
    // stay valid until curl_easy_perform returns.
    Sink sink{&r, keep, check_pattern};
    const QByteArray u = url.toUtf8();
    const QByteArray ca = ca_file.toLocal8Bit();
    // Every option that can differ between calls is set on each call, because the reused handle
    // keeps options from the previous request; only the connection is meant to carry over.
    curl_easy_setopt(easy, CURLOPT_URL, u.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
    // Keeps libcurl from using signals to enforce its time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty ca_file sets nothing, so a CA file from an earlier call on the same handle, or
    // libcurl's default, stays in effect.
    if (!ca.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, ca.constData());
    curl_slist* headers = nullptr;
    // A null post means GET; an empty but non-null QByteArray would still go out as a POST with no
    // body.
    if (!post.isNull()) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post.constData());
        // With size -1 libcurl finds the length by strlen on the data, which QByteArray's
        // terminating zero bounds; the header makes it send chunks instead of a Content-Length.
        if (chunked) {
            headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, -1L);
        } else {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, long(post.size()));
        }
    } else {
        // Resets a POST left on the reused handle by an earlier call.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // Set even when null, so a header list from an earlier call is not sent again.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    r.code = curl_easy_perform(easy);
    // Read even after a failed transfer; status then stays 0 when no response came.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &r.status);
    // Cleared before the list is freed, so the reused handle never points at freed memory.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return r;
}

// Owns one easy handle per test. Reusing it across curl_fetch calls lets libcurl keep the
// connection open, which the keep-alive test depends on.
struct Easy
{
    CURL* h = curl_easy_init();
    ~Easy() { curl_easy_cleanup(h); }
};

// Builds a request whose trusted CAs are exactly cas, replacing the default list, with a 20 s
// transfer time-out so a hung request fails instead of hanging the test.
QNetworkRequest trusting(const QUrl& url, const QList<QSslCertificate>& cas)
{
    QNetworkRequest req(url);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setCaCertificates(cas);
    req.setSslConfiguration(conf);
    req.setTransferTimeout(20000);
    return req;
}

// isFinished is checked first: a reply that emitted finished before the spy existed would
// otherwise wait the full ms and report false.
bool wait_finished(QNetworkReply* reply, int ms = 20000)
{
    if (reply->isFinished())
        return true;
    QSignalSpy spy(reply, &QNetworkReply::finished);
    return spy.wait(ms);
}

} // namespace

class TestLoopbackServer : public QObject
{
    Q_OBJECT
private slots:
    // libcurl's global setup has to run before the first curl_easy_init in any test.
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    // Request parsing and recording, seen through Qt's client: a fault here misleads every test
    // that checks what a component sent.
    void httpGetIsParsedAndRecorded()
    {
        // Default construction gives a plain HTTP server, as the tls check below expects.
        LoopbackServer server;
        server.route("GET", "/hello", [](const HttpRequest& req, HttpResponsePtr res) {
            res->reply(200, "text/plain", "hello " + req.url_query().queryItemValue("who").toUtf8());
        });
        QNetworkAccessManager nam;
        QNetworkRequest req(server.url("/hello?who=tile&x=1"));
        req.setRawHeader("X-Auth-Token", "abc");
        // unique_ptr deletes the reply when the test function returns, including the early return
        // of a failed QVERIFY.
        std::unique_ptr<QNetworkReply> reply(nam.get(req));
        QVERIFY(wait_finished(reply.get()));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(reply->readAll(), QByteArray("hello tile"));

        const HttpRequest got = server.last_request();
        QCOMPARE(got.method, QByteArray("GET"));
        QCOMPARE(got.path, QByteArray("/hello"));
        QCOMPARE(got.query, QByteArray("who=tile&x=1"));
        // Header lookup ignores case: the header was sent mixed case and is found in both lower
        // and upper case.
        QCOMPARE(got.header("x-auth-token"), QByteArray("abc"));
        QCOMPARE(got.header("X-AUTH-TOKEN"), QByteArray("abc"));
        QVERIFY(!got.tls);

        // No route matches /nothing, so the server must answer 404.
        std::unique_ptr<QNetworkReply> missing(nam.get(QNetworkRequest(server.url("/nothing"))));
        QVERIFY(wait_finished(missing.get()));
        QCOMPARE(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
        // Both requests are counted, the unrouted one included.
        QCOMPARE(server.request_count(), 2);
    }

    // Certificates made at test time: trusted only when the client is handed the right CA, and
    // checked against the host name.
    void httpsTrust_data()
    {
        QTest::addColumn<int>("trust"); // 0 the server's CA, 1 another CA, 2 none
        QTest::addColumn<bool>("wrongHost");
        QTest::addColumn<bool>("works");
        QTest::newRow("server CA trusted") << 0 << false << true;
        QTest::newRow("another CA trusted") << 1 << false << false;
        QTest::newRow("nothing trusted") << 2 << false << false;
        // The material is made for a wrong host, so the chain is trusted but the host name check
        // fails.
        QTest::newRow("right CA, wrong host name") << 0 << true << false;
    }
    void httpsTrust()
    {
        QFETCH(int, trust);
        QFETCH(bool, wrongHost);
        QFETCH(bool, works);
        LoopbackServer server(LoopbackServer::Https,
                              TlsMaterial::generate(wrongHost ? TlsMaterial::WrongHost
                                                              : TlsMaterial::Loopback));
        server.route("GET", "/secure", [](const HttpRequest& req, HttpResponsePtr res) {
            res->reply(200, "text/plain", req.tls ? "over tls" : "plain");
        });
        // A second, unrelated CA: the wrong trust anchor for row 1, and curl's CA file when
        // nothing is trusted.
        const TlsMaterial other = TlsMaterial::generate();
        QList<QSslCertificate> cas;
        QString ca_file;
        // trust 2 leaves cas empty and ca_file blank.
        if (trust == 0) {
            cas = {server.tls().ca_certificate()};
            ca_file = server.tls().ca_file();
        } else if (trust == 1) {
            cas = {other.ca_certificate()};
            ca_file = other.ca_file();
        }

        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(trusting(server.url("/secure"), cas)));
        QVERIFY(wait_finished(reply.get()));
        if (works) {
            QCOMPARE(reply->error(), QNetworkReply::NoError);
            QCOMPARE(reply->readAll(), QByteArray("over tls"));
        } else {
            // Every failing row, whether wrong CA, no CA or wrong name, must show as a handshake
            // failure rather than as some later error.
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }

        Easy easy;
        // With nothing trusted, curl gets a CA file that does not hold the server's CA.
        const CurlResult r = curl_fetch(easy.h, server.url_string("/secure"),
                                        ca_file.isEmpty() ? other.ca_file() : ca_file);
        if (works) {
            QCOMPARE(r.code, CURLE_OK);
            QCOMPARE(r.body, QByteArray("over tls"));
        } else {
            // libcurl reports both an untrusted chain and a host name mismatch with this one code.
            QCOMPARE(r.code, CURLE_PEER_FAILED_VERIFICATION);
        }
    }

    // A large body pulled as the socket drains arrives whole, byte for byte, plain and over TLS.
    void streamedBodyArrivesWhole_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::addColumn<int>("framing");
        QTest::newRow("http, Content-Length") << false << int(HttpResponse::Raw);
        QTest::newRow("http, chunked") << false << int(HttpResponse::Chunked);
        QTest::newRow("https, Content-Length") << true << int(HttpResponse::Raw);
    }
    void streamedBodyArrivesWhole()
    {
        QFETCH(bool, tls);
        QFETCH(int, framing);
        // 64 MiB sent in 256 KiB pieces, which takes 256 calls of the producer.
        constexpr qint64 kSize = 64LL * 1024 * 1024;
        LoopbackServer server(tls ? LoopbackServer::Https : LoopbackServer::Http);
        // The chunked row sends no Content-Length, so the client can find the end only from the
        // chunk framing.
        server.route("GET", "/big", [framing](const HttpRequest&, HttpResponsePtr res) {
            HttpHeaders h{{"Content-Type", "application/octet-stream"}};
            if (framing == HttpResponse::Raw)
                h.append(HttpHeaders::value_type("Content-Length", QByteArray::number(kSize)));
            res->stream(200, h,
                        [pos = qint64(0)](QByteArray& out) mutable {
                            const qint64 n = qMin<qint64>(256 * 1024, kSize - pos);
                            out.resize(n);
                            for (qint64 i = 0; i < n; ++i)
                                out[i] = char((pos + i) % 251);
                            pos += n;
                            // 0 asks for another call. End comes with the piece that reaches
                            // kSize: on the 256th call, pos goes from 66846720 to 67108864.
                            return pos == kSize ? HttpResponse::End : 0;
                        },
                        HttpResponse::Framing(framing));
        });
        Easy easy;
        // The body is pattern-checked but not kept, with a 60 s limit for the large transfer.
        const CurlResult r = curl_fetch(easy.h, server.url_string("/big"), tls ? server.tls().ca_file() : QString(),
                                        {}, false, 60000, false, true);
        QCOMPARE(r.code, CURLE_OK);
        QCOMPARE(r.size, kSize);
        QVERIFY(r.pattern_ok);
    }

    // Several requests on one connection, with Content-Length and chunked request bodies.
    void keepAliveServesEveryRequestOnOneConnection()
    {
        LoopbackServer server;
        server.route("POST", "/echo", [](const HttpRequest& req, HttpResponsePtr res) {
            res->reply(200, "application/octet-stream", req.body);
        });
        server.route_prefix("GET", "/files/", [](const HttpRequest& req, HttpResponsePtr res) {
            // mid(7) drops the seven characters of "/files/", so /files/a.txt answers "a.txt".
            res->reply(200, "text/plain", req.path.mid(7));
        });
        Easy easy;
        const QByteArray body(100000, 'b');
        // All four calls share one easy handle, so libcurl reuses one connection. The order GET,
        // POST, chunked POST, GET checks that each kind of request leaves the connection ready for
        // the next.
        QCOMPARE(curl_fetch(easy.h, server.url_string("/files/a.txt")).body, QByteArray("a.txt"));
        QCOMPARE(curl_fetch(easy.h, server.url_string("/echo"), {}, body).body, body);
        QCOMPARE(curl_fetch(easy.h, server.url_string("/echo"), {}, body, true).body, body);
        QCOMPARE(curl_fetch(easy.h, server.url_string("/files/b.txt")).body, QByteArray("b.txt"));

        const QList<HttpRequest> got = server.requests();
        QCOMPARE(got.size(), 4);
        // One accepted connection and indexes 0 to 3 show that no reconnect happened.
        QCOMPARE(server.connections_accepted(), 1);
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].connection_id, got[0].connection_id);
            QCOMPARE(got[i].index_on_connection, i);
        }
        QVERIFY(!got[1].chunked);
        QVERIFY(got[2].chunked);
        QCOMPARE(got[2].body, body);
    }

    // Bodies over a route's cap are refused; unstored bodies are counted and hashed.
    void bodyCapAndHash()
    {
        LoopbackServer server;
        LoopbackServer::RouteOptions capped;
        // A 1000-byte cap: both 2000-byte posts, one with Content-Length and one chunked, must get
        // 413.
        capped.max_body = 1000;
        server.route("POST", "/small", [](const HttpRequest&, HttpResponsePtr res) {
            res->reply(200, "text/plain", "ok");
        }, capped);
        LoopbackServer::RouteOptions hashed;
        // The route records only the size and digest of the body, not its bytes.
        hashed.store_body = false;
        server.route("POST", "/upload", [](const HttpRequest&, HttpResponsePtr res) {
            res->reply(200, "text/plain", "ok");
        }, hashed);
        Easy easy;
        QCOMPARE(curl_fetch(easy.h, server.url_string("/small"), {}, QByteArray(2000, 'x')).status, 413L);
        QCOMPARE(curl_fetch(easy.h, server.url_string("/small"), {}, QByteArray(2000, 'x'), true).status, 413L);
        QCOMPARE(curl_fetch(easy.h, server.url_string("/upload"), {}, QByteArray("abc")).status, 200L);
        const HttpRequest got = server.last_request();
        QVERIFY(got.body.isEmpty());
        // Three bytes were posted and none stored.
        QCOMPARE(got.body_size, 3);
        QCOMPARE(got.body_sha256,
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // A trickled body arrives in several pieces over time, and whole.
    void trickleSendsPiecesOverTime()
    {
        LoopbackServer server;
        // 100 bytes: "0123456789" ten times.
        const QByteArray body = QByteArray("0123456789").repeated(10);
        server.route("GET", "/slow", [body](const HttpRequest&, HttpResponsePtr res) {
            // Going by the timing check below, ten pieces of 10 bytes with 30 ms between them.
            res->trickle(200, {{"Content-Type", "text/plain"}}, body, 10, 30);
        });
        QNetworkAccessManager nam;
        // Started before the request, so the elapsed time covers the whole transfer. The limit
        // below is 9 × 30 − 20 = 250 ms, which leaves 20 ms of slack.
        QElapsedTimer clock;
        clock.start();
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/slow"))));
        int reads = 0;
        QByteArray got;
        // Context object for the connection. It is declared after reply, so it is destroyed first,
        // and the lambda, which captures locals by reference, is disconnected before the reply
        // goes.
        QObject scope;
        connect(reply.get(), &QIODevice::readyRead, &scope, [&] {
            ++reads;
            got += reply->readAll();
        });
        QVERIFY(wait_finished(reply.get()));
        // Picks up any bytes still unread when finished arrived.
        got += reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QCOMPARE(got, body);
        // At least three separate readyRead signals show the body was not delivered in one go; the
        // count is printed on failure.
        QVERIFY2(reads >= 3, qPrintable(QString::number(reads)));
        QVERIFY(clock.elapsed() >= 9 * 30 - 20); // nine pauses between ten pieces
    }

    // How a body ends: a connection cut mid-body must look incomplete to the client, not like a
    // short success; a body without Content-Length that ends with the connection is complete.
    void bodyEndings_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<qint64>("received");
        QTest::newRow("headers promise 1000, 100 sent") << 0 << false << qint64(100);
        // The stream gives three 100-byte pieces and then drops, so 300 bytes arrive.
        QTest::newRow("chunked stream dropped") << 1 << false << qint64(300);
        QTest::newRow("no Content-Length, until close") << 2 << true << qint64(1000);
    }
    void bodyEndings()
    {
        QFETCH(int, mode);
        QFETCH(bool, complete);
        QFETCH(qint64, received);
        LoopbackServer server;
        server.route("GET", "/end", [mode](const HttpRequest&, HttpResponsePtr res) {
            const HttpHeaders h{{"Content-Type", "text/plain"}};
            if (mode == 0)
                return res->reply_then_close(200, h, QByteArray(1000, 'c'), 100);
            if (mode == 2)
                return res->reply_until_close(200, h, QByteArray(1000, 'c'));
            // n counts producer calls: calls 0, 1 and 2 give 100 bytes each, and call 3 returns
            // Drop, ending the connection before the body's end.
            res->stream(200, h, [n = 0](QByteArray& out) mutable {
                if (n++ == 3)
                    return HttpResponse::Drop;
                out = QByteArray(100, 'c');
                return 0;
            });
        });
        Easy easy;
        const CurlResult r = curl_fetch(easy.h, server.url_string("/end"));
        // A cut body must fail with one of two libcurl codes; either is accepted.
        if (complete)
            QCOMPARE(r.code, CURLE_OK);
        else
            QVERIFY2(r.code == CURLE_PARTIAL_FILE || r.code == CURLE_RECV_ERROR,
                     curl_easy_strerror(r.code));
        // Even a failed transfer must have delivered exactly the bytes sent before the cut.
        QCOMPARE(r.size, received);
    }

    // A held answer waits for the test; a stalled one never comes, and the client's time-out ends it.
    void holdAndStall()
    {
        LoopbackServer server;
        // Shared between the handler, which parks the response in it, and the test, which releases
        // it.
        auto gate = std::make_shared<Gate>();
        server.route("GET", "/held", [gate](const HttpRequest&, HttpResponsePtr res) {
            // The handler returns without answering. Going by the release below, the answer is
            // sent only when the gate runs the stored callback.
            gate->hold(res, [res] { res->reply(200, "text/plain", "released"); });
        });
        // The handler does nothing with res, so no answer is ever sent.
        server.route("GET", "/stall", [](const HttpRequest&, HttpResponsePtr) {});

        QNetworkAccessManager nam;
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(server.url("/held"))));
        // Waits for the request to arrive and then for the gate to hold it, so the release below
        // cannot come before the hold.
        QVERIFY(server.wait_for_requests(1));
        QTRY_COMPARE(gate->held(), 1);
        // Gives a premature answer 50 ms to show up before checking that none came.
        QTest::qWait(50);
        QVERIFY(!reply->isFinished());
        gate->release();
        QVERIFY(wait_finished(reply.get()));
        QCOMPARE(reply->readAll(), QByteArray("released"));

        Easy easy;
        // A 300 ms client limit: the stalled route must end with libcurl's time-out, not with a
        // server close.
        const CurlResult r = curl_fetch(easy.h, server.url_string("/stall"), {}, {}, false, 300);
        QCOMPARE(r.code, CURLE_OPERATION_TIMEDOUT);
        // Both the held request and the stalled one were recorded.
        QCOMPARE(server.request_count(), 2);
    }
};

QTEST_MAIN(TestLoopbackServer)
#include "test_loopback_server.moc"

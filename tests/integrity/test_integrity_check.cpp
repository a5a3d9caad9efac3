// The integrity worker on small generated days: the signals it emits, in order, for good and
// damaged folders and lists, and that it never opens a file outside the day folder (a FIFO there
// would hang the run).
//
// Every case works on a copy of a generated day: the list's "absolutepath" values keep naming the
// originals, so a check that opened them would call a damaged copy valid.

#include "integrity/integrity_check.h"
#include "recordings/encrypt.h"
#include "tests/support/failing_calls.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include "../recordings/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Every case builds its copy under a temporary folder by this name, the one date the fixture is
// generated for in initTestCase.
const QString kDay = QStringLiteral("2024-01-01");

// Records the check's signals as text, from the worker thread.
class Trace
{
public:
    // Each slot is connected with the check itself as context, and each turns its signal into one
    // text line, so a whole run reads as a list such as found:1 | count:12 | start | countcheck:1
    // | begin:a | end:a:1 | done:1.
    explicit Trace(IntegrityCheck* check)
    {
        // With direct connections the slots run in the worker thread the moment a signal is
        // emitted. Queued delivery would wait for an event loop in the test thread, which sits
        // blocked in wait(), so lines() would come back short.
        const auto d = Qt::DirectConnection;
        QObject::connect(check, &IntegrityCheck::hash_file_found, check, [this](bool b) { add("found", b); }, d);
        QObject::connect(check, &IntegrityCheck::file_count, check,
                         [this](int n) { add(QStringLiteral("count:") + QString::number(n)); }, d);
        QObject::connect(check, &IntegrityCheck::start_check, check, [this] { add(QStringLiteral("start")); }, d);
        QObject::connect(check, &IntegrityCheck::file_count_check, check, [this](bool b) { add("countcheck", b); }, d);
        QObject::connect(check, &IntegrityCheck::begin_check_file, check,
                         [this](const QString& f) { add(QStringLiteral("begin:") + f); }, d);
        QObject::connect(check, &IntegrityCheck::end_check_file, check,
                         [this](const QString& f, bool b) { add(QStringLiteral("end:") + f, b); }, d);
        QObject::connect(check, &IntegrityCheck::end_check, check, [this](bool b) { add("done", b); }, d);
    }
    // Returns a copy taken under the lock. The worker thread appends and the test thread reads,
    // normally after wait(), but the lock keeps a read during a run consistent too.
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Boolean signals end in ":1" or ":0"; for example end_check_file("a.zqvideo", false) records
    // "end:a.zqvideo:0".
    void add(const QString& text, bool b) { add(text + (b ? QStringLiteral(":1") : QStringLiteral(":0"))); }
    // Lets the labels be plain literals, turned into QString as Latin-1.
    void add(const char* text, bool b) { add(QString::fromLatin1(text), b); }
    void add(const QString& text)
    {
        QMutexLocker lock(&m_mutex);
        m_lines << text;
    }
    // Mutable so that the const lines() can lock it.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Copies files and folders, hidden ones included, below `from` into `to`, keeping relative paths.
// It stops with false at the first folder it cannot make or file it cannot copy. QFile::copy also
// refuses a target that already exists.
bool copy_tree(const QString& from, const QString& to)
{
    // Made first so that even a source with no entries yields the target folder.
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(path, target)) {
            return false;
        }
    }
    return true;
}

// Decrypts the day's hash.json, expecting a JSON array no larger than the list cap. Text that is
// not a JSON array parses to an empty QJsonArray.
QJsonArray read_list(const QString& day)
{
    const std::string plain = Encrypt::decrypt_file(day + QStringLiteral("/hash.json"), Encrypt::Expect::JsonArray,
                                                    Encrypt::kMaxHashListSize);
    return QJsonDocument::fromJson(QByteArray::fromStdString(plain)).array();
}

// Encrypts the given plain bytes into the day's hash.json and reports success only when the call
// returns 1. Cases use it to plant lists that decrypt cleanly but hold damaged or altered JSON.
bool write_list(const QString& day, const QByteArray& plain)
{
    return Encrypt::encrypt_to_file(plain, day + QStringLiteral("/hash.json"), Encrypt::KeyForm::Text,
                                    Encrypt::kMaxHashListSize) == 1;
}

// The same, with the array serialised as compact JSON.
bool write_list(const QString& day, const QJsonArray& list)
{
    return write_list(day, QJsonDocument(list).toJson(QJsonDocument::Compact));
}

// Makes the parent folder first, so a relative name such as "080000/extra.bin" or "added/07.bin"
// can be written in one call.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Writes a file named by its bytes (a name that is not UTF-8 has no QString form), making its
// folder.
bool write_bytes_at(const QByteArray& path, const QByteArray& bytes)
{
    // The folder is everything before the last '/'. Only that one level is made, so its parent
    // must already exist; EEXIST is accepted so that an existing start-time folder can be reused.
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
        return false;
    // O_EXCL makes the call fail rather than overwrite a file that already has this name.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // A short write counts as failure, and the descriptor is closed either way.
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return (::close(fd) == 0) && written;
}

// A socket bound at `path` (left there when the descriptor is closed).
bool make_socket(const QByteArray& path)
{
    // Zero-initialised, so the copied path keeps a terminating zero after it.
    sockaddr_un address{};
    // sun_path must also hold that terminating zero, so a path as long as the field or longer is
    // refused. Temporary paths can be long enough for this.
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Binding is what creates the socket entry at the path. Closing the descriptor does not remove
    // it, so the entry stays for the check to find.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Reads the byte at `at`, XORs it with a nonzero constant so it always differs, and writes it back
// in place. The file's size is unchanged, so only a digest comparison can notice the change.
bool flip_byte(const QString& path, qint64 at)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || !f.seek(at))
        return false;
    char c = 0;
    // The read moves the position on, so the seek back is needed for the write to land on the same
    // byte.
    if (f.read(&c, 1) != 1 || !f.seek(at))
        return false;
    c = char(c ^ 0x5a);
    return f.write(&c, 1) == 1;
}

// Returns a copy of the entry with `key` set, or removed when `value` is undefined; for example
// with(e, "file", QJsonValue::Undefined) drops the name.
QJsonObject with(QJsonObject o, const char* key, const QJsonValue& value)
{
    if (value.isUndefined())
        o.remove(QLatin1String(key));
    else
        o.insert(QLatin1String(key), value);
    return o;
}

// Runs one check on its own thread and waits up to 120 s. A run that does not end yields the
// single line "did not end", which matches no expected trace, and the check is left undeleted.
// Given `keep`, the finished check goes to the caller, who must delete it.
QStringList run_check(const QString& day, IntegrityCheck** keep = nullptr)
{
    auto* check = new IntegrityCheck(day);
    // Connected before start(), so no signal can be emitted before it is recorded.
    Trace trace(check);
    check->start();
    if (!check->wait(120000))
        return {QStringLiteral("did not end")};
    const QStringList lines = trace.lines();
    if (keep)
        *keep = check;
    else
        delete check;
    return lines;
}

} // namespace

// initTestCase generates one day once. Every test then works on its own copy of it, so the damage
// one case does never reaches the next.
class TestIntegrityCheck : public QObject
{
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString m_source_day;  // the generated day: its list names these files by "absolutepath"
    QJsonArray m_list;     // its list, in order

    // The entry's "file" member, which is the name the begin and end signals carry.
    QString file(int i) const { return m_list.at(i).toObject().value(QLatin1String("file")).toString(); }
    // The entry's "path" member, relative to the day folder.
    QString rel(int i) const { return m_list.at(i).toObject().value(QLatin1String("path")).toString(); }
    int n() const { return int(m_list.size()); }
    // The per-file lines of a run where every listed file checks out, in list order; with two
    // entries a and b this gives begin:a | end:a:1 | begin:b | end:b:1.
    QStringList all_pass() const
    {
        QStringList lines;
        for (int i = 0; i < n(); ++i)
            lines << QStringLiteral("begin:") + file(i) << QStringLiteral("end:") + file(i) + QStringLiteral(":1");
        return lines;
    }
    // The four lines that open every run; head(true, 12, false) gives found:1 | count:12 | start |
    // countcheck:0. By the expectations below, the count reported is the list's length, and when
    // countcheck is 0 the run goes straight to done:0 with no per-file lines.
    static QStringList head(bool found, int count, bool countOk)
    {
        return {QStringLiteral("found:%1").arg(int(found)), QStringLiteral("count:%1").arg(count),
                QStringLiteral("start"), QStringLiteral("countcheck:%1").arg(int(countOk))};
    }

private slots:
    // Two cameras with three short recordings each give a list of well over ten entries. The cases
    // use entries 0 and 1, and some need files to follow those.
    void initTestCase()
    {
        QVERIFY(m_tmp.isValid());
        ZQFixture::Options o;
        o.output_parent = m_tmp.filePath(QStringLiteral("source"));
        o.dates = {QDate(2024, 1, 1)};
        o.cameras = {1, 2};
        o.recordings_per_camera = 3;
        o.seconds_per_recording = 2;
        o.size = QSize(160, 120);
        o.fps = 5;
        o.gop = 5;
        o.threads = 2;
        const ZQFixture::StorageResult r = ZQFixture::write_storage(o, ZQFixture::MetadataOptions());
        QVERIFY2(r.ok, qPrintable(r.error));
        m_source_day = QDir(r.storage.root_path).filePath(kDay);
        m_list = read_list(m_source_day);
        QVERIFY(n() > 10);
        // The untouched source must pass the count, so that any count failure in a case comes from
        // that case's damage alone.
        QCOMPARE(IntegrityCheck::count_files(m_source_day).files.size(), n());
    }

    // Each row pairs a damage key, which trace() reads, with a line the log must hold. Keys with a
    // colon carry a relative path or an entry kind after the prefix.
    void trace_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("log");
        QTest::newRow("valid") << "valid" << "INTEGRITY OK";
        QTest::newRow("no list") << "no list" << "array empty";
        QTest::newRow("garbage list") << "garbage list" << "faild to openfile READ";
        QTest::newRow("not an array") << "not an array" << "faild to openfile READ";
        QTest::newRow("truncated list") << "truncated" << "faild to openfile READ";
        QTest::newRow("list above its cap") << "oversized" << "file too large";
        QTest::newRow("empty array") << "empty array" << "array empty";
        QTest::newRow("list is a link") << "list link" << "faild to openfile READ";
        QTest::newRow("list is a FIFO") << "list fifo" << "faild to openfile READ";
        QTest::newRow("added file") << "added" << "file added :: 080000/extra.bin";
        // A file the players read is counted whatever its name holds.
        QTest::newRow("added camera file named like the camera list")
            << "added:080000/old-index.zqnfo" << "file added :: 080000/old-index.zqnfo";
        QTest::newRow("added camera list in a start-time folder")
            << "added:080000/index.zqnfo" << "file added :: 080000/index.zqnfo";
        QTest::newRow("added picture named like the list") << "added:hash.json.jpg" << "file added :: hash.json.jpg";
        // Only the day's own list, index and camera list, by their exact names at its top level,
        // are left out: a copy of one, or one below a start-time folder, is a file like any other.
        QTest::newRow("added copy of the list") << "added:hash.json.old" << "file added :: hash.json.old";
        QTest::newRow("added copy of the camera list") << "added:index.zqnfo.bak" << "file added :: index.zqnfo.bak";
        QTest::newRow("added program named with the list") << "added:tool_hash.json.exe"
                                                           << "file added :: tool_hash.json.exe";
        QTest::newRow("added list in a start-time folder") << "added:080000/hash.json" << "file added :: 080000/hash.json";
        QTest::newRow("added day index in a start-time folder")
            << "added:080000/zqvideoindex.json" << "file added :: 080000/zqvideoindex.json";
        QTest::newRow("added text named with the day index")
            << "added:080000/readme-zqvideoindex.json.txt" << "file added :: 080000/readme-zqvideoindex.json.txt";
        QTest::newRow("added seek index named like the day index")
            << "added:080000/1_20240101_080000_zqvideoindex.json.zqseek"
            << "file added :: 080000/1_20240101_080000_zqvideoindex.json.zqseek";
        // Files the list cannot name, or that the check cannot see: counted or noted, never vouched for.
        QTest::newRow("added recording in a start-time folder not UTF-8")
            << "bytes:08000%E9/1_20240101_080000.zqvideo" << "size not valid";
        QTest::newRow("added recording named not UTF-8")
            << "bytes:080000/1_20240101_08000%E9.zqvideo" << "size not valid";
        // A link to a file is a file of the day's listing, whatever it points at. (Only regular
        // files were counted: a link added beside the recordings left the day valid.)
        QTest::newRow("added link to a file outside the day")
            << "added link:080000/1_20240101_080100.zqvideo" << "file added :: 080000/1_20240101_080100.zqvideo";
        QTest::newRow("added folder that cannot be read")
            << "unreadable:extra" << "count :: cannot read folder :: ";
        QTest::newRow("deleted file") << "deleted" << "file missing :: ";
        QTest::newRow("2nd file changed in the copy") << "changed" << "INTEGRITY NOT CONFIRMED";
        QTest::newRow("upper-case digests never match") << "upper" << "INTEGRITY NOT CONFIRMED";
        QTest::newRow("'..' entry to a FIFO") << "dotdot" << "file missing :: ../outside.fifo";
        QTest::newRow("absolute entry to a FIFO") << "absolute" << "file missing :: /";
        // Counted, so the count holds; the per-file phase refuses it without following it.
        QTest::newRow("listed link to a FIFO") << "link" << "symbolic link not followed :: ";
        QTest::newRow("element not an object") << "not object" << "size not valid";
        QTest::newRow("digest not hexadecimal") << "bad digest" << "no valid SHA-256";
        QTest::newRow("no name, short digest") << "no name" << "no valid SHA-256";
        QTest::newRow("duplicate hides an added file") << "duplicate" << "file listed twice";
        QTest::newRow("absolutepath only, inside") << "abs inside" << "INTEGRITY OK";
        QTest::newRow("absolutepath only, the original") << "abs original" << "file missing :: /";
        QTest::newRow("excluded names, hidden entries") << "excluded" << "INTEGRITY OK";
        // Any entry that is no folder is one the list must vouch for, whatever its type, and none
        // is opened or followed. (Only regular files and links to files were counted: these left
        // the day valid.)
        QTest::newRow("added link to a folder of the day")
            << "entry:link inside:080000/1_20240101_090000.zqvideo" << "file added :: 080000/1_20240101_090000.zqvideo";
        QTest::newRow("added link to a folder outside the day")
            << "entry:link outside:1_20240101_090000.zqvideo" << "file added :: 1_20240101_090000.zqvideo";
        QTest::newRow("added dangling link") << "entry:dangling:080000/x.zqtag" << "file added :: 080000/x.zqtag";
        QTest::newRow("added FIFO") << "entry:fifo:080000/1_20240101_090000.zqseek"
                                    << "file added :: 080000/1_20240101_090000.zqseek";
        QTest::newRow("added device node") << "entry:device:1_20240101_090000.zqvideo"
                                           << "file added :: 1_20240101_090000.zqvideo";
        QTest::newRow("added socket") << "entry:socket:s.zqvideo" << "file added :: s.zqvideo";
        QTest::newRow("day's camera list a link") << "entry:list link:index.zqnfo" << "file added :: index.zqnfo";
        // Bigger than the metadata cap but below the list's own cap, so the list is still read and
        // the day is still valid.
        QTest::newRow("list above the metadata cap") << "large" << "INTEGRITY OK";
    }

    // Each row gets a fresh copy of the day plus a FIFO beside it, outside the day. A check that
    // opened that FIFO to read would block until the 120 s wait in run_check ran out.
    void trace()
    {
        QFETCH(QString, damage);
        QFETCH(QString, log);
        QTemporaryDir tmp;
        const QString day = tmp.filePath(kDay);
        QVERIFY(copy_tree(m_source_day, day));
        // Placed in tmp, next to the day folder, so that "../outside.fifo" seen from the day names
        // it.
        const QString fifo = tmp.filePath(QStringLiteral("outside.fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString listPath = day + QStringLiteral("/hash.json");

        QStringList expected;
        QString extra_log; // a second log line the case must leave
        // Engaged only in the unreadable-folder case. It is held to the end of the test, so it
        // lasts through the whole run.
        std::optional<zqtest::FailingCalls> calls;
        QString closed;     // a folder made unreadable, opened again at the end
        QByteArray unnamed; // a file named not UTF-8, removed at the end (no QString names it)
        // Its destructor runs on any way out of the test, QVERIFY's early returns included. Being
        // declared after tmp, it runs before tmp removes its folder: it gives the closed folder
        // back its owner permissions and unlinks the non-UTF-8 file, which no QString can name.
        struct Reopen
        {
            QString& path;
            QByteArray& file;
            ~Reopen()
            {
                if (!path.isEmpty())
                    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner);
                if (!file.isEmpty()) {
                    ::unlink(file.constData());
                    ::rmdir(file.left(file.lastIndexOf('/')).constData());
                }
            }
        } reopen{closed, unnamed};
        // Cases edit this copy and write it back; m_list stays as generated, for the expected
        // names.
        QJsonArray list = m_list;
        // Reads from the edited copy, so chained with() calls build on earlier edits.
        auto entry = [&](int i) { return list.at(i).toObject(); };
        // The trace when no usable list is found: found:0, count:0, countcheck:0, done:0.
        const QStringList noList = head(false, 0, false) << QStringLiteral("done:0");

        if (damage == "valid") {
            expected = head(true, n(), true) + all_pass() << QStringLiteral("done:1");
        } else if (damage == "no list") {
            QVERIFY(QFile::remove(listPath));
            expected = noList;
        } else if (damage == "garbage list") {
            QVERIFY(write_file(listPath, QByteArray(333, '\x17')));
            expected = noList;
        } else if (damage == "not an array") {
            QVERIFY(write_list(day, QByteArray("{\"file\":\"a\"}")));
            expected = noList;
        } else if (damage == "truncated") {
            QFile f(listPath);
            // Half the file plus five bytes leaves a ciphertext cut short.
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(f.size() / 2 + 5));
            expected = noList;
        } else if (damage == "oversized") {
            // Sparse: refused by its size before anything is read.
            QFile f(listPath);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.resize(Encrypt::kMaxHashListSize + 16));
            expected = noList;
        } else if (damage == "empty array") {
            QVERIFY(write_list(day, QByteArray("[]")));
            expected = noList;
        } else if (damage == "list link") {
            // The list is moved out of the day and replaced by a link to it. Its content stays
            // valid, so a refusal can come only from the link itself.
            QVERIFY(QFile::rename(listPath, tmp.filePath(QStringLiteral("real.json"))));
            QVERIFY(QFile::link(tmp.filePath(QStringLiteral("real.json")), listPath));
            expected = noList;
        } else if (damage == "list fifo") {
            QVERIFY(QFile::remove(listPath));
            // A FIFO in the list's place; reading it would block, so the expected refusal also
            // shows it is never opened.
            QCOMPARE(::mkfifo(QFile::encodeName(listPath).constData(), 0600), 0);
            expected = noList;
        } else if (damage == "added" || damage.startsWith(QLatin1String("added:"))) {
            // A bare "added" defaults to 080000/extra.bin; mid(6) drops the "added:" prefix. The
            // list is untouched, so the count reported stays n() while the count check fails.
            const QString added = damage == "added" ? QStringLiteral("080000/extra.bin") : damage.mid(6);
            QVERIFY(write_file(day + QLatin1Char('/') + added, "x"));
            expected = head(true, n(), false) << QStringLiteral("done:0");
        } else if (damage.startsWith(QLatin1String("added link:"))) {
            const QString outside = tmp.filePath(QStringLiteral("outside.zqvideo"));
            QVERIFY(write_file(outside, "x"));
            // mid(11) drops "added link:". The link lies inside the day and points at a regular
            // file outside it.
            QVERIFY(QFile::link(outside, day + QLatin1Char('/') + damage.mid(11)));
            expected = head(true, n(), false) << QStringLiteral("done:0");
        } else if (damage.startsWith(QLatin1String("bytes:"))) {
            // Percent-encoded in the row: the Latin-1 byte 0xE9 is no UTF-8.
            const QByteArray rel = QByteArray::fromPercentEncoding(damage.mid(6).toLatin1());
            QVERIFY(write_bytes_at(QFile::encodeName(day) + '/' + rel, "x"));
            // Kept so that Reopen can remove the file when the test ends.
            unnamed = QFile::encodeName(day) + '/' + rel;
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file added :: ") + QFile::decodeName(rel);
        } else if (damage.startsWith(QLatin1String("unreadable:"))) {
            // A folder the account cannot read, holding a recording: by its permissions, and by
            // the calls for a check that runs as the superuser, whom permissions do not bind.
            const QString folder = day + QLatin1Char('/') + damage.mid(11);
            QVERIFY(write_file(folder + QStringLiteral("/1_20240101_090000.zqvideo"), "x"));
            // Owner write only: no read and no search permission on the folder.
            QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner));
            closed = folder;
            zqtest::FailingCalls::Settings account;
            // The same folder, given relative to the day and as bytes.
            account.unreadableFolder = QFile::encodeName(damage.mid(11));
            calls.emplace(account);
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("count :: cannot read folder :: ") + folder;
        } else if (damage == "deleted") {
            // The second entry's file goes, so the count fails and the log names that file as
            // missing.
            QVERIFY(QFile::remove(day + QLatin1Char('/') + rel(1)));
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file missing :: ") + rel(1);
        } else if (damage == "changed") {
            // The count still passes. File 0 passes, file 1 fails on its digest, and the run ends
            // there with no lines for the files after it.
            QVERIFY(flip_byte(day + QLatin1Char('/') + rel(1), 3));
            expected = head(true, n(), true) << QStringLiteral("begin:") + file(0)
                                             << QStringLiteral("end:") + file(0) + QStringLiteral(":1")
                                             << QStringLiteral("begin:") + file(1)
                                             << QStringLiteral("end:") + file(1) + QStringLiteral(":0")
                                             << QStringLiteral("done:0");
        } else if (damage == "upper") {
            for (int i = 0; i < n(); ++i)
                list[i] = with(entry(i), "sha256", entry(i).value(QLatin1String("sha256")).toString().toUpper());
            QVERIFY(write_list(day, list));
            // Compared exactly with the lower-case digest: the first file fails and ends the run.
            expected = head(true, n(), true) << QStringLiteral("begin:") + file(0)
                                             << QStringLiteral("end:") + file(0) + QStringLiteral(":0")
                                             << QStringLiteral("done:0");
            const QString lower = m_list.at(0).toObject().value(QLatin1String("sha256")).toString();
            // The log line gives the listed digest first and the computed one second.
            extra_log = QStringLiteral("check integrity :: failed ") + lower.toUpper() + QStringLiteral(" != ") + lower;
        } else if (damage == "dotdot" || damage == "absolute") {
            const QString path = damage == "dotdot" ? QStringLiteral("../outside.fifo") : fifo;
            // Entry 0 now points outside the day, so its real file is no longer vouched for and is
            // logged as added, while the outside target is logged as missing.
            list[0] = with(entry(0), "path", path);
            QVERIFY(write_list(day, list));
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file added :: ") + rel(0);
        } else if (damage == "link") {
            // A link inside the day to the outside FIFO, listed with an all-zero digest. The count
            // of n() + 1 passes and every real file passes, then the link is ended with :0 without
            // being followed.
            QVERIFY(QFile::link(fifo, day + QStringLiteral("/080000/zlink.zqvideo")));
            list.append(QJsonObject{{"file", "zlink.zqvideo"},
                                    {"absolutepath", day + QStringLiteral("/080000/zlink.zqvideo")},
                                    {"path", "080000/zlink.zqvideo"},
                                    {"sha256", QString(64, QLatin1Char('0'))}});
            QVERIFY(write_list(day, list));
            expected = head(true, n() + 1, true) + all_pass() << QStringLiteral("begin:zlink.zqvideo")
                                                              << QStringLiteral("end:zlink.zqvideo:0")
                                                              << QStringLiteral("done:0");
        } else if (damage == "not object") {
            // A number in place of entry 1: that entry names nothing, so its file counts as added
            // and the count fails.
            list[1] = 42;
            QVERIFY(write_list(day, list));
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file added :: ") + rel(1);
        } else if (damage == "bad digest" || damage == "no name") {
            const bool noName = damage == "no name";
            // "bad digest" gives 64 non-hex characters. "no name" gives a two-character digest and
            // drops "file", and the signals then carry the relative path instead, as label shows.
            list[1] = with(entry(1), "sha256", noName ? QStringLiteral("12") : QString(64, QLatin1Char('x')));
            if (noName)
                list[1] = with(entry(1), "file", QJsonValue::Undefined);
            QVERIFY(write_list(day, list));
            const QString label = noName ? rel(1) : file(1);
            expected = head(true, n(), true) << QStringLiteral("begin:") + file(0)
                                             << QStringLiteral("end:") + file(0) + QStringLiteral(":1")
                                             << QStringLiteral("begin:") + label
                                             << QStringLiteral("end:") + label + QStringLiteral(":0")
                                             << QStringLiteral("done:0");
        } else if (damage == "duplicate") {
            // Listing entry 0 twice makes the list one longer, as does the extra file. The
            // duplicate must not stand in for it, so the count fails and both problems are logged.
            list.append(entry(0));
            QVERIFY(write_list(day, list));
            QVERIFY(write_file(day + QStringLiteral("/080000/extra.bin"), "x"));
            expected = head(true, n() + 1, false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file added :: 080000/extra.bin");
        } else if (damage == "abs inside") {
            // With "path" removed and "absolutepath" pointing into the copy, every entry is found
            // in the day and the run passes.
            for (int i = 0; i < n(); ++i)
                list[i] = with(with(entry(i), "path", QJsonValue::Undefined), "absolutepath",
                               day + QLatin1Char('/') + rel(i));
            QVERIFY(write_list(day, list));
            expected = head(true, n(), true) + all_pass() << QStringLiteral("done:1");
        } else if (damage == "abs original") {
            // With "path" empty, only "absolutepath" is left, and it names the original day
            // outside this copy. The entry is logged as missing rather than checked there.
            list[0] = with(entry(0), "path", QString());
            QVERIFY(write_list(day, list));
            const QString original = entry(0).value(QLatin1String("absolutepath")).toString();
            expected = head(true, n(), false) << QStringLiteral("done:0");
            extra_log = QStringLiteral("file missing :: ") + original;
        } else if (damage == "excluded") {
            // The day index, hidden files and a hidden folder are added, yet the run must still
            // pass with the list's own count.
            for (const char* name : {"zqvideoindex.json", ".hidden", ".hiddendir/x.zqvideo", "080000/.x"})
                QVERIFY(write_file(day + QLatin1Char('/') + QString::fromLatin1(name), "x"));
            // Hidden entries of any type stay out too.
            QVERIFY(QFile::link(fifo, day + QStringLiteral("/080000/.fifo-link")));
            // A hidden link back to the day folder itself; it is not followed, so the listing
            // cannot loop.
            QVERIFY(QFile::link(day, day + QStringLiteral("/080000/.loop")));
            QCOMPARE(::mkfifo(QFile::encodeName(day + QStringLiteral("/.a.fifo")).constData(), 0600), 0);
            expected = head(true, n(), true) + all_pass() << QStringLiteral("done:1");
        } else if (damage.startsWith(QLatin1String("entry:"))) {
            // The kind is the second field and the relative path is all that follows it.
            const QString kind = damage.section(QLatin1Char(':'), 1, 1);
            const QString rel = damage.section(QLatin1Char(':'), 2);
            const QByteArray at = QFile::encodeName(day + QLatin1Char('/') + rel);
            const QString outside = tmp.filePath(QStringLiteral("outside"));
            QVERIFY(write_file(outside + QStringLiteral("/1_20240101_090000.zqvideo"), "x"));
            // Starts as a failure, so a kind matched by no branch fails the QCOMPARE below.
            int made = -1;
            if (kind == "link inside")
                made = ::symlink(QFile::encodeName(day + QStringLiteral("/080000")).constData(), at.constData());
            else if (kind == "link outside")
                made = ::symlink(QFile::encodeName(outside).constData(), at.constData());
            else if (kind == "dangling")
                made = ::symlink("nowhere", at.constData());
            else if (kind == "fifo")
                made = ::mkfifo(at.constData(), 0600);
            else if (kind == "device")
                made = ::mknod(at.constData(), S_IFCHR | 0600, makedev(1, 3));
            else if (kind == "socket")
                made = make_socket(at) ? 0 : -1;
            else if (kind == "list link" && QFile::rename(day + QLatin1Char('/') + rel, tmp.filePath(QStringLiteral("list"))))
                made = ::symlink(QFile::encodeName(tmp.filePath(QStringLiteral("list"))).constData(), at.constData());
            // Making a device node needs privileges the run may lack; only that kind is skipped
            // instead of failed.
            if (made != 0 && kind == "device")
                QSKIP("no device node can be made here");
            QCOMPARE(made, 0);
            expected = head(true, n(), false) << QStringLiteral("done:0");
        } else if (damage == "large") {
            // Other members are ignored; this one takes the list past the 16 MiB metadata cap.
            list[0] = with(entry(0), "note", QString(int(Encrypt::kMaxFileSize) + 1024, QLatin1Char('n')));
            QVERIFY(write_list(day, list));
            // Confirms that the encrypted list really exceeds the metadata cap before the run.
            QVERIFY(QFileInfo(listPath).size() > Encrypt::kMaxFileSize);
            expected = head(true, n(), true) + all_pass() << QStringLiteral("done:1");
        } else {
            QFAIL("unknown damage");
        }

        // Started before the run, so it holds every line the check logs.
        LogCapture capture;
        const QStringList got = run_check(day);
        // Both traces are printed on one line each, so a mismatch can be read at a glance.
        if (got != expected) {
            qWarning().noquote() << "got:     " << got.join(QStringLiteral(" | "));
            qWarning().noquote() << "expected:" << expected.join(QStringLiteral(" | "));
        }
        QCOMPARE(got, expected);
        QVERIFY2(capture.has(log), qPrintable(capture.lines().join(QLatin1Char('\n'))));
        QVERIFY2(extra_log.isEmpty() || capture.has(extra_log), qPrintable(extra_log));
        // The final verdict line must agree with the last signal: done:1 goes with INTEGRITY OK,
        // and anything else with INTEGRITY NOT CONFIRMED.
        QVERIFY(capture.has(expected.last() == QLatin1String("done:1") ? QStringLiteral("INTEGRITY OK")
                                                                       : QStringLiteral("INTEGRITY NOT CONFIRMED")));
        // Nothing was written into the day folder.
        QVERIFY(!QFileInfo::exists(day + QStringLiteral("/zqvideoindex.json")) || damage == "excluded");
    }

    // Files on one side only of the comparison are named in the log, every one of them, and by
    // no signal: the per-file signals belong to the files checked one by one.
    void differences_logged_only()
    {
        QTemporaryDir tmp;
        const QString day = tmp.filePath(kDay);
        QVERIFY(copy_tree(m_source_day, day));
        // Thirty added files, each with a two-digit name under added/; every one must be logged,
        // as the count of 30 matching log lines checks.
        for (int i = 0; i < 30; ++i)
            QVERIFY(write_file(day + QStringLiteral("/added/%1.bin").arg(i, 2, 10, QLatin1Char('0')), "x"));
        LogCapture capture;
        const QStringList got = run_check(day);
        QCOMPARE(got, head(true, n(), false) << QStringLiteral("done:0"));
        QCOMPARE(capture.count(QStringLiteral("file added :: added/")), 30);
    }

    // A stop asked for while a file is being hashed ends the run within one read, with no verdict
    // on that file, also when it is the last one.
    void stop_during_large_file()
    {
        // A single 64 MiB file, made by resize without writing its contents, listed with a digest
        // of 64 'a's.
        QTemporaryDir tmp;
        const QString day = tmp.filePath(kDay);
        QVERIFY(QDir().mkpath(day));
        {
            QFile big(day + QStringLiteral("/big.bin"));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(64LL * 1024 * 1024));
        }
        QJsonArray list{QJsonObject{{"file", "big.bin"}, {"path", "big.bin"}, {"sha256", QString(64, QLatin1Char('a'))}}};
        QVERIFY(write_list(day, list));

        IntegrityCheck check(day);
        Trace trace(&check);
        // Right after the announcement, before its first read: deterministic, and "during" the file.
        connect(&check, &IntegrityCheck::begin_check_file, &check, [&check] { check.user_stop(); },
                Qt::DirectConnection);
        check.start();
        QVERIFY(check.wait(60000));
        // No end line for big.bin: a stopped file gets no verdict, and the run ends with done:0.
        QCOMPARE(trace.lines(), head(true, 1, true) << QStringLiteral("begin:big.bin") << QStringLiteral("done:0"));
        QVERIFY(!check.is_valid());
    }

    // Deleting a running check stops it and waits for its thread.
    void delete_while_running()
    {
        // Four 32 MiB files give the thread enough hashing to be still running when the check is
        // deleted.
        QTemporaryDir tmp;
        const QString day = tmp.filePath(kDay);
        QVERIFY(QDir().mkpath(day));
        for (int i = 0; i < 4; ++i) {
            QFile big(day + QStringLiteral("/big%1.bin").arg(i));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(32LL * 1024 * 1024));
        }
        QJsonArray list;
        for (int i = 0; i < 4; ++i)
            list.append(QJsonObject{{"file", QStringLiteral("big%1.bin").arg(i)},
                                    {"path", QStringLiteral("big%1.bin").arg(i)},
                                    {"sha256", QString(64, QLatin1Char('a'))}});
        QVERIFY(write_list(day, list));
        auto* check = new IntegrityCheck(day);
        check->start();
        // Gives the thread a moment to start before the deletion.
        QTest::qWait(5);
        delete check; // must not abort ("QThread: Destroyed while thread is still running")
    }
};

// Builds main around a QCoreApplication, as the check needs no GUI.
QTEST_GUILESS_MAIN(TestIntegrityCheck)
#include "test_integrity_check.moc"

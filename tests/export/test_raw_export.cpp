#include "../recordings/log_capture.h"
#include "export/raw_export.h"
#include "recordings/zq_index_manager.h"
#include "tests/support/failing_calls.h"
#include "tests/support/storage_tree.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <limits>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The hash of a file named by its bytes (a name that is not UTF-8 has no QString form).
QByteArray sha256(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QCryptographicHash h(QCryptographicHash::Sha256);
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        h.addData(QByteArrayView(buffer, n));
    ::close(fd);
    return n < 0 ? QByteArray() : h.result().toHex();
}

QByteArray sha256(const QString& path)
{
    return sha256(QFile::encodeName(path));
}

ino_t inode(const QString& path)
{
    struct stat s{};
    return lstat(QFile::encodeName(path).constData(), &s) == 0 ? s.st_ino : 0;
}

struct RawRun
{
    QList<int> progress;
    int ending = 0;
    QList<int> errors;
    QStringList failed;
    QStringList unindexed; // recordings named as copied without a usable seek index
};

// A raw copy of the files into the folder of exportFile; root: the storage root the caller opened,
// none when null.
RawRun run_raw(const QString& exportFile, const QList<QFileInfo>& files, const QString& root = QString())
{
    RawExport raw;
    raw.set_target(QFileInfo(exportFile));
    raw.set_files(files);
    if (!root.isNull())
        raw.set_storage_root(root);
    QSignalSpy value(&raw, &RawExport::valueChanged);
    QSignalSpy end(&raw, &RawExport::endingsignal);
    QSignalSpy err(&raw, &RawExport::error);
    QSignalSpy failed(&raw, &RawExport::failed_file);
    QSignalSpy unindexed(&raw, &RawExport::without_seek_index);
    raw.start();
    raw.wait();
    RawRun r;
    for (const auto& a : value)
        r.progress << a.first().toInt();
    r.ending = int(end.count());
    for (const auto& a : err)
        r.errors << a.first().toInt();
    for (const auto& a : failed)
        r.failed << a.first().toString();
    for (const auto& a : unindexed)
        r.unindexed << a.first().toString();
    return r;
}

} // namespace

class TestRawExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void layout_progress_and_bytes_data();
    void layout_progress_and_bytes();
    void camera_information_walk_follows_no_link();
    void export_into_a_folder_not_there_yet_data();
    void export_into_a_folder_not_there_yet();
    void camera_files_carried_once_data();
    void camera_files_carried_once();
    void camera_files_of_a_day_reached_through_a_link_data();
    void camera_files_of_a_day_reached_through_a_link();
    void day_holding_a_folder_name_not_utf8();
    void export_of_a_copy_opened_as_storage_data();
    void export_of_a_copy_opened_as_storage();
    void unreadable_storage_folder_is_a_failure_data();
    void unreadable_storage_folder_is_a_failure();
    void kept_and_never_replaced_targets();
    void failed_copy_goes_on_with_the_next_file_data();
    void failed_copy_goes_on_with_the_next_file();
    void no_link_below_the_export_folder_data();
    void no_link_below_the_export_folder();
    void published_on_any_drive_data();
    void published_on_any_drive();
    void failed_write_leaves_nothing_data();
    void failed_write_leaves_nothing();
    void target_that_is_its_source();
    void recording_without_usable_seek_index_is_named_data();
    void recording_without_usable_seek_index_is_named();
    void storage_read_error_is_minus_14_data();
    void storage_read_error_is_minus_14();
    void stopped_copy_leaves_nothing_partial_data();
    void stopped_copy_leaves_nothing_partial();
    void target_path_data();
    void target_path();

private:
    // A storage of two days and two cameras, three recordings each, with every camera-information
    // file; day1 gets camera 1's recordings of the first day.
    static void write_storage(const QString& parent, const QString& rootId, ZQFixture::StorageResult& storage,
                              QList<QFileInfo>& day1);
    // Such a storage of its own, for a case that writes into it; false when it could not be made.
    struct OwnStorage
    {
        QTemporaryDir dir;
        ZQFixture::StorageResult storage;
        QList<QFileInfo> day1;
        QString root;
        QString rootName;
    };
    static bool write_own_storage(OwnStorage& s, const QString& rootId = "zqcore_0a1b-2c3d-4e5f-6789");

    QTemporaryDir m_dir;
    ZQFixture::StorageResult m_storage;
    QList<QFileInfo> m_day1; // camera 1, day 1: three recordings
    ZQFixture::StorageResult m_upper; // the same storage under an upper-case root folder name
    QList<QFileInfo> m_upperDay1;
};

namespace {

// The camera-information files a storage holds, by their path from the root folder on.
QStringList stored_camera_information(const ZQFixture::StorageResult& storage)
{
    const QString root = storage.storage.root_path;
    const int from = int(root.size() - QFileInfo(root).fileName().size());
    QStringList nfo;
    for (const QString& f : storage.metadata.files)
        if (f.endsWith(".zqnfo"))
            nfo << f.mid(from);
    nfo.sort();
    return nfo;
}

using zqtest::byte_files_below;
using zqtest::files_below;

// A recording's data file and seek index by their path from the root folder on.
QStringList recording_paths(const QString& root, const QString& data)
{
    const QString rel = data.mid(root.size() - QFileInfo(root).fileName().size());
    return {rel, rel.chopped(int(strlen(".zqvideo"))) + ".zqseek"};
}

// What a copy of these recordings (by their real paths, below `root`) carries besides their data
// files and seek indexes: each one's own camera-information file and the camera list of its day,
// by their path from the root folder on, each once, sorted.
QStringList camera_files_of(const QString& root, const QStringList& recordings)
{
    const int from = int(root.size() - QFileInfo(root).fileName().size());
    QStringList nfo;
    for (const QString& r : recordings) {
        const QString own = r.chopped(int(strlen(".zqvideo"))) + ".zqnfo";
        if (QFileInfo(own).isFile() && !nfo.contains(own.mid(from)))
            nfo << own.mid(from);
        QString day = QFileInfo(r).absolutePath();
        while (!day.isEmpty() && day.size() > root.size() && !QDate::fromString(QFileInfo(day).fileName(), "yyyy-MM-dd").isValid())
            day = QFileInfo(day).path();
        const QString list = day + "/index.zqnfo";
        if (day.size() > root.size() && QFileInfo(list).isFile() && !nfo.contains(list.mid(from)))
            nfo << list.mid(from);
    }
    nfo.sort();
    return nfo;
}

QStringList camera_files_of(const QString& root, const QList<QFileInfo>& recordings)
{
    QStringList paths;
    for (const QFileInfo& f : recordings)
        paths << f.absoluteFilePath();
    return camera_files_of(root, paths);
}

} // namespace

void TestRawExport::write_storage(const QString& parent, const QString& rootId, ZQFixture::StorageResult& storage,
                                  QList<QFileInfo>& day1)
{
    storage = zqtest::write_camera_storage(parent, rootId);
    QVERIFY2(storage.ok, qPrintable(storage.error));
    day1.clear();
    for (const auto& f : storage.storage.files)
        if (f.camera == 1 && f.date == QDate(2024, 1, 1))
            day1 << QFileInfo(f.data_path);
    QCOMPARE(day1.size(), 3);
}

bool TestRawExport::write_own_storage(OwnStorage& s, const QString& rootId)
{
    write_storage(s.dir.filePath("store"), rootId, s.storage, s.day1);
    s.root = s.storage.storage.root_path;
    s.rootName = QFileInfo(s.root).fileName();
    return !QTest::currentTestFailed();
}

void TestRawExport::initTestCase()
{
    write_storage(m_dir.filePath("store"), "zqcore_0a1b-2c3d-4e5f-6789", m_storage, m_day1);
    // Where folder names are case-sensitive, a root named in upper case is found only under its own name.
    write_storage(m_dir.filePath("upper"), "ZQCORE_0A1B-2C3D-4E5F-6789", m_upper, m_upperDay1);
}

void TestRawExport::layout_progress_and_bytes_data()
{
    QTest::addColumn<bool>("upper");
    QTest::newRow("zqcore_ root folder") << false;
    QTest::newRow("ZQCORE_ root folder") << true;
}

// Each recording and its seek index land under the export folder with their
// path from the root folder on, byte for byte, and so do each recording's own
// camera-information file and its day's camera list: the export names its
// cameras as the storage does. Nothing else comes along: no camera file of
// another day or camera (before, every one of the storage's, whatever the
// range), no folder of another day.
void TestRawExport::layout_progress_and_bytes()
{
    QFETCH(bool, upper);
    const ZQFixture::StorageResult& storage = upper ? m_upper : m_storage;
    const QList<QFileInfo>& day1 = upper ? m_upperDay1 : m_day1;
    QTemporaryDir out;
    const RawRun r = run_raw(out.filePath("CAM_2024-01-01_080000_RAW.zqcore"), day1);
    QCOMPARE(r.errors, QList<int>());
    QCOMPARE(r.ending, 1);
    QCOMPARE(r.unindexed, QStringList());
    QCOMPARE(r.progress, QList<int>({16, 33, 50, 66, 83, 100}));
    const QString root = storage.storage.root_path;
    const QString rootName = QFileInfo(root).fileName();
    QStringList expected = camera_files_of(root, day1);
    // Each recording's own file and the day's list; the storage holds more.
    QCOMPARE(expected.size(), 4);
    QVERIFY(stored_camera_information(storage).size() > 4);
    for (const QFileInfo& f : day1)
        for (const QString& src : {f.absoluteFilePath(), f.absoluteFilePath().replace(".zqvideo", ".zqseek")})
            expected << src.mid(root.size() - rootName.size());
    expected.sort();
    QCOMPARE(files_below(out.path()), expected);
    for (const QString& rel : std::as_const(expected))
        QCOMPARE(sha256(out.filePath(rel)), sha256(QFileInfo(root).absolutePath() + "/" + rel));
    QCOMPARE(QDir(out.filePath(rootName)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"2024-01-01"});
}

// Camera files are carried only as the storage's own regular files: a recording's camera file
// that is a link to a file elsewhere is not followed nor copied (a log line says so, and the copy
// goes on), and a linked file or folder of camera files beside the range stays out.
void TestRawExport::camera_information_walk_follows_no_link()
{
    OwnStorage s;
    if (!write_own_storage(s))
        return;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath("9_20240109_080000.zqnfo");
    {
        QFile f(outside);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not of this storage");
    }
    const QString own = s.day1.first().absoluteFilePath().replace(".zqvideo", ".zqnfo");
    QVERIFY(QFile::remove(own));
    QVERIFY(QFile::link(outside, own));
    QVERIFY(QFile::link(outside, s.root + "/2024-01-01/080000/9_20240101_080000.zqnfo"));
    QVERIFY(QFile::link(elsewhere.path(), s.root + "/2024-01-09"));

    QTemporaryDir out;
    LogCapture log;
    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), s.day1.mid(0, 1));
    QCOMPARE(r.errors, QList<int>());
    QCOMPARE(r.ending, 1);
    QStringList expected = recording_paths(s.root, s.day1.first().absoluteFilePath());
    expected << s.rootName + "/2024-01-01/index.zqnfo";
    expected.sort();
    QCOMPARE(files_below(out.path()), expected);
    QVERIFY2(log.has("copy File :: not a regular file, not copied: " + own), qPrintable(log.lines().join('\n')));
}

void TestRawExport::export_into_a_folder_not_there_yet_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("one new folder") << "newdir";
    QTest::newRow("a new folder in a new folder") << "newdir/sub";
}

// The export folder and its missing parents are made; the export is whole.
void TestRawExport::export_into_a_folder_not_there_yet()
{
    QFETCH(QString, folder);
    QTemporaryDir out;
    const RawRun r = run_raw(out.filePath(folder + "/X_RAW.zqcore"), m_day1.mid(0, 1));
    QCOMPARE(r.errors, QList<int>());
    QCOMPARE(r.failed, QStringList());
    QCOMPARE(r.ending, 1);
    const QString copy = RawExport::target_path(out.filePath(folder), m_day1.first().absoluteFilePath());
    QCOMPARE(sha256(copy), sha256(m_day1.first().absoluteFilePath()));
    QCOMPARE(files_below(out.filePath(folder)).filter(".zqnfo"), camera_files_of(m_storage.storage.root_path, m_day1.mid(0, 1)));
}

namespace {

// What differs between two sorted lists of files, for a failure message.
QString difference(const QStringList& got, const QStringList& expected)
{
    QStringList extra, missing;
    for (const QString& f : got)
        if (!expected.contains(f))
            extra << f;
    for (const QString& f : expected)
        if (!got.contains(f))
            missing << f;
    return QString("%1 files, %2 expected; extra: %3; missing: %4")
        .arg(got.size())
        .arg(expected.size())
        .arg(extra.mid(0, 5).join(", "), missing.mid(0, 5).join(", "));
}

QString difference(const QByteArrayList& got, const QByteArrayList& expected)
{
    auto shown = [](const QByteArrayList& l) {
        QStringList r;
        for (const QByteArray& b : l)
            r << QFile::decodeName(b);
        return r;
    };
    return difference(shown(got), shown(expected));
}

// Camera-information files written under names holding a Latin-1 byte, by their path below the
// root: in the file's own name, and below a folder so named.
const char kLatin1File[] = "2024-01-02/080000/9_cam\xe9ra.zqnfo";
const char kLatin1Folder[] = "archiv\xe9/2023-12-31/080000/9_20231231_080000.zqnfo";

// Writes `bytes` to the file `path` names below `root`, making its folders, all by their bytes.
bool write_bytes_below(const QByteArray& root, const QByteArray& path, const QByteArray& bytes)
{
    QByteArray folder = root;
    const QByteArrayList parts = path.split('/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        folder += '/' + parts.at(i);
        if (::mkdir(folder.constData(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    const int fd = ::open((root + '/' + path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size());
    return (::close(fd) == 0) && written;
}

} // namespace

void TestRawExport::camera_files_carried_once_data()
{
    QTest::addColumn<bool>("upper");
    // Links "name=target" made in the root before the exports.
    QTest::addColumn<QStringList>("links");
    // Export folders used one after another, from the root as opened on: "" the root itself,
    // "/outside" a folder outside the root. Export k copies the (k mod 3)-th recording of the
    // first day.
    QTest::addColumn<QStringList>("folders");
    // How the operator reached the root, which names the recordings and the export folders:
    // "real" its own path, "own link" a link to it named as it (a drive linked into a home
    // folder), "parent link" the root inside a linked folder (a share mounted elsewhere), "other
    // link" a link to it named otherwise (a mount point), "day link" the first day through a link
    // to it alone outside any root (export folders named from the root's own path then), "named
    // link" by its own path, where a relative link named as it leads to the storage's folder
    // named otherwise ("store/<root's name>" -> "../disk/data").
    QTest::addColumn<QString>("opened");
    // The root handed to the copy by its caller: "none", or one of the names above.
    QTest::addColumn<QString>("given");
    // A root-named folder planted in the first day, holding a camera-information file and a
    // recording of camera 1 that starts before the others: first in every copied range.
    QTest::addColumn<bool>("planted");
    // A camera-information file written under a name holding a Latin-1 byte: its path below the
    // root (the byte in the file's own name or in a folder's), none when empty.
    QTest::addColumn<QByteArray>("latin1");
    const QStringList none;
    QTest::newRow("the storage root") << false << none << QStringList{""} << "real" << "none" << false << QByteArray();
    QTest::newRow("the storage root, twice") << false << none << QStringList{"", ""} << "real" << "none" << false
                                             << QByteArray();
    QTest::newRow("a day folder") << false << none << QStringList{"2024-01-01"} << "real" << "none" << false
                                  << QByteArray();
    QTest::newRow("another day's folder") << false << none << QStringList{"2024-01-02", "2024-01-02"} << "real"
                                          << "none" << false << QByteArray();
    QTest::newRow("a start-time folder") << false << none << QStringList{"2024-01-01/080000"} << "real" << "none"
                                         << false << QByteArray();
    QTest::newRow("a folder inside the root, twice") << false << none << QStringList{"exports", "exports"} << "real"
                                                     << "none" << false << QByteArray();
    QTest::newRow("e1, e2, e3, then e1 again") << false << none << QStringList{"e1", "e2", "e3", "e1"} << "real"
                                               << "none" << false << QByteArray();
    QTest::newRow("through a link to one of them")
        << false << QStringList{"l2=e2"} << QStringList{"e1", "e2", "e3", "l2", "e1", "l2"} << "real" << "none"
        << false << QByteArray();
    QTest::newRow("through a link loop") << false << QStringList{"loop=."}
                                         << QStringList{"loop/e1", "e2", "loop/loop/e1", "loop"} << "real" << "none"
                                         << false << QByteArray();
    QTest::newRow("a folder named like another storage's root")
        << false << none << QStringList{"zqcore_1111-2222-3333-4444", "e1"} << "real" << "none"
        << false << QByteArray();
    QTest::newRow("a folder named like the root in other letters")
        << false << none << QStringList{"ZQCORE_0A1B-2C3D-4E5F-6789", "e1"} << "real" << "none"
        << false << QByteArray();
    QTest::newRow("a folder outside the root") << false << none << QStringList{"/outside", "e1", "/outside"}
                                               << "real" << "none" << false << QByteArray();
    QTest::newRow("upper-case root: the root, then folders inside it")
        << true << none << QStringList{"", "e1", "e2", "e1"} << "real" << "none" << false << QByteArray();
    QTest::newRow("the root handed over by its caller")
        << false << none << QStringList{"", "e1", "/outside"} << "real" << "real" << false << QByteArray();

    // The root reached through a link: walked all the same, links below it still not followed.
    QTest::newRow("root opened through a link to it")
        << false << QStringList{"l2=e2"} << QStringList{"/outside", "e2", "", "l2"} << "own link" << "none" << false
        << QByteArray();
    QTest::newRow("root opened through a link to it, handed over")
        << false << none << QStringList{"/outside", "e1", ""} << "own link" << "own link" << false << QByteArray();
    QTest::newRow("root in a linked folder, handed over")
        << false << none << QStringList{"/outside", "e1", ""} << "parent link" << "parent link"
        << false << QByteArray();
    QTest::newRow("upper-case root through a link, handed over")
        << true << none << QStringList{"/outside", "e1"} << "own link" << "own link" << false << QByteArray();
    QTest::newRow("recordings through a link, root handed by its own path")
        << false << none << QStringList{"/outside", "e1"} << "own link" << "real" << false << QByteArray();
    QTest::newRow("recordings by their own path, root handed through a link")
        << false << none << QStringList{"/outside", "e1"} << "real" << "own link" << false << QByteArray();
    // No root-named folder in the names the player gives: the root is the folder whose real
    // folder is one, or, for a day linked alone, where the day really is.
    QTest::newRow("root through a link named otherwise")
        << false << none << QStringList{"/outside", "e1", ""} << "other link" << "none" << false << QByteArray();
    QTest::newRow("upper-case root through a link named otherwise")
        << true << none << QStringList{"/outside", "e1"} << "other link" << "none" << false << QByteArray();
    QTest::newRow("day through a link to it alone")
        << false << none << QStringList{"/outside", "e1", "2024-01-01"} << "day link" << "none"
        << false << QByteArray();

    // A root-named folder in a day is part of the day, not a root: the opened root stays the copy's.
    QTest::newRow("planted root-named folder in a day first in the range, handed over")
        << false << none << QStringList{"/outside", "e1", "", "2024-01-01"} << "real" << "real" << true << QByteArray();
    QTest::newRow("planted root-named folder in a day first in the range, no root handed")
        << false << none << QStringList{"/outside", "e1", ""} << "real" << "none" << true << QByteArray();
    QTest::newRow("planted root-named folder, root opened through a link")
        << false << none << QStringList{"/outside", "e1"} << "own link" << "own link" << true << QByteArray();
    QTest::newRow("planted root-named folder, root through a link named otherwise, its real path handed")
        << false << none << QStringList{"/outside", "e1"} << "other link" << "real" << true << QByteArray();
    QTest::newRow("planted root-named folder, root through a link named otherwise, handed by that link")
        << false << none << QStringList{"/outside", "e1", ""} << "other link" << "other link" << true << QByteArray();

    // Names read from the disk keep their bytes.
    QTest::newRow("Latin-1 byte in a camera file's name")
        << false << none << QStringList{"/outside", "e1", ""} << "real" << "none" << false << QByteArray(kLatin1File);
    QTest::newRow("Latin-1 byte name, root opened through a link, handed over")
        << false << none << QStringList{"/outside", "e1"} << "own link" << "own link"
        << false << QByteArray(kLatin1File);
    QTest::newRow("Latin-1 byte name, day through a link to it alone")
        << false << none << QStringList{"/outside", "e1"} << "day link" << "none" << false << QByteArray(kLatin1File);
    QTest::newRow("Latin-1 byte in a folder's name")
        << false << none << QStringList{"/outside", "e1", ""} << "real" << "none" << false << QByteArray(kLatin1Folder);
    QTest::newRow("Latin-1 byte in a folder's name, root through a link named otherwise, handed over")
        << false << none << QStringList{"/outside", "e1"} << "other link" << "other link" << false
        << QByteArray(kLatin1Folder);

    // The root a relative link named as a root, to the storage's folder named otherwise (a disk
    // mounted under a plain name and linked into place): the link names the export's copy.
    QTest::newRow("root a relative link to a folder named otherwise")
        << false << none << QStringList{"/outside", "e1", ""} << "named link" << "none" << false << QByteArray();
    QTest::newRow("root a relative link to a folder named otherwise, handed over")
        << false << none << QStringList{"/outside", "e1", ""} << "named link" << "named link" << true
        << QByteArray(kLatin1Folder);
}

// Wherever the export goes (the root itself, one of its day folders, folders inside it used one
// after another, directly or through links), however the root was reached (its own path, a link
// to it, a linked folder above it) and whether or not the caller hands it over, the copy keeps the
// storage's layout below the export's copy of the opened root and carries the camera-information
// files of what it copies once, each with its source's bytes: each recording's own and its day's
// camera list, a recording in a root-named folder planted in a day included, and nothing else (no
// other camera file of the storage, whatever its name's bytes, nor what earlier exports made
// inside the root).
void TestRawExport::camera_files_carried_once()
{
    QFETCH(bool, upper);
    QFETCH(QStringList, links);
    QFETCH(QStringList, folders);
    QFETCH(QString, opened);
    QFETCH(QString, given);
    QFETCH(bool, planted);
    QFETCH(QByteArray, latin1);
    QTemporaryDir outside;
    OwnStorage s;
    if (!write_own_storage(s, upper ? "ZQCORE_0A1B-2C3D-4E5F-6789" : "zqcore_0a1b-2c3d-4e5f-6789"))
        return;
    const QString& root = s.root;
    const QString& rootName = s.rootName;
    if (opened == "named link") {
        // The storage's folder under a plain name; its old path now a relative link to it.
        QVERIFY(QDir().mkpath(s.dir.filePath("disk")));
        QVERIFY(QDir().rename(root, s.dir.filePath("disk/data")));
        QCOMPARE(::symlink("../disk/data", QFile::encodeName(root).constData()), 0);
        QCOMPARE(QFileInfo(root).canonicalFilePath(), QFileInfo(s.dir.filePath("disk/data")).canonicalFilePath());
    }
    for (const QString& l : std::as_const(links))
        QVERIFY(QFile::link(l.section('=', 1), root + "/" + l.section('=', 0, 0)));
    const zqtest::LinkedRoot linked = zqtest::link_root(root, s.dir.path());
    QVERIFY(!linked.ownLink.isEmpty());
    const QString otherLink = s.dir.filePath("camera_disk");
    QVERIFY(QFile::link(root, otherLink));
    const QString dayLink = s.dir.filePath("desk/2024-01-01");
    QVERIFY(QDir().mkpath(s.dir.filePath("desk")) && QFile::link(root + "/2024-01-01", dayLink));
    const QHash<QString, QString> paths{{"real", root},
                                        {"own link", linked.ownLink},
                                        {"parent link", linked.parentLink},
                                        {"other link", otherLink},
                                        {"named link", root}};
    const QString openedRoot = opened == "day link" ? root : paths.value(opened);
    QVERIFY(QFileInfo(openedRoot).isDir());
    const QString givenRoot = given == "none" ? QString() : paths.value(given);
    // The recordings by the names the player gives them, from the real ones.
    auto as_opened = [&](const QString& real) {
        if (opened == "day link")
            return QFileInfo(dayLink + real.mid(root.size() + int(strlen("/2024-01-01"))));
        return QFileInfo(openedRoot + real.mid(root.size()));
    };

    const QByteArray root8 = QFile::encodeName(root);
    QList<QFileInfo> day1;
    for (const QFileInfo& f : std::as_const(s.day1))
        day1 << as_opened(f.absoluteFilePath());

    QFileInfo plantedRecording;
    QString plantedReal;
    if (planted) {
        // A recording of camera 1 a second before the day's first, with its camera file, in a
        // folder of the day named as a storage root: listed with the day, first by start time.
        const QString nfo = s.storage.metadata.files.filter(QRegularExpression("/1_[0-9_]*\\.zqnfo$")).first();
        const QString path = zqtest::plant_root_named_folder(root, QDate(2024, 1, 1), 1, QTime(7, 59, 59), nfo,
                                                             s.dir.filePath("planted"));
        QVERIFY(!path.isEmpty());
        plantedReal = path;
        plantedRecording = as_opened(path);
        QVERIFY(plantedRecording.isFile());
    }
    if (!latin1.isEmpty()) {
        // A real camera file under a name that is not UTF-8: no QString names it.
        QFile source(s.storage.metadata.files.filter(".zqnfo").first());
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(write_bytes_below(root8, latin1, source.readAll()));
    }

    LogCapture log;
    QHash<QString, QByteArrayList> recordings; // exported so far, by the export folder's real path
    for (int k = 0; k < folders.size(); ++k) {
        const QString name = folders.at(k);
        const QString folder = name == "/outside"   ? outside.path()
                               : name.isEmpty()     ? openedRoot
                                                    : openedRoot + "/" + name;
        const QString what = QString("export %1 into \"%2\"").arg(k + 1).arg(name);
        QList<QFileInfo> range;
        QStringList realRange;
        if (planted) {
            range << plantedRecording;
            realRange << plantedReal;
        }
        range << day1.at(k % day1.size());
        realRange << s.day1.at(k % day1.size()).absoluteFilePath();
        const RawRun r = run_raw(folder + "/x_RAW.zqcore", range, givenRoot);
        QVERIFY2(r.errors.isEmpty() && r.ending == 1,
                 qPrintable(what + ": " + r.failed.join(", ") + " " + QString::number(r.errors.value(0))));
        QByteArrayList& mine = recordings[QFileInfo(folder).canonicalFilePath()];
        for (const QString& f : std::as_const(realRange))
            for (const QString& p : recording_paths(root, f) + camera_files_of(root, QStringList{f}))
                if (!mine.contains(QFile::encodeName(p)))
                    mine << QFile::encodeName(p);
        QByteArrayList expected = mine;
        std::sort(expected.begin(), expected.end());
        // Outside the root the export folder holds the copy alone: nothing may be written beside
        // it. Inside, earlier exports and the storage are there too.
        QByteArrayList got;
        if (name == "/outside") {
            got = byte_files_below(QFile::encodeName(folder));
        } else {
            for (const QByteArray& f : byte_files_below(QFile::encodeName(folder + "/" + rootName)))
                got << QFile::encodeName(rootName) + "/" + f;
        }
        QVERIFY2(got == expected, qPrintable(what + ": " + difference(got, expected)));
        // Each under its own bytes, with the source's bytes.
        const QByteArray rootParent = QFile::encodeName(QFileInfo(root).absolutePath()) + "/";
        for (const QByteArray& f : std::as_const(mine))
            QVERIFY2(sha256(QFile::encodeName(folder) + "/" + f) == sha256(rootParent + f),
                     qPrintable(what + ": " + QFile::decodeName(f)));
    }
    // A file that is there is never called missing.
    QCOMPARE(log.count(" missing."), 0);
}

namespace {

// Moves every entry of folder `from` into folder `to` (made when missing).
bool move_entries(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QStringList names = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& n : names)
        if (!QDir().rename(from + "/" + n, to + "/" + n))
            return false;
    return true;
}

} // namespace

void TestRawExport::camera_files_of_a_day_reached_through_a_link_data()
{
    // Where the first day's folder went before a link under its own name was put in its place:
    // "another disk" a folder outside the storage; "another storage's root" the same inside a
    // folder named as another root; "another folder of the root" root/old/2024-01-01 (a relative
    // link); "another day of the root" root/2024-01-05, a folder the root's walk reaches as a day;
    // "the root" its files moved into the root and the link naming "."; "above the root" the same
    // one level up (".."); "a root-named folder" a folder outside named as a root.
    QTest::addColumn<QString>("movedTo");
    // How the operator reached the root ("real", "own link" or "other link", as in
    // camera_files_carried_once),
    // which names the recordings; and whether the caller hands that root over.
    QTest::addColumn<QString>("opened");
    QTest::addColumn<bool>("handed");
    // A camera-information file in the day under a name holding a Latin-1 byte.
    QTest::addColumn<bool>("latin1");
    QTest::newRow("a day on another disk") << "another disk" << "real" << true << false;
    QTest::newRow("a day on another disk, no root handed") << "another disk" << "real" << false << false;
    QTest::newRow("a day on another disk, root opened through a link") << "another disk" << "own link" << true << false;
    QTest::newRow("a day on another disk, root through a link, not handed")
        << "another disk" << "own link" << false << false;
    QTest::newRow("a day in another storage's root") << "another storage's root" << "real" << true << false;
    QTest::newRow("a day in another folder of the root") << "another folder of the root" << "real" << true << false;
    QTest::newRow("a day in another folder of the root, root through a link")
        << "another folder of the root" << "own link" << false << false;
    // A root reached through a link named otherwise (a mount point) names the day as the operator
    // opened it only by that link.
    QTest::newRow("a day on another disk, root through a link named otherwise")
        << "another disk" << "other link" << true << false;
    QTest::newRow("a day on another disk, root through a link named otherwise, not handed")
        << "another disk" << "other link" << false << false;
    QTest::newRow("a day in another folder of the root, root through a link named otherwise")
        << "another folder of the root" << "other link" << true << false;
    QTest::newRow("a day in another folder of the root, root through a link named otherwise, not handed")
        << "another folder of the root" << "other link" << false << false;
    QTest::newRow("a day on another disk, Latin-1 byte in a camera file's name")
        << "another disk" << "real" << true << true;
    QTest::newRow("a day in another folder of the root, root through a link named otherwise, Latin-1 byte name")
        << "another folder of the root" << "other link" << false << true;
    QTest::newRow("a day linked to another day of the root") << "another day of the root" << "real" << true << false;
    QTest::newRow("a day linked to the root itself") << "the root" << "real" << true << false;
    QTest::newRow("a day linked to the folder above the root") << "above the root" << "real" << true << false;
    QTest::newRow("a day linked to a root-named folder") << "a root-named folder" << "real" << true << false;
}

// A day folder the player lists through a link of its own (an old day moved to another disk and
// linked back, as archives do) and opened by the operator: its recordings are copied through the
// link, and so are their camera-information files and the day's camera list, under the day's name
// below the export's copy of the root, once; links below the day, the storage's other linked
// folders and what root-named folders in it hold stay out. A link that names the root, a folder
// above it or a root-named folder is read through as any other: only the range's files are read,
// nothing is walked (before, the day was walked, and such a link ended the copy with -14).
void TestRawExport::camera_files_of_a_day_reached_through_a_link()
{
    QFETCH(QString, movedTo);
    QFETCH(QString, opened);
    QFETCH(bool, handed);
    QFETCH(bool, latin1);
    QTemporaryDir outside;
    OwnStorage s;
    if (!write_own_storage(s))
        return;
    const QString& root = s.root;
    const QString& rootName = s.rootName;
    const QString day = root + "/2024-01-01";
    const QStringList own = stored_camera_information(s.storage);
    QVERIFY(own.filter("/2024-01-01/").size() >= 4);

    // Where the day's files went lies outside the root, or is no day: nothing more is planted there.
    const bool walkable = movedTo != "the root" && movedTo != "above the root" && movedTo != "a root-named folder";
    const QHash<QString, QString> places{{"another disk", outside.filePath("disk/2024-01-01")},
                                         {"another storage's root",
                                          outside.filePath("disk/zqcore_1111-2222-3333-4444/2024-01-01")},
                                         {"another folder of the root", root + "/old/2024-01-01"},
                                         {"another day of the root", root + "/2024-01-05"},
                                         {"the root", root},
                                         {"above the root", QFileInfo(root).absolutePath()},
                                         {"a root-named folder", outside.filePath("disk/zqcore_9999-8888-7777-6666")}};
    QVERIFY(places.contains(movedTo));
    QVERIFY(move_entries(day, places.value(movedTo)));
    QVERIFY(QDir().rmdir(day));
    const QString linkText = movedTo == "another folder of the root" ? QString("old/2024-01-01")
                             : movedTo == "another day of the root"  ? QString("2024-01-05")
                             : movedTo == "the root"                 ? QString(".")
                             : movedTo == "above the root"           ? QString("..")
                                                                     : places.value(movedTo);
    QVERIFY(::symlink(QFile::encodeName(linkText).constData(), QFile::encodeName(day).constData()) == 0);
    QVERIFY(QFileInfo(day + "/080000").isDir());
    // Written through the link, into the day's real folder.
    const QByteArray latin1Name = QFile::encodeName(rootName) + "/2024-01-01/080000/9_cam\xe9ra.zqnfo";
    if (latin1) {
        QFile source(day + "/080000/1_20240101_080000.zqnfo");
        QVERIFY(source.open(QIODevice::ReadOnly));
        QVERIFY(write_bytes_below(QFile::encodeName(QFileInfo(root).absolutePath()), latin1Name, source.readAll()));
    }

    if (walkable) {
        // Below the linked day: a linked camera file, a linked folder of camera files and a
        // root-named folder with a camera file, none the storage's own.
        const QString foreign = outside.filePath("foreign");
        QVERIFY(QDir().mkpath(foreign));
        QFile f(foreign + "/9_20240101_080000.zqnfo");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not of this storage");
        f.close();
        QVERIFY(QFile::link(f.fileName(), day + "/080000/9_20240101_080000.zqnfo"));
        QVERIFY(QFile::link(foreign, day + "/foreign"));
        const QString nfo = day + "/080000/1_20240101_080000.zqnfo";
        QVERIFY(QFileInfo(nfo).isFile());
        QVERIFY(!zqtest::plant_root_named_folder(root, QDate(2024, 1, 1), 1, QTime(7, 59, 59), nfo,
                                                 outside.filePath("planted"))
                     .isEmpty());
        // The other day moved away and linked back too: not in the range, it stays out.
        QVERIFY(QDir().mkpath(outside.filePath("disk2")));
        QVERIFY(QDir().rename(root + "/2024-01-02", outside.filePath("disk2/2024-01-02")));
        QVERIFY(QFile::link(outside.filePath("disk2/2024-01-02"), root + "/2024-01-02"));
    }

    const zqtest::LinkedRoot linked = zqtest::link_root(root, s.dir.path());
    QVERIFY(!linked.ownLink.isEmpty());
    const QString otherLink = s.dir.filePath("camera_disk");
    QVERIFY(QFile::link(root, otherLink));
    const QString openedRoot = opened == "own link" ? linked.ownLink : opened == "other link" ? otherLink : root;
    QList<QFileInfo> range;
    QByteArrayList recordings;
    for (const QFileInfo& f : std::as_const(s.day1)) {
        range << QFileInfo(openedRoot + f.absoluteFilePath().mid(root.size()));
        QVERIFY(range.last().isFile());
        for (const QString& p : recording_paths(root, f.absoluteFilePath()))
            recordings << QFile::encodeName(p);
    }

    // Once into a folder outside, then into one inside the root.
    for (const QString& folder : {outside.filePath("out"), openedRoot + "/e1"}) {
        const RawRun r = run_raw(folder + "/x_RAW.zqcore", range, handed ? openedRoot : QString());
        const QByteArray copyRoot = QFile::encodeName(folder + "/" + rootName);
        QByteArrayList got;
        for (const QByteArray& f : byte_files_below(copyRoot))
            got << QFile::encodeName(rootName) + "/" + f;
        QVERIFY2(r.errors.isEmpty() && r.ending == 1,
                 qPrintable(r.failed.join(", ") + " " + QString::number(r.errors.value(0))));
        QByteArrayList expected = recordings;
        for (const QString& f : camera_files_of(openedRoot, range)) {
            QVERIFY(!f.contains("/2024-01-02/"));
            expected << QFile::encodeName(rootName + f.mid(QFileInfo(openedRoot).fileName().size()));
        }
        QCOMPARE(expected.size(), recordings.size() + 4);
        std::sort(expected.begin(), expected.end());
        QVERIFY2(got == expected, qPrintable(folder + ": " + difference(got, expected)));
        for (const QByteArray& f : std::as_const(expected))
            QCOMPARE(sha256(QFile::encodeName(folder) + "/" + f),
                     sha256(QFile::encodeName(openedRoot) + f.mid(rootName.size())));
    }
}

// A day holding a start-time folder whose name is not UTF-8, listed by the day index as the
// players list it, then copied: the listing names only files that are there (the folder is left
// out of it), so the copy ends with no file called missing, and nothing of that folder is read.
void TestRawExport::day_holding_a_folder_name_not_utf8()
{
    OwnStorage s;
    if (!write_own_storage(s))
        return;
    const QString day = s.root + "/2024-01-01";
    const QByteArray day8 = QFile::encodeName(day);
    QCOMPARE(::rename((day8 + "/080002").constData(), (day8 + "/08000\xe9").constData()), 0);
    LogCapture log;
    {
        ZQIndexManager manager;
        int built = 0;
        QObject scope;
        connect(&manager, &ZQIndexManager::finished, &scope, [&built](ZQIndexManager::Outcome outcome) {
            built += outcome == ZQIndexManager::Built ? 1 : 100;
        });
        manager.background_generation(day);
        QCOMPARE(built, 1);
    }
    const ZQIndexManager::DayLoad load = ZQIndexManager::load_day(day);
    QVERIFY(load.current);
    QList<QFileInfo> range;
    QByteArrayList expected;
    for (const QString& path : load.files.video) {
        if (!QFileInfo(path).fileName().startsWith("1_"))
            continue;
        range << QFileInfo(path);
        for (const QString& p : recording_paths(s.root, path))
            expected << QFile::encodeName(p);
    }
    QCOMPARE(range.size(), 2);
    for (const QString& f : camera_files_of(s.root, range))
        expected << QFile::encodeName(f);
    std::sort(expected.begin(), expected.end());

    QTemporaryDir out;
    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), range, s.root);
    QVERIFY2(r.errors.isEmpty() && r.ending == 1,
             qPrintable(r.failed.join(", ") + " " + QString::number(r.errors.value(0))));
    QCOMPARE(log.count(" missing."), 0);
    const QByteArrayList got = byte_files_below(QFile::encodeName(out.path()));
    QVERIFY2(got == expected, qPrintable(difference(got, expected)));
    for (const QByteArray& f : std::as_const(expected))
        QCOMPARE(sha256(QFile::encodeName(out.path()) + "/" + f),
                 sha256(QFile::encodeName(QFileInfo(s.root).absolutePath()) + "/" + f));
}

void TestRawExport::export_of_a_copy_opened_as_storage_data()
{
    // True: the player hands over the copy's root it opened; false: no root handed, so the first
    // root-named folder from the left is the copy's root.
    QTest::addColumn<bool>("handed");
    QTest::newRow("the copy's root handed over") << true;
    QTest::newRow("no root handed") << false;
}

// An export inside the root, opened as a storage of its own and exported again: opened (the root
// handed over), its files are taken from its own root folder on; with no root handed, from the
// outer root on. Either way with the camera files the copy holds of them.
void TestRawExport::export_of_a_copy_opened_as_storage()
{
    QFETCH(bool, handed);
    QTemporaryDir outside;
    OwnStorage s;
    if (!write_own_storage(s))
        return;
    const QString& root = s.root;
    const QString& rootName = s.rootName;
    const QList<QFileInfo>& day1 = s.day1;
    QCOMPARE(run_raw(root + "/e1/x_RAW.zqcore", day1).ending, 1);
    const QString copyRoot = root + "/e1/" + rootName;
    QList<QFileInfo> copies;
    QStringList expected;
    for (const QFileInfo& f : day1) {
        copies << QFileInfo(copyRoot + f.absoluteFilePath().mid(root.size()));
        QVERIFY(copies.last().isFile());
        for (const QString& p : recording_paths(root, f.absoluteFilePath()))
            expected << (handed ? p : rootName + "/e1/" + p);
    }
    // The copy's camera files, which are the storage's of the range.
    for (const QString& p : camera_files_of(root, day1))
        expected << (handed ? p : rootName + "/e1/" + p);
    expected.sort();
    for (const QString& folder : {root + "/e2", outside.path()}) {
        const RawRun r = run_raw(folder + "/x_RAW.zqcore", copies, handed ? copyRoot : QString());
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.ending, 1);
        QStringList got;
        for (const QString& f : files_below(folder + "/" + rootName))
            got << rootName + "/" + f;
        QVERIFY2(got == expected, qPrintable(folder + ": " + difference(got, expected)));
    }
}

void TestRawExport::unreadable_storage_folder_is_a_failure_data()
{
    // The folder that cannot be listed, from the root on ("" the root itself), and how the root
    // was reached.
    QTest::addColumn<QString>("closed");
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("a start-time folder of another day") << "/2024-01-02/080002" << false;
    QTest::newRow("a start-time folder of the range") << "/2024-01-01/080002" << false;
    QTest::newRow("the root itself") << "" << false;
    QTest::newRow("the root itself, opened through a link") << "" << true;
}

// A folder of the storage that cannot be listed, its files still opened by name: the copy lists
// no folder, so it carries the range and its camera files whole (before, the walk of every
// camera file of the storage failed the copy with -14 on any such folder).
void TestRawExport::unreadable_storage_folder_is_a_failure()
{
    QFETCH(QString, closed);
    QFETCH(bool, throughLink);
    if (geteuid() == 0)
        QSKIP("folder permissions do not bind the superuser");
    OwnStorage s;
    if (!write_own_storage(s))
        return;
    QString opened = s.root;
    if (throughLink) {
        opened = s.dir.filePath(s.rootName);
        QVERIFY(QFile::link(s.root, opened));
    }
    const QString folder = s.root + closed;
    // Its files can still be opened by name: only the listing is refused.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    struct Reopen
    {
        QString path;
        ~Reopen()
        {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    } reopen{folder};
    QList<QFileInfo> range;
    for (const QFileInfo& f : std::as_const(s.day1))
        range << QFileInfo(opened + f.absoluteFilePath().mid(s.root.size()));
    QTemporaryDir out;
    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), range);
    QCOMPARE(r.errors, QList<int>());
    QCOMPARE(r.ending, 1);
    QStringList expected = camera_files_of(s.root, s.day1);
    for (const QFileInfo& f : std::as_const(s.day1))
        expected << recording_paths(s.root, f.absoluteFilePath());
    expected.sort();
    const QStringList got = files_below(out.path());
    QVERIFY2(got == expected, qPrintable(difference(got, expected)));
}

// The same bytes: kept as they are. Other bytes (an earlier export, or a file
// that is no copy of this recording): never replaced, and the copy fails
// naming it, even when size and time match the source's.
void TestRawExport::kept_and_never_replaced_targets()
{
    QTemporaryDir out;
    const QString exportFile = out.filePath("x_RAW.zqcore");
    {
        // The same recording twice in one copy: the second finds the first's copy and keeps it.
        QTemporaryDir twice;
        const RawRun r = run_raw(twice.filePath("x_RAW.zqcore"), {m_day1.first(), m_day1.first()});
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.ending, 1);
        const QString copy = RawExport::target_path(twice.path(), m_day1.first().absoluteFilePath());
        QCOMPARE(sha256(copy), sha256(m_day1.first().absoluteFilePath()));
    }
    QCOMPARE(run_raw(exportFile, m_day1.mid(0, 1)).ending, 1);
    const QString copy = RawExport::target_path(out.path(), m_day1.first().absoluteFilePath());
    const ino_t before = inode(copy);
    QCOMPARE(run_raw(exportFile, m_day1.mid(0, 1)).ending, 1);
    QCOMPARE(inode(copy), before);

    const QByteArray source = sha256(m_day1.first().absoluteFilePath());
    struct stat ss{};
    QCOMPARE(stat(QFile::encodeName(m_day1.first().absoluteFilePath()).constData(), &ss), 0);
    const QByteArray other(int(ss.st_size), 'x');
    for (bool sameTime : {false, true}) {
        {
            QFile f(copy);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(sameTime ? other : QByteArray("an earlier export")), sameTime ? other.size() : 17);
        }
        if (sameTime) {
            const timespec times[2] = {ss.st_atim, ss.st_mtim};
            QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(copy).constData(), times, 0), 0);
        }
        const QByteArray kept = sha256(copy);
        const RawRun r = run_raw(exportFile, m_day1.mid(0, 1));
        QCOMPARE(r.ending, 0);
        QCOMPARE(r.errors, QList<int>{-9});
        QCOMPARE(r.failed, QStringList{copy});
        QCOMPARE(sha256(copy), kept);
        QVERIFY(sha256(copy) != source);
    }

    // The day's camera list, there with other bytes, is kept too.
    const QString nfo = out.filePath(camera_files_of(m_storage.storage.root_path, m_day1.mid(0, 1)).filter("/index.zqnfo").first());
    QVERIFY(QFile::remove(copy));
    QVERIFY(QDir().mkpath(QFileInfo(nfo).path()));
    {
        QFile f(nfo);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("an earlier camera name");
    }
    const RawRun r = run_raw(exportFile, m_day1.mid(0, 1));
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-9});
    QCOMPARE(r.failed, QStringList{nfo});
    QFile kept(nfo);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an earlier camera name"));
}

void TestRawExport::failed_copy_goes_on_with_the_next_file_data()
{
    // Targets that hold other bytes when the export runs, in the order they are copied: the
    // second recording's data file, the third one's seek index, the third one's camera file, the
    // day's camera list.
    QTest::addColumn<QStringList>("taken");
    QTest::newRow("the second of three recordings") << QStringList{"data2"};
    QTest::newRow("a day's camera list changed since an earlier export") << QStringList{"index"};
    QTest::newRow("a recording, a seek index and a camera file") << QStringList{"data2", "seek3", "nfo"};
}

// A target that cannot be written is never replaced and the job ends with the error, but only
// after every other recording was copied: each failure is logged, one error and nothing else ends it.
void TestRawExport::failed_copy_goes_on_with_the_next_file()
{
    QFETCH(QStringList, taken);
    QTemporaryDir out;
    const QString exportFile = out.filePath("x_RAW.zqcore");
    const QString root = m_storage.storage.root_path;
    // The first recording is there from an earlier export, with its own bytes: no failure.
    const QString first = recording_paths(root, m_day1.first().absoluteFilePath()).first();
    QVERIFY(QDir().mkpath(QFileInfo(out.filePath(first)).path()));
    QVERIFY(QFile::copy(QFileInfo(root).absolutePath() + "/" + first, out.filePath(first)));

    const QStringList nfo = camera_files_of(root, m_day1);
    QStringList expected = nfo;
    for (const QFileInfo& f : std::as_const(m_day1))
        expected << recording_paths(root, f.absoluteFilePath());
    expected.sort();
    const QMap<QString, QString> targets{
        {"data2", recording_paths(root, m_day1.at(1).absoluteFilePath()).first()},
        {"seek3", recording_paths(root, m_day1.at(2).absoluteFilePath()).last()},
        {"nfo", nfo.filter("/1_20240101_080004.zqnfo").first()},
        {"index", nfo.filter("/2024-01-01/index.zqnfo").first()},
    };
    // A data file that could not be copied takes its companions with it: its seek index and
    // camera file beside another recording's bytes would name pictures the export does not hold.
    if (taken.contains("data2")) {
        const QString data2 = targets.value("data2");
        const QString base = data2.left(data2.size() - QStringLiteral(".zqvideo").size());
        expected.removeAll(base + ".zqseek");
        expected.removeAll(base + ".zqnfo");
    }
    QStringList takenPaths;
    for (const QString& key : std::as_const(taken)) {
        const QString path = out.filePath(targets.value(key));
        takenPaths << path;
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("an earlier copy");
    }

    LogCapture log;
    const RawRun r = run_raw(exportFile, m_day1);
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-9});
    QCOMPARE(r.failed, QStringList{takenPaths.first()});
    QCOMPARE(r.progress, QList<int>({16, 33, 50, 66, 83, 100}));
    const QStringList got = files_below(out.path());
    QVERIFY2(got == expected, qPrintable(difference(got, expected)));
    for (const QString& rel : std::as_const(expected)) {
        const QString copy = out.filePath(rel);
        if (takenPaths.contains(copy))
            QCOMPARE(sha256(copy), QCryptographicHash::hash("an earlier copy", QCryptographicHash::Sha256).toHex());
        else
            QVERIFY2(sha256(copy) == sha256(QFileInfo(root).absolutePath() + "/" + rel), qPrintable(rel));
    }
    QCOMPARE(log.count("copy File :: failed to copy "), int(takenPaths.size()));
    for (const QString& path : std::as_const(takenPaths))
        QVERIFY2(log.count("copy File :: target exists with other content " + path) == 1, qPrintable(path));
}

void TestRawExport::no_link_below_the_export_folder_data()
{
    QTest::addColumn<int>("depth"); // 1: the root folder, 2: the day, 3: the start-time folder
    QTest::newRow("root folder") << 1;
    QTest::newRow("day folder") << 2;
    QTest::newRow("start-time folder") << 3;
}

// A folder of the target path that is a link to a folder elsewhere: nothing is
// written there, and the copy fails naming its file.
void TestRawExport::no_link_below_the_export_folder()
{
    QFETCH(int, depth);
    QTemporaryDir out;
    QTemporaryDir elsewhere;
    const QString source = m_day1.first().absoluteFilePath();
    const QString copy = RawExport::target_path(out.path(), source);
    const QStringList parts = copy.mid(out.path().size() + 1).split('/');
    const QString real = out.filePath(parts.mid(0, depth - 1).join('/'));
    QVERIFY(QDir().mkpath(real));
    QVERIFY(QFile::link(elsewhere.path(), out.filePath(parts.mid(0, depth).join('/'))));
    // The link's target already holds the folders below it, ready to be written into.
    QVERIFY(QDir().mkpath(elsewhere.filePath(parts.mid(depth, parts.size() - depth - 1).join('/'))));

    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), m_day1.mid(0, 1));
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-9});
    QCOMPARE(r.failed, QStringList{copy});
    QDirIterator it(elsewhere.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));
}

void TestRawExport::published_on_any_drive_data()
{
    // What the export drive lacks, and the calls the copy is expected to make, as k * each + c: k
    // per file copied, and c besides (the ways tried once on an empty file before the first file's
    // bytes, a way the drive lacks then remembered).
    constexpr int each = 1 << 16;
    QTest::addColumn<bool>("noAnonymous");
    QTest::addColumn<bool>("noRenameFlags");
    QTest::addColumn<bool>("noLinks");
    QTest::addColumn<bool>("noTimes");
    QTest::addColumn<int>("anonymous");
    QTest::addColumn<int>("renames");
    QTest::addColumn<int>("links");
    QTest::addColumn<int>("plainRenames");
    QTest::newRow("every way: a file without a name, linked in")
        << false << false << false << false << each + 1 << 0 << each + 1 << 0;
    QTest::newRow("no file without a name: renamed without replacing")
        << true << false << false << false << 1 << each + 1 << 0 << 0;
    QTest::newRow("no rename flags either: hard-linked") << true << true << false << false << 1 << 1 << each + 1 << 0;
    // A FAT or exFAT stick through FUSE: under a hidden name, renamed once its own name is found
    // free (before: written straight under its own name, which a close or a pulled stick left cut).
    QTest::newRow("FAT or exFAT through FUSE: renamed once the name is free")
        << true << true << true << false << 1 << 1 << 1 << each;
    QTest::newRow("files without a name but no hard link: renamed once the name is free")
        << false << true << true << false << 1 << 1 << 2 << each;
    // A drive mounted for another account (FAT, exFAT or NTFS with uid=, CIFS, NFS with
    // root_squash) takes files but sets no times on them (before, every file failed with -9).
    QTest::newRow("no file times: a file without a name, linked in")
        << false << false << false << true << each + 1 << 0 << each + 1 << 0;
    QTest::newRow("no file times: renamed without replacing") << true << false << false << true << 1 << each + 1 << 0 << 0;
    QTest::newRow("no file times: hard-linked") << true << true << false << true << 1 << 1 << each + 1 << 0;
    QTest::newRow("no file times, FAT through FUSE: renamed once the name is free")
        << true << true << true << true << 1 << 1 << 1 << each;
}

// Whatever the export drive takes, the copy is complete and byte-identical, each file written
// once, never seen under its own name before it is whole, nothing is left beside it, and a file
// already there is never replaced: kept when it holds the source's bytes, refused (-9, naming it)
// when it holds others. On a FAT or exFAT stick through
// FUSE, none of the first three ways is there (before, every file failed with -9 and the export
// held empty folders; then the first file was written whole under a temporary name before the copy
// learnt that, and written again). The copies keep their sources' times where the drive sets them;
// where it does not, one log line says so.
void TestRawExport::published_on_any_drive()
{
    constexpr int each = 1 << 16;
    QFETCH(bool, noAnonymous);
    QFETCH(bool, noRenameFlags);
    QFETCH(bool, noLinks);
    QFETCH(bool, noTimes);
    QFETCH(int, anonymous);
    QFETCH(int, renames);
    QFETCH(int, links);
    QFETCH(int, plainRenames);
    zqtest::FailingCalls::Settings drive;
    drive.noAnonymousFiles = noAnonymous;
    drive.noRenameFlags = noRenameFlags;
    drive.noHardLinks = noLinks;
    drive.noFileTimes = noTimes;
    const QString root = m_storage.storage.root_path;
    const QString parent = QFileInfo(root).absolutePath() + "/";
    QStringList expected = camera_files_of(root, m_day1);
    for (const QFileInfo& f : std::as_const(m_day1))
        expected << recording_paths(root, f.absoluteFilePath());
    expected.sort();
    qint64 bytes = 0;
    for (const QString& rel : std::as_const(expected))
        bytes += QFileInfo(parent + rel).size();
    auto identical = [&](const QString& folder, const QString& except) {
        for (const QString& rel : std::as_const(expected))
            if (rel != except && sha256(folder + "/" + rel) != sha256(parent + rel))
                return rel;
        return QString();
    };
    auto modified = [](const QString& path) {
        struct stat st{};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0
                   ? qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                   : qint64(-1);
    };

    QTemporaryDir out;
    {
        LogCapture log;
        zqtest::FailingCalls calls(drive);
        const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), m_day1);
        QCOMPARE(r.errors, QList<int>());
        QCOMPARE(r.ending, 1);
        QCOMPARE(r.progress, QList<int>({16, 33, 50, 66, 83, 100}));
        const QStringList got = files_below(out.path());
        QVERIFY2(got == expected, qPrintable(difference(got, expected)));
        QCOMPARE(identical(out.path(), QString()), QString());
        const int files = int(expected.size());
        auto per = [files](int n) { return n / each * files + n % each; };
        QCOMPARE(calls.anonymous.load(), per(anonymous));
        QCOMPARE(calls.renames.load(), per(renames));
        QCOMPARE(calls.links.load(), per(links));
        QCOMPARE(calls.plainRenames.load(), per(plainRenames));
        // No file is ever made under its own name to be written into.
        QCOMPARE(calls.exclusive.load(), 0);
        QCOMPARE(calls.written.load(), bytes);
        QCOMPARE(calls.timesSet.load(), files);
        for (const QString& rel : std::as_const(expected))
            QVERIFY2(noTimes || modified(out.filePath(rel)) == modified(parent + rel), qPrintable(rel));
        QCOMPARE(log.count("[WARN] ZQPlayer Raw Exporter :: copy File :: file times not kept on " + out.path() + ": "
                           + QString::fromLocal8Bit(std::strerror(EPERM))),
                 noTimes ? 1 : 0);
    }

    // Again into the same folder, one target changed since: the others are kept as they are, the
    // changed one is not replaced, and the log says why.
    const QString changedSource = m_day1.at(1).absoluteFilePath();
    const QString changed = out.filePath(recording_paths(root, changedSource).first());
    {
        QFile f(changed);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("an earlier export");
    }
    const QString kept = out.filePath(expected.first());
    const ino_t before = inode(kept);
    LogCapture log;
    zqtest::FailingCalls calls(drive);
    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), m_day1);
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-9});
    QCOMPARE(r.failed, QStringList{changed});
    QCOMPARE(inode(kept), before);
    const QStringList got = files_below(out.path());
    QVERIFY2(got == expected, qPrintable(difference(got, expected)));
    QCOMPARE(identical(out.path(), changed.mid(out.path().size() + 1)), QString());
    QFile f(changed);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("an earlier export"));
    const QString line = "copy File :: failed to copy " + changedSource + " to " + changed + ": "
                         + QString::fromLocal8Bit(std::strerror(EEXIST));
    QVERIFY2(log.count(line) == 1, qPrintable(line + "\n" + log.lines().join("\n")));
    QCOMPARE(calls.written.load(), 0);
}

void TestRawExport::failed_write_leaves_nothing_data()
{
    QTest::addColumn<bool>("noAnonymous");
    QTest::addColumn<bool>("fat");
    QTest::newRow("every way") << false << false;
    QTest::newRow("no file without a name: under a temporary name") << true << false;
    QTest::newRow("FAT or exFAT through FUSE") << true << true;
}

// A drive that fills up in the middle of the second recording: what was copied before is whole
// (each file written once: the room the drive has is for the copy's bytes only), and no file is
// left under a target's name half-written nor under a temporary name; the copy fails with -9
// naming that file, and the log tells why.
void TestRawExport::failed_write_leaves_nothing()
{
    QFETCH(bool, noAnonymous);
    QFETCH(bool, fat);
    const QString root = m_storage.storage.root_path;
    const QStringList first = recording_paths(root, m_day1.at(0).absoluteFilePath())
                              + camera_files_of(root, m_day1.mid(0, 1)).filter("/1_");
    QCOMPARE(first.size(), 3);
    const QString parent = QFileInfo(root).absolutePath() + "/";
    qint64 room = 0;
    for (const QString& rel : first)
        room += QFileInfo(parent + rel).size();
    zqtest::FailingCalls::Settings drive = fat ? zqtest::FailingCalls::fat_through_fuse()
                                               : zqtest::FailingCalls::Settings();
    drive.noAnonymousFiles = noAnonymous;
    drive.room = room + m_day1.at(1).size() / 2;
    QTemporaryDir out;
    LogCapture log;
    zqtest::FailingCalls calls(drive);
    const RawRun r = run_raw(out.filePath("x_RAW.zqcore"), m_day1);
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-9});
    const QString target = RawExport::target_path(out.path(), m_day1.at(1).absoluteFilePath());
    QCOMPARE(r.failed, QStringList{target});
    QStringList copied = first;
    copied.sort();
    QCOMPARE(files_below(out.path()), copied);
    for (const QString& rel : first)
        QCOMPARE(sha256(out.filePath(rel)), sha256(parent + rel));
    QCOMPARE(calls.exclusive.load(), 0);
    QCOMPARE(calls.plainRenames.load() > 0, fat);
    const QString line = "copy File :: failed to copy " + m_day1.at(1).absoluteFilePath() + " to " + target + ": "
                         + QString::fromLocal8Bit(std::strerror(ENOSPC));
    QVERIFY2(log.count(line) == 1, qPrintable(line + "\n" + log.lines().join("\n")));
}

// Exporting into the folder that holds the storage root would copy files onto themselves.
void TestRawExport::target_that_is_its_source()
{
    const QString parent = QFileInfo(m_storage.storage.root_path).absolutePath();
    const QByteArray before = sha256(m_day1.first().absoluteFilePath());
    const RawRun r = run_raw(parent + "/x_RAW.zqcore", m_day1.mid(0, 1));
    QCOMPARE(r.errors, QList<int>{-9});
    QCOMPARE(r.ending, 0);
    QCOMPARE(sha256(m_day1.first().absoluteFilePath()), before);
}

void TestRawExport::recording_without_usable_seek_index_is_named_data()
{
    // What became of the first recording's seek index: "missing" (lost), "empty" (the recording
    // being written at a power cut), "no entry" (lines that place no picture).
    QTest::addColumn<QString>("seek");
    QTest::addColumn<bool>("laterTargetTaken");
    QTest::newRow("missing") << "missing" << false;
    QTest::newRow("empty") << "empty" << false;
    QTest::newRow("no readable entry") << "no entry" << false;
    QTest::newRow("missing, and a later target with other bytes") << "missing" << true;
    QTest::newRow("empty, and a later target with other bytes") << "empty" << true;
}

// A recording without a usable seek index is carried all the same, with its seek index where
// there is one (also an empty one), and named before the end; it fails nothing (before, a missing
// seek index ended the copy with -14). A later target with other bytes still fails the copy (-9),
// and the recording is named all the same.
void TestRawExport::recording_without_usable_seek_index_is_named()
{
    QFETCH(QString, seek);
    QFETCH(bool, laterTargetTaken);
    QTemporaryDir src;
    ZQFixture::Options o;
    o.output_parent = src.path();
    o.recordings_per_camera = 2;
    o.seconds_per_recording = 1;
    o.fps = 10;
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY(r.ok);
    QCOMPARE(r.files.size(), 2);
    const QString seekPath = r.files.first().seek_path;
    if (seek == "missing") {
        QVERIFY(QFile::remove(seekPath));
    } else {
        QFile f(seekPath);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (seek == "no entry")
            f.write("# seek index\nthis line is not a seek line\n");
    }
    QTemporaryDir out;
    const QString taken = RawExport::target_path(out.path(), r.files.last().data_path);
    if (laterTargetTaken) {
        QVERIFY(QDir().mkpath(QFileInfo(taken).path()));
        QFile f(taken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an earlier copy");
    }
    const QList<QFileInfo> files{QFileInfo(r.files.first().data_path), QFileInfo(r.files.last().data_path)};
    LogCapture log;
    const RawRun run = run_raw(out.filePath("x_RAW.zqcore"), files);
    QCOMPARE(run.unindexed, QStringList{r.files.first().data_path});
    if (laterTargetTaken) {
        QCOMPARE(run.errors, QList<int>{-9});
        QCOMPARE(run.failed, QStringList{taken});
        QCOMPARE(run.ending, 0);
    } else {
        QCOMPARE(run.errors, QList<int>());
        QCOMPARE(run.ending, 1);
    }
    QCOMPARE(run.progress, QList<int>({25, 50, 75, 100}));
    QStringList sources{r.files.first().data_path, r.files.last().data_path};
    if (seek != "missing")
        sources << seekPath;
    // A data file that could not be copied takes its seek index with it.
    if (!laterTargetTaken)
        sources << r.files.last().seek_path;
    QCOMPARE(QFileInfo::exists(RawExport::target_path(out.path(), r.files.last().seek_path)), !laterTargetTaken);
    for (const QString& source : sources) {
        const QString copy = RawExport::target_path(out.path(), source);
        if (copy == taken && laterTargetTaken)
            QCOMPARE(QFileInfo(copy).size(), qint64(15));
        else
            QVERIFY2(sha256(copy) == sha256(source), qPrintable(copy));
    }
    QCOMPARE(QFileInfo::exists(RawExport::target_path(out.path(), seekPath)), seek != "missing");
    const QString line = "[WARN] ZQPlayer Raw Exporter :: recording copied without a usable seek index ("
                         + QString(seek == "no entry" ? "no readable entry" : seek) + ") :: " + r.files.first().data_path;
    QVERIFY2(log.count(line) == 1, qPrintable(line + "\n" + log.lines().join("\n")));
}

void TestRawExport::storage_read_error_is_minus_14_data()
{
    // The file on failing blocks: the data file or the seek index of the second of three
    // recordings; on an ordinary drive or a FAT stick through FUSE; failing at once or after a
    // while (a disk that retries).
    QTest::addColumn<bool>("seekIndex");
    QTest::addColumn<bool>("fat");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("data file") << false << false << 0;
    QTest::newRow("data file, FAT through FUSE") << false << true << 0;
    QTest::newRow("data file, slowly") << false << false << 300;
    QTest::newRow("seek index") << true << false << 0;
    QTest::newRow("seek index, FAT through FUSE") << true << true << 0;
}

// A recording the storage cannot read (EIO from its blocks) is the storage's fault: every other
// file is copied, and the copy ends -14 naming that storage file (before, -9 named the export's
// own copy, as if the export drive had failed). Nothing of it is left under its name nor beside
// it in the export: an unreadable data file leaves out its seek index and camera file too.
void TestRawExport::storage_read_error_is_minus_14()
{
    QFETCH(bool, seekIndex);
    QFETCH(bool, fat);
    QFETCH(int, delayMs);
    const QString root = m_storage.storage.root_path;
    const QString data = m_day1.at(1).absoluteFilePath();
    const QString failing = seekIndex ? QString(data).replace(".zqvideo", ".zqseek") : data;
    // From the file's second kilobyte on: the first read may work, then the disk fails.
    zqtest::FailingCalls::Settings drive = fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings();
    drive.badBlocks = zqtest::FailingCalls::failing_disk(failing, seekIndex ? 0 : 1024, std::numeric_limits<qint64>::max(),
                                                         delayMs)
                          .badBlocks;
    QTemporaryDir out;
    LogCapture log;
    RawRun r;
    {
        zqtest::FailingCalls calls(drive);
        r = run_raw(out.filePath("x_RAW.zqcore"), m_day1);
        QVERIFY(calls.readsRefused.load() > 0);
    }
    QCOMPARE(r.ending, 0);
    QCOMPARE(r.errors, QList<int>{-14});
    QCOMPARE(r.failed, QStringList{failing});
    QCOMPARE(r.unindexed, seekIndex ? QStringList{data} : QStringList());
    QStringList expected = camera_files_of(root, m_day1);
    for (const QFileInfo& f : std::as_const(m_day1))
        expected << recording_paths(root, f.absoluteFilePath());
    expected.removeAll(failing.mid(root.size() - QFileInfo(root).fileName().size()));
    // A data file that could not be read takes its seek index and camera file with it.
    if (!seekIndex) {
        const QString base = data.mid(root.size() - QFileInfo(root).fileName().size()).chopped(8);
        expected.removeAll(base + ".zqseek");
        expected.removeAll(base + ".zqnfo");
    }
    expected.sort();
    const QStringList got = files_below(out.path());
    QVERIFY2(got == expected, qPrintable(difference(got, expected)));
    const QString parent = QFileInfo(root).absolutePath() + "/";
    for (const QString& rel : std::as_const(expected))
        QVERIFY2(sha256(out.filePath(rel)) == sha256(parent + rel), qPrintable(rel));
    const QString line = "copy File :: " + failing + " unreadable: " + QString::fromLocal8Bit(std::strerror(EIO));
    QVERIFY2(log.count(line) == 1, qPrintable(line + "\n" + log.lines().join("\n")));
    QCOMPARE(log.count("failed to copy"), 0);
}

void TestRawExport::stopped_copy_leaves_nothing_partial_data()
{
    QTest::addColumn<bool>("fat");
    QTest::newRow("ordinary drive") << false;
    QTest::newRow("FAT through FUSE") << true;
}

// A copy stopped in the middle of a file (the window closing, the application quitting) leaves no
// file under its own name unless it is whole, and nothing beside them; it ends without a terminal
// signal.
void TestRawExport::stopped_copy_leaves_nothing_partial()
{
    QFETCH(bool, fat);
    const QString root = m_storage.storage.root_path;
    zqtest::FailingCalls::Settings drive = fat ? zqtest::FailingCalls::fat_through_fuse() : zqtest::FailingCalls::Settings();
    drive.slowWritesMs = 200;
    zqtest::FailingCalls calls(drive);
    QTemporaryDir out;
    RawExport raw;
    raw.set_target(QFileInfo(out.filePath("x_RAW.zqcore")));
    raw.set_files(m_day1);
    QSignalSpy end(&raw, &RawExport::endingsignal);
    QSignalSpy err(&raw, &RawExport::error);
    raw.start();
    QTRY_VERIFY_WITH_TIMEOUT(calls.written.load() > 0, 30000);
    raw.set_stop();
    QVERIFY(raw.wait(30000));
    QCOMPARE(end.count(), 0);
    QCOMPARE(err.count(), 0);
    const QStringList got = files_below(out.path());
    QVERIFY(got.size() < 10);
    const QString parent = QFileInfo(root).absolutePath() + "/";
    for (const QString& rel : got) {
        QVERIFY2(!QFileInfo(rel).fileName().startsWith('.'), qPrintable(rel));
        QVERIFY2(sha256(out.filePath(rel)) == sha256(parent + rel), qPrintable(rel));
    }
}

void TestRawExport::target_path_data()
{
    QTest::addColumn<QString>("root"); // handed over by the caller; none when empty
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::newRow("worked example")
        << "" << "/d/Archive/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/101500/12_20240305_101500.zqvideo"
        << "/e/Exports/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/101500/12_20240305_101500.zqvideo";
    QTest::newRow("upper-case root keeps its case") << "" << "/d/ZQCORE_1A2B-3C4D-5E6F-7A8B/2024-03-05/a.zqvideo"
                                                   << "/e/Exports/ZQCORE_1A2B-3C4D-5E6F-7A8B/2024-03-05/a.zqvideo";
    QTest::newRow("no root folder") << "" << "/d/Archive/2024-03-05/a.zqvideo" << "";
    QTest::newRow("look-alike name is no root") << "" << "/d/zqcore_xyz/2024-03-05/a.zqvideo" << "";
    QTest::newRow("no root handed: the first root folder from the left")
        << "" << "/d/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_dead-beef-dead-beef/1_20240305_085959.zqvideo"
        << "/e/Exports/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_dead-beef-dead-beef/1_20240305_085959.zqvideo";
    QTest::newRow("a root-named folder in a day is no root")
        << "/d/zqcore_1a2b-3c4d-5e6f-7a8b"
        << "/d/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_dead-beef-dead-beef/1_20240305_085959.zqvideo"
        << "/e/Exports/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_dead-beef-dead-beef/1_20240305_085959.zqvideo";
    QTest::newRow("an export inside a root, opened: from its own root on")
        << "/d/zqcore_1a2b-3c4d-5e6f-7a8b/e1/zqcore_1a2b-3c4d-5e6f-7a8b"
        << "/d/zqcore_1a2b-3c4d-5e6f-7a8b/e1/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/a.zqvideo"
        << "/e/Exports/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/a.zqvideo";
    QTest::newRow("a file outside the root handed over") << "/d/zqcore_1a2b-3c4d-5e6f-7a8b"
                                                         << "/d/zqcore_0000-0000-0000-0000/2024-03-05/a.zqvideo" << "";
    QTest::newRow("a file next to the root, named as it with more")
        << "/d/zqcore_1a2b-3c4d-5e6f-7a8b" << "/d/zqcore_1a2b-3c4d-5e6f-7a8bc/2024-03-05/a.zqvideo" << "";
    QTest::newRow("a file named as a root is no root folder")
        << "" << "/d/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_0000-0000-0000-0000"
        << "/e/Exports/zqcore_1a2b-3c4d-5e6f-7a8b/2024-03-05/zqcore_0000-0000-0000-0000";
}

void TestRawExport::target_path()
{
    QFETCH(QString, root);
    QFETCH(QString, source);
    QFETCH(QString, target);
    if (root.isEmpty())
        QCOMPARE(RawExport::target_path("/e/Exports", source), target);
    QCOMPARE(RawExport::target_path("/e/Exports", root, source), target);
}



QTEST_MAIN(TestRawExport)
#include "test_raw_export.moc"

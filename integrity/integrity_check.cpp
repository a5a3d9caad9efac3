#include "integrity/integrity_check.h"

#include "app/sha256.h"
#include "app/zq_log.h"
#include "recordings/encrypt.h"
#include "recordings/folder_walk.h"
#include "recordings/storage_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>



#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString kListName = QStringLiteral("hash.json");
// Names shown to the operator are cut here: laying out megabytes of text freezes a window.
constexpr qsizetype kMaxLabelLength = 1000;

void log(const QString& text)
{
    ZQLog::log(text);
}

QString capped(const QString& text)
{
    if (text.size() <= kMaxLabelLength)
        return text;
    return text.left(kMaxLabelLength) + QStringLiteral("…");
}

bool is_digest(const QString& text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

// The day's own list, index and camera list are no part of what the list names: only those, by
// their exact names, in the day folder itself. A file of any other name, or at any other place,
// is one the list must vouch for ("hash.json.old", "tool_hash.json.exe", a start-time folder's
// "readme-zqvideoindex.json.txt" or "index.zqnfo").
bool is_excluded_name(const QByteArray& name, bool dayLevel)
{
    return dayLevel && (name == "hash.json" || name == "index.zqnfo" || name == "zqvideoindex.json");
}

// Counts a day's entries as the walk finds them: every entry that is no folder, whatever its type
// (a regular file, a link to anything or to nothing, a pipe, a socket, a device), is one the list
// must vouch for; none is opened or followed to tell what it is. Hidden entries and folders are
// left out, and every folder or entry that could not be read is noted, since its files are not
// counted. The day's own list, index and camera list are left out only as the regular files the
// recorder writes: a link or a pipe under one of those names is an entry like any other.
class DayCount final : public FolderWalk::Visitor
{
public:
    IntegrityCheck::Count count;

    void file(const FolderWalk::Folder& folder, const FolderWalk::Entry& e, int statError) override
    {
        if (e.name.startsWith('.'))
            return;
        if (e.type == DT_UNKNOWN) {
            // Gone since it was listed: nothing there to vouch for.
            if (statError == ENOENT)
                return;
            if (statError != 0) {
                cannot_read(folder.shown_entry(e.name), statError);
                return;
            }
        }
        if (e.type == DT_REG && is_excluded_name(e.name, folder.depth == 0))
            return;
        count.files.append(folder.parts.isEmpty() ? e.name : folder.parts.join('/') + '/' + e.name);
    }
    bool enter(const FolderWalk::Folder&, const FolderWalk::Entry& e) override { return !e.name.startsWith('.'); }
    void unreadable(const QString& shown, int error) override { cannot_read(shown, error); }
    void too_deep(const QString& shown) override { cannot_read(shown, ELOOP); }
    std::unique_ptr<FolderWalk::Visitor> part() override { return std::make_unique<DayCount>(); }
    void join(FolderWalk::Visitor& part) override
    {
        DayCount& done = static_cast<DayCount&>(part);
        count.files.append(std::move(done.count.files));
        count.unreadable.append(std::move(done.count.unreadable));
    }

private:
    void cannot_read(const QString& shown, int error)
    {
        log(QStringLiteral("[ERROR] Integrity check :: count :: cannot read folder :: ") + shown
            + QStringLiteral(" :: ") + QString::fromLocal8Bit(std::strerror(error)));
        count.unreadable.append(shown);
    }
};

} // namespace

IntegrityCheck::IntegrityCheck(QString dayFolder)
    : QThread(nullptr)
    , m_day_folder(StorageLayout::clean_folder_path(dayFolder))
{
}

IntegrityCheck::~IntegrityCheck()
{
    m_stop.store(true);
    wait();
}

void IntegrityCheck::user_stop()
{
    log(QStringLiteral("[INFO] Integrity check :: stopped by user"));
    m_stop.store(true);
}

void IntegrityCheck::run()
{
    log(QStringLiteral("[INFO] Integrity check :: start"));
    check();
}

IntegrityCheck::Count IntegrityCheck::count_files(const QString& dayFolder, const std::atomic<bool>* stop)
{
    DayCount visitor;
    FolderWalk::Options options;
    options.threads = 4;
    // A day of a few start-time folders is read faster on one thread.
    options.parallelFrom = 64;
    // The count of a huge day takes long: a stop (the dialog closed, the window closing) ends it.
    options.stop = stop;
    FolderWalk::walk_path(StorageLayout::clean_folder_path(dayFolder), {}, visitor, options);
    visitor.count.stopped = stop && stop->load();
    std::sort(visitor.count.files.begin(), visitor.count.files.end());
    return std::move(visitor.count);
}

IntegrityCheck::List IntegrityCheck::parse_list(const QByteArray& plain)
{
    List list;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(plain, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return list;
    list.array = true;
    const QJsonArray array = doc.array();
    list.entries.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonValue value = array.at(i);
        Entry entry;
        const QString index = QStringLiteral("#") + QString::number(i);
        if (!value.isObject()) {
            entry.label = index;
            entry.problem = QStringLiteral("not an object");
            list.entries.append(entry);
            continue;
        }
        const QJsonObject object = value.toObject();
        const QString file = object.value(QLatin1String("file")).toString();
        const QString path = object.value(QLatin1String("path")).toString();
        const QString absolute = object.value(QLatin1String("absolutepath")).toString();
        const QString digest = object.value(QLatin1String("sha256")).toString();
        // "path" names the file: "absolutepath" is where it was when the list was written, which
        // on a copy of the folder is the original, not the file under check. "absolutepath" only
        // serves when "path" is missing, and then only inside the day folder (checked later).
        const QString given = !path.isEmpty() ? path : absolute;
        entry.listed = given;
        entry.label = capped(!file.isEmpty() ? file : !given.isEmpty() ? given : index);
        if (path.isEmpty() && absolute.isEmpty()) {
            entry.problem = QStringLiteral("no path");
        } else if (!path.isEmpty() && (QDir::isAbsolutePath(path) || path.startsWith(QLatin1Char('/')))) {
            entry.problem = QStringLiteral("absolute path");
        } else if (!path.isEmpty()) {
            const QString clean = QDir::cleanPath(path);
            if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String("..")
                || clean.startsWith(QLatin1String("../")) || clean.startsWith(QLatin1Char('/')))
                entry.problem = QStringLiteral("path outside the day folder");
            else
                entry.relative = clean;
        } else {
            // Only an absolute path: made relative against the day folder once that is known.
            entry.absolute_only = true;
            entry.problem = QStringLiteral("only an absolute path");
        }
        // Kept as written: the computed digest is lower-case text and the two compare exactly, so
        // an upper-case digest never matches.
        if (is_digest(digest))
            entry.sha256 = digest;
        else if (entry.problem.isEmpty())
            entry.problem = QStringLiteral("no valid SHA-256");
        list.entries.append(entry);
    }
    return list;
}

QList<IntegrityCheck::Entry> IntegrityCheck::read_list(const QString& listPath)
{
    const QFileInfo info(listPath);
    if (!info.exists() && !info.isSymLink())
        return {};
    std::string plain;
    // Metadata is never read through a link, and a pipe would block the read.
    if (!info.isSymLink() && info.isFile())
        plain = Encrypt::decrypt_file(listPath, Encrypt::Expect::JsonArray, Encrypt::kMaxHashListSize);
    if (plain.empty()) {
        log(QStringLiteral("[ERROR] Integrity check :: get json array :: faild to openfile READ :: ") + listPath);
        return {};
    }
    List list = parse_list(QByteArray::fromStdString(plain));
    plain.clear();
    plain.shrink_to_fit();

    // Elements that give only "absolutepath" are usable when it lies inside the day folder.
    const QString dayWithSlash = StorageLayout::folder_with_slash(m_day_folder);
    for (Entry& entry : list.entries) {
        if (!entry.absolute_only)
            continue;
        const QString clean = QDir::cleanPath(entry.listed);
        if (QDir::isAbsolutePath(entry.listed) && StorageLayout::is_inside(clean, dayWithSlash)) {
            entry.relative = clean.mid(dayWithSlash.size());
            entry.problem = entry.sha256.isEmpty() ? QStringLiteral("no valid SHA-256") : QString();
        } else {
            entry.problem = QStringLiteral("absolute path outside the day folder");
        }
    }
    return list.entries;
}

void IntegrityCheck::report_differences(const QList<Entry>& entries, const QByteArrayList& counted)
{
    // By bytes: a name on disk that is not UTF-8 matches no entry, whatever text shows it.
    const QSet<QByteArray> onDisk(counted.begin(), counted.end());
    QSet<QByteArray> listed;
    QStringList missing;
    QSet<QString> seen;
    for (const Entry& entry : entries) {
        const QString key = !entry.relative.isEmpty() ? entry.relative : entry.listed;
        if (key.isEmpty())
            continue;
        const QByteArray relative = QFile::encodeName(entry.relative);
        if (!entry.relative.isEmpty())
            listed.insert(relative);
        if (seen.contains(key)) {
            log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file listed twice :: ") + key);
            continue;
        }
        seen.insert(key);
        if (entry.relative.isEmpty() || !onDisk.contains(relative))
            missing.append(key);
    }
    QStringList added;
    for (const QByteArray& path : counted) {
        if (!listed.contains(path))
            added.append(QFile::decodeName(path));
    }
    missing.sort();

    // The log only: the dialog's file lines belong to the files checked one by one.
    for (const QString& path : std::as_const(missing))
        log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file missing :: ") + path);
    for (const QString& path : std::as_const(added))
        log(QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file added :: ") + path);
}

void IntegrityCheck::check()
{
    log(QStringLiteral("[INFO] Integrity check :: check integrity in directory ") + m_day_folder);

    const Count count = count_files(m_day_folder, &m_stop);
    if (count.stopped) {
        // Nothing is vouched for: the run ends as any stopped one does, without the partial count
        // or the list.
        finish();
        return;
    }
    const QByteArrayList& counted = count.files;
    const int n = int(counted.size());
    log(QStringLiteral("[INFO] Integrity check :: files count in root directory ") + m_day_folder
        + QStringLiteral(" : ") + QString::number(n));

    const QString listPath = m_day_folder + QLatin1Char('/') + kListName;
    const QList<Entry> entries = read_list(listPath);
    const int size = int(entries.size());

    if (entries.isEmpty()) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: array empty :: ") + listPath);
        m_valid.store(false);
        emit hash_file_found(false);
    } else {
        emit hash_file_found(true);
    }
    emit file_count(size);
    emit start_check();

    // The count holds when the list names each counted file once and nothing else: comparing
    // the sets, not only the sizes, keeps a duplicated entry from hiding an added file. A folder
    // that could not be read holds files that were not counted: the count cannot vouch for it.
    bool setOk = size == n;
    if (setOk) {
        const QSet<QByteArray> onDisk(counted.begin(), counted.end());
        QSet<QByteArray> listed;
        for (const Entry& entry : entries) {
            const QByteArray relative = QFile::encodeName(entry.relative);
            if (entry.relative.isEmpty() || !onDisk.contains(relative) || listed.contains(relative)) {
                setOk = false;
                break;
            }
            listed.insert(relative);
        }
    }
    if (!setOk) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: size not valid :: ") + QString::number(size)
            + QStringLiteral("(size) != ") + QString::number(n) + QStringLiteral("(count)"));
        // A list that was read names what differs; without one every file would be "added".
        if (!entries.isEmpty())
            report_differences(entries, counted);
    }
    for (const QString& folder : count.unreadable)
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: not counted, cannot read :: ") + folder);
    if (!setOk || !count.unreadable.isEmpty()) {
        m_valid.store(false);
        emit file_count_check(false);
    } else {
        emit file_count_check(true);
    }

    if (m_valid.load()) {
        const QString canonicalDay = QFileInfo(m_day_folder).canonicalFilePath();
#ifdef Q_OS_UNIX
        m_day_fd = ::open(QFile::encodeName(m_day_folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#endif
        for (const Entry& entry : entries) {
            if (stop_requested()) {
                m_valid.store(false);
                break;
            }
            emit begin_check_file(entry.label);
            Hashed result = Hashed::Failed;
            if (!entry.problem.isEmpty()) {
                log(QStringLiteral("[ERROR] Integrity check :: check integrity :: invalid entry :: ") + entry.label
                    + QStringLiteral(" :: ") + entry.problem);
            } else {
                result = check_entry(entry, canonicalDay);
            }
            if (result == Hashed::Stopped) {
                m_valid.store(false);
                break;
            }
            if (result == Hashed::Failed) {
                m_valid.store(false);
                emit end_check_file(entry.label, false);
                break;
            }
            emit end_check_file(entry.label, true);
        }
#ifdef Q_OS_UNIX
        if (m_day_fd >= 0)
            ::close(m_day_fd);
        m_day_fd = -1;
#endif
    }
    // The day counted again once every file was checked: an entry added or removed while the files
    // were read (a check takes minutes on a large day) leaves a day the list no longer vouches for.
    if (m_valid.load() && !stop_requested() && !same_entries(counted))
        m_valid.store(false);
    finish();
}

bool IntegrityCheck::same_entries(const QByteArrayList& counted)
{
    const Count again = count_files(m_day_folder, &m_stop);
    if (again.stopped)
        return false;
    bool same = again.unreadable.isEmpty();
    for (const QString& folder : again.unreadable)
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: not counted, cannot read :: ") + folder);
    // Both sorted: one pass tells what came and what went.
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < counted.size() || j < again.files.size()) {
        if (j >= again.files.size() || (i < counted.size() && counted.at(i) < again.files.at(j))) {
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: removed during the check :: ")
                + QFile::decodeName(counted.at(i++)));
            same = false;
        } else if (i >= counted.size() || again.files.at(j) < counted.at(i)) {
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: added during the check :: ")
                + QFile::decodeName(again.files.at(j++)));
            same = false;
        } else {
            ++i;
            ++j;
        }
    }
    return same;
}

void IntegrityCheck::finish()
{
    // A stop asked for at any time means the folder was not checked to its end.
    if (stop_requested())
        m_valid.store(false);

    const bool ok = m_valid.load();
    log(ok ? QStringLiteral("[INFO] Integrity check :: INTEGRITY OK")
           : QStringLiteral("[ERROR] Integrity check :: INTEGRITY NOT CONFIRMED"));
    emit end_check(ok);
}

IntegrityCheck::Hashed IntegrityCheck::check_entry(const Entry& entry, const QString& canonicalDay)
{
    const QString path = m_day_folder + QLatin1Char('/') + entry.relative;
#ifdef Q_OS_UNIX
    // One lstat: the entry itself is never followed if it is a link.
    // Relative to the day folder's descriptor: a short walk for the kernel on every file.
    const QByteArray relative = QFile::encodeName(entry.relative);
    struct stat link;
    if (m_day_fd < 0 || ::fstatat(m_day_fd, relative.constData(), &link, AT_SYMLINK_NOFOLLOW) != 0) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: couldn't find file :: ") + entry.label);
        return Hashed::Failed;
    }
    const bool isLink = S_ISLNK(link.st_mode);
    const bool isRegular = S_ISREG(link.st_mode);
#else
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: couldn't find file :: ") + entry.label);
        return Hashed::Failed;
    }
    const bool isLink = info.isSymLink();
    const bool isRegular = info.isFile();
#endif
    if (isLink) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: symbolic link not followed :: ") + path);
        return Hashed::Failed;
    }
    // A link among the parent folders would lead elsewhere: each parent folder must really lie in
    // the day (resolved once per folder, a day holds thousands of files in few folders).
    const qsizetype slash = entry.relative.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString parent = entry.relative.left(slash);
        auto known = m_parent_inside.constFind(parent);
        if (known == m_parent_inside.constEnd()) {
            const QString canonical = QFileInfo(m_day_folder + QLatin1Char('/') + parent).canonicalFilePath();
            known = m_parent_inside.insert(parent, !canonicalDay.isEmpty()
                                                       && canonical.startsWith(canonicalDay + QLatin1Char('/')));
        }
        if (!known.value()) {
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: file outside the day folder :: ")
                + path);
            return Hashed::Failed;
        }
    }
    if (!isRegular) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: not a regular file :: ") + path);
        return Hashed::Failed;
    }

    QString digest;
    Hashed result = Hashed::Failed;
#ifdef Q_OS_UNIX
    // No link followed, no wait on a pipe swapped in after the checks above.
    const int fd = ::openat(m_day_fd, relative.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to open file :: ") + path);
        return Hashed::Failed;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: not a regular file :: ") + path);
        return Hashed::Failed;
    }
    if (st.st_size > kReadSize)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    result = hash_file(
        [fd](char* data, qint64 max) {
            for (;;) {
                const ssize_t got = ::read(fd, data, size_t(max));
                if (got >= 0 || errno != EINTR)
                    return qint64(got);
            }
        },
        path, &digest);
    ::close(fd);
#else
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to open file :: ") + path);
        return Hashed::Failed;
    }
    result = hash_file([&file](char* data, qint64 max) { return file.read(data, max); }, path, &digest);
#endif
    if (result != Hashed::Ok)
        return result;
    if (digest != entry.sha256) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed ") + entry.sha256
            + QStringLiteral(" != ") + digest);
        return Hashed::Failed;
    }
    return Hashed::Ok;
}

IntegrityCheck::Hashed IntegrityCheck::hash_file(const std::function<qint64(char*, qint64)>& read,
                                                 const QString& path, QString* digest)
{
    zq::Sha256 hash;
    m_buffer.resize(size_t(kReadSize));
    for (;;) {
        if (stop_requested())
            return Hashed::Stopped;
        const qint64 got = read(m_buffer.data(), kReadSize);
        if (got < 0) {
            log(QStringLiteral("[ERROR] Integrity check :: check integrity :: failed to read file :: ") + path);
            return Hashed::Failed;
        }
        if (got == 0)
            break;
        hash.add(m_buffer.data(), got);
    }
    *digest = hash.hexDigest();
    if (digest->isEmpty()) {
        log(QStringLiteral("[ERROR] Integrity check :: check integrity :: hash failed :: ") + path);
        return Hashed::Failed;
    }
    return Hashed::Ok;
}

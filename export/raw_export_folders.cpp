/*
 * Makes and walks the target folders of a raw copy through descriptors, so that each name below
 * the export folder is resolved inside the folder above it without following links.
 * open_export_folder() opens or makes the export folder once. Each thread's TargetFolders then
 * keeps one open descriptor per level below it, in three parallel stacks (fresh, named, parts),
 * reopening only the levels where the next file's path differs. Folders marked named() are synced
 * by close_last() or close(), and close() reports the first sync error.
 */
#include "export/raw_export_folders.h"

#include "export/raw_export_log.h"
#include "recordings/file_calls.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RawCopy {

namespace {

// Opens the folder `name` in the open folder `parent`, making it when it is missing (`on_create`
// runs before the first folder is made, `created` says whether it ran; `made` whether this call
// made it). In a folder this copy just made, nothing is there yet: it is made at once. A link or a
// file where a folder goes is refused, never followed. -1 on failure.
int open_or_make(int parent, const QByteArray& name, bool parentMadeNow, bool* made, bool& created,
                 const std::function<void()>& on_create)
{
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    *made = false;
    // A parent made a moment ago is empty, so the lookup is skipped and the folder is made at
    // once.
    int next = parentMadeNow ? -1 : ::openat(parent, name.constData(), kFlags);
    if (parentMadeNow || (next < 0 && errno == ENOENT)) {
        if (!created) {
            on_create();
            created = true;
        }
        *made = FileCalls::get().mkdirat(parent, name.constData(), 0755) == 0;
        // EEXIST means another thread made the same folder between the lookup and mkdirat; it is
        // opened, but not counted as made here.
        if (*made || errno == EEXIST)
            next = ::openat(parent, name.constData(), kFlags);
    }
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR))
        log_error(QStringLiteral("copy File :: not a folder (link?) ") + QFile::decodeName(name));
    // A folder that was made but could not be opened is reported as not made, so the caller marks
    // nothing for it.
    if (next < 0)
        *made = false;
    return next;
}

} // namespace

int sync_folder(int fd)
{
    for (;;) {
        if (FileCalls::get().fsync(fd) == 0)
            return 0;
        const int err = errno;
        if (err == EINTR)
            continue;
        // Nothing a sync could bring onto the drive: a file system that syncs no folder, a
        // read-only one.
        if (err == EINVAL || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EBADF)
            return 0;
        // Any other errno, such as EIO, means entries may be lost and goes back to the caller.
        return err;
    }
}

int open_export_folder(const QString& folder, const std::function<void()>& on_create, bool* made)
{
    if (made)
        *made = false;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Any error but a missing folder is the caller's to report, since making parents cannot help
    // it.
    if (fd >= 0 || errno != ENOENT)
        return fd;
    QByteArrayList missing;
    QString base = folder;
    struct stat s{};
    // Climbs to the nearest existing path, collecting the missing names nearest first: for
    // "/m/stick/exp/cam" with only "/m/stick" there, missing is ["exp", "cam"] and base is
    // "/m/stick".
    while (::lstat(QFile::encodeName(base).constData(), &s) != 0) {
        const int lstatError = errno;
        const QString parent = QFileInfo(base).path();
        // Stops at an error other than ENOENT, or at the top, where QFileInfo::path() returns the
        // path itself.
        if (lstatError != ENOENT || parent == base)
            return -1;
        missing.prepend(QFile::encodeName(QFileInfo(base).fileName()));
        base = parent;
    }
    int dir = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool created = false;
    bool madeNow = false;
    for (const QByteArray& name : std::as_const(missing)) {
        if (dir < 0)
            return -1;
        // madeNow tells whether the previous level was just made, so each level after the first
        // one made is made without a lookup.
        const int next = open_or_make(dir, name, madeNow, &madeNow, created, on_create);
        // The new folder's name onto the drive with it.
        if (next >= 0 && madeNow) {
            // The parent holds the new name, so it is synced before it is closed.
            if (const int err = sync_folder(dir); err != 0)
                log_warning(QStringLiteral("copy File :: folder not synced above ") + folder + QStringLiteral(": ")
                            + QString::fromLocal8Bit(std::strerror(err)));
        }
        ::close(dir);
        dir = next;
    }
    if (made)
        *made = dir >= 0 && madeNow;
    return dir;
}

int TargetFolders::open(const QByteArrayList& folders, bool* fresh)
{
    qsizetype common = 0;
    // Counts the leading levels shared with the open stack, for example 1 for open ["A","B","x"]
    // and asked ["A","C"]; "x" and then "B" are closed, and only "C" is opened.
    while (common < m_parts.size() && common < folders.size() && m_parts.at(common) == folders.at(common))
        ++common;
    while (m_parts.size() > common)
        close_last();
    if (common == folders.size()) {
        *fresh = !m_fresh.empty() && m_fresh.back();
        return m_fds.empty() ? m_exportFd : m_fds.back();
    }
    // The leaf changes, so the cached hidden listing is dropped.
    m_hiddenListed = false;
    m_hidden.clear();
    bool created = false;
    const std::function<void()> on_create = [&] {
        log_info([&] {
            return QStringLiteral("copy File :: create dir ") + m_exportFolder + QLatin1Char('/')
                   + QFile::decodeName(folders.join('/'));
        });
    };
    for (qsizetype i = common; i < folders.size(); ++i) {
        const int parent = m_fds.empty() ? m_exportFd : m_fds.back();
        bool made = false;
        const int next = open_or_make(parent, folders.at(i), !m_fresh.empty() && m_fresh.back(), &made, created,
                                      on_create);
        // A folder made here gives its parent (or the export folder) a new name, which must be
        // synced when that parent closes.
        if (made) {
            if (m_named.empty())
                m_exportNamed = true;
            else
                m_named.back() = true;
        }
        // On failure the levels opened so far stay on the stack, and the next open() trims them by
        // prefix.
        if (next < 0)
            return -1;
        m_fds.push_back(next);
        m_fresh.push_back(made);
        m_named.push_back(false);
        m_parts << folders.at(i);
    }
    *fresh = !m_fresh.empty() && m_fresh.back();
    return m_fds.empty() ? m_exportFd : m_fds.back();
}

void TargetFolders::named()
{
    if (m_named.empty())
        m_exportNamed = true;
    else
        m_named.back() = true;
}

QByteArrayList& TargetFolders::hidden_entries()
{
    if (m_hiddenListed)
        return m_hidden;
    m_hiddenListed = true;
    m_hidden.clear();
    if (!m_fresh.empty() && m_fresh.back())
        return m_hidden;
    // A listing of its own: the folder's descriptor stays where the copy uses it.
    const int fd = ::openat(m_fds.empty() ? m_exportFd : m_fds.back(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return m_hidden;
    if (DIR* dir = ::fdopendir(fd)) {
        while (const struct dirent* e = ::readdir(dir)) {
            // Entries starting with '.' other than "." and "..", which is the shape hidden_name()
            // gives temporary files.
            if (e->d_name[0] == '.' && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                m_hidden << QByteArray(e->d_name);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    return m_hidden;
}

void TargetFolders::remove_empty_made()
{
    // Goes upward only through folders this copy made, and stops at the first folder that is not
    // empty or not made here.
    while (!m_fds.empty() && m_fresh.back()) {
        const int parent = m_fds.size() > 1 ? m_fds.at(m_fds.size() - 2) : m_exportFd;
        // Only when empty: the call fails on a folder that holds anything, which stays open.
        if (::unlinkat(parent, m_parts.last().constData(), AT_REMOVEDIR) != 0)
            break;
        ::close(m_fds.back());
        m_fds.pop_back();
        m_fresh.pop_back();
        m_named.pop_back();
        m_parts.removeLast();
        m_hiddenListed = false;
        m_hidden.clear();
    }
}

int TargetFolders::close_last()
{
    const int fd = m_fds.back();
    int err = 0;
    if (m_named.back()) {
        err = sync_folder(fd);
        // Only the first failure is kept; later levels are still synced and closed.
        if (err != 0 && m_syncError == 0) {
            m_syncError = err;
            m_syncFailed = m_exportFolder + QLatin1Char('/') + QFile::decodeName(m_parts.join('/'));
            log_error(QStringLiteral("copy File :: folder not synced ") + m_syncFailed + QStringLiteral(": ")
                      + QString::fromLocal8Bit(std::strerror(err)));
        }
    }
    ::close(fd);
    m_fds.pop_back();
    m_fresh.pop_back();
    m_named.pop_back();
    m_parts.removeLast();
    m_hiddenListed = false;
    m_hidden.clear();
    return err;
}

int TargetFolders::close(QString* failed)
{
    while (!m_fds.empty())
        close_last();
    if (m_exportNamed) {
        // Cleared so that the destructor's close() does not sync the export folder again.
        m_exportNamed = false;
        if (const int err = sync_folder(m_exportFd); err != 0 && m_syncError == 0) {
            m_syncError = err;
            m_syncFailed = m_exportFolder;
            log_error(QStringLiteral("copy File :: folder not synced ") + m_exportFolder + QStringLiteral(": ")
                      + QString::fromLocal8Bit(std::strerror(err)));
        }
    }
    // m_syncError is never reset, so a later close() returns the same first error.
    const int err = m_syncError;
    if (failed)
        *failed = m_syncFailed;
    return err;
}

} // namespace RawCopy

#pragma once

// File-system calls that fail as a given drive or account makes them fail, for the tests of what
// copies or checks a storage (the raw copy, the integrity check, and the windows that start them):
// a FAT or exFAT stick mounted through FUSE makes no file without a name (EOPNOTSUPP), renames with
// no flag (EINVAL) and makes no hard link (EPERM); a folder the operator's account cannot read
// cannot be opened (EACCES), which a test running as the superuser cannot get from permissions;
// a drive mounted for another account (FAT, exFAT or NTFS with uid=, CIFS, NFS with root_squash)
// takes files but sets no file times (EPERM); a slow stick takes its time over every write. A hook
// before each folder is opened lets a test act in the middle of a walk. A failing disk answers reads of some of its blocks with EIO, often only
// after retrying for a while: reads (read, pread, or an in-kernel copy from the file) that touch a
// byte range given for a file fail so, after the delay given; a folder on such blocks opens but its
// listing fails with EIO. What a copy brought onto its drive is followed too: a file given a final
// name while bytes written into it were not synced (fdatasync) is counted, and the folders that were
// given a name (a file published, a folder made) after their last fsync are listed. Put in use
// while an object lives; one at a time.

#include "recordings/file_calls.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zqtest {

class FailingCalls
{
public:
    struct Settings
    {
        bool noAnonymousFiles = false; // open with O_TMPFILE: EOPNOTSUPP
        bool noRenameFlags = false;    // renameat2 with a flag: EINVAL
        bool noHardLinks = false;      // linkat: EPERM
        qint64 room = -1;              // bytes the drive still takes (-1: no end), then ENOSPC
        int roomErrno = ENOSPC;        // what a write past the room fails with (EIO: a drive failing its writes)
        int syncErrno = 0;             // syncing a file's bytes (fdatasync) fails with it (a write lost on the drive)
        QByteArray unreadableFolder;   // opening a folder of this name: EACCES
        QByteArray unlistableFolder;   // listing a folder of this name (it opens): EIO
        bool noFileTimes = false;      // futimens: EPERM
        int slowWritesMs = 0;          // each write and in-kernel copy waits this long first (a slow stick)
        // Called (on the walking thread) before each folder is opened, with its name.
        std::function<void(const char* name)> beforeFolder;
        // Byte ranges of files on bad blocks: a read that touches one fails with EIO after delayMs.
        struct BadBlocks
        {
            QString path;
            qint64 from = 0;
            qint64 to = std::numeric_limits<qint64>::max(); // one past the last bad byte
            int delayMs = 0;
        };
        QList<BadBlocks> badBlocks;
    };

    // A file whose bytes [from, to) sit on blocks that answer every read with EIO, after delayMs.
    static Settings failing_disk(const QString& path, qint64 from = 0,
                                 qint64 to = std::numeric_limits<qint64>::max(), int delayMs = 0)
    {
        Settings s;
        s.badBlocks.append({path, from, to, delayMs});
        return s;
    }

    // A FAT or exFAT stick through FUSE: none of the three, and no in-kernel copy from another
    // drive (EXDEV), so the bytes go through write.
    static Settings fat_through_fuse()
    {
        Settings s;
        s.noAnonymousFiles = s.noRenameFlags = s.noHardLinks = true;
        return s;
    }

    explicit FailingCalls(Settings settings)
    {
        left.store(settings.room);
        for (Settings::BadBlocks& b : settings.badBlocks) {
            const QString real = QFileInfo(b.path).canonicalFilePath();
            if (!real.isEmpty())
                b.path = real;
        }
        state() = std::move(settings);
        for (std::atomic<int>* n : {&anonymous, &renames, &plainRenames, &links, &exclusive, &timesSet, &readsRefused,
                                    &listingsRefused, &publishedUnsynced, &fileSyncs, &folderSyncs})
            n->store(0);
        written.store(0);
        {
            std::lock_guard<std::mutex> lock(syncs().mutex);
            syncs().reset();
        }
        static const FileCalls::Table table{openat, renameat2, linkat,     copy_file_range, write, futimens,
                                            read,   pread,     getdents64, fdatasync,       fsync, mkdirat};
        FileCalls::set(&table);
    }
    ~FailingCalls()
    {
        FileCalls::set(nullptr);
        state() = Settings(); // a hook holds the test's locals
    }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;

    // What was asked for while the object lived: files opened without a name, renames with a
    // flag, hard links, and names created exclusively for writing.
    static inline std::atomic<int> anonymous{0};
    static inline std::atomic<int> renames{0};
    // Renames without a flag (they replace what is under the new name).
    static inline std::atomic<int> plainRenames{0};
    static inline std::atomic<int> links{0};
    static inline std::atomic<int> exclusive{0};
    // Calls to set a file's times, and the bytes written into files (in-kernel copies included):
    // a copy that writes a file twice shows here.
    static inline std::atomic<int> timesSet{0};
    static inline std::atomic<qint64> written{0};
    // Reads refused with EIO.
    static inline std::atomic<int> readsRefused{0};
    // Listings refused with EIO.
    static inline std::atomic<int> listingsRefused{0};
    // Files given a name not hidden (by rename or link) while bytes written into them were not
    // synced: a copy that says it is done may not be on the drive.
    static inline std::atomic<int> publishedUnsynced{0};
    // Syncs asked for: of files (fdatasync, fsync), of folders (fsync).
    static inline std::atomic<int> fileSyncs{0};
    static inline std::atomic<int> folderSyncs{0};

    // The folders given a name (a file published into them, a folder made in them) since their
    // last fsync, by their paths at that time: what a pulled stick may not hold.
    static QStringList unsynced_folders()
    {
        std::lock_guard<std::mutex> lock(syncs().mutex);
        QStringList folders;
        for (auto it = syncs().lastEntry.cbegin(); it != syncs().lastEntry.cend(); ++it) {
            if (syncs().lastSync.value(it.key(), -1) < it.value())
                folders << syncs().paths.value(it.key());
        }
        folders.sort();
        return folders;
    }
private:
    static inline std::atomic<qint64> left{-1};
    static Settings& state()
    {
        static Settings s;
        return s;
    }

    // Files and folders by device and inode.
    using Node = std::pair<quint64, quint64>;
    struct Syncs
    {
        std::mutex mutex;
        qint64 sequence = 0;
        QSet<Node> dirty;              // files written since their last sync
        QHash<Node, qint64> lastEntry; // folders: when they were last given a name
        QHash<Node, qint64> lastSync;  // folders: when they were last synced
        QHash<Node, QString> paths;    // folders: their paths
        void reset()
        {
            sequence = 0;
            dirty.clear();
            lastEntry.clear();
            lastSync.clear();
            paths.clear();
        }
    };
    static Syncs& syncs()
    {
        static Syncs s;
        return s;
    }
    static bool node_of(int fd, Node* node, bool* folder = nullptr)
    {
        struct stat st{};
        if (::fstat(fd, &st) != 0)
            return false;
        *node = {quint64(st.st_dev), quint64(st.st_ino)};
        if (folder)
            *folder = S_ISDIR(st.st_mode);
        return true;
    }
    static QString path_of(int fd)
    {
        char link[4096];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), link, sizeof link);
        return n > 0 ? QString::fromLocal8Bit(link, qsizetype(n)) : QString();
    }
    static void written_into(int fd)
    {
        Node node;
        if (!node_of(fd, &node))
            return;
        std::lock_guard<std::mutex> lock(syncs().mutex);
        syncs().dirty.insert(node);
    }
    // A name given in the folder `dir`: to the file `name` there when `file` (checked for bytes not
    // synced when the name is not hidden), or to a folder made there.
    static void name_given(int dir, const char* name, bool file)
    {
        Node folder;
        if (dir == AT_FDCWD || !node_of(dir, &folder))
            return;
        const QString path = path_of(dir);
        struct stat st{};
        const bool named = file && name[0] != '.' && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        std::lock_guard<std::mutex> lock(syncs().mutex);
        if (named && syncs().dirty.contains(Node{quint64(st.st_dev), quint64(st.st_ino)}))
            ++publishedUnsynced;
        syncs().lastEntry.insert(folder, ++syncs().sequence);
        syncs().paths.insert(folder, path);
    }
    static void synced(int fd)
    {
        Node node;
        bool folder = false;
        if (!node_of(fd, &node, &folder))
            return;
        ++(folder ? folderSyncs : fileSyncs);
        std::lock_guard<std::mutex> lock(syncs().mutex);
        if (folder)
            syncs().lastSync.insert(node, ++syncs().sequence);
        else
            syncs().dirty.remove(node);
    }
    static void slow_write()
    {
        if (state().slowWritesMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(state().slowWritesMs));
    }
    static bool fat_like() { return state().noAnonymousFiles || state().noRenameFlags || state().noHardLinks; }

    // True (after the bad blocks' delay, errno EIO) when reading size bytes at `at` of fd touches
    // bad blocks; `at` < 0 reads from the file's own offset.
    static bool bad_read(int fd, off_t at, size_t size)
    {
        if (state().badBlocks.isEmpty() || size == 0)
            return false;
        char link[4096];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), link, sizeof link);
        if (n <= 0)
            return false;
        const QString path = QString::fromLocal8Bit(link, qsizetype(n));
        if (at < 0)
            at = ::lseek(fd, 0, SEEK_CUR);
        for (const Settings::BadBlocks& b : state().badBlocks) {
            if (b.path != path || qint64(at) >= b.to || qint64(at) + qint64(size) <= b.from)
                continue;
            if (b.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(b.delayMs));
            ++readsRefused;
            errno = EIO;
            return true;
        }
        return false;
    }
    static ssize_t read(int fd, void* data, size_t size)
    {
        if (bad_read(fd, -1, size))
            return -1;
        return FileCalls::system().read(fd, data, size);
    }
    static ssize_t pread(int fd, void* data, size_t size, off_t at)
    {
        if (bad_read(fd, at, size))
            return -1;
        return FileCalls::system().pread(fd, data, size, at);
    }

    static int openat(int dir, const char* name, int flags, mode_t mode)
    {
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            ++anonymous;
            if (state().noAnonymousFiles) {
                errno = EOPNOTSUPP;
                return -1;
            }
        } else if ((flags & O_CREAT) && (flags & O_EXCL) && name[0] != '.') {
            ++exclusive;
        }
        if ((flags & O_DIRECTORY) && state().beforeFolder)
            state().beforeFolder(name);
        if ((flags & O_DIRECTORY) && !state().unreadableFolder.isEmpty()) {
            const QByteArray path(name);
            if (path == state().unreadableFolder || path.endsWith('/' + state().unreadableFolder)) {
                errno = EACCES;
                return -1;
            }
        }
        return FileCalls::system().openat(dir, name, flags, mode);
    }
    static int renameat2(int oldDir, const char* oldName, int newDir, const char* newName, unsigned flags)
    {
        if (flags != 0) {
            ++renames;
            if (state().noRenameFlags) {
                errno = EINVAL;
                return -1;
            }
        } else {
            ++plainRenames;
        }
        const int r = FileCalls::system().renameat2(oldDir, oldName, newDir, newName, flags);
        if (r == 0)
            name_given(newDir, newName, true);
        return r;
    }
    static int linkat(int oldDir, const char* oldName, int newDir, const char* newName, int flags)
    {
        ++links;
        if (state().noHardLinks) {
            errno = EPERM;
            return -1;
        }
        const int r = FileCalls::system().linkat(oldDir, oldName, newDir, newName, flags);
        if (r == 0)
            name_given(newDir, newName, true);
        return r;
    }
    static int mkdirat(int dir, const char* name, mode_t mode)
    {
        const int r = FileCalls::system().mkdirat(dir, name, mode);
        if (r == 0)
            name_given(dir, name, false);
        return r;
    }
    static ssize_t getdents64(int fd, void* buffer, size_t size)
    {
        if (!state().unlistableFolder.isEmpty()) {
            const QString path = path_of(fd);
            const QString name = QFile::decodeName(state().unlistableFolder);
            if (path == name || path.endsWith(QLatin1Char('/') + name)) {
                ++listingsRefused;
                errno = EIO;
                return -1;
            }
        }
        return FileCalls::system().getdents64(fd, buffer, size);
    }
    static int fdatasync(int fd)
    {
        if (state().syncErrno != 0) {
            errno = state().syncErrno;
            return -1;
        }
        const int r = FileCalls::system().fdatasync(fd);
        if (r == 0)
            synced(fd);
        return r;
    }
    static int fsync(int fd)
    {
        const int r = FileCalls::system().fsync(fd);
        if (r == 0)
            synced(fd);
        return r;
    }
    static ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags)
    {
        if (bad_read(in, inAt ? *inAt : -1, size))
            return -1;
        slow_write();
        if (fat_like() || left.load() >= 0) {
            errno = EXDEV;
            return -1;
        }
        const ssize_t n = FileCalls::system().copy_file_range(in, inAt, out, outAt, size, flags);
        if (n > 0) {
            written += n;
            written_into(out);
        }
        return n;
    }
    static ssize_t write(int fd, const void* data, size_t size)
    {
        slow_write();
        qint64 room = left.load();
        while (room >= 0) {
            if (room == 0) {
                errno = state().roomErrno;
                return -1;
            }
            // What still fits is written, as a drive that fills up does.
            const qint64 taken = std::min<qint64>(room, qint64(size));
            if (left.compare_exchange_weak(room, room - taken)) {
                size = size_t(taken);
                break;
            }
        }
        const ssize_t n = FileCalls::system().write(fd, data, size);
        if (n > 0) {
            written += n;
            written_into(fd);
        }
        return n;
    }
    static int futimens(int fd, const timespec times[2])
    {
        ++timesSet;
        if (state().noFileTimes) {
            errno = EPERM;
            return -1;
        }
        return FileCalls::system().futimens(fd, times);
    }
};

} // namespace zqtest

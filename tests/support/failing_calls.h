#pragma once

// File-system calls that fail as a given drive or account makes them fail, for the tests of what
// copies or checks a storage (the raw copy, the integrity check, and the windows that start them):
// a FAT or exFAT stick mounted through FUSE makes no file without a name (EOPNOTSUPP), renames with
// no flag (EINVAL) and makes no hard link (EPERM); a folder the operator's account cannot read
// cannot be opened (EACCES), which a test running as the superuser cannot get from permissions;
// a drive mounted for another account (FAT, exFAT or NTFS with uid=, CIFS, NFS with root_squash)
// takes files but sets no file times (EPERM). A hook before each folder is opened lets a test act
// in the middle of a walk. Put in use while an object lives; one at a time.

#include "recordings/file_calls.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <fcntl.h>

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
        QByteArray unreadableFolder;   // opening a folder of this name: EACCES
        bool noFileTimes = false;      // futimens: EPERM
        // Called (on the walking thread) before each folder is opened, with its name.
        std::function<void(const char* name)> beforeFolder;
    };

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
        state() = std::move(settings);
        for (std::atomic<int>* n : {&anonymous, &renames, &links, &exclusive, &timesSet})
            n->store(0);
        written.store(0);
        static const FileCalls::Table table{openat, renameat2, linkat, copy_file_range, write, futimens};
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
    static inline std::atomic<int> links{0};
    static inline std::atomic<int> exclusive{0};
    // Calls to set a file's times, and the bytes written into files (in-kernel copies included):
    // a copy that writes a file twice shows here.
    static inline std::atomic<int> timesSet{0};
    static inline std::atomic<qint64> written{0};

private:
    static inline std::atomic<qint64> left{-1};
    static Settings& state()
    {
        static Settings s;
        return s;
    }
    static bool fat_like() { return state().noAnonymousFiles || state().noRenameFlags || state().noHardLinks; }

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
        }
        return FileCalls::system().renameat2(oldDir, oldName, newDir, newName, flags);
    }
    static int linkat(int oldDir, const char* oldName, int newDir, const char* newName, int flags)
    {
        ++links;
        if (state().noHardLinks) {
            errno = EPERM;
            return -1;
        }
        return FileCalls::system().linkat(oldDir, oldName, newDir, newName, flags);
    }
    static ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags)
    {
        if (fat_like() || left.load() >= 0) {
            errno = EXDEV;
            return -1;
        }
        const ssize_t n = FileCalls::system().copy_file_range(in, inAt, out, outAt, size, flags);
        if (n > 0)
            written += n;
        return n;
    }
    static ssize_t write(int fd, const void* data, size_t size)
    {
        qint64 room = left.load();
        while (room >= 0) {
            if (room == 0) {
                errno = ENOSPC;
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
        if (n > 0)
            written += n;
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

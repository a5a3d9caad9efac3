#include "export/raw_export_publish.h"

#include "export/raw_export_log.h"
#include "recordings/file_calls.h"

#include <QFile>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

namespace RawCopy {

namespace {

// Why a copy of bytes failed: the errno (0 when it did not), and whether reading the source was
// what failed (the storage's fault, not the export drive's).
struct CopyError
{
    int err = 0;
    bool source = false;
};

// Copies the first `size` bytes of in, from its start, to out (fewer when in ends before): the
// file as it was when it was looked at, whose time the copy gets. In-kernel where the file system
// allows it, with a plain read/write loop otherwise, and from any failure of the in-kernel copy on:
// that failure may be either file's, and a read and a write tell which. No sync: publishing the
// copy makes it seen. ECANCELED when stopped.
CopyError copy_bytes(int in, int out, off_t size, const std::atomic<bool>& stop)
{
    if (::lseek(in, 0, SEEK_SET) != 0)
        return {errno, true};
    const FileCalls::Table& calls = FileCalls::get();
    bool kernel = true;
    off_t done = 0;
    while (done < size) {
        if (stop.load())
            return {ECANCELED, false};
        const size_t chunk = size_t(std::min<off_t>(size - done, off_t(64) << 20));
        if (kernel) {
            const ssize_t n = calls.copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n == 0)
                return {};
            if (n > 0) {
                done += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            kernel = false;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)
                continue;
            // Both files where the in-kernel copy left them, so that the loop below goes on there.
            if (::lseek(in, done, SEEK_SET) != done)
                return {errno, true};
            if (::lseek(out, done, SEEK_SET) != done)
                return {errno, false};
            continue;
        }
        static thread_local std::vector<char> buffer(size_t(1) << 20);
        const ssize_t n = calls.read(in, buffer.data(), std::min(chunk, buffer.size()));
        if (n == 0)
            return {};
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return {errno, true};
        }
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = calls.write(out, buffer.data() + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return {errno, false};
            }
            written += w;
        }
        done += n;
    }
    return stop.load() ? CopyError{ECANCELED, false} : CopyError{};
}

enum class Compared { Same, Different, SourceUnreadable, Stopped };

// Whether the source `in` and the file `there` hold the same bytes from their current offsets on;
// `error` gets why the source could not be read.
Compared same_content(int in, int there, const std::atomic<bool>& stop, int* error)
{
    auto fill = [](int fd, char* data, size_t size) -> ssize_t {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = FileCalls::get().read(fd, data + done, size - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += size_t(n);
        }
        return ssize_t(done);
    };
    std::vector<char> x(1 << 20), y(1 << 20);
    for (;;) {
        if (stop.load())
            return Compared::Stopped;
        const ssize_t n = fill(in, x.data(), x.size());
        if (n < 0) {
            *error = errno;
            return Compared::SourceUnreadable;
        }
        const ssize_t m = fill(there, y.data(), y.size());
        if (m < 0 || n != m)
            return Compared::Different;
        if (n == 0)
            return Compared::Same;
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return Compared::Different;
    }
}

// Files made without a name can be linked in under one through /proc (linking one by its
// descriptor alone needs a privilege).
bool anonymous_files()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// The name under which a file without a name is linked in.
QByteArray descriptor_path(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// How much of a file's name its temporary name keeps (a name has at most 255 bytes).
constexpr qsizetype kTemporaryNameKept = 200;

// A hidden name of the file's own bytes, free for a copy on its way.
QByteArray hidden_name(const QByteArray& name)
{
    return QByteArray(".") + name.left(kTemporaryNameKept) + '.'
           + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
}

// Brings a file's bytes onto its drive: 0, or the errno of a failure that may have lost them. A
// file system that syncs nothing (EINVAL, EROFS) keeps nothing back to lose.
int sync_bytes(int fd)
{
    for (;;) {
        if (FileCalls::get().fdatasync(fd) == 0)
            return 0;
        const int err = errno;
        if (err == EINTR)
            continue;
        if (err == EINVAL || err == EROFS || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS)
            return 0;
        return err;
    }
}

// What a drive answers when it cannot make a hard link at all (FAT, exFAT: EPERM).
bool cannot_link(int err)
{
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL || err == EMLINK;
}

// What a drive answers when rename takes no flags.
bool cannot_rename_without_replacing(int err)
{
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP;
}

// What a drive answers when it makes no file without a name.
bool cannot_make_anonymous(int err)
{
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// The drive lacks `lacking`: the files from now on take the next way.
void lacks(Drive& drive, Way lacking)
{
    int seen = drive.way.load();
    while (seen <= int(lacking) && !drive.way.compare_exchange_weak(seen, int(lacking) + 1)) {
    }
}

// Finds the first way the drive takes on an empty file in `dir`, before any copy's bytes are
// written: on a drive that lacks the first ways, a copy written whole and then not published would
// be written again under another way. Nothing of the trial is left. A trial ended by an error that
// says nothing of the drive (no room, no permission there) leaves the file to its own attempts, and
// the next file tries again.
void find_way(int dir, const QByteArray& name, Drive& drive)
{
    const FileCalls::Table& calls = FileCalls::get();
    if (drive.way.load() <= int(Way::AnonymousLink)) {
        if (anonymous_files()) {
            const int out = calls.openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
            if (out < 0 && !cannot_make_anonymous(errno))
                return;
            if (out >= 0) {
                const QByteArray trial = hidden_name(name);
                const bool linked =
                    calls.linkat(AT_FDCWD, descriptor_path(out).constData(), dir, trial.constData(), AT_SYMLINK_FOLLOW)
                    == 0;
                const int err = errno;
                ::close(out);
                if (linked) {
                    ::unlinkat(dir, trial.constData(), 0);
                    drive.found.store(true);
                    return;
                }
                if (!cannot_link(err))
                    return;
            }
        }
        lacks(drive, Way::AnonymousLink);
    }
    if (drive.way.load() <= int(Way::TemporaryLink)) {
        const QByteArray trial = hidden_name(name);
        const int out = calls.openat(dir, trial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0)
            return;
        ::close(out);
        const QByteArray moved = hidden_name(name);
        if (drive.way.load() <= int(Way::RenameNoReplace)) {
            if (calls.renameat2(dir, trial.constData(), dir, moved.constData(), RENAME_NOREPLACE) == 0) {
                ::unlinkat(dir, moved.constData(), 0);
                drive.found.store(true);
                return;
            }
            if (!cannot_rename_without_replacing(errno)) {
                ::unlinkat(dir, trial.constData(), 0);
                return;
            }
            lacks(drive, Way::RenameNoReplace);
        }
        const bool linked = calls.linkat(dir, trial.constData(), dir, moved.constData(), 0) == 0;
        const int err = errno;
        ::unlinkat(dir, trial.constData(), 0);
        if (linked)
            ::unlinkat(dir, moved.constData(), 0);
        else if (cannot_link(err))
            lacks(drive, Way::TemporaryLink);
        else
            return;
    }
    drive.found.store(true);
}

// What is under the name now, judged against the source: nothing (no value), or the outcome, with
// why in `error` when it is Failed or Other.
std::optional<Published> look_there(int dir, const QByteArray& name, int in, const struct stat& is,
                                    const std::atomic<bool>& stop, int* error)
{
    struct stat ts{};
    if (::fstatat(dir, name.constData(), &ts, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return std::nullopt;
        *error = errno;
        return Published::Failed;
    }
    if (ts.st_dev == is.st_dev && ts.st_ino == is.st_ino)
        return Published::Itself;
    if (S_ISREG(ts.st_mode) && ts.st_size == is.st_size) {
        const int existing = FileCalls::get().openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        Compared compared = Compared::Different;
        if (existing >= 0) {
            if (::lseek(in, 0, SEEK_SET) == 0) {
                compared = same_content(in, existing, stop, error);
            } else {
                *error = errno;
                compared = Compared::SourceUnreadable;
            }
            ::close(existing);
        }
        if (stop.load())
            return Published::Stopped;
        if (compared == Compared::Same)
            return Published::Kept;
        if (compared == Compared::SourceUnreadable)
            return Published::Unreadable;
    }
    *error = EEXIST;
    return Published::Other;
}

// Removes `name` from `dir` when it is still the file `ours` (what a failed copy left there), and
// nothing that came in its place.
void remove_if_ours(int dir, const QByteArray& name, const struct stat& ours)
{
    struct stat now{};
    if (::fstatat(dir, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == ours.st_dev
        && now.st_ino == ours.st_ino)
        ::unlinkat(dir, name.constData(), 0);
}

// A way tried: published, or not on this drive (the next way is tried), or an outcome.
enum class Tried { Published, Lacking, Exists, Failed, Stopped };

// One file published by the ways in turn; `error` tells why the last one failed.
class Publisher
{
public:
    Publisher(int dir, const QByteArray& name, int in, const struct stat& is, Drive& drive,
              const std::atomic<bool>& stop)
        : m_dir(dir), m_name(name), m_in(in), m_is(is), m_drive(drive), m_stop(stop)
    {
    }

    int error = 0;
    bool sourceFailed = false; // the last failure was a read of the source

    Tried anonymous_link()
    {
        if (!anonymous_files()) {
            lacks(m_drive, Way::AnonymousLink);
            return Tried::Lacking;
        }
        const int out = m_calls.openat(m_dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
        if (out < 0) {
            if (!cannot_make_anonymous(errno))
                return failed(errno);
            lacks(m_drive, Way::AnonymousLink);
            return Tried::Lacking;
        }
        struct stat ours{};
        int err = ::fstat(out, &ours) == 0 ? write_into(out) : errno;
        const bool written = err == 0;
        bool linked = false;
        if (written) {
            linked = m_calls.linkat(AT_FDCWD, descriptor_path(out).constData(), m_dir, m_name.constData(),
                                    AT_SYMLINK_FOLLOW)
                     == 0;
            err = linked ? 0 : errno;
        }
        if (::close(out) != 0 && linked) {
            // Its bytes may not all have been written: not left looking complete.
            err = errno;
            remove_if_ours(m_dir, m_name, ours);
            return failed(err);
        }
        if (linked)
            return Tried::Published;
        if (m_stop.load())
            return Tried::Stopped;
        if (!written)
            return failed(err);
        return link_failed(err, Way::AnonymousLink);
    }

    // Written under a hidden temporary name first, then published under its own by the first way
    // the drive takes: nothing is ever seen under the target's name before the copy is whole.
    Tried temporary_name()
    {
        const QByteArray tmp = hidden_name(m_name);
        const int out =
            m_calls.openat(m_dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (out < 0)
            return failed(errno);
        // Held while it is written: another copy of the file into this folder takes a temporary
        // file it cannot lock for one being written, and leaves it (best effort: a drive that
        // keeps no locks keeps the file from no one).
        ::flock(out, LOCK_EX | LOCK_NB);
        if (const int err = write_and_close(out)) {
            ::unlinkat(m_dir, tmp.constData(), 0);
            return failed(err);
        }
        auto given_up = [&](Tried outcome) {
            ::unlinkat(m_dir, tmp.constData(), 0);
            return outcome;
        };
        if (m_drive.way.load() <= int(Way::RenameNoReplace)) {
            if (m_calls.renameat2(m_dir, tmp.constData(), m_dir, m_name.constData(), RENAME_NOREPLACE) == 0)
                return Tried::Published;
            const int err = errno;
            if (!cannot_rename_without_replacing(err))
                return given_up(err == EEXIST ? Tried::Exists : failed(err));
            lacks(m_drive, Way::RenameNoReplace);
        }
        if (m_drive.way.load() <= int(Way::TemporaryLink)) {
            if (m_calls.linkat(m_dir, tmp.constData(), m_dir, m_name.constData(), 0) == 0)
                return given_up(Tried::Published);
            const int err = errno;
            if (err == EEXIST)
                return given_up(Tried::Exists);
            if (!cannot_link(err))
                return given_up(failed(err));
            lacks(m_drive, Way::TemporaryLink);
        }
        // A drive that takes none of those (a FAT or exFAT stick through FUSE) takes a plain
        // rename, which replaces what is under the name: the name is looked at just before.
        struct stat there{};
        if (::fstatat(m_dir, m_name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
            return given_up(Tried::Exists);
        if (errno != ENOENT)
            return given_up(failed(errno));
        if (m_calls.renameat2(m_dir, tmp.constData(), m_dir, m_name.constData(), 0) != 0)
            return given_up(failed(errno));
        return Tried::Published;
    }

private:
    Tried failed(int err)
    {
        error = err;
        return m_stop.load() ? Tried::Stopped : Tried::Failed;
    }

    // A hard link for `lacking` that failed with `err`: something is under the name, or the drive
    // makes no hard link (the next way), or the copy failed.
    Tried link_failed(int err, Way lacking)
    {
        if (err == EEXIST)
            return Tried::Exists;
        if (!cannot_link(err))
            return failed(err);
        lacks(m_drive, lacking);
        return Tried::Lacking;
    }

    // Writes the copy into `out` and gives it the source's times where the drive lets it: 0, or the
    // errno of the read or write that failed (sourceFailed set when it was a read).
    int write_into(int out)
    {
        if (const CopyError e = copy_bytes(m_in, out, m_is.st_size, m_stop); e.err != 0) {
            sourceFailed = sourceFailed || e.source;
            return e.err;
        }
        // Best effort: a drive that sets no times (mounted for another account) still holds a
        // whole copy. The first refusal is kept for the copy to tell once.
        const timespec times[2] = {m_is.st_atim, m_is.st_mtim};
        if (m_calls.futimens(out, times) != 0) {
            int none = 0;
            m_drive.timesRefused.compare_exchange_strong(none, errno != 0 ? errno : EPERM);
        }
        // On the drive before its name is given: a stick pulled once the copy is said to be done
        // holds every file named.
        return sync_bytes(out);
    }

    // write_into() and closes `out`: a failed close fails the copy too.
    int write_and_close(int out)
    {
        int err = write_into(out);
        if (::close(out) != 0 && err == 0)
            err = errno;
        return err;
    }

    const FileCalls::Table& m_calls = FileCalls::get();
    int m_dir;
    const QByteArray& m_name;
    int m_in;
    const struct stat& m_is;
    Drive& m_drive;
    const std::atomic<bool>& m_stop;
};

} // namespace

Published publish(int dir, const QByteArray& name, bool fresh, int in, const struct stat& is, Drive& drive,
                  const std::atomic<bool>& stop, int* error)
{
    *error = 0;
    // Made by this copy, the folder holds nothing the copy did not put there.
    if (!fresh) {
        if (const std::optional<Published> there = look_there(dir, name, in, is, stop, error))
            return *there;
    }
    if (!drive.found.load())
        find_way(dir, name, drive);
    Publisher publisher(dir, name, in, is, drive, stop);
    Tried tried = Tried::Lacking;
    if (drive.way.load() <= int(Way::AnonymousLink))
        tried = publisher.anonymous_link();
    if (tried == Tried::Lacking)
        tried = publisher.temporary_name();
    switch (tried) {
    case Tried::Published:
        return Published::Copied;
    case Tried::Stopped:
        return Published::Stopped;
    case Tried::Exists:
        // Something came under the name meanwhile: kept or refused as above.
        if (const std::optional<Published> there = look_there(dir, name, in, is, stop, error))
            return *there;
        *error = EEXIST;
        return Published::Failed;
    case Tried::Lacking:
    case Tried::Failed:
        break;
    }
    *error = publisher.error;
    if (stop.load())
        return Published::Stopped;
    return publisher.sourceFailed ? Published::Unreadable : Published::Failed;
}

bool is_temporary_of(const QByteArray& entry, const QByteArray& name)
{
    const QByteArray kept = name.left(kTemporaryNameKept);
    // "." + kept + "." + 1 to 16 lower-case hexadecimal digits + ".part"
    const qsizetype head = 1 + kept.size() + 1;
    if (entry.size() < head + 1 + 5 || entry.size() > head + 16 + 5 || !entry.startsWith('.')
        || QByteArrayView(entry).sliced(1, kept.size()) != kept || entry.at(head - 1) != '.' || !entry.endsWith(".part"))
        return false;
    for (qsizetype i = head; i < entry.size() - 5; ++i) {
        const char c = entry.at(i);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

void remove_stale_temporaries(int dir, const QByteArray& name, QByteArrayList& hidden)
{
    for (qsizetype i = hidden.size() - 1; i >= 0; --i) {
        const QByteArray entry = hidden.at(i);
        if (!is_temporary_of(entry, name))
            continue;
        hidden.removeAt(i);
        const int fd = ::openat(dir, entry.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st{};
        struct stat now{};
        // Only a regular file no copy holds, and still the one under that name.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dir, entry.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev
            && now.st_ino == st.st_ino) {
            if (::unlinkat(dir, entry.constData(), 0) == 0)
                log_info([&] { return QStringLiteral("copy File :: removed a temporary file an earlier copy left: ")
                                      + QFile::decodeName(entry); });
        }
        ::close(fd);
    }
}

} // namespace RawCopy

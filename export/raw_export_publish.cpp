#include "export/raw_export_publish.h"

#include "recordings/file_calls.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace RawCopy {

namespace {

// Copies the first `size` bytes of in, from its start, to out (fewer when in ends before): the
// file as it was when it was looked at, whose time the copy gets. In-kernel where the file system
// allows it, with a plain read/write loop otherwise. No sync: publishing the copy makes it seen.
bool copy_bytes(int in, int out, off_t size, const std::atomic<bool>& stop)
{
    if (::lseek(in, 0, SEEK_SET) != 0)
        return false;
    const FileCalls::Table& calls = FileCalls::get();
    bool kernel = true;
    off_t done = 0;
    while (done < size) {
        if (stop.load())
            return false;
        const size_t chunk = size_t(std::min<off_t>(size - done, off_t(64) << 20));
        if (kernel) {
            const ssize_t n = calls.copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n == 0)
                return true;
            if (n > 0) {
                done += n;
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF) {
                kernel = false;
                continue;
            }
            return false;
        }
        static thread_local std::vector<char> buffer(size_t(1) << 20);
        const ssize_t n = ::read(in, buffer.data(), std::min(chunk, buffer.size()));
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        ssize_t written = 0;
        while (written < n) {
            const ssize_t w = calls.write(out, buffer.data() + written, size_t(n - written));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            written += w;
        }
        done += n;
    }
    return !stop.load();
}

// True when the two files hold the same bytes from their current offsets on.
bool same_content(int a, int b, const std::atomic<bool>& stop)
{
    auto fill = [](int fd, char* data, size_t size) -> ssize_t {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, data + done, size - done);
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
            return false;
        const ssize_t n = fill(a, x.data(), x.size());
        const ssize_t m = fill(b, y.data(), y.size());
        if (n < 0 || m < 0 || n != m)
            return false;
        if (n == 0)
            return true;
        if (std::memcmp(x.data(), y.data(), size_t(n)) != 0)
            return false;
    }
}

// Files made without a name can be linked in under one through /proc (linking one by its
// descriptor alone needs a privilege).
bool anonymous_files()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Writes the copy into `out`, gives it the source's times and closes it: whether all went well.
bool write_and_close(int out, int in, off_t size, const timespec times[2], const std::atomic<bool>& stop)
{
    bool ok = copy_bytes(in, out, size, stop);
    ok = ok && ::futimens(out, times) == 0;
    return (::close(out) == 0) && ok;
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

// The drive lacks `way`: this file and the ones after take the next.
void lacks(std::atomic<int>& way, Way lacking)
{
    int seen = way.load();
    while (seen <= int(lacking) && !way.compare_exchange_weak(seen, int(lacking) + 1)) {
    }
}

// What is under the name now, judged against the source: nothing (no value), or the outcome.
std::optional<Published> look_there(int dir, const QByteArray& name, int in, const struct stat& is,
                                    const std::atomic<bool>& stop)
{
    struct stat ts{};
    if (::fstatat(dir, name.constData(), &ts, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(Published::Failed);
    if (ts.st_dev == is.st_dev && ts.st_ino == is.st_ino)
        return Published::Itself;
    if (S_ISREG(ts.st_mode) && ts.st_size == is.st_size) {
        const int existing = FileCalls::get().openat(dir, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
        const bool same = existing >= 0 && ::lseek(in, 0, SEEK_SET) == 0 && same_content(in, existing, stop);
        if (existing >= 0)
            ::close(existing);
        if (stop.load())
            return Published::Stopped;
        if (same)
            return Published::Kept;
    }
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

// A hard link of `way` that failed with `err`: something is under the name, or the drive makes no
// hard link (the next way), or the copy failed.
Tried link_failed(int err, std::atomic<int>& way, Way lacking)
{
    if (err == EEXIST)
        return Tried::Exists;
    if (!cannot_link(err))
        return Tried::Failed;
    lacks(way, lacking);
    return Tried::Lacking;
}

Tried anonymous_link(int dir, const QByteArray& name, int in, const struct stat& is, const timespec times[2],
                     std::atomic<int>& way, const std::atomic<bool>& stop)
{
    const FileCalls::Table& calls = FileCalls::get();
    if (!anonymous_files()) {
        lacks(way, Way::AnonymousLink);
        return Tried::Lacking;
    }
    const int out = calls.openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
    if (out < 0) {
        if (!cannot_make_anonymous(errno))
            return Tried::Failed;
        lacks(way, Way::AnonymousLink);
        return Tried::Lacking;
    }
    struct stat ours{};
    const bool written = ::fstat(out, &ours) == 0 && copy_bytes(in, out, is.st_size, stop) && ::futimens(out, times) == 0;
    bool linked = false;
    int linkError = 0;
    if (written) {
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(out);
        linked = calls.linkat(AT_FDCWD, self.constData(), dir, name.constData(), AT_SYMLINK_FOLLOW) == 0;
        linkError = linked ? 0 : errno;
    }
    if (::close(out) != 0 && linked) {
        // Its bytes may not all have been written: not left looking complete.
        remove_if_ours(dir, name, ours);
        return Tried::Failed;
    }
    if (linked)
        return Tried::Published;
    if (stop.load())
        return Tried::Stopped;
    if (!written)
        return Tried::Failed;
    return link_failed(linkError, way, Way::AnonymousLink);
}

Tried temporary_name(int dir, const QByteArray& name, int in, const struct stat& is, const timespec times[2],
                     std::atomic<int>& way, const std::atomic<bool>& stop)
{
    const FileCalls::Table& calls = FileCalls::get();
    // A hidden name of the file's own bytes (cut short: a name has at most 255 bytes).
    const QByteArray tmp = QByteArray(".") + name.left(200) + '.'
                           + QByteArray::number(QRandomGenerator::global()->generate64(), 16) + ".part";
    const int out = calls.openat(dir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return Tried::Lacking; // this file is written under its own name
    if (!write_and_close(out, in, is.st_size, times, stop)) {
        ::unlinkat(dir, tmp.constData(), 0);
        return stop.load() ? Tried::Stopped : Tried::Failed;
    }
    int err = 0;
    if (way.load() <= int(Way::RenameNoReplace)) {
        if (calls.renameat2(dir, tmp.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0)
            return Tried::Published;
        err = errno;
        if (!cannot_rename_without_replacing(err)) {
            ::unlinkat(dir, tmp.constData(), 0);
            return err == EEXIST ? Tried::Exists : Tried::Failed;
        }
        lacks(way, Way::RenameNoReplace);
    }
    const bool linked = calls.linkat(dir, tmp.constData(), dir, name.constData(), 0) == 0;
    err = linked ? 0 : errno;
    ::unlinkat(dir, tmp.constData(), 0);
    if (linked)
        return Tried::Published;
    return link_failed(err, way, Way::TemporaryLink);
}

// Needs only that the drive makes files: the name is taken first, so nothing is replaced, and the
// copy is removed again when it cannot be written whole.
Tried exclusive_name(int dir, const QByteArray& name, int in, const struct stat& is, const timespec times[2],
                     const std::atomic<bool>& stop)
{
    const int out =
        FileCalls::get().openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0)
        return errno == EEXIST ? Tried::Exists : Tried::Failed;
    struct stat ours{};
    if (::fstat(out, &ours) != 0) {
        // Not even what was made can be told: removed by its name, which nothing else had yet.
        ::close(out);
        ::unlinkat(dir, name.constData(), 0);
        return Tried::Failed;
    }
    if (write_and_close(out, in, is.st_size, times, stop))
        return Tried::Published;
    remove_if_ours(dir, name, ours);
    return stop.load() ? Tried::Stopped : Tried::Failed;
}

} // namespace

Published publish(int dir, const QByteArray& name, bool fresh, int in, const struct stat& is, std::atomic<int>& way,
                  const std::atomic<bool>& stop)
{
    // Made by this copy, the folder holds nothing the copy did not put there.
    if (!fresh) {
        if (const std::optional<Published> there = look_there(dir, name, in, is, stop))
            return *there;
    }
    const timespec times[2] = {is.st_atim, is.st_mtim}; // the copy keeps the source's times
    Tried tried = Tried::Lacking;
    if (way.load() <= int(Way::AnonymousLink))
        tried = anonymous_link(dir, name, in, is, times, way, stop);
    if (tried == Tried::Lacking && way.load() <= int(Way::TemporaryLink))
        tried = temporary_name(dir, name, in, is, times, way, stop);
    if (tried == Tried::Lacking)
        tried = exclusive_name(dir, name, in, is, times, stop);
    switch (tried) {
    case Tried::Published:
        return Published::Copied;
    case Tried::Stopped:
        return Published::Stopped;
    case Tried::Exists:
        // Something came under the name meanwhile: kept or refused as above.
        if (const std::optional<Published> there = look_there(dir, name, in, is, stop))
            return *there;
        return Published::Failed;
    case Tried::Lacking:
    case Tried::Failed:
        break;
    }
    return stop.load() ? Published::Stopped : Published::Failed;
}

} // namespace RawCopy

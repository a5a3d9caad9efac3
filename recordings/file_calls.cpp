#include "recordings/file_calls.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCalls {

namespace {

int system_openat(int dir, const char* name, int flags, mode_t mode)
{
    return ::openat(dir, name, flags, mode);
}

int system_renameat2(int oldDir, const char* oldName, int newDir, const char* newName, unsigned flags)
{
    return ::renameat2(oldDir, oldName, newDir, newName, flags);
}

int system_linkat(int oldDir, const char* oldName, int newDir, const char* newName, int flags)
{
    return ::linkat(oldDir, oldName, newDir, newName, flags);
}

ssize_t system_copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags)
{
    return ::copy_file_range(in, inAt, out, outAt, size, flags);
}

ssize_t system_write(int fd, const void* data, size_t size)
{
    return ::write(fd, data, size);
}

int system_futimens(int fd, const timespec times[2])
{
    return ::futimens(fd, times);
}

ssize_t system_read(int fd, void* data, size_t size)
{
    return ::read(fd, data, size);
}

ssize_t system_pread(int fd, void* data, size_t size, off_t at)
{
    return ::pread(fd, data, size, at);
}

ssize_t system_getdents64(int fd, void* buffer, size_t size)
{
    return ::getdents64(fd, buffer, size);
}

int system_fdatasync(int fd)
{
    return ::fdatasync(fd);
}

int system_fsync(int fd)
{
    return ::fsync(fd);
}

int system_mkdirat(int dir, const char* name, mode_t mode)
{
    return ::mkdirat(dir, name, mode);
}

const Table kSystem{system_openat,     system_renameat2, system_linkat, system_copy_file_range,
                    system_write,      system_futimens,  system_read,   system_pread,
                    system_getdents64, system_fdatasync, system_fsync,  system_mkdirat};

std::atomic<const Table*> g_table{&kSystem};

} // namespace

const Table& system()
{
    return kSystem;
}

const Table& get()
{
    return *g_table.load(std::memory_order_acquire);
}

void set(const Table* table)
{
    g_table.store(table ? table : &kSystem, std::memory_order_release);
}

qint64 read_at(int fd, char* data, qint64 size, qint64 at, int* error)
{
    qint64 got = 0;
    while (got < size) {
        const ssize_t n = get().pread(fd, data + got, size_t(size - got), off_t(at + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

int open_folder(int dir, const char* name, bool follow)
{
    return get().openat(dir, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0);
}

} // namespace FileCalls

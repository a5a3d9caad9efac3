#pragma once

#include <QtGlobal>
#include <sys/types.h>
#include <time.h>

// The few system calls through which storage folders are opened, recordings read and copies
// published, gathered in one table so that a test can make them fail as a given drive, disk or
// account does (a FAT stick mounted through FUSE takes none of O_TMPFILE, renameat2 flags or hard
// links, and one mounted for another account takes no file times; a folder the operator's account
// cannot read cannot be opened, even by a test running as the superuser; a failing disk answers
// reads of some blocks with EIO, often only after a long wait, and listings of some folders too;
// a test can tell whether a copy was brought onto its drive before it said so).
// Every caller goes through FileCalls::get(); the table is the system's own unless a test set one.
namespace FileCalls {

struct Table
{
    int (*openat)(int dir, const char* name, int flags, mode_t mode);
    int (*renameat2)(int oldDir, const char* oldName, int newDir, const char* newName, unsigned flags);
    int (*linkat)(int oldDir, const char* oldName, int newDir, const char* newName, int flags);
    ssize_t (*copy_file_range)(int in, off_t* inAt, int out, off_t* outAt, size_t size, unsigned flags);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*futimens)(int fd, const timespec times[2]);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*pread)(int fd, void* data, size_t size, off_t at);
    // A folder's listing (as getdents64: entries into the buffer, 0 at its end, -1 on error).
    ssize_t (*getdents64)(int fd, void* buffer, size_t size);
    // Bringing a copy onto its drive: a file's bytes (fdatasync), a folder's entries (fsync).
    int (*fdatasync)(int fd);
    int (*fsync)(int fd);
    int (*mkdirat)(int dir, const char* name, mode_t mode);
};

// The system's own calls.
const Table& system();
// The table in use (any thread).
const Table& get();
// Puts `table` in use (null: the system's own again). The table must outlive its use; set it
// while nothing runs that reads it.
void set(const Table* table);

// Reads up to `size` bytes of fd at `at` through the table: the bytes read (fewer only at the end
// of the file, 0 there), or -1 with *error set when the storage refuses them.
qint64 read_at(int fd, char* data, qint64 size, qint64 at, int* error);

// Opens the folder `name` below `dir` (AT_FDCWD for a path) for listing; a link is followed only
// when `follow` is set. -1 with errno set on failure.
int open_folder(int dir, const char* name, bool follow);

} // namespace FileCalls

#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <atomic>
#include <sys/stat.h>

// Publishing one file of a raw copy: the rule that nothing already under a target's name is ever
// replaced, in one place.
//
// A target with the same bytes as its source is kept (an earlier export of the same range); one
// with other bytes is never replaced (an earlier export is evidence), and neither is the source
// itself. A new copy is published under its name only when it is whole and nothing is there: no
// file is ever seen half-written under a target's name. The ways, each needing less of the drive
// than the one before:
//   1. written into a file without a name (O_TMPFILE) and linked in under its own;
//   2. written under a hidden temporary name and renamed without replacing (RENAME_NOREPLACE);
//   3. written under a hidden temporary name and hard-linked under its own;
//   4. written under a hidden temporary name and renamed by a plain rename once its own name was
//      found free (a plain rename replaces what is there, so the name is looked at just before).
// A drive that lacks a way (a FAT or exFAT stick through FUSE lacks the first three) gets the next
// one. Which way the drive takes is found once per copy on an empty file, before the first file's
// bytes are written, so that no file is written whole and then again under another way. A copy's
// bytes are on the drive (fdatasync) before it is given its name: a stick pulled when the copy says
// it is done holds every file it named. A copy stopped or failed leaves nothing behind, not even
// its temporary file; a process killed in the middle leaves at most a hidden temporary file, which
// the next copy of that file into that folder removes.
//
// A source the storage cannot read (a failing disk answering EIO) is told apart from a target the
// drive cannot write: the one is the storage's fault, the other the export drive's.
//
// The copy keeps its source's times where the drive lets it set them; a drive mounted for another
// account (FAT, exFAT or NTFS with uid=, CIFS, NFS with root_squash) does not, and its copies are
// whole all the same: the drive's refusal is kept for the copy to tell once.
namespace RawCopy {

enum class Way : int { AnonymousLink = 0, RenameNoReplace = 1, TemporaryLink = 2, CheckedRename = 3 };

// What one copy learns of its export drive, shared by its threads.
struct Drive
{
    // The first way to try, raised when the drive lacks one.
    std::atomic<int> way{0};
    // Whether `way` was found on an empty file yet.
    std::atomic<bool> found{false};
    // Why the drive set no times on a copy: the errno of its first refusal, 0 while it set them.
    std::atomic<int> timesRefused{0};
};

enum class Published {
    Copied,    // the copy is under its name
    Kept,      // a file with the source's bytes was there already
    Itself,    // the target is the source
    Other,     // a file with other bytes (or no regular file) is there: not replaced
    Failed,    // the copy could not be written or published, or the target not looked at
    Unreadable, // the source could not be read (the storage answered with an error)
    Stopped,   // the copy was asked to stop; nothing of it is left
};

// Copies the regular file `in` (described by `is`) to `name` in the open folder `dir`. `fresh`: the
// copy made that folder, so nothing is there it did not put. `drive`: what the copy learnt of its
// drive so far. `error`: for Failed, Unreadable and Other, the errno that tells why (0 when none does).
Published publish(int dir, const QByteArray& name, bool fresh, int in, const struct stat& is, Drive& drive,
                  const std::atomic<bool>& stop, int* error);

// Whether `entry` is a hidden temporary name a copy of `name` is written under.
bool is_temporary_of(const QByteArray& entry, const QByteArray& name);
// Removes from the folder `dir` the temporary files of `name` among `hidden` (its hidden entries)
// that no copy is writing any more (one killed midway left them), and drops them from `hidden`.
// Nothing but such a name is touched, and only a regular file under it: a copy holds a lock on its
// temporary file while it writes, and one that is locked, or whose lock cannot be asked, is left.
void remove_stale_temporaries(int dir, const QByteArray& name, QByteArrayList& hidden);

} // namespace RawCopy

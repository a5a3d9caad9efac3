#pragma once

#include <QByteArray>

#include <atomic>
#include <sys/stat.h>

// Publishing one file of a raw copy: the rule that nothing already under a target's name is ever
// replaced, in one place.
//
// A target with the same bytes as its source is kept (an earlier export of the same range); one
// with other bytes is never replaced (an earlier export is evidence), and neither is the source
// itself. A new copy is published under its name only when nothing is there, and never seen there
// half-written where the drive allows it. The ways, each needing less of the drive than the one
// before:
//   1. written into a file without a name (O_TMPFILE) and linked in under its own;
//   2. written under a hidden temporary name and renamed without replacing (RENAME_NOREPLACE);
//   3. written under a hidden temporary name and hard-linked under its own;
//   4. the name created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) and written into, removed again
//      when the copy fails or is stopped.
// A drive that lacks a way (a FAT or exFAT stick through FUSE lacks the first three) gets the next
// one, and the copy remembers it for the files after.
namespace RawCopy {

enum class Way : int { AnonymousLink = 0, RenameNoReplace = 1, TemporaryLink = 2, CreateExclusive = 3 };

enum class Published {
    Copied,    // the copy is under its name
    Kept,      // a file with the source's bytes was there already
    Itself,    // the target is the source
    Other,     // a file with other bytes (or no regular file) is there: not replaced
    Failed,    // the copy could not be written or published, or the target not looked at
    Stopped,   // the copy was asked to stop; nothing of it is left
};

// Copies the regular file `in` (described by `is`) to `name` in the open folder `dir`. `fresh`: the
// copy made that folder, so nothing is there it did not put. `way` (shared by the threads of one
// copy): the first way to try, raised when the drive lacks one.
Published publish(int dir, const QByteArray& name, bool fresh, int in, const struct stat& is, std::atomic<int>& way,
                  const std::atomic<bool>& stop);

} // namespace RawCopy

#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <atomic>
#include <memory>

// Walks a folder tree by the names the file system holds: bytes, so that a name that is not UTF-8
// (which no QString names again) is walked and reported like any other. Each folder is read whole
// and its entries taken in byte order; folders are opened below their parent's descriptor without
// following a link, so nothing outside the tree is reached and no link loop is entered. What is
// done with each entry, and with a folder that cannot be read, is the visitor's: the raw copy
// carries camera-information files, the integrity check counts a day's files. One walker serves
// both, so that what the one reads the other reads too.
class FolderWalk
{
public:
    // One entry of a folder: its name and its kind (DT_REG, DT_DIR, DT_LNK, ...), read from the
    // file system when the listing did not tell; DT_UNKNOWN when even that failed.
    struct Entry
    {
        QByteArray name;
        unsigned char type;
    };

    // A folder being walked: its open descriptor (owned by the walk), its path below where the
    // walk started (the start itself for an empty list, with the caller's own first parts), how
    // logs name it, and its depth (the start's, then one more per folder).
    struct Folder
    {
        int fd;
        const QByteArrayList& parts;
        const QString& shown;
        int depth;
        // How logs name an entry of this folder.
        QString shown_entry(const QByteArray& name) const;
    };

    class Visitor
    {
    public:
        virtual ~Visitor() = default;
        // An entry that is no folder. `statError`: why its kind could not be read (0 when it was).
        virtual void file(const Folder& folder, const Entry& entry, int statError) = 0;
        // A folder entry: whether to walk into it.
        virtual bool enter(const Folder& folder, const Entry& entry) = 0;
        // A folder that cannot be opened or listed (errno in `error`); what of its listing was read
        // is walked all the same. A folder gone, or turned into a link or a file since it was
        // listed, is no such folder: it is left out without a word.
        virtual void unreadable(const QString& shown, int error) = 0;
        // A folder below the deepest one walked.
        virtual void too_deep(const QString& shown) = 0;
        // For a walk on several threads: a visitor of its own for one entry of the start folder;
        // null keeps the walk on the calling thread.
        virtual std::unique_ptr<Visitor> part() { return nullptr; }
        // What a part found, joined back in the entries' name order.
        virtual void join(Visitor& /*part*/) {}
    };

    struct Options
    {
        // Folders deeper than this are not walked (too_deep).
        int maxDepth = 64;
        // The entries of a start folder at depth 0 are walked by this many threads at most, each
        // by a part of the visitor (the many small folders of a root or a day: their opening and
        // listing dominate).
        int threads = 1;
        // ... when it holds at least this many entries: for a few, starting threads costs more
        // than it saves.
        size_t parallelFrom = 2;
        // Read before each entry: a set flag ends the walk.
        const std::atomic<bool>* stop = nullptr;
    };

    // Walks the open folder `fd` (taken and closed) named `parts` and `shown`, at `depth`.
    static void walk(int fd, const QByteArrayList& parts, const QString& shown, int depth, Visitor& visitor,
                     const Options& options);
    // Opens the folder `path` (a link there is followed: the caller named it) and walks it; a
    // folder that cannot be opened is reported to the visitor as unreadable.
    static void walk_path(const QString& path, const QByteArrayList& parts, Visitor& visitor, const Options& options);
};

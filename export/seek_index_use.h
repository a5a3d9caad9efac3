#pragma once

#include <QFileInfo>
#include <QList>
#include <QString>

// Whether a recording's seek index places the pictures its data file holds, as the players judge
// a recording they can show. Both kinds of export ask it of every recording of their range, so
// that a raw copy and a re-encode name the same recordings for the same storage.
struct SeekIndexUse
{
    enum State
    {
        Usable,   // the index places the recording's pictures
        Unusable, // the index places none of them (missing, empty, unreadable, no entry ...)
        Cut       // the index stops inside a line: the pictures after its last whole line are
                  // in the data file but no entry places them
    };
    State state = Usable;
    // Why, for the log: "missing", "empty", "cut mid-line", "no entry in its data file", ...
    QString why;
    // The fault is the index's own, not its data file's (an index whose first entry lies past the
    // end of a data file cut short or emptied is whole: the data file is what lacks pictures).
    bool indexAtFault = false;
    // The storage refused to read the index (a failing disk): a read error, which a reader of the
    // recording reports as one.
    bool readError = false;

    bool usable() const { return state == Usable; }
};

// The seek index at seekPath of the data file dataPath. Read without following a link and
// without waiting on a pipe; a small read for a whole index (its head and its last byte), a whole
// load only when the head does not tell.
SeekIndexUse seek_index_use(const QString& seekPath, const QString& dataPath);
// The same for a recording named by its data file (its seek index beside it).
SeekIndexUse seek_index_use(const QString& dataPath);

// The recordings of a range (data files, in order) whose data file is there but whose seek index
// does not place all of their pictures, with why, in the range's order.
struct RecordingSeekUse
{
    QString dataPath;
    SeekIndexUse use;
};
QList<RecordingSeekUse> recordings_without_usable_seek_index(const QList<QFileInfo>& recordings);

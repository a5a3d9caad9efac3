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

// What an export cannot carry or read whole of one recording of its range, judged from its files as
// they are now. Both kinds of export judge every recording of their range by it and name each
// recording by the same damages: a raw copy carries the files all the same and names them, a
// re-encode names them beside the times it has no pictures for.
struct RecordingDamage
{
    QString dataPath;
    // Its seek index, as seek_index_use() tells it (default: not looked at, the data file gone or
    // no regular file).
    SeekIndexUse use;
    // Its data file is gone: only its seek index is left (a failing disk, a file removed by hand).
    bool dataGone = false;
    // Its seek index places none of the pictures its data file holds (missing, empty, unreadable,
    // no readable entry); not said of a data file cut short, which is what lacks the pictures.
    bool seekless = false;
    // Its seek index stops inside a line: what the data file holds after the last whole line is
    // placed by no entry.
    bool seekCut = false;
    // An entry of its seek index has a size that does not read: where that entry's bytes and all
    // later ones lie is not known, and the readers leave them out.
    bool sizeLost = false;
    // Its data file is shorter than its seek index says (a power cut, a full disk): the pictures
    // the entries place past its end are not in it.
    bool dataCut = false;

    bool damaged() const { return dataGone || seekless || seekCut || sizeLost || dataCut; }
};

// The recording named by its data file (its seek index beside it). Links are not followed, and a
// data file that is no regular file is not judged (nothing of it is read).
RecordingDamage recording_damage(const QString& dataPath);

// The recordings of a range (data files, in order) with a damage, in the range's order.
QList<RecordingDamage> damaged_recordings(const QList<QFileInfo>& recordings);

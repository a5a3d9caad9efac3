#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

class ZQFrame;

// The checked read of one coded frame of a recording, by the offset and size
// its seek-index entry gives: the data file stays open between calls while
// the entry names the same file; a size of 0, above the cap or past the end of
// the file, a seek or a short read fails with a log line (the first failure
// of each data file) and reads nothing.
struct CodedFrameFile
{
    // A coded frame is never larger than this.
    static constexpr qint64 kMaxFrameBytes = 64LL * 1024 * 1024;

    QFile file;
    QString path;
    qint64 size = 0;
    // The data files a failed read was logged for: a damaged file fails on
    // every tick that reaches it, and is told once.
    QSet<QString> warned;

    void close()
    {
        if (file.isOpen())
            file.close();
        path.clear();
    }
};

// Reads the entry's bytes into out; false (logged, once per data file) when
// they cannot be read. read_error, when given, tells why: true when the
// storage answered the read with an error (a failing disk), false when the
// bytes are simply not there (a file cut, gone or an entry out of bounds).
bool read_coded_frame(CodedFrameFile* data, const ZQFrame& entry, QByteArray* out, bool* read_error = nullptr);

// Whether the entry's size and offset can be read at all: a size of 0 or
// above the cap, or a negative offset, never can.
bool coded_frame_sane(const ZQFrame& entry);

// Whether the entry's bytes lie in its data file as the file is now (sane, and not past its end;
// a data file gone holds none). sizes keeps each data file's size (-1: not a file) for the next
// call.
bool coded_frame_in_file(const ZQFrame& entry, QHash<QString, qint64>* sizes);

// Leaves out of frames the entries whose bytes are not in their data file and logs how many, once
// (the first such data file named). Returns how many were left out; kept, when given, gets one flag
// per entry of frames as it was.
qsizetype leave_out_entries_not_in_file(QList<ZQFrame>* frames, QList<bool>* kept = nullptr);

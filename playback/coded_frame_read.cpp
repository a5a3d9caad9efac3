/*
 * Reads one coded frame's bytes from its data file, given an entry's data-file path, offset and
 * size, and screens frame lists against their data files. A `CodedFrameFile` keeps one file open
 * between calls, along with its path, its last known size and the paths already warned about.
 * Consecutive frames from the same file therefore share one open file. The list filter asks each
 * data file for its size only once and drops every entry whose byte range does not lie inside that
 * size.
 */
#include "playback/coded_frame_read.h"

#include "app/zq_log.h"
#include "recordings/file_calls.h"
#include "recordings/zq_frame.h"

#include <QFileInfo>

#include <cerrno>

namespace {

// Logs at most one line per data file, so a damaged file produces a single warning rather than one
// for each frame.
void warn(CodedFrameFile* data, const QString& dataPath, const QString& text)
{
    if (data->warned.contains(dataPath))
        return;
    data->warned.insert(dataPath);
    ZQLog::log(text);
}

} // namespace

bool coded_frame_sane(const ZQFrame& entry)
{
    // These bounds make the later `offset > size - frameSize` comparison meaningful, and they
    // reject zero-length or negative entries before any read.
    return entry.get_size() > 0 && entry.get_size() <= CodedFrameFile::kMaxFrameBytes && entry.get_offset() >= 0;
}

bool read_coded_frame(CodedFrameFile* data, const ZQFrame& entry, QByteArray* out, bool* read_error)
{
    if (read_error)
        *read_error = false;
    const QString dataPath = entry.get_data_file();
    // A new path closes the previous file, so only one data file is open at a time.
    if (!data->file.isOpen() || data->path != dataPath) {
        data->file.close();
        data->file.setFileName(dataPath);
        // A pipe named like a data file would block in open().
        if (!QFileInfo(dataPath).isFile() || !data->file.open(QIODevice::ReadOnly)) {
            warn(data, dataPath, QStringLiteral("[WARN] read frame :: cannot open data file ") + dataPath);
            data->path.clear();
            return false;
        }
        data->path = dataPath;
        data->size = data->file.size();
    }

    const qint64 offset = entry.get_offset();
    const qint64 size = entry.get_size();
    if (!coded_frame_sane(entry)) {
        warn(data, dataPath, QStringLiteral("[WARN] read frame :: bad frame size ") + QString::number(size) + QStringLiteral(" at ")
                   + QString::number(offset));
        return false;
    }
    // The test is written as a subtraction so that a huge offset cannot overflow `offset + size`.
    // For example, with a 1000-byte file and a 200-byte frame, offset 800 fits and offset 801 does
    // not.
    if (offset > data->size - size) {
        // The file may have grown since it was opened; ask again before giving up.
        data->size = data->file.size();
        if (offset > data->size - size) {
            warn(data, dataPath, QStringLiteral("[WARN] read frame :: short read ")
                       + QString::number(qMax<qint64>(0, data->size - offset)) + QStringLiteral(" / ")
                       + QString::number(size));
            return false;
        }
    }
    out->resize(size);
    // One positioned read through the file-call table, so that a read the disk refuses (EIO) is
    // told apart from bytes the file does not hold.
    int error = 0;
    const qint64 got = FileCalls::read_at(data->file.handle(), out->data(), size, offset, &error);
    // Only a refused read sets `read_error`. A short read also returns false, but leaves
    // `read_error` false.
    if (got < 0) {
        if (read_error)
            *read_error = true;
        warn(data, dataPath, QStringLiteral("[WARN] read frame :: read error at ") + QString::number(offset)
                   + QStringLiteral(" :: ") + qt_error_string(error));
        return false;
    }
    if (got != size) {
        warn(data, dataPath, QStringLiteral("[WARN] read frame :: short read ") + QString::number(qMax<qint64>(0, got))
                   + QStringLiteral(" / ") + QString::number(size));
        return false;
    }
    return true;
}

bool coded_frame_in_file(const ZQFrame& entry, QHash<QString, qint64>* sizes)
{
    const QString data = entry.get_data_file();
    auto known = sizes->constFind(data);
    if (known == sizes->cend()) {
        const QFileInfo info(data);
        // A path that is not a regular file is cached as size -1. Since offset ≥ 0 and size > 0,
        // no frame ever fits in it.
        known = sizes->insert(data, info.isFile() ? info.size() : -1);
    }
    return coded_frame_sane(entry) && entry.get_offset() <= *known - entry.get_size();
}

// Returns the number of entries dropped. `kept` receives one flag per original entry, in order.
// The log names only the data file of the first entry dropped.
qsizetype leave_out_entries_not_in_file(QList<ZQFrame>* frames, QList<bool>* kept)
{
    QHash<QString, qint64> sizes;
    qsizetype dropped = 0;
    QString where;
    if (kept) {
        kept->clear();
        kept->reserve(frames->size());
    }
    // The list is copied only once an entry is left out: a whole recording costs no copy.
    QList<ZQFrame> in_file;
    for (qsizetype i = 0; i < frames->size(); ++i) {
        const ZQFrame& f = frames->at(i);
        const bool in = coded_frame_in_file(f, &sizes);
        if (kept)
            kept->append(in);
        // Example: with entries 0–4 where only entry 2 is out, entries 0 and 1 are copied here,
        // and entries 3 and 4 are appended afterwards.
        if (!in && dropped++ == 0) {
            where = f.get_data_file();
            in_file.reserve(frames->size() - 1);
            in_file.append(frames->mid(0, i));
        } else if (in && dropped > 0) {
            in_file.append(f);
        }
    }
    if (dropped == 0)
        return 0;
    frames->swap(in_file);
    ZQLog::log(QStringLiteral("[WARN] ZQStream read & control :: seek index :: ") + QString::number(dropped)
               + QStringLiteral(" entries not in their data file ") + where + QStringLiteral(" left out"));
    return dropped;
}

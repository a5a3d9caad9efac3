#include "export/seek_index_use.h"

#include "playback/zq_stream_read_and_control.h"
#include "recordings/file_calls.h"
#include "recordings/seek_index.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

SeekIndexUse unusable(const QString& why, bool indexAtFault = true)
{
    return {SeekIndexUse::Unusable, why, indexAtFault, false};
}

SeekIndexUse read_error(int err)
{
    return {SeekIndexUse::Unusable, QStringLiteral("unreadable: ") + QString::fromLocal8Bit(std::strerror(err)), true,
            true};
}

} // namespace

SeekIndexUse seek_index_use(const QString& seekPath, const QString& dataPath)
{
    const int fd = ::open(QFile::encodeName(seekPath).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return unusable(QStringLiteral("missing"));
        if (err == ELOOP)
            return unusable(QStringLiteral("a link"));
        return read_error(err);
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return read_error(errno);
    if (!S_ISREG(st.st_mode))
        return unusable(QStringLiteral("not a regular file"));
    if (st.st_size == 0)
        return unusable(QStringLiteral("empty"));
    QByteArray head(int(std::min<qint64>(st.st_size, kSeekIndexHeadBytes)), Qt::Uninitialized);
    int error = 0;
    const qint64 got = FileCalls::read_at(fd, head.data(), head.size(), 0, &error);
    if (got < 0)
        return read_error(error);
    head.truncate(got);
    if (st.st_size > kMaxSeekIndexBytes)
        return unusable(QStringLiteral("too large"));
    // Every line of a whole index ends with its line end: an index that stops inside a line was
    // cut while it was written (a power cut) or since, and what its data file holds after the last
    // whole line is placed by no entry.
    char last = '\n';
    if (FileCalls::read_at(fd, &last, 1, st.st_size - 1, &error) < 0)
        return read_error(error);
    const bool cut = last != '\n';
    // Its first entry a keyframe the data file holds, told from the head; anything else (a line
    // cut in the middle, entries past the end of a data file cut short or empty) by the whole
    // load the players make.
    ZQFrame first;
    const bool found = seek_index_first_record_of_head(seekPath, head, st.st_size, &first);
    if (zq_recording_yields_entries(dataPath, found ? &first : nullptr)) {
        if (cut)
            return {SeekIndexUse::Cut, QStringLiteral("cut mid-line"), true, false};
        return {};
    }
    if (found)
        return unusable(QStringLiteral("no entry in its data file"), false);
    return unusable(cut ? QStringLiteral("cut mid-line, no readable entry") : QStringLiteral("no readable entry"));
}

SeekIndexUse seek_index_use(const QString& dataPath)
{
    const SeekCompanions companions = seek_index_companions(dataPath);
    const QString seek = companions.valid() ? companions.seekPath : replace_suffix(dataPath, QStringLiteral("zqseek"));
    return seek_index_use(seek, dataPath);
}

RecordingDamage recording_damage(const QString& dataPath)
{
    RecordingDamage d;
    d.dataPath = dataPath;
    const SeekCompanions companions = seek_index_companions(dataPath);
    const QString seek = companions.valid() ? companions.seekPath : replace_suffix(dataPath, QStringLiteral("zqseek"));
    struct stat data{};
    if (::lstat(QFile::encodeName(dataPath).constData(), &data) != 0) {
        // A recording known by its seek index alone.
        const int err = errno;
        struct stat index{};
        d.dataGone = (err == ENOENT || err == ENOTDIR) && companions.valid()
                     && ::lstat(QFile::encodeName(seek).constData(), &index) == 0 && S_ISREG(index.st_mode);
        return d;
    }
    if (!S_ISREG(data.st_mode))
        return d;
    d.use = seek_index_use(seek, dataPath);
    d.seekCut = d.use.state == SeekIndexUse::Cut;
    // An index of its own fault places nothing: nothing more to read in it.
    if (!d.use.usable() && !d.seekCut && d.use.indexAtFault) {
        d.seekless = true;
        return d;
    }
    // The entries lie end to end in the data file from its start: where the last whole one ends,
    // and whether a size does not read, takes the whole index.
    SeekIndexResult result;
    parse_seek_index(seek, SeekIndexOptions(), &result);
    if (result.opened && !result.cancelled && !result.refused) {
        d.sizeLost = result.sizeLostAt >= 0;
        d.dataCut = qint64(data.st_size) < result.dataBytes;
    }
    // Entries that place no picture of a data file that holds all they say (none a keyframe, say).
    d.seekless = !d.use.usable() && !d.seekCut && !d.dataCut;
    return d;
}

QList<RecordingDamage> damaged_recordings(const QList<QFileInfo>& recordings)
{
    QList<RecordingDamage> out;
    for (const QFileInfo& f : recordings) {
        RecordingDamage d = recording_damage(f.absoluteFilePath());
        if (d.damaged())
            out.append(std::move(d));
    }
    return out;
}

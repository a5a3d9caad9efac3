/*
 * Picks, among recordings that share a start, the one whose readable pictures reach furthest on a
 * day. readable_last_place loads a recording's seek index and drops entries whose bytes its data
 * file lacks. It places each remaining entry on the day through RecordingPlaces and keeps the
 * latest place. one_per_start sorts the list by start and groups equal starts. In each group it
 * takes the kept path when present, otherwise the copy that reaches_further ranks first.
 */
#include "playback/recording_copies.h"

#include "playback/coded_frame_read.h"
#include "playback/zq_stream_read_and_control.h"
#include "recordings/recording_places.h"
#include "recordings/seek_index.h"
#include "recordings/storage_layout.h"

#include <QHash>
#include <QVector>

#include <algorithm>

namespace RecordingCopies {

namespace {
// One day in milliseconds; kDayMs - 1 is the day's end, where next-day entries stand.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;
}

qint64 readable_last_place(const QString& path, qint64 start_ms, const QDate& day)
{
    const SeekCompanions c = seek_index_companions(path);
    // A recording without valid seek companions, or an invalid day, gives -1 before anything is
    // loaded.
    if (!c.valid() || !day.isValid())
        return -1;
    return readable_last_place(zq_load_seek_index(c.seekPath, QString(), {}, nullptr).frames, start_ms, day);
}

qint64 readable_last_place(const QList<ZQFrame>& frames, qint64 start_ms, const QDate& day)
{
    if (!day.isValid())
        return -1;
    const QList<qint64> places = RecordingPlaces::on_day(frames, start_ms, day);
    const QDate next = day.addDays(1);
    QHash<QString, qint64> sizes;
    qint64 last = -1;
    // The loop runs over places but reads frames at the same index, so on_day must give one place
    // per frame, in frame order.
    for (qsizetype i = 0; i < places.size(); ++i) {
        // One sizes table serves every check of this call.
        if (!coded_frame_in_file(frames.at(i), &sizes))
            continue;
        qint64 place = places.at(i);
        // The first seconds of the next day, which a recording of the day that runs past midnight
        // holds, stand at the day's end; copies are told apart by how far past it they reach.
        const ZQFrame& f = frames.at(i);
        if (place == kDayMs - 1 && f.date() == next)
            place = kDayMs + f.time_of_day_ms();
        last = qMax(last, place);
    }
    return last;
}

bool reaches_further(qint64 last_a, const QString& path_a, qint64 last_b, const QString& path_b)
{
    // A copy reaching -1 loses to any copy with a picture; equal reaches go to the path that sorts
    // first, so list order never decides.
    return last_a > last_b || (last_a == last_b && path_a < path_b);
}

QFileInfoList one_per_start(const QFileInfoList& files, const QString& keep, const QDate& day)
{
    QVector<qint64> starts;
    starts.reserve(files.size());
    QVector<qsizetype> order;
    order.reserve(files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        starts.append(StorageLayout::parse_recording_name(files.at(i).fileName()).startMs);
        order.append(i);
    }
    // Files of equal start keep their given order, but the pick within a group does not depend on
    // it.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return starts[a] < starts[b]; });
    // keep is compared as an absolute path; an empty keep matches no file.
    const QString kept = keep.isEmpty() ? QString() : QFileInfo(keep).absoluteFilePath();
    QFileInfoList out;
    out.reserve(files.size());
    for (qsizetype i = 0; i < order.size();) {
        const qint64 start = starts[order[i]];
        qsizetype end = i + 1;
        // A negative start never forms a group, so each such file is output on its own.
        while (end < order.size() && start >= 0 && starts[order[end]] == start)
            ++end;
        // A start held by one file only is taken without reading its seek index.
        qsizetype chosen = order[i];
        if (end - i > 1) {
            qint64 reach = -1;
            chosen = -1;
            for (qsizetype k = i; k < end; ++k) {
                const QString path = files.at(order[k]).absoluteFilePath();
                // The played copy wins at once, whatever the others reach.
                if (!kept.isEmpty() && path == kept) {
                    chosen = order[k];
                    break;
                }
                const qint64 last = readable_last_place(path, start, day);
                // The group's first copy is taken unconditionally, and a later one replaces it
                // only when ranked before it. Example: /b reaching 86405000 beats /a reaching
                // 86400000; with equal reaches /a stays.
                if (chosen < 0 || reaches_further(last, path, reach, files.at(chosen).absoluteFilePath())) {
                    chosen = order[k];
                    reach = last;
                }
            }
        }
        out.append(files.at(chosen));
        i = end;
    }
    return out;
}

} // namespace RecordingCopies

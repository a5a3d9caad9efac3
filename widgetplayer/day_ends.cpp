#include "widgetplayer/day_ends.h"

#include "playback/recording_copies.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"

#include <QFileInfo>

#include <algorithm>

void DayEnds::reset(const QVector<DayMedia::Entry>& recordings)
{
    m_recordings = recordings;
    m_tracks.clear();
    m_lasts.clear();
    m_sizes.clear();
    m_firsts.clear();
    m_readable.clear();
    m_reads = 0;
    // m_shown is kept: what the reader found of a recording holds while its files stay as they
    // were, whichever lists name it (shown_last checks).
}

DayEnds::Track& DayEnds::track(int camera, bool audio)
{
    const qint64 key = qint64(camera) * 2 + (audio ? 1 : 0);
    const auto found = m_tracks.find(key);
    if (found != m_tracks.end())
        return found->second;
    QVector<int> own;
    for (int i = 0; i < m_recordings.size(); ++i)
        if (m_recordings[i].camera == camera && m_recordings[i].audio == audio)
            own.append(i);
    std::stable_sort(own.begin(), own.end(),
                     [&](int a, int b) { return m_recordings[a].start_ms < m_recordings[b].start_ms; });
    Track& t = m_tracks[key];
    t.audio = audio;
    t.starts.reserve(own.size());
    t.paths.reserve(own.size());
    t.days.reserve(own.size());
    for (int i : own) {
        t.starts.append(m_recordings[i].start_ms);
        t.paths.append(m_recordings[i].path);
        t.days.append(m_recordings[i].day);
    }
    return t;
}

qint64 DayEnds::read_once(QHash<QString, qint64>& known, const QString& path,
                          const std::function<qint64(const SeekCompanions&)>& read)
{
    const auto found = known.constFind(path);
    if (found != known.cend())
        return *found;
    qint64 last = -1;
    const SeekCompanions c = seek_index_companions(path);
    if (c.valid()) {
        ++m_reads;
        m_sizes.insert(path, QFileInfo(c.seekPath).size());
        last = read(c);
    }
    known.insert(path, last);
    return last;
}

qint64 DayEnds::last_picture(const DayMedia::Entry& recording)
{
    return read_once(m_lasts, recording.path, [&](const SeekCompanions& c) {
        const DayMedia::LastLine line = DayMedia::seek_last_line(c.seekPath, nullptr, c.kind == QLatin1String("video"));
        ZQFrame first;
        bool found = false;
        if (line.size >= 0) {
            found = seek_index_first_record_of_head(c.seekPath, line.head, line.size, &first);
            if (found)
                m_firsts.insert(recording.path, first);
            else
                m_firsts.insert(recording.path, std::nullopt);
        }
        return DayMedia::last_place_in_day(line, recording, found ? &first : nullptr);
    });
}

qint64 DayEnds::readable_last_picture(const DayMedia::Entry& recording)
{
    return read_once(m_readable, recording.path, [&](const SeekCompanions&) {
        return RecordingCopies::readable_last_place(recording.path, recording.start_ms,
                                                    TimeText::yyyymmdd_to_date(recording.day));
    });
}

double DayEnds::minutes(int camera, bool audio)
{
    // The filler carries the video recordings' estimate into the audio ones.
    const double carried = audio ? minutes(camera, false) : -1.0;
    Track& t = track(camera, audio);
    if (!t.estimated) {
        t.minutes = DayMedia::estimate_minutes(
            t.starts, [&](int i) { return last_picture(t.entry(i)); }, carried);
        t.estimated = true;
    }
    return t.minutes;
}

qint64 DayEnds::end_of(const DayMedia::Entry& recording, int duration_s)
{
    return end_of(recording, duration_s, true);
}

qint64 DayEnds::indexed_end_of(const DayMedia::Entry& recording, int duration_s)
{
    return end_of(recording, duration_s, false);
}

RecordingFiles RecordingFiles::now(const QString& path)
{
    RecordingFiles state;
    const SeekCompanions c = seek_index_companions(path);
    if (!c.valid())
        return state;
    const QFileInfo seek(c.seekPath);
    const QFileInfo data(c.dataFile);
    if (seek.isFile()) {
        state.seek_size = seek.size();
        state.seek_changed = seek.lastModified().toMSecsSinceEpoch();
    }
    if (data.isFile()) {
        state.data_size = data.size();
        state.data_changed = data.lastModified().toMSecsSinceEpoch();
    }
    return state;
}

void DayEnds::set_shown_last(const QString& path, qint64 last)
{
    if (last < 0) {
        m_shown.remove(path);
        return;
    }
    m_shown.insert(path, Shown{last, RecordingFiles::now(path)});
}

qint64 DayEnds::shown_last(const QString& path)
{
    const auto known = m_shown.constFind(path);
    if (known == m_shown.cend())
        return -1;
    // Written on since (a recording still being written, its data catching up with its index):
    // what the reader found then no longer tells.
    if (RecordingFiles::now(path) != known->files) {
        m_shown.erase(known);
        return -1;
    }
    return known->last;
}

qint64 DayEnds::end_of(const DayMedia::Entry& recording, int duration_s, bool shown)
{
    // Written on since it was read (still being written): it ends later now.
    const auto read_at = m_sizes.constFind(recording.path);
    if (read_at != m_sizes.cend()) {
        const SeekCompanions c = seek_index_companions(recording.path);
        if (c.valid() && QFileInfo(c.seekPath).size() != *read_at)
            forget(recording.path);
    }
    const qint64 fallback = recording.start_ms + qint64(duration_s) * 1000;
    const Track& t = track(recording.camera, recording.audio);
    // Its place in the track: among those that start with it (a recording written twice), by path.
    int i = int(std::lower_bound(t.starts.cbegin(), t.starts.cend(), recording.start_ms) - t.starts.cbegin());
    while (i < t.starts.size() && t.starts[i] == recording.start_ms && t.paths[i] != recording.path)
        ++i;
    if (i >= t.starts.size() || t.starts[i] != recording.start_ms)
        return fallback;
    // A recording written twice (copies in two folders of the day) may have seek indexes alike
    // and data files that are not: a copy cut short reaches as far as its readable pictures,
    // and which copy reaches furthest decides which one a search or a row plays.
    const bool twice = (i > 0 && t.starts[i - 1] == t.starts[i]) || (i + 1 < t.starts.size() && t.starts[i + 1] == t.starts[i]);
    const qint64 seen = shown ? shown_last(recording.path) : -1;
    const qint64 last = seen >= 0 ? seen : twice ? readable_last_picture(recording) : last_picture(recording);
    qint64 end = DayMedia::recording_end(t.starts, i, last, -1.0);
    if (end < 0)
        end = DayMedia::recording_end(t.starts, i, last, minutes(recording.camera, recording.audio));
    return end >= 0 ? end : DayMedia::bounded_end(t.starts, i, fallback);
}

void DayEnds::forget(const QString& path)
{
    m_sizes.remove(path);
    m_lasts.remove(path);
    m_firsts.remove(path);
    m_readable.remove(path);
    m_shown.remove(path);
}

void DayEnds::add_last_pictures(const QHash<QString, qint64>& lasts, const QHash<QString, qint64>& seek_sizes)
{
    for (auto it = lasts.cbegin(); it != lasts.cend(); ++it) {
        m_lasts.insert(it.key(), it.value());
        const auto size = seek_sizes.constFind(it.key());
        if (size != seek_sizes.cend())
            m_sizes.insert(it.key(), *size);
    }
}

bool DayEnds::known_first_record(const QString& path, const ZQFrame** first) const
{
    const auto known = m_firsts.constFind(path);
    if (known == m_firsts.cend())
        return false;
    *first = known->has_value() ? &known->value() : nullptr;
    return true;
}

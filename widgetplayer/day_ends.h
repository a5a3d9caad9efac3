#pragma once

#include "recordings/seek_index.h"
#include "recordings/zq_frame.h"
#include "widgetplayer/day_media.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>
#include <unordered_map>

// The state of a recording's files (sizes and times of change of its seek index and data file):
// a judgement made of the recording holds while they stay so. -1 where a file is missing.
struct RecordingFiles
{
    qint64 seek_size = -1;
    qint64 data_size = -1;
    qint64 seek_changed = -1;
    qint64 data_changed = -1;
    static RecordingFiles now(const QString& path);
    bool operator==(const RecordingFiles& o) const
    {
        return seek_size == o.seek_size && data_size == o.data_size && seek_changed == o.seek_changed &&
               data_changed == o.data_changed;
    }
};

// Where the recordings of the loaded day end, camera by camera, each bounded
// by its own camera's recordings: the rule the timeline filler marks the hour
// rows with (DayMedia::recording_ends), for every camera a list or a look-up
// needs, whichever camera the rows show.
//
// The seek indexes are read only as far as a question needs: a recording's
// end reads its own last picture; one without a readable last picture takes
// its camera's minutes-per-file estimate, whose walk reads the camera's first
// recordings until one tells. Reading a whole camera at once costs what the
// filler's run costs (about 80 ms for 1,440 one-minute recordings on a warm
// disk, far more on a cold one), too much for the GUI thread and sixteen
// times that for a list of every camera; a tag list or an alarm look-up reads
// one index per row. The filler hands over what it read. What is read is kept
// until the day's lists are read again.
class DayEnds
{
public:
    // The day's recordings, video and audio, of every camera, in any order.
    // What was read before is forgotten: a recording still being written ends
    // later now. (What the reader found, set_shown_last, is kept.)
    void reset(const QVector<DayMedia::Entry>& recordings);

    // End (exclusive) of a recording of the day: just after its own last
    // picture, else after its camera's minutes per file, else duration_s
    // after its start; never into its camera's next recording of its kind or
    // past midnight. A recording not of the day: duration_s after its start.
    // One written twice (another of its camera and kind starts with it) ends
    // after the last picture the reader can show of it, its seek index read
    // whole: copies' seek indexes may be alike where their data files are not.
    // A recording whose seek index changed size since it was read here (one
    // still being written) is read again.
    // A recording the reader loaded and found to end earlier (shown_last) ends after that
    // picture, while its files keep their sizes.
    qint64 end_of(const DayMedia::Entry& recording, int duration_s);
    // The same as its seek index tells it, whatever the reader found: how far the hour rows were
    // filled for it.
    qint64 indexed_end_of(const DayMedia::Entry& recording, int duration_s);

    // The last picture the reader can show of a recording it loaded (its frame index, the entries
    // whose bytes the data file holds), when that comes before the end its seek index tells: an
    // entry whose size does not read and those after it, or a data file cut short. Learnt from
    // what the reader read anyway, never from a read of its own (a day of many cameras' indexes
    // is far too much to read whole when it opens). Kept across reset(), as long as the
    // recording's seek index and data file keep the sizes they have now; -1 forgets it.
    void set_shown_last(const QString& path, qint64 last);
    // That picture, -1 when none is known (or the files changed since).
    qint64 shown_last(const QString& path);

    // Last pictures read elsewhere (the timeline filler), by path; -1 when
    // the recording's index gave none; with the size its seek index had then.
    void add_last_pictures(const QHash<QString, qint64>& lasts, const QHash<QString, qint64>& seek_sizes = {});

    // The first record of a recording's seek index as the read of its end
    // found it (seek_index_first_record_of_head): false when that recording
    // was not read here; *first is null when its head holds none.
    bool known_first_record(const QString& path, const ZQFrame** first) const;

    // What was read of a recording, to be read again (it was written on since).
    void forget(const QString& path);

    // Seek indexes read since the last reset.
    int reads() const { return m_reads; }

private:
    // One camera's recordings of one kind, in start order.
    struct Track
    {
        QVector<qint64> starts;
        QStringList paths;
        QStringList days;
        bool estimated = false;
        double minutes = -1.0;
        bool audio = false;
        DayMedia::Entry entry(int i) const
        {
            DayMedia::Entry e;
            e.path = paths[i];
            e.day = days[i];
            e.start_ms = starts[i];
            e.audio = audio;
            return e;
        }
    };
    Track& track(int camera, bool audio);
    double minutes(int camera, bool audio);
    // A picture's time read from a recording's seek index once, kept in `known`.
    qint64 read_once(QHash<QString, qint64>& known, const QString& path,
                     const std::function<qint64(const SeekCompanions&)>& read);
    qint64 last_picture(const DayMedia::Entry& recording);
    // The last picture the reader shows of a recording (RecordingCopies::readable_last_place).
    qint64 readable_last_picture(const DayMedia::Entry& recording);

    QVector<DayMedia::Entry> m_recordings;
    // By camera * 2 + (audio ? 1 : 0); nodes stay put while others are added.
    std::unordered_map<qint64, Track> m_tracks;
    QHash<QString, qint64> m_lasts;
    // The size of each seek index read (or handed over) when it was read.
    QHash<QString, qint64> m_sizes;
    // By path, for the video recordings read here (none: no record in the head). Whether a
    // recording gives pictures is asked of those a question found, right after their end:
    // their heads are read with their tails, not opened again.
    QHash<QString, std::optional<ZQFrame>> m_firsts;
    // readable_last_picture of the recordings written twice, as far as asked.
    QHash<QString, qint64> m_readable;
    struct Shown
    {
        qint64 last = -1;
        RecordingFiles files;
    };
    qint64 end_of(const DayMedia::Entry& recording, int duration_s, bool shown);
    QHash<QString, Shown> m_shown;
    int m_reads = 0;
};

#include "widgetplayer/day_media.h"

#include "playback/recording_copies.h"
#include "recordings/seek_index.h"
#include "recordings/storage_layout.h"
#include "recordings/time_text.h"

#include <QFile>
#include <QFileInfo>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace DayMedia {

int parse_camera_id(QStringView text)
{
    return StorageLayout::camera_id_from_text(text);
}

RecordingName parse_recording_name(const QString& file_name)
{
    RecordingName r;
    const StorageLayout::RecordingName n = StorageLayout::parse_recording_name(file_name);
    if (!n.valid)
        return r;
    r.camera = n.camera;
    r.day = n.dayText;
    r.start_ms = n.startMs;
    return r;
}

QVector<Entry> entries_of(const QFileInfoList& files)
{
    QVector<Entry> out;
    out.reserve(files.size());
    for (const QFileInfo& f : files) {
        const QString name = f.fileName();
        const RecordingName n = parse_recording_name(name);
        if (!n.valid())
            continue;
        Entry e;
        e.path = f.filePath();
        e.camera = n.camera;
        e.day = n.day;
        e.start_ms = n.start_ms;
        e.audio = name.endsWith(QLatin1String(".zqaudio"));
        out.append(e);
    }
    return out;
}

int camera_id_of_camera_text(const QString& text, const QHash<int, QString>& cameras)
{
    if (!cameras.isEmpty()) {
        // Several ids may share a name: the smallest one, not the hash's order.
        int best = -1;
        for (auto it = cameras.cbegin(); it != cameras.cend(); ++it)
            if (it.value() == text && (best < 0 || it.key() < best))
                best = it.key();
        if (best >= 0)
            return best;
    }
    if (text.startsWith(QLatin1String("CAMERA ")))
        return parse_camera_id(QStringView(text).mid(7));
    return -1;
}

QString camera_text(int camera, const QHash<int, QString>& cameras)
{
    const QString name = cameras.value(camera);
    return name.isEmpty() ? QStringLiteral("CAMERA ") + QString::number(camera) : name;
}

namespace {

// Video stream tokens of the lines of `text` (field 1 holding "video"), in line
// order, each once; lines longer than a seek line can be are skipped, a line's
// '\r' before its line feed is no part of it. With cut_last, the piece after
// the last line feed is left out (a line cut by the end of what was read). A
// hostile file cannot fill the stream chooser: at most kMaxStreams tokens are
// kept. Read in place: a recording's head names its one or two streams on
// every line, and the filler reads the head of every recording of the day.
void add_stream_tokens(QByteArrayView text, bool cut_last, QStringList* streams)
{
    constexpr int kMaxStreams = 64;
    qsizetype at = 0;
    while (at <= text.size() && streams->size() < kMaxStreams) {
        qsizetype nl = text.indexOf('\n', at);
        if (nl < 0) {
            if (cut_last)
                return;
            nl = text.size();
        }
        QByteArrayView l = text.sliced(at, nl - at);
        at = nl + 1;
        if (l.endsWith('\r'))
            l.chop(1);
        if (l.size() > 511)
            continue;
        const qsizetype first = l.indexOf(':');
        if (first < 0)
            continue;
        const qsizetype second = l.indexOf(':', first + 1);
        const QByteArrayView field = l.sliced(first + 1, (second < 0 ? l.size() : second) - first - 1);
        if (!field.contains(QByteArrayView("video")))
            continue;
        // At most kMaxStreams known: a look through them costs less than a hash.
        const QLatin1String token(field.data(), field.size());
        if (std::none_of(streams->cbegin(), streams->cend(), [&](const QString& known) { return known == token; }))
            streams->append(QString(token));
    }
}

// Opens a regular file read-only; anything else (a folder, a pipe) is refused.
bool open_regular_file(QFile& f)
{
    return QFileInfo(f.fileName()).isFile() && f.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

} // namespace

namespace {

// Of recordings that start together (one written twice, in two folders, each as far as it got),
// the one that reaches furthest stands for them all; of those that end together, the first by
// path. Ends are asked only where several start together. The choice is the same whatever the
// order of the list.
bool reaches_further(const QVector<Entry>& list, int i, qint64 end_i, int best, qint64 end_best)
{
    return best < 0 || RecordingCopies::reaches_further(end_i, list[i].path, end_best, list[best].path);
}

int furthest_of(const QVector<Entry>& list, const QVector<int>& together, const EndOf& end_of)
{
    if (together.size() == 1)
        return together.first();
    int best = -1;
    qint64 best_end = 0;
    for (const int i : together) {
        const qint64 end = end_of(i);
        if (reaches_further(list, i, end, best, best_end)) {
            best = i;
            best_end = end;
        }
    }
    return best;
}

// The camera's entries of one kind that are not left out, in start order, those that start
// together grouped: the walk reads the day in this order whatever the order of the list.
class Starts
{
public:
    Starts(const QVector<Entry>& list, const QVector<bool>& left_out, int camera, bool audio, const EndOf& end_of)
        : m_list(list), m_end_of(end_of)
    {
        QVector<int> own;
        for (int i = 0; i < list.size(); ++i)
            if (!left_out[i] && list[i].camera == camera && list[i].audio == audio)
                own.append(i);
        std::stable_sort(own.begin(), own.end(), [&](int x, int y) { return list[x].start_ms < list[y].start_ms; });
        for (const int i : std::as_const(own)) {
            if (m_groups.isEmpty() || list[m_groups.last().first()].start_ms != list[i].start_ms)
                m_groups.append(QVector<int>());
            m_groups.last().append(i);
        }
        m_chosen.fill(-1, m_groups.size());
    }
    int size() const { return int(m_groups.size()); }
    qint64 start(int k) const { return m_list[m_groups[k].first()].start_ms; }
    // More than one recording starts there.
    bool twice(int k) const { return m_groups[k].size() > 1; }
    const QVector<int>& members(int k) const { return m_groups[k]; }
    // The recording that stands for those starting there (furthest_of).
    int entry(int k)
    {
        if (m_chosen[k] < 0)
            m_chosen[k] = furthest_of(m_list, m_groups[k], m_end_of);
        return m_chosen[k];
    }

private:
    const QVector<Entry>& m_list;
    const EndOf& m_end_of;
    QVector<QVector<int>> m_groups;
    QVector<int> m_chosen;
};

// One walk of the time search over the entries not left out, video then audio.
// `checks` gets the entries whose presence the answer rests on: the one found,
// the neighbour whose start decided it when that start lies within the
// tolerance of the time, and a camera's last one that could hide an earlier
// one ending within reach. An entry further away changes no answer of the walk
// whether it is there or not, so nothing needs to ask about it.
SearchResult search_walk(const QVector<Entry>& list, const QVector<bool>& left_out, qint64 time_ms, int camera,
                         int tolerance_s, const EndOf& end_of, QVector<int>* checks)
{
    SearchResult r;
    r.camera = camera;
    checks->clear();
    Starts kinds[2] = {Starts(list, left_out, camera, false, end_of), Starts(list, left_out, camera, true, end_of)};
    const qint64 a = tolerance_s;
    if (a < 1) {
        // No recording runs into the camera's next later one of its kind: only
        // the latest start at or before the time can hold it, as far as the
        // furthest of the recordings that start there.
        for (Starts& own : kinds) {
            int last = -1;
            while (last + 1 < own.size() && own.start(last + 1) <= time_ms)
                ++last;
            if (last < 0)
                continue;
            const int i = own.entry(last);
            if (time_ms < end_of(i)) {
                r.index = i;
                checks->append(i);
                return r;
            }
        }
        return r;
    }
    auto near = [&](qint64 d) { return qAbs(d) < a; };
    for (Starts& own : kinds) {
        for (int k = 0; k < own.size(); ++k) {
            const bool has_next = k + 1 < own.size();
            const qint64 d1 = (own.start(k) - time_ms) / 1000;
            const qint64 d2 = has_next ? (own.start(k + 1) - time_ms) / 1000 : 0;
            if (0 < d1 && d1 < a) {
                r.index = own.entry(k);
                checks->append(r.index);
                return r;
            }
            if (0 < d2 && d2 < a) {
                const bool next = a <= qAbs(d1) || d2 <= qAbs(d1);
                r.index = own.entry(next ? k + 1 : k);
                checks->append(r.index);
                // The other one too, unless it is a far entry whose next one is found.
                if (near(d1))
                    checks->append(own.entry(next ? k : k + 1));
                return r;
            }
            if (0 < qAbs(d1) && qAbs(d1) < a && (d2 == 0 || qAbs(d2) >= a)) {
                r.index = own.entry(k);
                checks->append(r.index);
                if (has_next && near(d2))
                    checks->append(own.entry(k + 1));
                return r;
            }
        }
    }
    for (Starts& own : kinds) {
        if (own.size() == 0)
            continue;
        const int k = own.size() - 1;
        const int last = own.entry(k);
        const qint64 d = (end_of(last) - time_ms) / 1000;
        if (d < 0 && d > -a) {
            r.index = last;
            checks->append(last);
            return r;
        }
        // No recording runs into the next later one: were this one not there,
        // the one before it could end within reach when this one starts within
        // reach or later, or one that starts with it could.
        if (own.twice(k) || own.start(k) > time_ms - (a + 1) * 1000)
            checks->append(last);
    }
    return r;
}

} // namespace

SearchResult search_time(const QVector<Entry>& list, qint64 time_ms, int camera, int tolerance_s, const EndOf& end_of,
                         const Gives& gives_pictures)
{
    if (time_ms < 0) {
        SearchResult r;
        r.camera = camera;
        return r;
    }
    // -1: the camera of the list's first entry, whether it gives pictures or not.
    if (camera == -1 && !list.isEmpty())
        camera = list.first().camera;
    // The walk is run again without each entry found to give no picture, as
    // if it were not on the disk; only the entries an answer rests on are asked.
    QVector<bool> left_out(list.size(), false);
    QVector<qint8> known(list.size(), -1);
    QVector<int> checks;
    for (;;) {
        const SearchResult r = search_walk(list, left_out, time_ms, camera, tolerance_s, end_of, &checks);
        if (!gives_pictures)
            return r;
        bool again = false;
        for (const int i : std::as_const(checks)) {
            if (known[i] < 0)
                known[i] = gives_pictures(i) ? 1 : 0;
            if (known[i] == 0) {
                left_out[i] = true;
                again = true;
            }
        }
        if (!again)
            return r;
    }
}

QVector<int> one_per_start(const QVector<Entry>& list, int camera, bool audio, const EndOf& end_of,
                           const Gives& gives_pictures, const QString& keep)
{
    const QVector<bool> none_left_out(list.size(), false);
    Starts own(list, none_left_out, camera, audio, end_of);
    QVector<int> out;
    out.reserve(own.size());
    for (int k = 0; k < own.size(); ++k) {
        const QVector<int>& together = own.members(k);
        int chosen = -1;
        for (const int i : together)
            if (!keep.isEmpty() && list[i].path == keep)
                chosen = i;
        if (chosen < 0) {
            chosen = furthest_of(list, together, end_of);
            QVector<int> left = together;
            while (gives_pictures && left.size() > 1) {
                const int i = furthest_of(list, left, end_of);
                if (gives_pictures(i)) {
                    chosen = i;
                    break;
                }
                left.removeOne(i);
            }
        }
        out.append(chosen);
    }
    return out;
}

int adjacent_entry(const QVector<Entry>& list, const Entry& current, bool next, const Gives& gives_pictures)
{
    // Nearest first: only as many recordings are asked as give no picture.
    QVector<int> candidates;
    for (int i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        if (e.camera != current.camera || e.audio != current.audio || e.day != current.day)
            continue;
        if (next ? e.start_ms <= current.start_ms : e.start_ms >= current.start_ms)
            continue;
        candidates.append(i);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](int x, int y) {
        return next ? list[x].start_ms < list[y].start_ms : list[x].start_ms > list[y].start_ms;
    });
    for (const int i : std::as_const(candidates))
        if (!gives_pictures || gives_pictures(i))
            return i;
    return -1;
}

int entry_for_alarm(const QVector<Entry>& list, int camera, const QString& day, qint64 time_ms, const EndOf& end_of,
                    const Gives& gives_pictures)
{
    if (time_ms < 0)
        return -1;
    // The camera's latest recordings of the day that start at or before the
    // time (several when one was written twice): no recording runs into the
    // next later one, so no earlier one holds the time.
    QVarLengthArray<int, 2> latest;
    for (int i = 0; i < list.size(); ++i) {
        const Entry& e = list[i];
        // (Views compared: equal or not, not which comes first, for every recording of the camera.)
        if (e.camera != camera || e.start_ms > time_ms || (!latest.isEmpty() && e.start_ms < list[latest[0]].start_ms) ||
            QStringView(e.day) != QStringView(day))
            continue;
        if (!latest.isEmpty() && e.start_ms > list[latest[0]].start_ms)
            latest.clear();
        latest.append(i);
    }
    // Of those that hold it, the one that reaches furthest (furthest_of), whatever the
    // order of the list; one that gives no picture holds nothing.
    QVarLengthArray<std::pair<int, qint64>, 2> holding;
    for (const int i : latest) {
        const qint64 end = end_of(i);
        if (time_ms < end)
            holding.append({i, end});
    }
    while (!holding.isEmpty()) {
        qsizetype best = 0;
        for (qsizetype k = 1; k < holding.size(); ++k)
            if (reaches_further(list, holding[k].first, holding[k].second, holding[best].first, holding[best].second))
                best = k;
        const int i = holding[best].first;
        if (!gives_pictures || gives_pictures(i))
            return i;
        holding.remove(best);
    }
    return -1;
}

qint64 ms_of_time_text(const QString& time)
{
    QString t = time;
    t.remove(QLatin1Char(':'));
    if (t.size() == 9) // "HH:mm:ss:zzz"
        t.truncate(6);
    return TimeText::hhmmss_to_ms(t);
}

int hour_of_time_text(const QString& time)
{
    const qint64 ms = ms_of_time_text(time);
    return ms < 0 ? -1 : int(ms / 3600000);
}

double minutes_from_last_frame(qint64 start_ms, qint64 last_ms)
{
    if (start_ms < 0 || last_ms <= start_ms)
        return -1.0;
    const double d = (last_ms - start_ms) / 1000.0 / 60.0;
    if (d > 1 && d < 10)
        return d;
    if (d < 1)
        return 1.0;
    return -1.0;
}

namespace {

// Just after the recording's own last picture, when it has one: a single
// picture stamped at the start second counts too.
qint64 own_end(const QVector<qint64>& starts_ms, int i, qint64 last_ms)
{
    return last_ms >= 0 && last_ms >= starts_ms[i] ? last_ms + 1 : qint64(-1);
}

} // namespace

double estimate_minutes(const QVector<qint64>& starts_ms, const std::function<qint64(int)>& last_of,
                        double minutes_per_file)
{
    const int n = int(starts_ms.size());
    double minutes = minutes_per_file;
    for (int i = 0; i < n; ++i) {
        if (i + 1 < n && starts_ms[i + 1] > starts_ms[i]) {
            const qint64 g = (starts_ms[i + 1] - starts_ms[i]) / 60000;
            if (g > 1 && g < 10 && (minutes < 0 || minutes > g))
                minutes = double(g);
        }
        if (minutes < 0) {
            const qint64 last = last_of(i);
            if (own_end(starts_ms, i, last) > 0) {
                const double d = minutes_from_last_frame(starts_ms[i], last);
                if (d > 0)
                    minutes = d;
            }
        }
    }
    return minutes;
}

qint64 bounded_end(const QVector<qint64>& starts_ms, int i, qint64 end_ms)
{
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    // The next one that starts later: one that starts with it (the same
    // recording written twice) bounds neither.
    for (int j = i + 1; j < starts_ms.size(); ++j) {
        if (starts_ms[j] > starts_ms[i]) {
            end_ms = qMin(end_ms, starts_ms[j]);
            break;
        }
    }
    return qMin(end_ms, kDay);
}

qint64 recording_end(const QVector<qint64>& starts_ms, int i, qint64 last_ms, double minutes_per_file)
{
    qint64 end = own_end(starts_ms, i, last_ms);
    if (end < 0 && minutes_per_file > 0)
        end = starts_ms[i] + qint64(std::llround(minutes_per_file * 60000.0));
    return end < 0 ? -1 : bounded_end(starts_ms, i, end);
}

QVector<qint64> recording_ends(const QVector<qint64>& starts_ms, const QVector<qint64>& last_ms,
                               double* minutes_per_file)
{
    auto last_of = [&](int i) { return i < last_ms.size() ? last_ms[i] : qint64(-1); };
    const double minutes = estimate_minutes(starts_ms, last_of, minutes_per_file ? *minutes_per_file : -1.0);
    if (minutes_per_file)
        *minutes_per_file = minutes;
    QVector<qint64> ends(starts_ms.size(), -1);
    for (int i = 0; i < starts_ms.size(); ++i)
        ends[i] = recording_end(starts_ms, i, last_of(i), minutes);
    return ends;
}

void stream_tokens_of_head(const QByteArray& head, bool cut_last, QStringList* streams)
{
    if (streams)
        add_stream_tokens(head, cut_last, streams);
}

LastLine seek_last_line(const QString& seek_path, QStringList* streams, bool with_head)
{
    LastLine out;
    QFile f(seek_path);
    if (!open_regular_file(f))
        return out;
    out.opened = true;
    // Enough for several lines of either kind; a line is at most 511 bytes.
    const qint64 kTail = 4096;
    QByteArray tail;
    bool cut = false;
    bool head_covered = false;
    // For the streams, several hundred lines, read the same whatever the
    // file's length; a short index is read once for both ends.
    const qint64 head_bytes = streams ? 16384 : with_head ? kSeekIndexHeadBytes : 0;
    if (head_bytes > 0) {
        QByteArray head = f.read(head_bytes);
        const bool whole = f.atEnd();
        stream_tokens_of_head(head, !whole, streams);
        out.head = head;
        out.size = f.size();
        if (whole) {
            head_covered = true;
            cut = head.size() > kTail;
            tail = cut ? head.right(kTail) : head;
            out.read = tail.size();
        }
    }
    if (out.read < 0) {
        const qint64 from = qMax<qint64>(0, f.size() - kTail);
        if (from > 0 && !f.seek(from))
            return out;
        tail.resize(kTail);
        const qint64 n = f.read(tail.data(), kTail);
        out.read = n;
        if (n < 1)
            return out;
        tail.truncate(n);
        cut = from > 0;
    }
    if (out.read < 1)
        return out;
    // A short index's head covered every line already.
    LastLine last = last_line_of_tail(tail, cut, head_covered ? nullptr : streams);
    last.opened = true;
    last.read = out.read;
    last.head = out.head;
    last.size = out.size;
    return last;
}

qint64 last_picture_in_day(const LastLine& line, const QString& day)
{
    if (!line.found || line.time_ms < 0)
        return -1;
    const QDate own = TimeText::yyyymmdd_to_date(day);
    if (!own.isValid() || !line.date.isValid())
        return line.time_ms;
    // The next day: a recording that ran past midnight. Any other date is no
    // time of this recording (a camera clock gone wrong): as if it had none.
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    const qint64 days = own.daysTo(line.date);
    return days == 0 ? line.time_ms : days == 1 ? line.time_ms + kDay : qint64(-1);
}

qint64 last_place_in_day(const LastLine& line, const Entry& recording, const ZQFrame* first)
{
    if (!line.found || line.time_ms < 0)
        return -1;
    const QDate own = TimeText::yyyymmdd_to_date(recording.day);
    if (!own.isValid() || !line.date.isValid())
        return line.time_ms;
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    qint64 place = -1;
    if (line.date == own)
        place = line.time_ms;
    else if (line.date == own.addDays(1) && (!first || first->date() == own))
        place = line.time_ms + kDay;
    if (recording.audio)
        return place;
    // Stamps that run forward put the furthest picture on the last line: the tail tells it.
    // Stamps that ran backward (a recorder that wrote its lines' stamps in reverse, a camera clock
    // set back by more than the rest of the recording) leave the last line stamped before the
    // first one, or before the recording's start: its pictures reach further than that line.
    const bool ran_back =
        place >= 0 &&
        ((recording.start_ms >= 0 && place < recording.start_ms) ||
         (first && first->date().isValid() &&
          (first->date() > line.date || (first->date() == line.date && first->time_of_day_ms() > line.time_ms))));
    if (place >= 0 && !ran_back)
        return place;
    // Rare, and the tail alone cannot tell: the seek index read whole, each entry placed as the
    // players show it (how far into the recording a picture is counts the steps between its
    // stamps, a jump of the stamps as nothing), and the furthest of them.
    return RecordingCopies::readable_last_place(recording.path, recording.start_ms, own);
}

LastLine last_line_of_tail(const QByteArray& tail, bool cut_first, QStringList* streams)
{
    LastLine out;
    // The first piece may be the end of a line cut by the tail's start.
    qsizetype begin = 0;
    if (cut_first) {
        const qsizetype nl = tail.indexOf('\n');
        if (nl < 0)
            return out;
        begin = nl + 1;
    }
    if (streams)
        add_stream_tokens(QByteArrayView(tail).sliced(begin), false, streams);
    // From the last line back: only the last valid one is wanted.
    qsizetype end = tail.size();
    for (;;) {
        const qsizetype nl = end > begin ? tail.lastIndexOf('\n', end - 1) : -1;
        const qsizetype start = nl >= begin ? nl + 1 : begin;
        QByteArrayView l(tail.constData() + start, end - start);
        if (l.endsWith('\r'))
            l.chop(1);
        if (!l.isEmpty() && l.size() <= 511) {
            const qsizetype colon = l.indexOf(':');
            QDate date;
            qint64 ms = -1;
            const QString first = QString::fromLatin1(colon < 0 ? l : l.first(colon));
            if (TimeText::parse_yyyymmddhhmmsszzz(first, &date, &ms)) {
                out.found = true;
                out.timestamp = first;
                out.date = date;
                out.time_ms = ms;
                out.fields = QString::fromLatin1(l).split(QLatin1Char(':'));
                return out;
            }
        }
        if (nl < begin)
            return out;
        end = nl;
    }
}

} // namespace DayMedia

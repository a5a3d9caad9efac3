#pragma once

// The rows of the damage table: one damaged recording each, between honest ones, on a day of its
// own, and what the day holds once damaged: every picture the players can be asked to show (the
// entries of the seek indexes as the players read them), whether its bytes still give it, and its
// place on the day by the rule both players show pictures with.
//
// Each row has two days. The "main" day, in one storage root shared by every row, holds camera 1's
// recordings A at 08:00:00 (two seconds), D (damaged) at 08:01:00 (three seconds) and B at 08:02:00
// (two seconds), at 10 pictures a second (a keyframe every half second), with an alarm picture and
// a tag at 08:01:02 (inside D). The "first" day, in a storage root of its own, holds D and B only:
// Play from nothing meets the damaged recording first. The row "crossing midnight" has A at
// 23:57:00 and D from 23:59:58 into the next day (its alarm and tag at 23:59:59), and no B.

#include "recordings/day_index_file.h"
#include "recordings/recording_places.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <algorithm>

#include "recordings/encrypt.h"

namespace damage_table {

constexpr int kFps = 10;
constexpr int kGop = 5;
constexpr int kSeconds = 2;  // A and B
constexpr int kDSeconds = 3; // D
inline QSize picture_size() { return QSize(160, 90); }
constexpr qint64 kDayMs = 86400000;
// How slowly the failing disk answers.
constexpr int kSlowReadMs = 60;

inline QString hms(qint64 ms)
{
    if (ms < 0)
        return QStringLiteral("--");
    return QTime::fromMSecsSinceStartOfDay(int(qBound<qint64>(0, ms, kDayMs - 1))).toString(QStringLiteral("HH:mm:ss.zzz"));
}

struct Row
{
    enum Kind
    {
        Plain,           // the fixture's damage of D, as a power cut or a failing disk leaves it
        ByRecorder,      // the fixture's damage of D, as the recorder wrote it (its hash list holds it)
        FailingReads,    // D's first second on blocks whose reads fail with EIO
        CutWhilePlaying, // D's data file cut to half once reading shows its first picture
        Midnight,        // D from 23:59:59 into the next day
        StaleIndex       // the day index and camera list no longer match the files
    };
    QString name;
    Kind kind = Plain;
    QString damage;  // fixture damage of Plain and ByRecorder
    int readDelayMs = 0;
    Row() = default;
    Row(const QString& n, Kind k, const QString& d = QString(), int delay = 0)
        : name(n), kind(k), damage(d), readDelayMs(delay)
    {
    }
};

inline QList<Row> rows()
{
    using K = Row::Kind;
    return {
        {QStringLiteral("seek index 0 bytes"), K::Plain, QStringLiteral("seek index empty")},
        {QStringLiteral("seek index cut mid-line"), K::Plain, QStringLiteral("seek index cut mid-line")},
        {QStringLiteral("seek index missing"), K::Plain, QStringLiteral("seek index missing")},
        {QStringLiteral("entry size garbled"), K::Plain, QStringLiteral("entry size garbled")},
        {QStringLiteral("data 0 bytes"), K::Plain, QStringLiteral("data empty")},
        {QStringLiteral("data cut halfway"), K::Plain, QStringLiteral("data cut halfway")},
        {QStringLiteral("data cut while it plays"), K::CutWhilePlaying, QString()},
        {QStringLiteral("data missing"), K::Plain, QStringLiteral("data missing")},
        {QStringLiteral("stale day index"), K::StaleIndex},
        {QStringLiteral("data zeros"), K::Plain, QStringLiteral("data zeros")},
        {QStringLiteral("data zeros first second"), K::Plain, QStringLiteral("data zeros first second")},
        {QStringLiteral("data zeros after first second"), K::Plain, QStringLiteral("data zeros after first second")},
        {QStringLiteral("data zeros in a keyframe"), K::Plain, QStringLiteral("data zeros in a keyframe")},
        {QStringLiteral("reads fail at once"), K::FailingReads, QString(), 0},
        {QStringLiteral("reads fail slowly"), K::FailingReads, QString(), kSlowReadMs},
        {QStringLiteral("stamps reversed"), K::ByRecorder, QStringLiteral("stamps reversed")},
        {QStringLiteral("stamps repeated"), K::ByRecorder, QStringLiteral("stamps repeated")},
        {QStringLiteral("stamps bunched after a stall"), K::ByRecorder, QStringLiteral("stamps bunched after a stall")},
        {QStringLiteral("clock stepped back"), K::ByRecorder, QStringLiteral("clock stepped back")},
        {QStringLiteral("keyframes a day apart"), K::ByRecorder, QStringLiteral("keyframes a day apart")},
        {QStringLiteral("half the stamps years off"), K::ByRecorder, QStringLiteral("half the stamps years off")},
        {QStringLiteral("stamped 2000-01-01"), K::ByRecorder, QStringLiteral("stamped 2000-01-01")},
        {QStringLiteral("stamped a day ahead"), K::ByRecorder, QStringLiteral("stamped a day ahead")},
        {QStringLiteral("crossing midnight"), K::Midnight, QString()},
        {QStringLiteral("keyframe flags 01"), K::ByRecorder, QStringLiteral("keyframe flags 01")},
        {QStringLiteral("cut copy in another folder"), K::Plain, QStringLiteral("cut copy in another folder")},
    };
}

// A picture as the fixture painted it: its recording's start and its index there.
struct Pic
{
    qint64 start = -1;
    int index = -1;
    bool operator==(const Pic& o) const { return start == o.start && index == o.index; }
    bool valid() const { return start >= 0 && index >= 0; }
};
inline size_t qHash(const Pic& p, size_t seed = 0)
{
    return ::qHash(qint64(p.start * 4096 + p.index), seed);
}

// One entry of a seek index as the players read it.
struct Entry
{
    Pic id;               // invalid when the entry names no picture the fixture wrote there
    bool key = false;     // a keyframe (the picture's own, whatever the seek line's flag says)
    bool readable = false; // its bytes, and those it is decoded from, give its picture
    qint64 place = -1;    // on the day, by the players' rule
};

struct Recording
{
    QString data;
    QString seek;
    qint64 start = -1;       // from its name
    QString role;            // "A", "D", "B"
    QList<Entry> entries;
    int readableCount() const
    {
        return int(std::count_if(entries.cbegin(), entries.cend(), [](const Entry& e) { return e.readable; }));
    }
};

// A day of a row as it stands on disk.
struct Day
{
    const Row* row = nullptr;
    QDate date;
    QString root;
    QString folder;
    QList<Recording> recordings; // camera 1, by start (copies of one start: the one giving more first)
    qint64 aStart = -1;
    qint64 dStart = -1;
    qint64 bStart = -1;
    QString dData;               // the damaged recording
    QString dSeek;
    QByteArray dWritten;         // its data as written
    qint64 badFrom = 0;          // FailingReads: D's bytes on failing blocks
    qint64 badTo = 0;
    bool differsFromHashList = false;
    QHash<Pic, qint64> placeOf;
    QSet<Pic> readable;
    QSet<Pic> keys;

    QString day_text() const { return date.toString(QStringLiteral("yyyy-MM-dd")); }
    bool is_readable(const Pic& p) const { return readable.contains(p); }
    qint64 place(const Pic& p) const { return placeOf.value(p, -1); }

    // The pictures in the order reading forward gives them: the recordings by start, one copy of
    // each start (the one that gives more).
    QList<Entry> sequence() const
    {
        QList<Entry> all;
        qint64 last = -2;
        for (const Recording& r : recordings) {
            if (r.start == last)
                continue;
            last = r.start;
            all += r.entries;
        }
        return all;
    }
    // The readable keyframe of the day placed first at or after `ms` (the nearest a seek there
    // can show; -1 place when none).
    Entry first_readable_key_from(qint64 ms) const
    {
        Entry best;
        for (const Recording& r : recordings)
            for (const Entry& e : r.entries)
                if (e.readable && e.key && e.place >= ms && (best.place < 0 || e.place < best.place))
                    best = e;
        return best;
    }
    // Where the readable pictures of the recording holding `ms` end (the last one's place): the
    // recording that starts last at or before it, its copies taken together; -1 when none.
    qint64 readable_end_at(qint64 ms) const
    {
        qint64 start = -1;
        for (const Recording& r : recordings)
            if (r.start <= ms)
                start = qMax(start, r.start);
        qint64 end = -1;
        for (const Recording& r : recordings)
            if (r.start == start)
                for (const Entry& e : r.entries)
                    if (e.readable)
                        end = qMax(end, e.place);
        return end;
    }
    // The readable pictures placed in [from, to).
    QList<Entry> readable_between(qint64 from, qint64 to) const
    {
        QList<Entry> out;
        for (const Entry& e : sequence())
            if (e.readable && e.place >= from && e.place < to)
                out << e;
        return out;
    }
    const Recording* recording(const QString& role) const
    {
        for (const Recording& r : recordings)
            if (r.role == role)
                return &r;
        return nullptr;
    }
};

struct RowDays
{
    Row row;
    Day main;
    Day first;
};

// The recordings of camera 1 on disk in a day folder (its own files and those of its start-time
// folders): data and seek index by name, whichever of the two is there.
inline QList<Recording> recordings_on_disk(const QString& folder)
{
    QMap<QString, Recording> found; // by path without suffix
    QDirIterator it(folder, {QStringLiteral("1_*.zqvideo"), QStringLiteral("1_*.zqseek")}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString base = path.left(path.lastIndexOf(QLatin1Char('.')));
        Recording& r = found[base];
        r.data = base + QStringLiteral(".zqvideo");
        r.seek = base + QStringLiteral(".zqseek");
        r.start = TimeText::hhmmss_to_ms(QFileInfo(base).fileName().section(QLatin1Char('_'), 2, 2));
    }
    return found.values();
}

inline QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// What the day holds: every entry of camera 1's seek indexes with its picture, whether its bytes
// are still the ones written (`written`: each recording's data as written, by file name) and give
// it, and its place on the day.
inline void read_day(Day* day, const QHash<QString, ZQFixture::WrittenFile>& fixture,
                     const QHash<QString, QByteArray>& written)
{
    day->recordings = recordings_on_disk(day->folder);
    day->placeOf.clear();
    day->readable.clear();
    day->keys.clear();
    for (Recording& r : day->recordings) {
        // A copy of a recording in another folder of the day holds what the recording wrote.
        QString key = QFileInfo(r.data).absoluteFilePath();
        if (!fixture.contains(key)) {
            const QString name = QFileInfo(r.data).fileName();
            for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
                if (QFileInfo(it.key()).fileName() == name && it.key().startsWith(day->folder + QLatin1Char('/')))
                    key = it.key();
        }
        const ZQFixture::WrittenFile wf = fixture.value(key);
        const QByteArray original = written.value(key);
        r.role = r.start == day->aStart ? QStringLiteral("A") : r.start == day->dStart ? QStringLiteral("D")
                                                                                       : QStringLiteral("B");
        QHash<qint64, const ZQFixture::FrameEntry*> byOffset;
        for (const ZQFixture::FrameEntry& e : wf.frames)
            if (e.stream == 1)
                byOffset.insert(e.offset, &e);
        SeekIndexOptions options;
        options.stream = QStringLiteral("1");
        const QList<ZQFrame> frames = parse_seek_index(r.seek, options);
        const QList<qint64> places = RecordingPlaces::on_day(frames, r.start, day->date);
        const QByteArray now = file_bytes(r.data);
        bool previousReadable = false;
        int previousIndex = -2;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const ZQFrame& f = frames.at(i);
            Entry e;
            e.place = places.value(i, -1);
            const ZQFixture::FrameEntry* w = byOffset.value(f.get_offset(), nullptr);
            if (w && w->size == f.get_size()) {
                e.id = {wf.start.msecsSinceStartOfDay(), w->index};
                e.key = w->key;
                const qint64 from = w->offset;
                const qint64 to = w->offset + w->size;
                const bool intact = to <= now.size() && to <= original.size()
                                    && now.mid(from, w->size) == original.mid(from, w->size);
                const bool failing = r.data == day->dData && from < day->badTo && to > day->badFrom;
                e.readable = intact && !failing && (e.key || (previousReadable && previousIndex == w->index - 1));
                previousIndex = w->index;
            } else {
                previousIndex = -2;
            }
            previousReadable = e.readable;
            r.entries << e;
            if (e.id.valid()) {
                // A copy holds the same pictures: the one that gives a picture tells.
                if (!day->placeOf.contains(e.id) || e.readable)
                    day->placeOf.insert(e.id, e.place);
                if (e.readable)
                    day->readable.insert(e.id);
                if (e.key)
                    day->keys.insert(e.id);
            }
        }
    }
    std::sort(day->recordings.begin(), day->recordings.end(), [](const Recording& a, const Recording& b) {
        if (a.start != b.start)
            return a.start < b.start;
        return a.readableCount() > b.readableCount();
    });
}

// The day's files as the integrity check counts them, each with its SHA-256.
inline QMap<QString, QByteArray> day_hashes(const QString& folder)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(folder, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (name.contains(QLatin1String("index.zqnfo")) || name.contains(QLatin1String("hash.json"))
            || name.contains(QLatin1String("zqvideoindex.json")))
            continue;
        QCryptographicHash h(QCryptographicHash::Sha256);
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            h.addData(&f);
        out.insert(QDir(folder).relativeFilePath(path), h.result().toHex());
    }
    return out;
}

// The day's files differ from what its hash list records (a file changed, gone or added).
inline bool differs_from_hash_list(const QString& folder)
{
    const std::string text = Encrypt::decrypt_file(QDir(folder).filePath(QStringLiteral("hash.json")),
                                                   Encrypt::Expect::JsonArray, Encrypt::kMaxHashListSize);
    const QByteArray plain = QByteArray::fromStdString(text);
    QMap<QString, QByteArray> listed;
    for (const QJsonValue v : QJsonDocument::fromJson(plain).array()) {
        const QJsonObject o = v.toObject();
        listed.insert(o.value(QStringLiteral("path")).toString(), o.value(QStringLiteral("sha256")).toString().toLatin1());
    }
    return listed != day_hashes(folder);
}

// Writes every row's two days under `base` and damages them. The written recordings by data path
// and by name, and their data as written, are kept for read_day().
struct Storage
{
    QString base;
    QString mainRoot;
    QList<RowDays> days;
    QHash<QString, ZQFixture::WrittenFile> fixture;
    QHash<QString, QByteArray> written;
    QStringList pending_index;
    QString error;

    static QDate date_of(int row) { return QDate(2024, 1, 1).addDays(2 * row); }

    bool build(const QString& parent)
    {
        base = parent;
        const QList<Row> all = rows();
        QList<ZQFixture::WrittenFile> files;
        auto write = [&](const QString& rootId, const QList<QDate>& dates, QTime start, int seconds) {
            ZQFixture::Options o;
            o.output_parent = base;
            o.root_id = rootId;
            o.dates = dates;
            o.cameras = {1};
            o.start_time = start;
            o.recordings_per_camera = 1;
            o.seconds_per_recording = seconds;
            o.size = picture_size();
            o.fps = kFps;
            o.gop = kGop;
            const ZQFixture::Result r = ZQFixture::write(o);
            if (!r.ok)
                error = r.error;
            files += r.files;
            return r.ok ? r.root_path : QString();
        };
        const QString mainId = QStringLiteral("zqcore_da0a-0000-0000-0000");
        QList<QDate> plainDates;
        QDate midnight;
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).kind == Row::Midnight)
                midnight = date_of(i);
            else
                plainDates << date_of(i);
        }
        mainRoot = write(mainId, plainDates, QTime(8, 0, 0), kSeconds);
        if (mainRoot.isEmpty() || write(mainId, plainDates, QTime(8, 1, 0), kDSeconds).isEmpty()
            || write(mainId, plainDates, QTime(8, 2, 0), kSeconds).isEmpty())
            return false;
        if (midnight.isValid() && (write(mainId, {midnight}, QTime(23, 57, 0), kSeconds).isEmpty()
                                   || write(mainId, {midnight}, QTime(23, 58, 58), kDSeconds).isEmpty()))
            return false;
        QStringList firstRoots;
        for (int i = 0; i < all.size(); ++i) {
            const QString id = QStringLiteral("zqcore_da1a-0000-0000-%1").arg(i, 4, 10, QLatin1Char('0'));
            const bool m = all.at(i).kind == Row::Midnight;
            const QString root = write(id, {date_of(i)}, m ? QTime(23, 58, 58) : QTime(8, 1, 0), kDSeconds);
            if (root.isEmpty() || (!m && write(id, {date_of(i)}, QTime(8, 2, 0), kSeconds).isEmpty()))
                return false;
            firstRoots << root;
        }
        // The recording past midnight: written a minute early, moved to 23:59:58.
        for (ZQFixture::WrittenFile& f : files) {
            if (f.start != QTime(23, 58, 58))
                continue;
            const QString moved = ZQFixture::shift_recording(f, 60000, &error);
            if (moved.isEmpty())
                return false;
            f.data_path = moved;
            f.seek_path = moved.left(moved.size() - 7) + QStringLiteral("zqseek");
        }
        for (const ZQFixture::WrittenFile& f : files)
            fixture.insert(QFileInfo(f.data_path).absoluteFilePath(), f);

        for (int i = 0; i < all.size(); ++i) {
            RowDays rd;
            rd.row = all.at(i);
            for (Day* d : {&rd.main, &rd.first}) {
                d->date = date_of(i);
                d->root = d == &rd.main ? mainRoot : firstRoots.at(i);
                d->folder = QDir(d->root).filePath(d->day_text());
                const bool m = rd.row.kind == Row::Midnight;
                d->aStart = d == &rd.main ? (m ? 23 * 3600000LL + 57 * 60000 : 8 * 3600000LL) : -1;
                d->dStart = m ? 23 * 3600000LL + 59 * 60000 + 58000 : 8 * 3600000LL + 60000;
                d->bStart = m ? -1 : 8 * 3600000LL + 120000;
                const QString start = QTime::fromMSecsSinceStartOfDay(int(d->dStart)).toString(QStringLiteral("HHmmss"));
                const QString name = QStringLiteral("1_%1_%2").arg(d->date.toString(QStringLiteral("yyyyMMdd")), start);
                d->dData = QDir(d->folder).filePath(start + QLatin1Char('/') + name + QStringLiteral(".zqvideo"));
                d->dSeek = QDir(d->folder).filePath(start + QLatin1Char('/') + name + QStringLiteral(".zqseek"));
            }
            days << rd;
        }
        // What the recorder wrote so comes before its hash lists; what befell the files after.
        for (RowDays& rd : days)
            if (rd.row.kind == Row::ByRecorder && !damage_both(rd))
                return false;
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.previews = false;
        m.alarms_at = {{1, QTime(8, 1, 2)}, {1, QTime(23, 59, 59)}};
        m.tags_at = {{1, QTime(8, 1, 2)}, {1, QTime(23, 59, 59)}};
        for (const QString& root : QStringList{mainRoot} + firstRoots) {
            const ZQFixture::MetadataResult mr = ZQFixture::write_metadata(root, m);
            if (!mr.ok) {
                error = mr.error;
                return false;
            }
        }
        for (const ZQFixture::WrittenFile& f : files)
            written.insert(QFileInfo(f.data_path).absoluteFilePath(), file_bytes(f.data_path));
        // Every day indexed, as a player that opened it before leaves it: opening it reads its index.
        for (const QString& root : QStringList{mainRoot} + firstRoots)
            for (const QString& day : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                pending_index << QDir(root).filePath(day);
        for (RowDays& rd : days)
            if (rd.row.kind == Row::Plain && !damage_both(rd))
                return false;
        for (const QString& folder : std::as_const(pending_index)) {
            const DayIndex::Snapshot now = DayIndex::scan(folder, true);
            if (!DayIndex::write(folder, now.files, now.fingerprint, &error))
                return false;
        }
        for (RowDays& rd : days) {
            if (rd.row.kind == Row::StaleIndex) {
                for (Day* d : {&rd.main, &rd.first})
                    if (!ZQFixture::write_stale_day_index(d->folder, {d->dData}, 9, &error))
                        return false;
            }
            for (Day* d : {&rd.main, &rd.first}) {
                d->row = &rd.row;
                d->dWritten = written.value(d->dData);
                if (rd.row.kind == Row::FailingReads) {
                    // Its first second: up to the keyframe of its second second.
                    const ZQFixture::WrittenFile f = fixture.value(d->dData);
                    d->badFrom = 0;
                    d->badTo = f.frames.value(2 * kGop).offset;
                }
                read_day(d, fixture, written);
                d->differsFromHashList = differs_from_hash_list(d->folder);
            }
        }
        return true;
    }

    bool damage_both(RowDays& rd)
    {
        for (Day* d : {&rd.main, &rd.first}) {
            const ZQFixture::WrittenFile f = fixture.value(d->dData);
            if (f.data_path.isEmpty()) {
                error = QStringLiteral("no recording %1").arg(d->dData);
                return false;
            }
            const ZQFixture::DamageResult r = ZQFixture::damage_recording(f, rd.row.damage);
            if (!r.ok) {
                error = r.error;
                return false;
            }
        }
        return true;
    }

    // What a day holds once D's data is cut to half (as a cut while it plays leaves it); the day
    // itself is left as it was.
    Day cut_model(const Day& d) const
    {
        Day cut = d;
        if (cut_d(d))
            read_day(&cut, fixture, written);
        restore_d(d);
        return cut;
    }

    // A day as a cut while it plays leaves it: D's data cut to half.
    static bool cut_d(const Day& d) { return QFile::resize(d.dData, d.dWritten.size() / 2); }
    // And as it was written.
    static bool restore_d(const Day& d)
    {
        QFile f(d.dData);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(d.dWritten) == d.dWritten.size();
    }
};

} // namespace damage_table

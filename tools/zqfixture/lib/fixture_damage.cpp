/*
 * Damages a recording that the fixture writer has already made, changing its files in place. apply
 * picks a damage by its name, and damage_recording gathers the outcome into a DamageResult. Most
 * damages read the seek index as text lines that pair one to one, in order, with the writer's
 * file.frames. Many also find their target through keyframe_after, using the offsets, sizes and
 * stamps the writer recorded rather than re-reading the files, so the WrittenFile must still
 * describe the files as written. write_stale_day_index works on a whole day folder instead: it
 * rewrites its day index and encrypted camera list.
 */
#include "tools/zqfixture/lib/fixture_damage.h"

#include "recordings/day_index_file.h"
#include "recordings/encrypt.h"
#include "recordings/time_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <functional>

namespace ZQFixture {

namespace {

// 86,400,000 ms. It carries a time of day past midnight into the following days.
constexpr qint64 kDayMs = 24LL * 3600 * 1000;

// QSaveFile writes to a temporary file and replaces `path` only on commit, so a failed or short
// write leaves the earlier file as it was. Every failure gives the same message.
bool save(const QString& path, const QByteArray& bytes, QString* error)
{
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
        return true;
    *error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

// The whole file is read into memory; a file that opens but yields nothing gives an empty array
// and true.
bool read_all(const QString& path, QByteArray* bytes, QString* error)
{
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    *bytes = in.readAll();
    return true;
}

// The seek index's lines, one per entry of file.frames (the writer wrote them so, in order).
bool read_lines(const WrittenFile& file, QList<QByteArray>* lines, QString* error)
{
    QByteArray text;
    if (!read_all(file.seek_path, &text, error))
        return false;
    lines->clear();
    // Empty pieces are dropped, so the final '\n' and any blank line do not count: "a\nb\nc\n"
    // gives 3 lines.
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            *lines << line;
    // Callers index lines by the position of file.frames, so a count that differs (for example
    // after an earlier damage) is refused rather than pairing lines with the wrong entries.
    if (lines->size() != file.frames.size()) {
        *error = QStringLiteral("%1 holds %2 lines for %3 entries").arg(file.seek_path).arg(lines->size()).arg(file.frames.size());
        return false;
    }
    return true;
}

// Every line, the last included, ends in '\n', as the writer's files do.
bool write_lines(const QString& path, const QList<QByteArray>& lines, QString* error)
{
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    return save(path, text, error);
}

// Each "video1" line's stamp replaced by what `stamp` makes of its entry (a day and a time of day
// in milliseconds, the time past 24 h naming the days after).
bool restamp_lines(const WrittenFile& file, const std::function<qint64(const FrameEntry&, QDate*)>& stamp,
                   QString* error)
{
    QList<QByteArray> lines;
    if (!read_lines(file, &lines, error))
        return false;
    // Line i belongs to file.frames[i], which read_lines has checked by count.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const FrameEntry& e = file.frames.at(i);
        // Only "video1" lines are restamped; "video2" lines keep the writer's stamps, and the
        // callback sees only "video1" entries, in file order.
        if (e.stream != 1)
            continue;
        // The day starts as the recording's date; a callback may move it through the pointer.
        QDate day = file.date;
        qint64 ms = stamp(e, &day);
        // Example: ms = 90,000,000 adds one day and leaves 3,600,000, that is 01:00:00.000 of the
        // next day.
        day = day.addDays(ms / kDayMs);
        ms %= kDayMs;
        // The stamp is the text before the first colon; mid(colon) keeps ":video1:..." and the
        // rest of the line unchanged.
        const qsizetype colon = lines[i].indexOf(':');
        lines[i] = TimeText::make_yyyymmddhhmmsszzz(day, ms).toLatin1() + lines[i].mid(colon);
    }
    return write_lines(file.seek_path, lines, error);
}

// The first "video1" keyframe stamped at least `after_ms` after the recording's first picture;
// -1 when none.
int keyframe_after(const WrittenFile& file, qint64 after_ms)
{
    // `first` is the stamp of the first "video1" entry, which is not necessarily the first line.
    qint64 first = -1;
    for (int i = 0; i < file.frames.size(); ++i) {
        const FrameEntry& e = file.frames.at(i);
        if (e.stream != 1)
            continue;
        if (first < 0)
            first = e.time_ms;
        // The result is a position in file.frames, and so a seek line number counting from 0, not
        // FrameEntry::index. With a second stream the lines alternate, so the two differ.
        if (e.key && e.time_ms - first >= after_ms)
            return i;
    }
    return -1;
}

// Pictures of "video1" per second, from the writer's stamps.
int pictures_per_second(const WrittenFile& file)
{
    // The rate comes from the gap between the first two distinct "video1" stamps: a gap of 40 ms
    // gives 25, a gap of 3 ms gives 333. A gap over 1000 ms gives 0, which is raised to 1. It is
    // also 1 when there are not two distinct stamps.
    qint64 first = -1;
    for (const FrameEntry& e : file.frames) {
        if (e.stream != 1)
            continue;
        if (first < 0) {
            first = e.time_ms;
        } else if (e.time_ms > first) {
            return int(qBound(qint64(1), 1000 / (e.time_ms - first), qint64(1000)));
        }
    }
    return 1;
}

// Overwrites [from, to) with zeros in place, opening read-write so nothing is truncated. `to` is
// clamped to the file's size, and an empty range succeeds without writing.
bool zero_bytes(const QString& path, qint64 from, qint64 to, QString* error)
{
    QFile data(path);
    if (!data.open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    to = qMin(to, data.size());
    if (from >= to)
        return true;
    if (!data.seek(from) || data.write(QByteArray(to - from, '\0')) != to - from) {
        *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Copies the first half of the recording. kept is half the lines rounded down, so 7 lines keep 3.
// bytes is the furthest end of a kept entry. The copy goes into a sibling folder named after the
// start less one second (10:15:00 gives "101459") and uses the same file names. The originals stay
// as they are.
bool cut_copy(const WrittenFile& file, DamageResult* result, QString* error)
{
    QList<QByteArray> lines;
    QByteArray data;
    if (!read_lines(file, &lines, error) || !read_all(file.data_path, &data, error))
        return false;
    const qsizetype kept = lines.size() / 2;
    qint64 bytes = 0;
    for (qsizetype i = 0; i < kept; ++i)
        bytes = qMax(bytes, file.frames.at(i).offset + file.frames.at(i).size);
    const QString folder = QDir::cleanPath(QFileInfo(file.data_path).absolutePath() + QStringLiteral("/../") +
                                           file.start.addSecs(-1).toString(QStringLiteral("HHmmss")));
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create %1").arg(folder);
        return false;
    }
    const QString data_copy = QDir(folder).filePath(QFileInfo(file.data_path).fileName());
    const QString seek_copy = QDir(folder).filePath(QFileInfo(file.seek_path).fileName());
    if (!save(data_copy, data.left(bytes), error) || !write_lines(seek_copy, lines.mid(0, kept), error))
        return false;
    result->made << data_copy << seek_copy;
    return true;
}

// Compares `name` against each damage in turn. An unknown name fails with an error, and every
// branch returns its own success.
bool apply(const WrittenFile& file, const QString& name, DamageResult* result, QString* error)
{
    if (name == QLatin1String("seek index empty"))
        return save(file.seek_path, QByteArray(), error);
    if (name == QLatin1String("seek index missing")) {
        if (QFile::remove(file.seek_path))
            return true;
        *error = QStringLiteral("cannot remove %1").arg(file.seek_path);
        return false;
    }
    if (name == QLatin1String("seek index cut mid-line")) {
        QByteArray text;
        if (!read_all(file.seek_path, &text, error))
            return false;
        // Example: for "ab\ncd\n" (6 bytes) the cut starts at 3. It steps back to 2 because byte 2
        // is '\n', then to 1 because byte 2 follows it, and the text kept is "a".
        qsizetype cut = text.size() / 2;
        // Inside a line, a few characters into it: never right after a line's end.
        while (cut > 0 && (text.at(cut - 1) == '\n' || text.at(cut) == '\n'))
            --cut;
        return save(file.seek_path, text.left(cut), error);
    }
    if (name == QLatin1String("data empty"))
        return save(file.data_path, QByteArray(), error);
    if (name == QLatin1String("data missing")) {
        if (QFile::remove(file.data_path))
            return true;
        *error = QStringLiteral("cannot remove %1").arg(file.data_path);
        return false;
    }
    if (name == QLatin1String("data cut halfway")) {
        // Cut to half the writer's byte count, rounded down: 1,000,001 bytes become 500,000.
        if (QFile::resize(file.data_path, file.data_size / 2))
            return true;
        *error = QStringLiteral("cannot cut %1").arg(file.data_path);
        return false;
    }
    if (name == QLatin1String("data zeros"))
        return zero_bytes(file.data_path, 0, file.data_size, error);
    if (name == QLatin1String("data zeros first second") || name == QLatin1String("data zeros after first second")) {
        // Both damages split the file at the same byte, the offset of the first keyframe at least
        // 1 s in. The first zeros everything before it, the second that keyframe and everything
        // after.
        const int k = keyframe_after(file, 1000);
        if (k < 0) {
            *error = QStringLiteral("%1 holds no keyframe after its first second").arg(file.seek_path);
            return false;
        }
        const qint64 at = file.frames.at(k).offset;
        return name == QLatin1String("data zeros first second") ? zero_bytes(file.data_path, 0, at, error)
                                                           : zero_bytes(file.data_path, at, file.data_size, error);
    }
    if (name == QLatin1String("data zeros in a keyframe")) {
        const int k = keyframe_after(file, 1000);
        if (k < 0) {
            *error = QStringLiteral("%1 holds no keyframe after its first second").arg(file.seek_path);
            return false;
        }
        const FrameEntry& key = file.frames.at(k);
        // Zeros the first size/2 bytes of the keyframe; for a 1-byte keyframe that range is empty
        // and nothing changes.
        return zero_bytes(file.data_path, key.offset, key.offset + key.size / 2, error);
    }
    if (name == QLatin1String("entry size garbled")) {
        const int k = keyframe_after(file, 1000);
        QList<QByteArray> lines;
        if (k < 0 || !read_lines(file, &lines, error)) {
            if (k < 0)
                *error = QStringLiteral("%1 holds no keyframe after its first second").arg(file.seek_path);
            return false;
        }
        // The size is the line's last field. Its first character becomes '#' and the length is
        // kept: "...:1:4312" becomes "...:1:#312".
        QList<QByteArray> fields = lines[k].split(':');
        // An empty last field has no character to replace.
        if (fields.last().isEmpty()) {
            *error = QStringLiteral("%1: line %2 has no size").arg(file.seek_path).arg(k + 1);
            return false;
        }
        fields.last()[0] = '#';
        lines[k] = fields.join(':');
        return write_lines(file.seek_path, lines, error);
    }
    if (name == QLatin1String("entry stamp garbled")) {
        // The last entry before the keyframe of the second second: its stamp's last digit turned
        // to a letter, the rest of its line whole.
        const int k = keyframe_after(file, 1000);
        QList<QByteArray> lines;
        // Line k-1 is needed, so k must be at least 1.
        if (k < 1 || !read_lines(file, &lines, error)) {
            if (k < 1)
                *error = QStringLiteral("%1 holds no keyframe after its first second").arg(file.seek_path);
            return false;
        }
        QByteArray& line = lines[k - 1];
        // colon-1 is the stamp's last digit: "...123:video1" becomes "...12x:video1". A colon at
        // 0, or none (-1), means there is no stamp.
        const qsizetype colon = line.indexOf(':');
        if (colon < 1) {
            *error = QStringLiteral("%1: line %2 has no stamp").arg(file.seek_path).arg(k);
            return false;
        }
        line[colon - 1] = 'x';
        return write_lines(file.seek_path, lines, error);
    }
    // Only field 0, the stamp, changes places between line i and line n-1-i; stream, key flag and
    // size stay, so each line still matches its bytes. With an odd count the middle line keeps its
    // own stamp. Both streams' lines take part.
    if (name == QLatin1String("stamps reversed")) {
        QList<QByteArray> lines;
        if (!read_lines(file, &lines, error))
            return false;
        const qsizetype n = lines.size();
        for (qsizetype i = 0; i < n / 2; ++i) {
            QList<QByteArray> a = lines[i].split(':');
            QList<QByteArray> b = lines[n - 1 - i].split(':');
            std::swap(a[0], b[0]);
            lines[i] = a.join(':');
            lines[n - 1 - i] = b.join(':');
        }
        return write_lines(file.seek_path, lines, error);
    }
    if (name == QLatin1String("stamps repeated")) {
        // n is the rate; the picture whose index mod n equals min(3, n-1) takes the previous
        // "video1" picture's own stamp. At 25 pictures a second, pictures 3, 28 and 53 repeat the
        // stamps of 2, 27 and 52. With n = 1 every picture after the first repeats the one before.
        const int n = pictures_per_second(file);
        qint64 previous = -1;
        return restamp_lines(file, [&](const FrameEntry& e, QDate*) {
            const qint64 own = e.time_ms;
            const qint64 ms = (e.index % n == qMin(3, n - 1) && e.index > 0 && previous >= 0) ? previous : own;
            previous = own;
            return ms;
        }, error);
    }
    if (name == QLatin1String("stamps bunched after a stall")) {
        // The last `held` pictures of each second are set to that second's last regular time plus
        // 0, 1, 2... ms. `first` is recovered from the first entry as its time less index ×
        // period. Example at 25 a second with first = 0: pictures 21..24 get 960..963, and
        // pictures 46..49 get 1960..1963. At one picture a second held is 0 and nothing changes.
        const int n = pictures_per_second(file);
        const int held = qMin(4, n - 1);
        const qint64 period = 1000 / n;
        qint64 first = -1;
        return restamp_lines(file, [&](const FrameEntry& e, QDate*) {
            if (first < 0)
                first = e.time_ms - qint64(e.index) * period;
            const int in_second = e.index % n;
            if (held <= 0 || in_second < n - held)
                return e.time_ms;
            // Held back from the second's last picture's own time, then arriving 1 ms apart.
            const qint64 second_start = first + qint64(e.index / n) * 1000;
            return second_start + qint64(n - 1) * period + (in_second - (n - held));
        }, error);
    }
    if (name == QLatin1String("clock stepped back")) {
        const int k = keyframe_after(file, 1000);
        if (k < 0) {
            *error = QStringLiteral("%1 holds no keyframe after its first second").arg(file.seek_path);
            return false;
        }
        // The keyframe's position k is turned into its picture index, because the callback sees
        // FrameEntry values. Every "video1" picture from that index on moves 1000 ms back,
        // overlapping the second before it.
        const int from = file.frames.at(k).index;
        return restamp_lines(file, [&](const FrameEntry& e, QDate*) {
            return e.index >= from ? e.time_ms - 1000 : e.time_ms;
        }, error);
    }
    if (name == QLatin1String("keyframes a day apart")) {
        // Picture i keeps its time of day but is dated i days after the recording's date.
        return restamp_lines(file, [&](const FrameEntry& e, QDate* day) {
            *day = day->addDays(e.index);
            return e.time_ms;
        }, error);
    }
    if (name == QLatin1String("half the stamps years off")) {
        QList<QByteArray> lines;
        if (!read_lines(file, &lines, error))
            return false;
        // The 2nd, 4th, 6th... lines, of either stream, get "9999" over their first four
        // characters, the year of the stamp.
        for (qsizetype i = 1; i < lines.size(); i += 2)
            lines[i].replace(0, 4, "9999");
        return write_lines(file.seek_path, lines, error);
    }
    if (name == QLatin1String("stamped 2000-01-01"))
        return restamp_recording(file, file.date.daysTo(QDate(2000, 1, 1)) * kDayMs, error);
    if (name == QLatin1String("stamped a day ahead"))
        return restamp_recording(file, kDayMs, error);
    if (name == QLatin1String("keyframe flags 01")) {
        QList<QByteArray> lines;
        if (!read_lines(file, &lines, error))
            return false;
        for (QByteArray& line : lines) {
            QList<QByteArray> fields = line.split(':');
            // Field 4 is the key flag; only "1" becomes "01", and "0" is left alone.
            if (fields.size() > 4 && fields[4] == "1") {
                fields[4] = "01";
                line = fields.join(':');
            }
        }
        return write_lines(file.seek_path, lines, error);
    }
    if (name == QLatin1String("cut copy in another folder"))
        return cut_copy(file, result, error);
    *error = QStringLiteral("no damage named \"%1\"").arg(name);
    return false;
}

} // namespace

// The names apply accepts, as the command line lists them; each must match a string in apply
// exactly.
QStringList damage_names()
{
    return {QStringLiteral("seek index empty"),
            QStringLiteral("seek index cut mid-line"),
            QStringLiteral("seek index missing"),
            QStringLiteral("entry size garbled"),
            QStringLiteral("entry stamp garbled"),
            QStringLiteral("data empty"),
            QStringLiteral("data cut halfway"),
            QStringLiteral("data missing"),
            QStringLiteral("data zeros"),
            QStringLiteral("data zeros first second"),
            QStringLiteral("data zeros after first second"),
            QStringLiteral("data zeros in a keyframe"),
            QStringLiteral("stamps reversed"),
            QStringLiteral("stamps repeated"),
            QStringLiteral("stamps bunched after a stall"),
            QStringLiteral("clock stepped back"),
            QStringLiteral("keyframes a day apart"),
            QStringLiteral("half the stamps years off"),
            QStringLiteral("stamped 2000-01-01"),
            QStringLiteral("stamped a day ahead"),
            QStringLiteral("keyframe flags 01"),
            QStringLiteral("cut copy in another folder")};
}

// apply fills result.error through the pointer, and cut_copy fills result.made.
DamageResult damage_recording(const WrittenFile& file, const QString& name)
{
    DamageResult result;
    result.ok = apply(file, name, &result, &result.error);
    return result;
}

// The day index is rebuilt from a fresh scan, so it carries the current fingerprint, but
// `left_out` paths are removed from its video list after cleanPath. The camera list,
// {"cameras":[{cam_id, cam_name}]} in compact JSON, is encrypted to "index.zqnfo" only if the day
// index was written, and a return of 1 counts as success. `error` is optional.
bool write_stale_day_index(const QString& day_folder, const QStringList& left_out, int other_camera, QString* error)
{
    QString why;
    const DayIndex::Snapshot now = DayIndex::scan(day_folder, true);
    if (!now.exists) {
        why = QStringLiteral("no day folder %1").arg(day_folder);
    } else {
        DayIndex::Files files = now.files;
        for (const QString& path : left_out)
            files.video.removeAll(QDir::cleanPath(path));
        QJsonObject camera;
        camera.insert(QStringLiteral("cam_id"), other_camera);
        camera.insert(QStringLiteral("cam_name"), QStringLiteral("Ancienne caméra"));
        QJsonObject cameras;
        cameras.insert(QStringLiteral("cameras"), QJsonArray{camera});
        if (!DayIndex::write(day_folder, files, now.fingerprint, &why))
            why = QStringLiteral("cannot write the day index of %1: %2").arg(day_folder, why);
        else if (Encrypt::encrypt_to_file(QJsonDocument(cameras).toJson(QJsonDocument::Compact),
                                          QDir(day_folder).filePath(QStringLiteral("index.zqnfo")),
                                          Encrypt::KeyForm::Text, Encrypt::kMaxFileSize) != 1)
            why = QStringLiteral("cannot write the camera list of %1").arg(day_folder);
    }
    if (error && !why.isEmpty())
        *error = why;
    return why.isEmpty();
}

} // namespace ZQFixture

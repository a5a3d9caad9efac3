// Seek index lines, checked against a reference model written from the line format alone: which
// lines are records, the size each gives, and the offsets that run over them. The bytes go to a
// video seek index file and through the one parser every reader uses; the first record read
// from the index's head alone must be the whole read's.
#include "harness.h"

#include "recordings/seek_index.h"
#include "recordings/time_text.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSet>
#include <QTemporaryDir>

#include <cstdlib>
#include <limits>

namespace {

struct Expected
{
    QString stamp;
    qint64 size = 0;
    qint64 offset = 0;
};

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

QByteArray trimmed(const QByteArray& line)
{
    qsizetype a = 0, b = line.size();
    while (a < b && space(line.at(a)))
        ++a;
    while (b > a && space(line.at(b - 1)))
        --b;
    return line.mid(a, b - a);
}

// A size field: blanks around, one optional '+', 1 to 15 ASCII digits; anything else is no
// size (-1).
qint64 size_of(QByteArray field)
{
    field = trimmed(field);
    if (field.startsWith('+'))
        field.remove(0, 1);
    if (field.isEmpty() || field.size() > 15)
        return -1;
    qint64 v = 0;
    for (char c : field) {
        if (c < '0' || c > '9')
            return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The records, and the lines with a valid stamp from the first without a size on (left out:
// where their bytes lie is not known).
QList<Expected> model(const QByteArray& bytes, qint64* unplaced)
{
    QList<Expected> out;
    *unplaced = 0;
    qint64 offset = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const bool last = nl < 0;
        const QByteArray raw = bytes.mid(start, (last ? bytes.size() : nl) - start);
        start = last ? bytes.size() : nl + 1;
        // A last line without its line feed was cut in writing: never a record.
        if (last)
            break;
        // 511 bytes at most with the line feed.
        if (raw.size() + 1 > 511)
            continue;
        const QByteArray line = trimmed(raw);
        if (line.isEmpty())
            continue;
        const QList<QByteArray> fields = line.split(':');
        const QString stamp = QString::fromLatin1(fields.at(0));
        QDate date;
        qint64 ms = 0;
        if (fields.at(0).size() != 17 || !TimeText::parse_yyyymmddhhmmsszzz(stamp, &date, &ms)) {
            // No entry; with exactly its fields and a size, its frame's bytes still take their
            // place in the data file.
            const qint64 size = fields.size() == 6 ? size_of(fields.at(5)) : -1;
            if (size >= 0 && *unplaced == 0)
                offset = offset > std::numeric_limits<qint64>::max() - size ? std::numeric_limits<qint64>::max()
                                                                             : offset + size;
            continue;
        }
        Expected e;
        e.stamp = stamp;
        e.size = fields.size() >= 6 ? size_of(fields.at(5)) : -1;
        if (*unplaced > 0 || e.size < 0) {
            ++*unplaced;
            continue;
        }
        e.offset = offset;
        offset = offset > std::numeric_limits<qint64>::max() - e.size ? std::numeric_limits<qint64>::max()
                                                                       : offset + e.size;
        out.append(e);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString path = dir.filePath(QStringLiteral("1_20240101_080000.zqseek"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            std::abort();
    }
    SeekIndexOptions options;
    options.keepAll = true;
    SeekIndexResult result;
    const QList<ZQFrame> frames = parse_seek_index(path, options, &result);
    qint64 unplaced = 0;
    const QList<Expected> expected = model(bytes, &unplaced);
    if (!result.opened || frames.size() != expected.size() || result.lines != expected.size() + unplaced
        || result.unplacedLines != unplaced || (unplaced > 0) != (result.sizeLostAt >= 0))
        std::abort();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const ZQFrame& f = frames.at(i);
        const Expected& e = expected.at(i);
        if (f.get_size() != e.size || f.get_offset() != e.offset || f.get_timestamp() != e.stamp
            || !f.has_valid_timestamp() || f.get_data_file() != dir.filePath(QStringLiteral("1_20240101_080000.zqvideo")))
            std::abort();
    }
    // The first record read from the index's head alone is the whole read's first one (every
    // stream asked for); a head that is the whole index finds it whenever there is one.
    {
        const QList<ZQFrame> all = parse_seek_index(path, SeekIndexOptions());
        ZQFrame first;
        const bool found = seek_index_first_record(path, &first);
        if (found
            && (all.isEmpty() || first.get_timestamp() != all.first().get_timestamp()
                || first.get_size() != all.first().get_size() || first.get_offset() != 0
                || first.get_stream() != all.first().get_stream()
                || first.keyframe_contains_one() != all.first().keyframe_contains_one()))
            std::abort();
        if (!found && !all.isEmpty() && bytes.size() <= 4096)
            std::abort();
    }
    // Stream lists hold each stream once.
    if (QSet<QString>(result.streams.begin(), result.streams.end()).size() != result.streams.size()
        || QSet<QString>(result.streamTokens.begin(), result.streamTokens.end()).size() != result.streamTokens.size())
        std::abort();
    // A stream filter keeps exactly the records of that stream.
    if (!result.streams.isEmpty()) {
        SeekIndexOptions one;
        one.stream = result.streams.first();
        const QList<ZQFrame> filtered = parse_seek_index(path, one);
        qsizetype count = 0;
        for (const ZQFrame& f : frames)
            count += f.get_stream() == one.stream ? 1 : 0;
        if (filtered.size() != count)
            std::abort();
    }
    return 0;
}

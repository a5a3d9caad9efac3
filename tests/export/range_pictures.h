#pragma once

// What an export of a range must hold, from the fixture's own record of the
// recordings it wrote, and the check of an export file against it.

#include "media_probe.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QFile>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QtTest>
#include <algorithm>
#include <functional>

// Each picture of a range from beginMs to endMs (times of day): from the
// first keyframe in it up to the first picture at or after its end, by the
// recording it comes from and its index there, with the time its seek index
// gives it.
inline QHash<QPair<qint64, int>, qint64> range_pictures(const QList<ZQFixture::WrittenFile>& files,
                                                        qint64 beginMs, qint64 endMs)
{
    QHash<QPair<qint64, int>, qint64> r;
    bool started = false;
    bool done = false;
    for (const ZQFixture::WrittenFile& f : files) {
        for (const ZQFixture::FrameEntry& x : f.frames) {
            if (done || x.stream != 1)
                continue;
            started = started || (x.time_ms >= beginMs && x.time_ms < endMs && x.key);
            if (!started)
                continue;
            r.insert(qMakePair(qint64(f.start.msecsSinceStartOfDay()), x.index), x.time_ms);
            done = x.time_ms >= endMs;
        }
    }
    return r;
}

// Every picture of the range is in the file once, in order, shown within one
// period (of the given rate) of its own time from the first picture's.
inline void check_every_picture(const QString& path, const QList<ZQFixture::WrittenFile>& files,
                                qint64 beginMs, qint64 endMs, double rate)
{
    const QHash<QPair<qint64, int>, qint64> want = range_pictures(files, beginMs, endMs);
    QVERIFY(!want.isEmpty());
    const qint64 firstMs = *std::min_element(want.cbegin(), want.cend());
    const QList<DecodedPicture> pictures = decode_pictures(path);
    QSet<QPair<qint64, int>> seen;
    double previous = -1.0;
    QPair<qint64, int> held(-1, -1);
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        const QString name = QString("picture %1 of the recording at %2 ms").arg(v.frame_index).arg(v.recording_start_ms);
        // Over a long gap a file of one rate shows the picture before again
        // now and then (AVI refuses too many empty periods in a row): the
        // same picture held, thousands of periods on, not a second copy of it.
        if (id == held && (d.time - previous) * rate >= 1000) {
            previous = d.time;
            continue;
        }
        held = id;
        QVERIFY2(want.contains(id), qPrintable(name + " is not in the range"));
        QVERIFY2(!seen.contains(id), qPrintable(name + " is there twice"));
        seen.insert(id);
        const double own = (want.value(id) - firstMs) / 1000.0;
        QVERIFY2(qAbs(d.time - own) <= 1.0 / rate + 1e-3,
                 qPrintable(QString("picture of %1 s shown at %2 s").arg(own).arg(d.time)));
        QVERIFY2(d.time > previous, qPrintable(QString("a picture at %1 s after one at %2 s").arg(d.time).arg(previous)));
        previous = d.time;
    }
    QCOMPARE(seen.size(), want.size());
}

// Rewrites the stamps of the "video1" lines of a written recording, in its
// seek index and in the fixture's record of it, as a damaged or odd server
// writes them: at(index, ms) gives picture index its new time, in
// milliseconds from the start of the recording's day (a day more is the
// next day's date; FrameEntry::time_ms then passes midnight).
inline bool restamp(ZQFixture::WrittenFile* file, const std::function<qint64(int, qint64)>& at)
{
    QFile seek(file->seek_path);
    if (!seek.open(QIODevice::ReadOnly))
        return false;
    QList<QByteArray> lines = seek.readAll().split('\n');
    seek.close();
    int line = 0;
    for (ZQFixture::FrameEntry& e : file->frames) {
        while (line < lines.size() && lines.at(line).isEmpty())
            ++line;
        if (line >= lines.size())
            return false;
        if (e.stream == 1) {
            e.time_ms = at(e.index, e.time_ms);
            const QDate day = file->date.addDays(e.time_ms / 86400000);
            lines[line].replace(0, 17, ZQFixture::timestamp_text(day, e.time_ms % 86400000).toLatin1());
        }
        ++line;
    }
    if (!seek.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return seek.write(lines.join('\n')) > 0;
}

// Each picture of a file of one rate against the stamps of the recordings' pictures (by
// recording start and index, as range_pictures gives them): every picture shown is one of them,
// once, in the recordings' order; each stands within periodMs (its recording's period) of its own
// stamp from the first picture's, or, after a clock step back of up to stepMs, later than its stamp
// by at most the step and a period. missing receives how many of the stamps' pictures are not
// there.
inline void check_placed_pictures(const QString& path, const QHash<QPair<qint64, int>, qint64>& stamps,
                                  double periodMs, qint64 stepMs, int* missing)
{
    QVERIFY(!stamps.isEmpty());
    const QList<DecodedPicture> pictures = decode_pictures(path);
    QVERIFY(!pictures.isEmpty());
    QSet<QPair<qint64, int>> seen;
    QPair<qint64, int> previousId(-1, -1);
    qint64 firstMs = -1;
    double previous = -1.0;
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        const QString name = QString("picture %1 of the recording at %2 ms").arg(v.frame_index).arg(v.recording_start_ms);
        // Over a long gap a file of one rate shows the picture before again now and then.
        if (id == previousId && d.time - previous >= 1000.0)
            continue;
        QVERIFY2(stamps.contains(id), qPrintable(name + " is not among the pictures"));
        QVERIFY2(!seen.contains(id), qPrintable(name + " is there twice"));
        QVERIFY2(previousId < id, qPrintable(name + " comes out of the recordings' order"));
        QVERIFY2(d.time > previous, qPrintable(name + QString(" at %1 s after one at %2 s").arg(d.time).arg(previous)));
        seen.insert(id);
        previousId = id;
        previous = d.time;
        if (firstMs < 0)
            firstMs = stamps.value(id);
        const double own = (stamps.value(id) - firstMs) / 1000.0;
        const double off = d.time - own;
        const double period = periodMs / 1000.0 + 1e-3;
        const bool inPeriod = qAbs(off) <= period;
        const bool late = stepMs > 0 && off > 0 && off <= stepMs / 1000.0 + period;
        QVERIFY2(inPeriod || late, qPrintable(name + QString(" stamped at %1 s shown at %2 s").arg(own).arg(d.time)));
    }
    *missing = int(stamps.size() - seen.size());
}

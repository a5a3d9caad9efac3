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

// An export of fixed rate of whole recordings whose stamps may lie: every
// picture in it once, in order, within one period (of rate) of its own stamp
// from the first picture's, the picture before held over a long gap; missing
// receives how many of the recordings' pictures are not there.
inline void check_kept_pictures(const QString& path, const QList<ZQFixture::WrittenFile>& files, double rate,
                                int* missing)
{
    QHash<QPair<qint64, int>, qint64> stamps;
    for (const ZQFixture::WrittenFile& f : files)
        for (const ZQFixture::FrameEntry& x : f.frames)
            if (x.stream == 1)
                stamps.insert(qMakePair(qint64(f.start.msecsSinceStartOfDay()), x.index), x.time_ms);
    const QList<DecodedPicture> pictures = decode_pictures(path);
    QVERIFY(!pictures.isEmpty());
    QSet<QPair<qint64, int>> seen;
    QPair<qint64, int> held(-1, -1);
    qint64 firstMs = -1;
    double previous = -1.0;
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        const QString name = QString("picture %1 of the recording at %2 ms").arg(v.frame_index).arg(v.recording_start_ms);
        QVERIFY2(d.time > previous, qPrintable(name + QString(" at %1 s after one at %2 s").arg(d.time).arg(previous)));
        if (id == held && (d.time - previous) * rate >= 1000) {
            previous = d.time;
            continue;
        }
        previous = d.time;
        held = id;
        QVERIFY2(stamps.contains(id), qPrintable(name + " is not in the recordings"));
        QVERIFY2(!seen.contains(id), qPrintable(name + " is there twice"));
        seen.insert(id);
        if (firstMs < 0)
            firstMs = stamps.value(id);
        const double own = (stamps.value(id) - firstMs) / 1000.0;
        QVERIFY2(qAbs(d.time - own) <= 1.0 / rate + 1e-3,
                 qPrintable(name + QString(" of %1 s shown at %2 s").arg(own).arg(d.time)));
    }
    *missing = int(stamps.size() - seen.size());
}

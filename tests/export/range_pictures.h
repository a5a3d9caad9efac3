#pragma once

// What an export of a range must hold, from the fixture's own record of the
// recordings it wrote, and the check of an export file against it.

#include "media_probe.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QtTest>
#include <algorithm>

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
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        const QString name = QString("picture %1 of the recording at %2 ms").arg(v.frame_index).arg(v.recording_start_ms);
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

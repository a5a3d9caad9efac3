#pragma once

// Recordings damaged as a failing disk or a lying server leaves them, made from the fixture's
// honest ones: seek indexes rewritten line by line, keyframes whose bytes no decoder makes a
// picture of.

#include "recordings/time_text.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QByteArray>
#include <QDate>
#include <QFile>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace zqtest {

// Rewrites a recording's seek index: `edit` gets the fields of each line (split at ':').
inline bool rewrite_seek(const ZQFixture::WrittenFile& f,
                         const std::function<void(QList<QList<QByteArray>>&)>& edit)
{
    QFile seek(f.seek_path);
    if (!seek.open(QIODevice::ReadOnly))
        return false;
    QList<QList<QByteArray>> lines;
    for (const QByteArray& line : seek.readAll().split('\n'))
        if (!line.isEmpty())
            lines << line.split(':');
    seek.close();
    edit(lines);
    QByteArray text;
    for (const QList<QByteArray>& fields : lines)
        text += fields.join(':') + '\n';
    return seek.open(QIODevice::WriteOnly | QIODevice::Truncate) && seek.write(text) == text.size();
}

// Overwrites the coded bytes of every keyframe of a recording (its seek index intact): bytes
// no decoder makes a picture of; the first `count` of them only, when given.
inline bool spoil_keyframes(const ZQFixture::WrittenFile& f, int count = -1)
{
    QFile data(f.data_path);
    if (!data.open(QIODevice::ReadWrite))
        return false;
    for (const ZQFixture::FrameEntry& e : f.frames) {
        if (!e.key)
            continue;
        if (count-- == 0)
            break;
        if (!data.seek(e.offset) || data.write(QByteArray(e.size, '\xff')) != e.size)
            return false;
    }
    return true;
}

// Damages a recording as a failing disk or a lying server leaves it: "reversed stamps" (the data
// intact), "flags written 01" (the keyframe flag), "far-off stamps, every other", "far-off stamps
// between keyframes" and "far-off stamps, second half" (the year 9999), "keyframes a day apart"
// (each picture a day after the one before), "undecodable keyframes", "an audio codec named" (no
// picture decoder opens); "cut while playing" is left to the test.
inline bool damage(const ZQFixture::WrittenFile& f, const QString& kind)
{
    if (kind == QLatin1String("undecodable keyframes"))
        return spoil_keyframes(f);
    if (kind == QLatin1String("cut while playing"))
        return true;
    return rewrite_seek(f, [&](QList<QList<QByteArray>>& lines) {
        const qsizetype n = lines.size();
        if (kind == QLatin1String("reversed stamps")) {
            for (qsizetype i = 0; i < n / 2; ++i)
                std::swap(lines[i][0], lines[n - 1 - i][0]);
            return;
        }
        for (qsizetype i = 0; i < n; ++i) {
            QByteArray& stamp = lines[i][0];
            if (kind == QLatin1String("an audio codec named")) {
                if (lines[i].size() > 2)
                    lines[i][2] = "frame/aac";
            } else if (kind == QLatin1String("flags written 01")) {
                if (lines[i].size() > 4 && lines[i][4] == "1")
                    lines[i][4] = "01";
            } else if (kind == QLatin1String("far-off stamps, every other")) {
                if (i % 2 == 1)
                    stamp.replace(0, 4, "9999");
            } else if (kind == QLatin1String("far-off stamps between keyframes")) {
                if (lines[i].size() > 4 && lines[i][4] != "1")
                    stamp.replace(0, 4, "9999");
            } else if (kind == QLatin1String("far-off stamps, second half")) {
                if (i >= n / 2)
                    stamp.replace(0, 4, "9999");
            } else if (kind == QLatin1String("keyframes a day apart")) {
                // Each picture a day after the one before: the keyframes 25 days apart.
                QDate d;
                qint64 ms = 0;
                if (TimeText::parse_yyyymmddhhmmsszzz(QString::fromLatin1(stamp), &d, &ms))
                    stamp = ZQFixture::timestamp_text(d.addDays(i), ms).toLatin1();
            }
        }
    });
}

// The bytes of a recording's stream-1 pictures of [fromMs, toMs) (times of day) read as zeros, its
// seek index intact: what a power cut or a failing disk leaves of blocks never written.
inline bool zero_pictures(const ZQFixture::WrittenFile& f, qint64 fromMs, qint64 toMs)
{
    QFile data(f.data_path);
    if (!data.open(QIODevice::ReadWrite))
        return false;
    for (const ZQFixture::FrameEntry& e : f.frames)
        if (e.stream == 1 && e.time_ms >= fromMs && e.time_ms < toMs
            && (!data.seek(e.offset) || data.write(QByteArray(e.size, '\0')) != e.size))
            return false;
    return true;
}

// The recording's first `count` pictures become keyframes of `bytes` bytes that read as zeros (its
// seek index and data file rewritten, the pictures after them untouched). One stream only.
inline bool dead_first_keyframes(const ZQFixture::WrittenFile& f, int count, int bytes = 1 << 20)
{
    QFile data(f.data_path);
    if (!data.open(QIODevice::ReadOnly))
        return false;
    const QByteArray old = data.readAll();
    data.close();
    QByteArray rebuilt;
    for (int i = 0; i < f.frames.size(); ++i) {
        const ZQFixture::FrameEntry& e = f.frames.at(i);
        rebuilt += i < count ? QByteArray(bytes, '\0') : old.mid(e.offset, e.size);
    }
    if (!rewrite_seek(f, [&](QList<QList<QByteArray>>& lines) {
            for (int i = 0; i < count && i < lines.size(); ++i)
                if (lines[i].size() > 5) {
                    lines[i][4] = "1";
                    lines[i][5] = QByteArray::number(bytes);
                }
        }))
        return false;
    return data.open(QIODevice::WriteOnly | QIODevice::Truncate) && data.write(rebuilt) == rebuilt.size();
}

// The bytes [from, to) of the recording's data file that its keyframe `n` (of stream 1, from 0)
// takes: blocks to put on a failing disk (FailingCalls::Settings::badBlocks). {-1, -1} when none.
inline std::pair<qint64, qint64> keyframe_bytes(const ZQFixture::WrittenFile& f, int n)
{
    for (const ZQFixture::FrameEntry& e : f.frames)
        if (e.stream == 1 && e.key && n-- == 0)
            return {e.offset, e.offset + e.size};
    return {-1, -1};
}

} // namespace zqtest

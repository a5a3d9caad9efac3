// The playback reader's clock over a hostile seek index. The input is a seek index, a zero byte,
// then the data file; it is laid out as two recordings of one day back to back (the same bytes
// twice). The reader is started on the first, then read at every rate both ways from an end of
// the day and, at the fastest rates, from a seek into the middle of a recording, with frame steps
// after each run, through its own read timer on its own clock. That clock moves a millisecond
// each time the reader reads it, as work takes time, so the start's and the ticks' time bounds
// come into play.
//
// Whatever the stamps, flags, sizes or bytes say, reading reaches the end (start) of the day
// within a bound of ticks per entry: the fast rates pass a step of more than 5 s between stamps
// at once and move at least 0.5 s of the time on the pictures a tick, so no entry holds them for
// more than about ten ticks, a keyframe that gives no picture is passed at once, and rates 1 and
// -1 move an entry a tick. More ticks than that is reading standing still.
#include "harness.h"

#include "playback/zq_stream_read_and_control.h"
#include "tests/playback/reader_clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace {

bool write_file(const QString& path, const char* bytes, qsizetype size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes, size) == size;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid())
        return 0;
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    const qsizetype seekSize = zero ? static_cast<const char*>(zero) - bytes : qsizetype(size);
    const qsizetype dataStart = zero ? seekSize + 1 : qsizetype(size);
    const QDir day(dir.filePath(QStringLiteral("zqcore_0a1b-2c3d-4e5f-6789/2024-01-01")));
    QList<QFileInfo> videos;
    for (const char* start : {"080000", "080100"}) {
        const QString folder = day.filePath(QString::fromLatin1(start));
        QDir().mkpath(folder);
        const QString stem = folder + QStringLiteral("/1_20240101_") + QString::fromLatin1(start);
        if (!write_file(stem + QStringLiteral(".zqseek"), bytes, seekSize)
            || !write_file(stem + QStringLiteral(".zqvideo"), bytes + dataStart, qsizetype(size) - dataStart))
            return 0;
        videos << QFileInfo(stem + QStringLiteral(".zqvideo"));
    }
    const QString firstSeek = videos.first().absolutePath() + QStringLiteral("/1_20240101_080000.zqseek");

    ZQStreamReadAndControl reader;
    qint64 clock = 1'000'000'000;
    reader.set_clock([&clock] { return clock += 1'000'000; });
    // A caller that holds a copy of the frame index and lets the one before go at each position
    // given (as a window's search may): the reader's list is shared whenever it reads it, and the
    // other holder lets go of it while the reader is between two signals.
    QList<ZQFrame> held;
    QObject context;
    QObject::connect(&reader, &ZQStreamReadAndControl::slidervalue, &context,
                     [&reader, &held] { held = reader.get_frame_index(); });
    QObject::connect(&reader, &ZQStreamReadAndControl::setTime, &context, [&held] { held = QList<ZQFrame>(); });
    reader.init_displayer_for_stream(QFileInfo(firstSeek), QStringLiteral("1"), videos);

    for (const int rate : {8, -8, 4, -4, 2, -2, 1, -1}) {
        for (const bool seek : {false, true}) {
            if (seek && std::abs(rate) != 8)
                continue;
            const bool forward = rate > 0;
            reader.change_rate(rate);
            const QString stream = reader.get_id_stream();
            if (!reader.continue_read((forward ? videos.first() : videos.last()).absoluteFilePath(), stream, true,
                                      forward ? QStringLiteral("next") : QStringLiteral("previous")))
                continue;
            const QList<ZQFrame> entries = reader.get_frame_index();
            if (seek) {
                const QString stamp = entries.at(entries.size() / 2).get_timestamp();
                reader.set_read_timestamp(stamp.left(14));
            }
            // Both recordings hold the same entries.
            const qint64 bound = 2 * 12 * qint64(entries.size()) + 64;
            qint64 ticks = 0;
            // Half the rates switch to a recording loaded ahead, the other half load it at the switch.
            const bool prefetched = std::abs(rate) == 8 || std::abs(rate) == 2;
            for (;;) {
                if (prefetched) {
                    reader.wait_for_prefetches();
                } else {
                    reader.reset_forward_prefetch();
                    reader.reset_backward_prefetch();
                }
                if (!zqtest::fire_read_timer(reader, clock, 0))
                    break;
                if (++ticks > bound)
                    std::abort(); // reading stands still
            }
            // Frame steps from wherever reading stopped, both ways, with what they go on with
            // (passing what gives no picture) queued to themselves.
            for (int i = 0; i < 4; ++i) {
                reader.read_and_display_next_frame(true);
                reader.wait_for_prefetches();
                QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
            }
            for (int i = 0; i < 4; ++i) {
                reader.read_and_display_previous_frame(true);
                reader.wait_for_prefetches();
                QCoreApplication::sendPostedEvents(&reader, QEvent::MetaCall);
            }
        }
    }
    reader.stop();
    reader.wait_for_prefetches();
    return 0;
}

#include "recordings/recording_places.h"

#include "recordings/seek_index.h"
#include "recordings/time_text.h"
#include "recordings/zq_frame.h"

#include <cmath>

namespace RecordingPlaces {

qint64 step_ms(const ZQFrame& entry, const ZQFrame& next)
{
    const qint64 a = entry.absolute_ms();
    const qint64 b = next.absolute_ms();
    const qint64 d = a < 0 || b < 0 ? 0 : b - a;
    return d >= 0 && d <= kPauseMs ? d : 0;
}

qsizetype in_order_before(const QList<ZQFrame>& frames, qsizetype i)
{
    if (i < 2 || i >= frames.size())
        return -1;
    const qint64 t = frames.at(i).absolute_ms();
    if (t < 0)
        return -1;
    const QString& file = frames.at(i).get_data_file();
    const qsizetype first = qMax<qsizetype>(0, i - kLookBack);
    for (qsizetype j = i - 1; j >= first; --j) {
        if (frames.at(j).get_data_file() != file)
            return -1;
        if (j == i - 1)
            continue;
        // No further back than a pause, as a step: a stall, or a clock set back before a stall,
        // is no time.
        const qint64 from = frames.at(j).absolute_ms();
        if (from < 0 || from > t || t - from > kPauseMs)
            continue;
        // Entries between in order with the two (stamps that run in order, a pause inside) leave
        // the step between neighbours as it is.
        bool outside = true;
        for (qsizetype k = j + 1; k < i && outside; ++k) {
            const qint64 between = frames.at(k).absolute_ms();
            outside = between >= 0 && (between > t || between < from);
        }
        if (outside)
            return j;
    }
    return -1;
}

QList<qint64> into_ms(const QList<ZQFrame>& frames)
{
    // First the entry each one goes on from and by how much; then, only where some entry has
    // nothing before it to go on from, the recording's period; then the sums, in order.
    constexpr qint64 kOnePeriod = -1;
    QList<qsizetype> from(frames.size(), 0);
    QList<qint64> into(frames.size(), 0);
    bool byPeriod = false;
    for (qsizetype i = 1; i < frames.size(); ++i) {
        const qint64 a = frames.at(i - 1).absolute_ms();
        const qint64 b = frames.at(i).absolute_ms();
        if (a >= 0 && b >= 0 && b >= a && b - a <= kPauseMs) {
            from[i] = i - 1;
            into[i] = b - a;
            continue;
        }
        const qsizetype j = in_order_before(frames, i);
        from[i] = j >= 0 ? j : i - 1;
        into[i] = j >= 0 ? b - frames.at(j).absolute_ms() : kOnePeriod;
        byPeriod = byPeriod || j < 0;
    }
    qint64 period = 0;
    if (byPeriod) {
        // Positive steps only: a video and an audio entry may share a stamp. A step over entries
        // stamped out of order between spans as many pictures as it passes over. In microseconds,
        // so that stamps cut to the millisecond keep their true period.
        QList<qint64> spacings;
        for (qsizetype i = 1; i < frames.size(); ++i) {
            if (into.at(i) > 0) {
                const qint64 steps = i - from.at(i);
                spacings << (into.at(i) * 1000 + steps / 2) / steps;
            }
        }
        double us = typical_spacing(std::move(spacings));
        if (!(us > 0.0)) {
            // No step runs forward within a pause (stamps that all run back, each one a day after
            // the one before): the steps within a pause whichever way they run, as the reader
            // paces such a recording, else the commonest camera rate. Pictures sharing one place
            // would freeze the time code and leave all but the first out of reach of a click.
            QList<qint64> either;
            for (qsizetype i = 1; i < frames.size(); ++i) {
                const qint64 a = frames.at(i - 1).absolute_ms();
                const qint64 b = frames.at(i).absolute_ms();
                if (a >= 0 && b >= 0 && a != b && qAbs(b - a) <= kPauseMs)
                    either << qAbs(b - a) * 1000;
            }
            us = typical_spacing(std::move(either));
            if (!(us > 0.0))
                us = kDefaultPeriodMs * 1000.0;
        }
        period = qMax<qint64>(1, std::llround(us / 1000.0));
    }
    for (qsizetype i = 1; i < frames.size(); ++i)
        into[i] = into.at(from.at(i)) + (into.at(i) == kOnePeriod ? period : into.at(i));
    return into;
}

QList<qint64> on_day(const QList<ZQFrame>& frames, qint64 start_ms, const QDate& day)
{
    QList<qint64> places;
    places.reserve(frames.size());
    TimeText::ShownPicture shown;
    shown.recording_start_ms = start_ms;
    QList<qint64> into;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const ZQFrame& f = frames.at(i);
        if (f.date() == day) {
            // The common case, without a text of the stamp.
            places.append(f.time_of_day_ms());
            continue;
        }
        if (shown.first_stamp.isEmpty())
            shown.first_stamp = frames.constFirst().get_timestamp();
        shown.stamp = f.get_timestamp();
        if (into.isEmpty())
            into = into_ms(frames);
        shown.into_ms = into.at(i);
        places.append(TimeText::ms_on_day(shown, day));
    }
    return places;
}

} // namespace RecordingPlaces

#include "recordings/recording_places.h"

#include "recordings/time_text.h"
#include "recordings/zq_frame.h"

namespace RecordingPlaces {

qint64 step_ms(const ZQFrame& entry, const ZQFrame& next)
{
    const qint64 a = entry.absolute_ms();
    const qint64 b = next.absolute_ms();
    const qint64 d = a < 0 || b < 0 ? 0 : b - a;
    return d >= 0 && d <= kPauseMs ? d : 0;
}

QList<qint64> on_day(const QList<ZQFrame>& frames, qint64 start_ms, const QDate& day)
{
    QList<qint64> places;
    places.reserve(frames.size());
    TimeText::ShownPicture shown;
    shown.recording_start_ms = start_ms;
    qint64 into = 0;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const ZQFrame& f = frames.at(i);
        if (i > 0)
            into += step_ms(frames.at(i - 1), f);
        if (f.date() == day) {
            // The common case, without a text of the stamp.
            places.append(f.time_of_day_ms());
            continue;
        }
        if (shown.first_stamp.isEmpty())
            shown.first_stamp = frames.constFirst().get_timestamp();
        shown.stamp = f.get_timestamp();
        shown.into_ms = into;
        places.append(TimeText::ms_on_day(shown, day));
    }
    return places;
}

} // namespace RecordingPlaces

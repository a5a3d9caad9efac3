/*
 * Reads and writes the fixed-width time texts of recordings digit by digit, each parser checking
 * the length first and then validity through QDate and QTime, and leaving its outputs untouched on
 * any failure. The longer forms are built on the shorter ones: the 17-digit stamp reads its first
 * 14 digits through the 14-digit reader, which splits them between the date and "HHmmss" readers.
 * ms_on_day places a picture on a day's timeline from its stamp, its recording's first stamp and
 * its start. time_on_day and stamp_on_day wrap ms_on_day, and export_time_on_day chooses between
 * the shown picture and the time read.
 */
#include "recordings/time_text.h"

#include <QTime>

#include <algorithm>

namespace TimeText {

namespace {

// The value of `count` ASCII digits from `from`; -1 when one of them is no ASCII digit.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    // Every caller checks the text's length first, so from + count never passes its end; at most
    // four digits are read, so value stays below 10000.
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

// The day's last millisecond, 23:59:59.999; a larger value is no time of day.
constexpr qint64 kLastMsOfDay = 86400000 - 1;

} // namespace

qint64 hhmmss_to_ms(QStringView text)
{
    if (text.size() != 6)
        return -1;
    const int h = digits(text, 0, 2), m = digits(text, 2, 2), s = digits(text, 4, 2);
    // QTime::isValid turns away hours of 24 or more and minutes or seconds of 60 or more; "123045"
    // gives 12*3600000 + 30*60000 + 45000 = 45045000.
    if (h < 0 || m < 0 || s < 0 || !QTime::isValid(h, m, s))
        return -1;
    return QTime(h, m, s).msecsSinceStartOfDay();
}

QDate yyyymmdd_to_date(QStringView text)
{
    if (text.size() != 8)
        return QDate();
    const int y = digits(text, 0, 4), m = digits(text, 4, 2), d = digits(text, 6, 2);
    if (y < 0 || m < 0 || d < 0)
        return QDate();
    // The constructor gives an invalid QDate for a month of 13 or a day the month lacks, which
    // callers test with isValid().
    return QDate(y, m, d);
}

bool parse_yyyymmddhhmmss(QStringView text, QDate* date, qint64* ms)
{
    if (text.size() != 14)
        return false;
    const QDate d = yyyymmdd_to_date(text.left(8));
    const qint64 t = hhmmss_to_ms(text.mid(8, 6));
    if (!d.isValid() || t < 0)
        return false;
    if (date)
        *date = d;
    if (ms)
        *ms = t;
    return true;
}

QString make_yyyymmddhhmmss(const QDate& date, qint64 ms)
{
    // ms must be a time of day for the QTime to be valid; the "HHmmss" format drops its
    // milliseconds.
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(ms));
    return date.toString(QStringLiteral("yyyyMMdd")) + t.toString(QStringLiteral("HHmmss"));
}

bool parse_yyyymmddhhmmsszzz(QStringView text, QDate* date, qint64* ms)
{
    if (text.size() != 17)
        return false;
    QDate d;
    qint64 t = -1;
    // Any three digits lie in 0 to 999, so t + milli never passes the day's last millisecond.
    const int milli = digits(text, 14, 3);
    if (milli < 0 || !parse_yyyymmddhhmmss(text.left(14), &d, &t))
        return false;
    if (date)
        *date = d;
    if (ms)
        *ms = t + milli;
    return true;
}

QString make_yyyymmddhhmmsszzz(const QDate& date, qint64 ms)
{
    // The milliseconds are zero-padded to three digits: 45045007 gives "007".
    return make_yyyymmddhhmmss(date, ms) + QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

qint64 ms_on_day(const ShownPicture& shown, const QDate& day)
{
    QDate stamped;
    qint64 ms = -1;
    if (!day.isValid() || !parse_yyyymmddhhmmsszzz(shown.stamp, &stamped, &ms))
        return -1;
    if (stamped == day)
        return ms;
    QDate first_day;
    qint64 first_ms = -1;
    const bool first = parse_yyyymmddhhmmsszzz(shown.first_stamp, &first_day, &first_ms);
    // The start from the recording's name wins; the first stamp stands in only when that start is
    // missing or past the day, and only when it is of the day.
    qint64 start = shown.recording_start_ms;
    if ((start < 0 || start > kLastMsOfDay) && first && first_day == day)
        start = first_ms;
    if (start < 0 || start > kLastMsOfDay)
        return -1;
    // Past midnight: a recording whose stamps began on the day, a picture of the next day before
    // the time the recording started.
    if (first && first_day == day && stamped == day.addDays(1) && ms < start)
        return kLastMsOfDay;
    // Without a readable first stamp no distance into the recording is known, so the picture
    // stands at the recording's start.
    if (!first)
        return start;
    // Stamps hold four-digit years: days apart times a day stays far inside qint64. A jump of the
    // stamps inside the recording (a clock set a day or years off halfway through) would carry the
    // picture far past the recording, to the day's end: measured by the reader, it is not.
    const qint64 into = shown.into_ms >= 0 ? shown.into_ms
                                           : (stamped.toJulianDay() - first_day.toJulianDay()) * 86400000 + ms - first_ms;
    // A negative distance counts as none; start 3600000 with into 90000000 clamps to 86399999.
    return std::clamp(start + std::max<qint64>(into, 0), start, kLastMsOfDay);
}

QTime time_on_day(const QTime& reported, const ShownPicture& shown, const QDate& day)
{
    qint64 ms = -1;
    // Only a reported time equal to the stamp's time of day, to the millisecond, came from this
    // picture; any other is returned as given.
    if (!reported.isValid() || !parse_yyyymmddhhmmsszzz(shown.stamp, nullptr, &ms)
        || ms != reported.msecsSinceStartOfDay())
        return reported;
    const qint64 placed = ms_on_day(shown, day);
    return placed < 0 ? reported : QTime::fromMSecsSinceStartOfDay(int(placed));
}

QString stamp_on_day(const ShownPicture& shown, const QDate& day)
{
    const qint64 placed = ms_on_day(shown, day);
    return placed < 0 ? shown.stamp : make_yyyymmddhhmmsszzz(day, placed);
}

QString export_time_on_day(const QString& on_screen, bool shown, const QDate& day, qint64 read_ms)
{
    if (!day.isValid())
        return {};
    QDate shown_day;
    qint64 ms = 0;
    // Read 45045999 and shown 12:30:45.123 share second 45045, so the on-screen text is kept.
    if (shown && parse_display_time(on_screen, &shown_day, &ms) && shown_day == day
        && (read_ms < 0 || ms / 1000 == read_ms / 1000))
        return on_screen;
    return read_ms < 0 || read_ms > kLastMsOfDay ? QString() : make_display_time(day, read_ms);
}

bool parse_display_time(QStringView text, QDate* date, qint64* ms)
{
    // 0123456789012345678901
    // yyyy-MM-dd HH:mm:ss.zzz
    if (text.size() != 23)
        return false;
    const auto at = [&](qsizetype i, char16_t c) { return text.at(i).unicode() == c; };
    if (!at(4, u'-') || !at(7, u'-') || !at(10, u' ') || !at(13, u':') || !at(16, u':')
        || !(at(19, u'.') || at(19, u':')))
        return false;
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    const int z = digits(text, 20, 3);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0 || z < 0)
        return false;
    const QDate day(y, mo, d);
    if (!day.isValid() || !QTime::isValid(h, mi, s, z))
        return false;
    if (date)
        *date = day;
    if (ms)
        *ms = QTime(h, mi, s, z).msecsSinceStartOfDay();
    return true;
}

QString make_display_time(const QDate& date, qint64 ms)
{
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(ms));
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace TimeText

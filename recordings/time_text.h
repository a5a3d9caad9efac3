#pragma once

#include <QDate>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QtGlobal>

// Times written in file names, folder names and on the wire, read from their ASCII digits with
// QDate/QTime validity checks: no locale and no time zone, so a time inside a daylight-saving gap
// reads like any other.
namespace TimeText {

// "HHmmss" as milliseconds since midnight; -1 when it is not six digits forming a valid time.
qint64 hhmmss_to_ms(QStringView text);
// "yyyyMMdd" as a date; an invalid QDate when it is not eight digits forming a valid date.
QDate yyyymmdd_to_date(QStringView text);
// "yyyyMMddHHmmss": false (outputs untouched) when either half is invalid.
bool parse_yyyymmddhhmmss(QStringView text, QDate* date, qint64* ms);
// "yyyyMMddHHmmss" of a date and a time of day in milliseconds (milliseconds dropped).
QString make_yyyymmddhhmmss(const QDate& date, qint64 ms);

// "yyyyMMddHHmmsszzz" (seek-index lines, stream Timestamp headers): false (outputs untouched)
// unless it is 17 ASCII digits forming a valid date and time.
bool parse_yyyymmddhhmmsszzz(QStringView text, QDate* date, qint64* ms);
// "yyyyMMddHHmmsszzz" of a date and a time of day in milliseconds.
QString make_yyyymmddhhmmsszzz(const QDate& date, qint64 ms);

// A picture a reader showed, with what places it on a day's timeline: its stamp and the first
// stamp of its recording's seek index ("yyyyMMddHHmmsszzz"), and the start its recording's name
// gives (milliseconds since midnight, -1 when unknown).
struct ShownPicture
{
    QString stamp;
    QString first_stamp;
    qint64 recording_start_ms = -1;
    // How far into its recording the picture is, in milliseconds of its stamps, a step between two
    // stamps that runs backward or is longer than a pause of the recording counted as nothing;
    // -1 when not measured (the distance from the first stamp then stands for it).
    qint64 into_ms = -1;
};
// Where that picture stands on the timeline of `day`, in milliseconds since midnight; -1 when its
// stamp does not read or no day is shown. A stamp of `day` stands at its own time. A recording of
// the day that runs past midnight holds the first seconds of the next day, which no other day's
// folder holds: they play, but stand at the day's last millisecond, never at its start. Any other
// stamp of another day is a camera clock that lies (a day ahead, years off, or jumping there halfway
// through): the picture stands in its recording's own span of the day, its start plus how far into
// the recording it is, so that a seek there finds that recording again (as it stood when its
// stamps gave their time of day).
qint64 ms_on_day(const ShownPicture& shown, const QDate& day);
// The time at which a picture a reader reported at `reported` stands on the timeline of `day`:
// where ms_on_day() places `shown` when `reported` is its stamp's time of day, else `reported`
// (a time that did not come from that picture).
QTime time_on_day(const QTime& reported, const ShownPicture& shown, const QDate& day);
// The picture's stamp as the timeline of `day` places it: unchanged when ms_on_day() leaves it where
// it is, else that place on `day`.
QString stamp_on_day(const ShownPicture& shown, const QDate& day);

// The time an export of `day` is offered from: `on_screen` ("yyyy-MM-dd HH:mm:ss.zzz", the picture
// shown, when `shown`) when that picture is of `day` and of the second read; else the time read
// (`read_ms` since midnight) on `day`. A picture left behind by a day or camera change, one stamped
// past midnight or by a clock that lies about the day, never gives the date: the day folder the
// export reads is `day`'s. Empty when nothing is read (`read_ms` < 0) and no such picture is shown.
QString export_time_on_day(const QString& on_screen, bool shown, const QDate& day, qint64 read_ms);

// "yyyy-MM-dd HH:mm:ss.zzz", also with ":" before the milliseconds ("yyyy-MM-dd HH:mm:ss:zzz"),
// as frames carry their time: false (outputs untouched) when it is not exactly that form.
bool parse_display_time(QStringView text, QDate* date, qint64* ms);
// "yyyy-MM-dd HH:mm:ss.zzz" of a date and a time of day in milliseconds.
QString make_display_time(const QDate& date, qint64 ms);

} // namespace TimeText

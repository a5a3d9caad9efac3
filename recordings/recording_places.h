#pragma once

#include <QDate>
#include <QList>
#include <QtGlobal>

class ZQFrame;

// Where the pictures of one recording stand on the timeline of its day: the one rule by which the
// players show a picture's time, and by which a time of the day is found again in a recording
// (seeks, clicks, searches) and an export places its pictures. A stamp of the day stands at its own
// time. A stamp of another day is a camera clock that lies (reset to 2000-01-01 after a power cut,
// a day ahead, years off halfway through): the picture stands at its recording's start, from the
// recording's name, plus how far into the recording it is. A recording of the day that runs past
// midnight holds the first seconds of the next day: they stand at the day's last millisecond.
namespace RecordingPlaces {

// A step between two stamps longer than this is a pause of the recording (the camera stopped
// sending) or a jump of lying stamps, not time of the recording.
constexpr qint64 kPauseMs = 5000;

// How far the picture of `next` is into its recording past the picture of `entry` just before it:
// the step between their stamps, a step that runs backward, is longer than a pause or has a stamp
// that does not read counted as nothing (into_ms() then looks for an entry further back in order
// with `next`, or else puts it one period past `entry`).
qint64 step_ms(const ZQFrame& entry, const ZQFrame& next);

// The period between pictures of a recording none of whose stamps tells one (every step a jump):
// the commonest camera rate, 25 pictures a second.
constexpr qint64 kDefaultPeriodMs = 40;

// Entries looked back over, at most, past stamps out of order.
constexpr qsizetype kLookBack = 4;

// The nearest of the kLookBack entries before entry `i` of `frames`, the one just before it left
// out, that is in order with it: of its data file, stamped at or before it by a pause at most, every
// entry between stamped ahead of it or behind that one (stamps that lie between honest ones, every
// other one years off). -1 when there is none, as in a recording whose stamps run in order.
qsizetype in_order_before(const QList<ZQFrame>& frames, qsizetype i);

// How far the picture of every entry of a recording's seek index is into the recording, in its
// order: the first at 0, each one past the one before by step_ms(); where that step counts as
// nothing (backward, longer than a pause, a stamp that does not read), as far past the entry
// in_order_before() it as their stamps are apart, when there is one, else one period past the one
// before: the recording's typical step between pictures, from the positive steps that count (when
// none does, from the steps within a pause whichever way they run, else kDefaultPeriodMs).
// Pictures whose stamps lie between honest ones so go on into the recording with them rather than
// all standing at its start, and each stands on a place of its own rather than on the one of the
// picture before it (a time code one picture late, two pictures of an export at one time).
QList<qint64> into_ms(const QList<ZQFrame>& frames);

// The place on `day` of every entry of a recording's seek index, in its order (milliseconds since
// midnight; -1 where the entry's stamp does not read): its stamp's time when of the day, else
// `start_ms` (the recording's start from its name, -1 when unknown) plus into_ms().
QList<qint64> on_day(const QList<ZQFrame>& frames, qint64 start_ms, const QDate& day);

} // namespace RecordingPlaces

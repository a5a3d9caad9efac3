#pragma once

#include <QDate>
#include <QFileInfoList>
#include <QList>
#include <QString>
#include <QtGlobal>

class ZQFrame;

// A recording written twice: the recorder wrote it into two folders of the day, each copy as far
// as it got, under one name and one start. Their seek indexes may be alike where their data files
// are not (a copy of the data stopped, a disk filled up). Both players play, of the copies that
// start together, the one whose readable pictures reach furthest, and of copies that reach as far
// the first by path: the choice never depends on the order the day's list gives them in.
namespace RecordingCopies {

// Where the furthest picture a reader can show of a recording stands on `day`, in milliseconds
// since midnight: its seek index loaded whole, as the reader loads it (entries whose bytes its data
// file does not hold left out), each entry placed as the players show it (RecordingPlaces, from
// the recording's start `start_ms`, its name's). A recording of the day that runs past midnight
// reaches past 24:00 by its pictures of the next day. -1 when it gives no picture.
qint64 readable_last_place(const QString& path, qint64 start_ms, const QDate& day);
// The same of entries already loaded (a reader's frame index): those whose bytes their data file
// does not hold now (a file cut since they were loaded) left out.
qint64 readable_last_place(const QList<ZQFrame>& frames, qint64 start_ms, const QDate& day);

// Whether copy a, reaching `last_a` (-1: no picture), answers before copy b, reaching `last_b`.
bool reaches_further(qint64 last_a, const QString& path_a, qint64 last_b, const QString& path_b);

// A camera's recordings of one kind, in start order, with one recording per start: of copies that
// start together, `keep` when it is one of them (the one being played), else the one whose
// readable pictures reach furthest. The reader walks such a list: a copy after the other would
// play the same minutes again. Only copies are read.
QFileInfoList one_per_start(const QFileInfoList& files, const QString& keep, const QDate& day);

} // namespace RecordingCopies

#pragma once

// Recordings damaged after they were written, as a power cut, a failing disk, a camera whose clock
// lies or a recorder that stamps pictures when they arrive leave them; and a day index that no
// longer matches its day. Each damage works on one recording the writer made (its WrittenFile) and
// changes its files in place; the picture bytes that survive are the writer's own.
//
//   const ZQFixture::DamageResult d = ZQFixture::damage_recording(result.files.at(1), "data cut halfway");
//   QVERIFY2(d.ok, qPrintable(d.error));

#include "tools/zqfixture/lib/fixture_writer.h"

#include <QString>
#include <QStringList>

namespace ZQFixture {

// The damages by name (the names zqfixture --damage takes):
//   seek index  "seek index empty" (0 bytes), "seek index cut mid-line" (its first half, ending
//               inside a line), "seek index missing", "entry size garbled" (the size of the first
//               keyframe at or after 1 s starts with a byte that is no digit, as a failing disk
//               leaves it);
//   data file   "data empty" (0 bytes), "data cut halfway", "data missing", "data zeros" (every byte
//               reads 0), "data zeros first second" (up to the first keyframe at or after 1 s),
//               "data zeros after first second" (from that keyframe on), "data zeros in a keyframe"
//               (the first half of that keyframe: the pictures of its group after it are whole, but
//               coded against a picture that no longer decodes);
//   stamps      "stamps reversed" (the last picture's stamp on the first line, and so on),
//               "stamps repeated" (one picture a second carries the stamp of the one before),
//               "stamps bunched after a stall" (each second's last pictures held back, then stamped
//               1 ms apart as they arrive), "clock stepped back" (from the first keyframe at or
//               after 1 s, stamped 1 s earlier), "keyframes a day apart" (each picture a day after
//               the one before), "half the stamps years off" (every other one in the year 9999),
//               "stamped 2000-01-01" (the whole recording, at its own times of day),
//               "stamped a day ahead";
//   flags       "keyframe flags 01" (the keyframe flag written "01");
//   copies      "cut copy in another folder": the recording's first half (its seek lines and their
//               bytes) under its own name in a folder of the day that sorts before its own (start
//               less one second), as a recorder that copied it and was cut off leaves it.
QStringList damage_names();

struct DamageResult
{
    bool ok = false;
    QString error;
    QStringList made; // files the damage added (the cut copy and its seek index)
};

DamageResult damage_recording(const WrittenFile& file, const QString& name);

// The day's "zqvideoindex.json" made stale as a copy from another machine or an older recorder
// leaves it: it carries the day's current fingerprint but lists the day's video recordings less
// `left_out` (data file paths), and "index.zqnfo" names only a camera that recorded nothing that
// day (`other_camera`, "Ancienne caméra"). False (with `error`) when it cannot be written.
bool write_stale_day_index(const QString& day_folder, const QStringList& left_out, int other_camera,
                           QString* error = nullptr);

} // namespace ZQFixture

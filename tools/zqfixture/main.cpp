// zqfixture: writes a storage folder of generated recordings and prints the
// path of its root folder.

#include "recordings/storage_layout.h"
#include "recordings/time_text.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextStream>

#include <cstdio>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Every error path in main returns this value directly, so any refused option or failed step
// prints one "zqfixture: ..." line on stderr and ends the program with exit status 2.
int fail(const QString& message)
{
    QTextStream(stderr) << "zqfixture: " << message << Qt::endl;
    return 2;
}

// Leading and trailing spaces are dropped before conversion, and both bounds are inclusive: " 12 "
// with 0..4095 gives 12, while "4096", "1.5" and "" are refused. On refusal *out is left
// unchanged, but main returns at once anyway.
bool parse_int(const QString& text, int min, int max, int* out)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Dates and times from their ASCII digits, by the storage library's own readers: no locale, no
// time zone, and a start the player would read differently is refused here.
bool parse_date(const QString& text, QDate* out)
{
    // An invalid QDate from the storage reader is the only sign of refusal; *out is written only
    // for a date it accepts.
    const QDate d = StorageLayout::day_folder_date(text.trimmed());
    if (!d.isValid())
        return false;
    *out = d;
    return true;
}

bool parse_time(const QString& text, QTime* out)
{
    // Only a negative result from the storage library's reader counts as refusal. The millisecond
    // count is narrowed to int because QTime takes milliseconds since midnight as an int.
    const qint64 ms = TimeText::hhmmss_to_ms(text.trimmed());
    if (ms < 0)
        return false;
    *out = QTime::fromMSecsSinceStartOfDay(int(ms));
    return true;
}

bool parse_size(const QString& text, QSize* out)
{
    // The pattern needs one to five digits on each side of a lowercase "x". "320x240" matches, but
    // "320X240" and "320 x 240" do not. Evenness and the 16..8192 range are not checked here. The
    // expression is static, so it is compiled only once.
    static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    *out = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before p.process(app), which handles --help and unknown
    // options. Limiting libav's log to errors keeps its messages from mixing into the one-line
    // summary written to stderr at the end.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zqfixture"));
    av_log_set_level(AV_LOG_ERROR);

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes a storage folder of generated recordings: <out>/<root id>/yyyy-MM-dd/HHmmss/"
        "<camera>_<yyyyMMdd>_<HHmmss>.zqvideo and .zqseek. Prints the root folder."));
    p.addHelpOption();
    // --out has no default, so an empty value means it was not given, and main refuses that case.
    const QCommandLineOption out({QStringLiteral("out")}, QStringLiteral("Folder that receives the root folder."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption root({QStringLiteral("root-id")},
                                  QStringLiteral("Root folder name, zqcore_xxxx-xxxx-xxxx-xxxx (or just the hex groups)."),
                                  QStringLiteral("ID"), QStringLiteral("zqcore_0a1b-2c3d-4e5f-6789"));
    // The default "2024-01-01" is also what p.values(date) returns when --date is absent, so the
    // day list is filled even without the option.
    const QCommandLineOption date({QStringLiteral("date")},
                                  QStringLiteral("Day yyyy-MM-dd; repeat or separate with commas for several."),
                                  QStringLiteral("DATE"), QStringLiteral("2024-01-01"));
    const QCommandLineOption cameras({QStringLiteral("cameras")}, QStringLiteral("Camera ids, comma separated."),
                                     QStringLiteral("IDS"), QStringLiteral("1"));
    const QCommandLineOption start({QStringLiteral("start")}, QStringLiteral("Start of the first recording, HHmmss."),
                                   QStringLiteral("HHmmss"), QStringLiteral("080000"));
    const QCommandLineOption minutes({QStringLiteral("minutes")},
                                     QStringLiteral("Recordings per camera (one-minute files unless --seconds-per-file)."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption seconds({QStringLiteral("seconds-per-file")}, QStringLiteral("Length of each recording."),
                                     QStringLiteral("S"), QStringLiteral("60"));
    const QCommandLineOption gap({QStringLiteral("gap-seconds")},
                                 QStringLiteral("Pause between the end of a recording and the start of the next."),
                                 QStringLiteral("G"), QStringLiteral("0"));
    const QCommandLineOption size({QStringLiteral("size")}, QStringLiteral("Picture size WxH (even)."),
                                  QStringLiteral("WxH"), QStringLiteral("320x240"));
    const QCommandLineOption fps({QStringLiteral("fps")}, QStringLiteral("Frames per second."), QStringLiteral("F"),
                                 QStringLiteral("25"));
    // Options with no default value (--stamp-period, --gop, --second-size, --corrupt-frame,
    // --outage-frame) are read only when p.isSet() is true. Otherwise the Options defaults or
    // derived values stay in force.
    const QCommandLineOption stamp_period({QStringLiteral("stamp-period")},
                                          QStringLiteral("Milliseconds between frame stamps, fractions allowed "
                                                         "(default: 1000 / fps); the file holds the frames stamped "
                                                         "inside its seconds."),
                                          QStringLiteral("MS"));
    const QCommandLineOption round_stamps({QStringLiteral("round-stamps")},
                                          QStringLiteral("Round frame stamps to the nearest millisecond instead of "
                                                         "cutting them."));
    const QCommandLineOption stamp_jitter({QStringLiteral("stamp-jitter")},
                                          QStringLiteral("Stamp frames this many milliseconds late, early or on time "
                                                         "in turn, as a server that stamps pictures when they arrive."),
                                          QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption gop({QStringLiteral("gop")},
                                 QStringLiteral("Frames from one keyframe to the next (default: the frame rate)."),
                                 QStringLiteral("G"));
    const QCommandLineOption codec({QStringLiteral("codec")}, QStringLiteral("h264, h265, mjpeg or mpeg4."),
                                   QStringLiteral("CODEC"), QStringLiteral("h264"));
    const QCommandLineOption codec_text({QStringLiteral("codec-text")},
                                        QStringLiteral("Codec field of the seek index (default: frame/h264, frame/h265, "
                                                       "frame/jpeg or frame/MPEG4)."),
                                        QStringLiteral("TEXT"));
    const QCommandLineOption second({QStringLiteral("second-stream")},
                                    QStringLiteral("Add a smaller \"video2\" stream interleaved with \"video1\"."));
    const QCommandLineOption second_size({QStringLiteral("second-size")},
                                         QStringLiteral("Picture size of the second stream (default: half)."),
                                         QStringLiteral("WxH"));
    const QCommandLineOption corrupt({QStringLiteral("corrupt-frame")},
                                     QStringLiteral("Overwrite the bytes of this video1 frame with noise."),
                                     QStringLiteral("N"));
    const QCommandLineOption truncate({QStringLiteral("truncate")},
                                      QStringLiteral("Cut the data file halfway through its last frame."));
    const QCommandLineOption outage_frame({QStringLiteral("outage-frame")},
                                          QStringLiteral("Stamp this video1 frame and the rest of the recording "
                                                         "--outage-seconds later (a camera outage inside the file)."),
                                          QStringLiteral("N"));
    // Options starts outage_seconds at 0, but the default of 20 here is always parsed. It only has
    // an effect when --outage-frame is also given.
    const QCommandLineOption outage_seconds({QStringLiteral("outage-seconds")},
                                            QStringLiteral("Length of the outage of --outage-frame."),
                                            QStringLiteral("S"), QStringLiteral("20"));
    // The help text is built from damage_names(), so --help lists exactly the names that the check
    // after parsing accepts.
    const QCommandLineOption damage({QStringLiteral("damage")},
                                    QStringLiteral("Damage the recording --damaged-recording names once it is written "
                                                   "(after its metadata): ") +
                                        ZQFixture::damage_names().join(QStringLiteral(", ")) + QLatin1Char('.'),
                                    QStringLiteral("NAME"));
    const QCommandLineOption damaged({QStringLiteral("damaged-recording")},
                                     QStringLiteral("Which recording (in date, time, camera order) gets the damage "
                                                    "or the outage."),
                                     QStringLiteral("I"), QStringLiteral("0"));
    const QCommandLineOption threads({QStringLiteral("threads")},
                                     QStringLiteral("Recordings coded at once (default: one per core)."),
                                     QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption metadata({QStringLiteral("metadata")},
                                      QStringLiteral("Also write camera files, tags, alarm pictures, previews and "
                                                     "hash.json (encrypted like the server's)."));
    const QCommandLineOption tag_at({QStringLiteral("tag-at")},
                                    QStringLiteral("With --metadata, a further tag CAM:HHmmss on each day the camera "
                                                   "records (inside a recording or in a pause); repeat or separate "
                                                   "with commas."),
                                    QStringLiteral("CAM:HHmmss"));
    const QCommandLineOption alarm_at({QStringLiteral("alarm-at")},
                                      QStringLiteral("With --metadata, a further alarm picture CAM:HHmmss, as "
                                                     "--tag-at."),
                                      QStringLiteral("CAM:HHmmss"));
    const QCommandLineOption audio({QStringLiteral("audio")},
                                   QStringLiteral("Write .zqaudio/.zqaudioseek beside each recording: aac or mp3."),
                                   QStringLiteral("CODEC"));
    const QCommandLineOption audio_rate({QStringLiteral("audio-rate")},
                                        QStringLiteral("Audio sample rate: 8000, 16000 or 48000."),
                                        QStringLiteral("HZ"), QStringLiteral("16000"));
    const QCommandLineOption audio_channels({QStringLiteral("audio-channels")},
                                            QStringLiteral("Audio channels: 1 or 2."), QStringLiteral("N"),
                                            QStringLiteral("1"));
    const QCommandLineOption audio_entry({QStringLiteral("audio-entry-ms")},
                                         QStringLiteral("One audio seek line per about N ms (0: one per coded frame)."),
                                         QStringLiteral("MS"), QStringLiteral("1000"));
    // QCommandLineParser lists options in --help in the order they were added, so the audio and
    // stamp options appear before the others.
    p.addOptions({audio, audio_rate, audio_channels, audio_entry});
    p.addOptions({stamp_period, round_stamps, stamp_jitter});
    p.addOptions({out, root, date, cameras, start, minutes, seconds, gap, size, fps, gop, codec, codec_text, second,
                  second_size, corrupt, truncate, outage_frame, outage_seconds, damage, damaged, threads,
                  metadata, tag_at, alarm_at});
    // process() prints help or an error for unknown options and exits by itself, so later code
    // only sees a command line that parsed.
    p.process(app);

    // The tool takes no positional arguments; the first stray one is named in the error.
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1").arg(p.positionalArguments().first()));

    ZQFixture::Options o;
    o.output_parent = p.value(out);
    if (o.output_parent.isEmpty())
        return fail(QStringLiteral("--out DIR is required"));

    // A bare "0a1b-2c3d-4e5f-6789" becomes "zqcore_0a1b-2c3d-4e5f-6789". The prefix check ignores
    // case, so "ZQCORE_..." is kept as typed. The hex groups are not checked here.
    o.root_id = p.value(root).trimmed();
    if (!o.root_id.startsWith(QLatin1String("zqcore_"), Qt::CaseInsensitive))
        o.root_id.prepend(QStringLiteral("zqcore_"));

    // The Options default day is cleared first so that it does not join the parsed ones. Repeated
    // --date options and comma lists are both accepted, in the order given. For example, "--date
    // 2024-01-01,2024-01-02 --date 2024-01-05" gives three days. Duplicates are not removed here.
    o.dates.clear();
    for (const QString& value : p.values(date)) {
        for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            QDate d;
            if (!parse_date(part, &d))
                return fail(QStringLiteral("invalid date \"%1\" (yyyy-MM-dd)").arg(part));
            o.dates << d;
        }
    }

    o.cameras.clear();
    // p.value() returns only the last value of a repeated option, so a second --cameras replaces
    // the first instead of adding to it, unlike --date.
    for (const QString& part : p.value(cameras).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        int id = 0;
        if (!parse_int(part, 0, 4095, &id))
            return fail(QStringLiteral("invalid camera id \"%1\"").arg(part));
        o.cameras << id;
    }

    if (!parse_time(p.value(start), &o.start_time))
        return fail(QStringLiteral("invalid start time \"%1\" (HHmmss)").arg(p.value(start)));
    // --minutes sets the number of recordings per camera. Their length comes from
    // --seconds-per-file, so each is one minute only with the default of 60.
    if (!parse_int(p.value(minutes), 1, 100000, &o.recordings_per_camera))
        return fail(QStringLiteral("invalid --minutes"));
    if (!parse_int(p.value(seconds), 1, 86400, &o.seconds_per_recording))
        return fail(QStringLiteral("invalid --seconds-per-file"));
    if (!parse_int(p.value(gap), 0, 86400, &o.gap_seconds))
        return fail(QStringLiteral("invalid --gap-seconds"));
    if (!parse_size(p.value(size), &o.size))
        return fail(QStringLiteral("invalid --size \"%1\" (WxH)").arg(p.value(size)));
    if (!parse_int(p.value(fps), 1, 1000, &o.fps))
        return fail(QStringLiteral("invalid --fps"));
    if (p.isSet(stamp_period)) {
        bool ok = false;
        o.stamp_period_ms = p.value(stamp_period).toDouble(&ok);
        // Writing the range as a negated conjunction also refuses NaN, because every comparison
        // with NaN is false. Fractions such as 40.016 or 33.333 pass.
        if (!ok || !(o.stamp_period_ms >= 1 && o.stamp_period_ms <= 60000))
            return fail(QStringLiteral("invalid --stamp-period"));
    }
    o.round_stamps = p.isSet(round_stamps);
    // Only the 0..30000 range is checked here. The rule that jitter must stay below half the stamp
    // period is not enforced in this function.
    if (!parse_int(p.value(stamp_jitter), 0, 30000, &o.stamp_jitter_ms))
        return fail(QStringLiteral("invalid --stamp-jitter"));
    // The keyframe interval is first set to the frame rate, giving one keyframe per second (for
    // example, --fps 30 gives gop 30). This must follow the --fps parse and come before the --gop
    // check, so that an explicit --gop overrides it.
    o.gop = o.fps;
    if (p.isSet(gop) && !parse_int(p.value(gop), 1, 100000, &o.gop))
        return fail(QStringLiteral("invalid --gop"));
    if (!ZQFixture::parse_codec(p.value(codec), &o.codec))
        return fail(QStringLiteral("unknown codec \"%1\" (h264, h265, mjpeg, mpeg4)").arg(p.value(codec)));
    // An empty text, which is what an unset --codec-text yields, leaves write() to use the codec's
    // usual seek-index text.
    o.codec_text = p.value(codec_text);
    o.second_stream = p.isSet(second);
    // When --second-size is absent, o.second_size stays an empty QSize, which Options treats as
    // half the main size. The size only matters with --second-stream.
    if (p.isSet(second_size) && !parse_size(p.value(second_size), &o.second_size))
        return fail(QStringLiteral("invalid --second-size"));
    // corrupt_frame and outage_frame stay at -1 unless given. Their accepted range is 0..1048576
    // (1 << 20).
    if (p.isSet(corrupt) && !parse_int(p.value(corrupt), 0, 1 << 20, &o.corrupt_frame))
        return fail(QStringLiteral("invalid --corrupt-frame"));
    o.truncate = p.isSet(truncate);
    if (p.isSet(outage_frame) && !parse_int(p.value(outage_frame), 0, 1 << 20, &o.outage_frame))
        return fail(QStringLiteral("invalid --outage-frame"));
    if (!parse_int(p.value(outage_seconds), 1, 86400, &o.outage_seconds))
        return fail(QStringLiteral("invalid --outage-seconds"));
    // The audio codec is replaced only when --audio is given. Rate, channels and entry spacing are
    // still parsed and range-checked on every run, even without audio.
    if (p.isSet(audio) && !ZQFixture::parse_audio_codec(p.value(audio), &o.audio.codec))
        return fail(QStringLiteral("unknown audio codec \"%1\" (aac, mp3)").arg(p.value(audio)));
    if (!parse_int(p.value(audio_rate), 8000, 48000, &o.audio.rate))
        return fail(QStringLiteral("invalid --audio-rate"));
    if (!parse_int(p.value(audio_channels), 1, 2, &o.audio.channels))
        return fail(QStringLiteral("invalid --audio-channels"));
    if (!parse_int(p.value(audio_entry), 0, 60000, &o.audio.entry_ms))
        return fail(QStringLiteral("invalid --audio-entry-ms"));
    // Only the lower bound is meaningful before writing. Whether the index names an existing
    // recording is checked after write(), once the file count is known.
    if (!parse_int(p.value(damaged), 0, 1 << 30, &o.damaged_recording))
        return fail(QStringLiteral("invalid --damaged-recording"));
    if (!parse_int(p.value(threads), 0, 1024, &o.threads))
        return fail(QStringLiteral("invalid --threads"));
    // An unknown damage name is refused here, before any recording is coded, so a typo does not
    // cost a full encode.
    if (p.isSet(damage) && !ZQFixture::damage_names().contains(p.value(damage)))
        return fail(QStringLiteral("unknown damage \"%1\"").arg(p.value(damage)));

    ZQFixture::MetadataOptions meta;
    // Both mark options share one parsing loop. Each pair joins an option to the list it fills
    // through a pointer, and marks->append writes into meta itself.
    for (const auto& [option, marks] : {std::pair{&tag_at, &meta.tags_at}, std::pair{&alarm_at, &meta.alarms_at}}) {
        for (const QString& value : p.values(*option)) {
            for (const QString& part : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                ZQFixture::TimedMark mark;
                if (!ZQFixture::parse_timed_mark(part, &mark))
                    return fail(QStringLiteral("invalid --%1 \"%2\" (CAM:HHmmss)").arg(option->names().first(), part));
                marks->append(mark);
            }
        }
    }

    // The timer covers writing, metadata and damage, and its time is reported in the summary line.
    QElapsedTimer timer;
    timer.start();
    const ZQFixture::Result r = ZQFixture::write(o);
    if (!r.ok)
        return fail(r.error);
    // Metadata is written before any damage, so the damage lands on a recording whose metadata
    // already exists, as the --damage help says. Its failure also ends the program with status 2.
    if (p.isSet(metadata)) {
        const ZQFixture::MetadataResult m = ZQFixture::write_metadata(r.root_path, meta);
        if (!m.ok)
            return fail(m.error);
    }
    if (p.isSet(damage)) {
        // The index counts recordings in r.files order (by date, start time, then camera). For
        // example, with two cameras on one day, index 1 is camera 2's first recording.
        if (o.damaged_recording >= r.files.size())
            return fail(QStringLiteral("--damaged-recording %1: only %2 recordings").arg(o.damaged_recording).arg(r.files.size()));
        const ZQFixture::DamageResult d = ZQFixture::damage_recording(r.files.at(o.damaged_recording), p.value(damage));
        if (!d.ok)
            return fail(d.error);
    }
    // The count adds both streams of every recording, kept as qint64 so that long runs at high
    // frame rates cannot overflow an int.
    qint64 frames = 0;
    for (const auto& f : r.files)
        frames += f.frame_count + f.second_stream_frames;
    // The summary goes to stderr so that stdout carries only the root path. A script can then
    // capture the root path alone, for example with ROOT=$(zqfixture --out DIR).
    QTextStream(stderr) << "zqfixture: " << r.files.size() << " recordings, " << frames << " frames in "
                        << timer.elapsed() << " ms" << Qt::endl;
    QTextStream(stdout) << r.root_path << Qt::endl;
    return 0;
}

#include "playback/zq_audio_video_file_reader.h"

#include "app/zq_log.h"
#include "playback/media_frame_queue.h"
#include "playback/video_decoder.h"
#include "playback/zq_media_frame.h"
#include "recordings/recording_places.h"
#include "recordings/seek_index.h"
#include "recordings/slot_rate.h"
#include "recordings/storage_layout.h"
#include "recordings/time_text.h"

#include <QFile>
#include <QTime>
#include <cmath>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
const QString kName = QStringLiteral("ZQAudioVideo file reader :: ");
constexpr unsigned long kWaitMs = 300;

void log_info(const QString& text)
{
    ZQLog::log(QStringLiteral("[INFO] ") + kName + text);
}

// The entries of one recording for *stream inside the window. A recording
// that names only other streams gives those of its first one, which *stream
// becomes: the rest of the range reads that one too.
QList<ZQFrame> stream_entries(const QString& path, SeekIndexOptions options, QString* stream, SeekIndexResult* result)
{
    options.stream = *stream;
    const bool openBefore = options.windowOpen && *options.windowOpen;
    QList<ZQFrame> frames = parse_seek_index(path, options, result);
    if (result->opened && !result->cancelled && frames.isEmpty() && !result->detectedStream.isEmpty()) {
        *stream = result->detectedStream;
        options.stream = *stream;
        if (options.windowOpen)
            *options.windowOpen = openBefore;
        frames = parse_seek_index(path, options, result);
    }
    return frames;
}

// The entries of one recording of the range, chosen by where the players show them on the day:
// the time window ("HHmmss" begin and end) is applied to each entry's place on the day
// (RecordingPlaces), not to its stamp, so that a recording whose camera clock names another day
// gives the pictures it shows there. An entry is in the window from the first one with
// begin <= place < end up to and including the first later one at or past end; a later one back
// inside opens it again; *windowOpen carries that from one recording to the next.
struct RangeEntries
{
    QList<ZQFrame> frames;
    QList<qint64> places; // milliseconds since the start of day, one per frame
    QDate day;            // the day the places are on (the recording's, from its name)
    bool otherDay = false; // some stamps name another day than the recording's
    qint64 startMs = -1;  // the recording's start, from its name
    qint64 lastPlace = -1; // place of the last entry read, in the window or not; -1 when none
    double fps = -1.0;    // of every entry read
};

// Stamps that run backward through a stretch of a recording (a camera that numbers its pictures
// backward): the players show the stretch's pictures over the span of their places, the one
// recorded last first. A file shows the pictures in the order they were recorded: it shows the
// stretch over that same span, each picture as far from the span's start as the players show it
// from the span's end, so that the times around it keep their pictures and no time is named empty
// where the players show one. A single step back (a clock set back) is not such a stretch.
QList<qint64> in_recorded_order(QList<qint64> places)
{
    const qsizetype n = places.size();
    for (qsizetype i = 0; i < n;) {
        qsizetype j = i;
        while (j + 1 < n && places.at(j + 1) >= 0 && places.at(j + 1) < places.at(j)
               && places.at(j) - places.at(j + 1) <= RecordingPlaces::kPauseMs)
            ++j;
        if (j - i >= 2) {
            const qint64 lo = places.at(j);
            const qint64 hi = places.at(i);
            for (qsizetype k = i; k <= j; ++k)
                places[k] = lo + (hi - places.at(k));
        }
        i = j + 1;
    }
    return places;
}

RangeEntries range_entries(const QString& path, const QString& begin, const QString& end, bool* windowOpen,
                           const std::atomic<bool>* cancel, const QHash<int, QString>* cameras, QString* stream,
                           SeekIndexResult* result)
{
    RangeEntries r;
    SeekIndexOptions options;
    options.cancel = cancel;
    options.cameras = cameras;
    const QList<ZQFrame> all = stream_entries(path, options, stream, result);
    const StorageLayout::RecordingName name = StorageLayout::parse_recording_name(QFileInfo(path).fileName());
    r.startMs = name.startMs;
    if (all.isEmpty())
        return r;
    r.day = name.day.isValid() ? name.day : all.constFirst().date();
    const QList<qint64> places = in_recorded_order(RecordingPlaces::on_day(all, name.startMs, r.day));
    r.fps = seek_index_frame_rate(all);
    for (qsizetype i = 0; i < all.size(); ++i)
        r.lastPlace = qMax(r.lastPlace, places.at(i) >= 0 ? places.at(i) : all.at(i).time_of_day_ms());
    const qint64 beginMs = begin.isEmpty() ? -1 : TimeText::hhmmss_to_ms(begin);
    const qint64 endMs = end.isEmpty() ? -1 : TimeText::hhmmss_to_ms(end);
    const bool window = beginMs >= 0 && endMs >= 0;
    bool open = windowOpen && *windowOpen;
    // Past midnight a recording of the day holds the first seconds of the next: stamps of the
    // day's own, not of another day.
    const QDate next = r.day.addDays(1);
    const bool startsOnDay = all.constFirst().date() == r.day;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const ZQFrame& f = all.at(i);
        const qint64 place = places.at(i) >= 0 ? places.at(i) : f.time_of_day_ms();
        if (window) {
            if (!open) {
                if (beginMs <= place && place < endMs)
                    open = true;
                else
                    continue;
            } else if (place >= endMs) {
                open = false;
            }
        }
        const QDate stamped = f.date();
        if (stamped != r.day && !(startsOnDay && stamped == next))
            r.otherDay = true;
        r.frames.append(f);
        r.places.append(place);
    }
    if (windowOpen)
        *windowOpen = open;
    return r;
}

qint64 day_ms(const QDate& day)
{
    return day.isValid() ? day.toJulianDay() * 86400000LL : 0;
}
}

ZQAudioVideoFileReader::ZQAudioVideoFileReader() = default;

ZQAudioVideoFileReader::ZQAudioVideoFileReader(QList<QFileInfo> files, QString stream)
    : m_files(std::move(files))
    , m_stream(std::move(stream))
{
}

ZQAudioVideoFileReader::ZQAudioVideoFileReader(QList<QFileInfo> files, QString stream, QString begin, QString end)
    : m_files(std::move(files))
    , m_stream(std::move(stream))
    , m_begin(std::move(begin))
    , m_end(std::move(end))
{
}

ZQAudioVideoFileReader::~ZQAudioVideoFileReader()
{
    stop();
    wait();
    log_info(QStringLiteral("destruct"));
}

void ZQAudioVideoFileReader::stop()
{
    if (!m_stop.exchange(true))
        ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("stop"));
    if (m_queue) {
        QMutexLocker lock(&m_queue->mutex);
        m_queue->notFull.wakeAll();
    }
}

void ZQAudioVideoFileReader::run()
{
    if (m_rawMode)
        init_displayer_for_stream(m_stream);
    read_all_frames();
}

int ZQAudioVideoFileReader::read_all_frames()
{
    ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("read all frames"));
    if (m_rawMode)
        return read_all_raw();
    if (!m_queue) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("read all frames :: buffer is null"));
        return 0;
    }
    if (m_limit <= 0) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("read all frames :: no queue limit"));
        return 0;
    }
    bool windowOpen = false;
    bool first = true;
    // The first seek pass goes through the files up to the first one with
    // entries in the window; when it ends without any (stopped before or
    // during it, or no entry in the window) the empty frame list is reported,
    // as read_seek_file does. A seek index or data file that does not open is
    // reported by failure() instead.
    bool found = false;
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        if (m_stop.load())
            break;
        const QFileInfo& file = m_files.at(i);
        const qint64 nextStart = i + 1 < m_files.size()
                                     ? StorageLayout::parse_recording_name(m_files.at(i + 1).fileName()).startMs
                                     : -1;
        const bool goOn = read_file(file, &windowOpen, first, nextStart);
        found = found || !m_frameList.isEmpty();
        if (!goOn)
            break;
        first = false;
    }
    if (!found && m_failure.load() == 0)
        emit error(-10);
    m_data.close();
    m_decoder.reset();
    QMutexLocker lock(&m_queue->mutex);
    m_queue->notEmpty.wakeAll();
    return 1;
}

bool ZQAudioVideoFileReader::wait_for_room()
{
    QMutexLocker lock(&m_queue->mutex);
    while (!m_stop.load() && int(m_queue->frames.size()) >= m_limit)
        m_queue->notFull.wait(&m_queue->mutex, kWaitMs);
    return !m_stop.load();
}

bool ZQAudioVideoFileReader::ensure_decoder(const QString& codec)
{
    if (m_decoder && m_decoder->is_open() && m_decoderCodec == codec)
        return true;
    if (m_decoder)
        ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("codec change :: ") + m_decoderCodec
                   + QStringLiteral(" -> ") + codec);
    ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("init decoder for stream ") + m_stream);
    m_decoder = std::make_unique<VideoDecoder>();
    m_decoderCodec = codec;
    m_needKeyframe = true;
    if (m_decoder->open_decoder(codec.toStdString()) || m_decoder->open_decoder(codec.toStdString()))
        return true;
    m_decoder.reset();
    return false;
}

bool ZQAudioVideoFileReader::read_file(const QFileInfo& file, bool* windowOpen, bool firstFile, qint64 nextStartMs)
{
    Q_UNUSED(firstFile);
    const QString path = file.absoluteFilePath();
    ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("Read Seek File :: file :: ") + path);
    SeekIndexResult result;
    QString stream = m_stream;
    const RangeEntries range = range_entries(path, m_begin, m_end, windowOpen, &m_stop, &m_cameras, &stream, &result);
    const QList<ZQFrame>& frames = range.frames;
    if (!result.opened) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("Read Seek File :: Error Opening Seek File ")
                   + result.seekPath);
        m_failure.store(-14);
        return false;
    }
    if (stream != m_stream) {
        ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("Read Seek File :: ID STREAM NOT FOUND set it to ")
                   + stream);
        m_stream = stream;
    }
    if (result.cancelled)
        return false;
    ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("Read Seek File :: readed file ") + path
               + QStringLiteral(" :: ") + QString::number(frames.size()));
    // A seek index the storage refused to read (a failing disk) past its last whole line: the
    // rest of the recording, up to the next one (a minute at most), is a read error of that seek
    // index, not a time without pictures.
    const auto note_unreadable_index = [&] {
        if (!result.readError)
            return;
        ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("Read Seek File :: read error :: ")
                   + result.seekPath);
        const qint64 period =
            range.fps > 0 ? qBound(qint64(1), qint64(std::llround(1000.0 / range.fps)), qint64(60000)) : 0;
        qint64 from = range.lastPlace >= 0 ? range.lastPlace + period : range.startMs;
        qint64 to = range.startMs >= 0 ? range.startMs + 60000 : from;
        if (nextStartMs > range.startMs)
            to = qMin(to, nextStartMs);
        const qint64 beginMs = m_begin.isEmpty() ? -1 : TimeText::hhmmss_to_ms(m_begin);
        const qint64 endMs = m_end.isEmpty() ? -1 : TimeText::hhmmss_to_ms(m_end);
        if (beginMs >= 0)
            from = qMax(from, beginMs);
        if (endMs >= 0)
            to = qMin(to, endMs);
        if (from < 0 || to <= from)
            return;
        QMutexLocker lock(&m_notesMutex);
        m_unreadable.append({from, to, result.seekPath});
    };
    if (result.sizeLostAt >= 0) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("Read Seek File :: entry without a readable size, ")
                   + QString::number(result.unplacedLines) + QStringLiteral(" entries after it left out :: ")
                   + result.seekPath);
    }
    // The frame list is the file being read, as get_frame_count() counts it.
    m_frameList = frames;
    m_readFiles.insert(path);
    if (frames.isEmpty()) {
        m_frameCount.store(-1);
        note_unreadable_index();
        return true;
    }
    m_frameCount.store(int(frames.size()));
    const double fps = seek_index_frame_rate(frames);
    if (fps > 0)
        m_fps.store(fps);
    ZQLog::log(QStringLiteral("[INFO] ") + kName + QStringLiteral("Get FPS :: ")
               + QString::number(m_fps.load(), 'f', 2));
    if (range.otherDay) {
        const StorageLayout::RecordingName name = StorageLayout::parse_recording_name(file.fileName());
        const QString start = name.startMs >= 0 ? QTime::fromMSecsSinceStartOfDay(int(name.startMs)).toString(QStringLiteral("HH:mm:ss"))
                                                : file.completeBaseName();
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("stamps of another day, pictures placed in the recording's own span :: ")
                   + path);
        QMutexLocker lock(&m_notesMutex);
        m_otherDay << start;
    }

    // A data file that is missing or unreadable would turn the rest of the
    // range into a hole: the export stops there instead.
    const QString dataPath = frames.first().get_data_file();
    {
        QFile probe(dataPath);
        if (!QFileInfo(dataPath).isFile() || !probe.open(QIODevice::ReadOnly)) {
            ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("read frame :: Error Opening Video File ")
                       + dataPath);
            m_failure.store(-14);
            return false;
        }
    }

    const qint64 dayStart = day_ms(range.day);
    const qint64 period = fps > 0 ? qBound(qint64(1), qint64(std::llround(1000.0 / fps)), qint64(60000)) : 1000;
    // A run of entries the storage refused to read (a failing disk): from the first one's place up
    // to the next entry read, or past the last one of the recording. Never a time without
    // pictures: the export names it as a read error.
    qint64 refusedFrom = -1;
    QString refusedFile;
    const auto close_refused = [&](qint64 toMs) {
        if (refusedFrom < 0)
            return;
        QMutexLocker lock(&m_notesMutex);
        m_unreadable.append({refusedFrom, qMax(toMs, refusedFrom), refusedFile});
        refusedFrom = -1;
    };
    // A run of entries left out because they gave no picture, or were coded after one that gave
    // none: from the first one's place up to the next picture, or past the recording's last entry.
    qint64 undecodedFrom = -1;
    const auto close_undecoded = [&](qint64 toMs) {
        if (undecodedFrom < 0)
            return;
        if (toMs > undecodedFrom) {
            QMutexLocker lock(&m_notesMutex);
            m_undecodable.append({undecodedFrom, toMs});
        }
        undecodedFrom = -1;
    };
    QByteArray bytes;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const ZQFrame& entry = frames.at(i);
        const qint64 place = range.places.at(i);
        if (!wait_for_room()) {
            close_refused(place);
            return false;
        }
        ++m_frameCounter;
        if (!ensure_decoder(entry.get_codec())) {
            ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: no decoder for ")
                       + entry.get_codec());
            continue;
        }
        // Pictures before the first keyframe cannot be decoded whole; the
        // export starts at a keyframe anyway.
        if (m_needKeyframe && !entry.keyframe_contains_one())
            continue;
        bool readError = false;
        if (!read_coded_frame(&m_data, entry, &bytes, &readError)) {
            ZQLog::log(QStringLiteral("[WARN] ") + kName + (readError ? QStringLiteral("read frame :: read error ")
                                                                      : QStringLiteral("read frame :: skipped "))
                       + entry.get_timestamp());
            if (readError && refusedFrom < 0) {
                refusedFrom = place;
                refusedFile = entry.get_data_file();
            }
            // The pictures after it were coded against it: decoding starts again at a keyframe.
            m_needKeyframe = true;
            m_decoder->flush();
            continue;
        }
        close_refused(place);
        AVFrame* picture =
            m_decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
        if (!picture) {
            ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: no picture for ")
                       + entry.get_timestamp());
            // The pictures after it were coded against it: decoded against what the decoder held
            // before, they would show an older scene under their own time. Left out up to a
            // keyframe that decodes, as the players pass them, from a clean codec (an entry
            // flagged a keyframe that is none gives no picture from it).
            if (undecodedFrom < 0)
                undecodedFrom = place;
            m_needKeyframe = true;
            m_decoder->flush();
            continue;
        }
        m_needKeyframe = false;
        close_undecoded(place);
        queue_picture(picture, entry, dayStart + place);
    }
    close_refused(range.places.constLast() + period);
    close_undecoded(range.places.constLast() + period);
    note_unreadable_index();
    return !m_stop.load();
}

double ZQAudioVideoFileReader::fixed_frame_rate(const QList<QFileInfo>& files, const QString& stream,
                                                const QString& begin, const QString& end,
                                                const std::atomic<bool>* cancel)
{
    // The same walk as read_all_frames, through the seek indexes only: every
    // picture of the range, at its place on the day, in the order the
    // pictures will come, once.
    bool windowOpen = false;
    QString current = stream;
    double highest = -1.0;
    SlotRateMeter need;
    // Each place is judged once the next one is known: one far ahead of the places on both sides
    // of it is a stamp out of place (the export leaves it out), not a clock that stepped back
    // after it.
    qint64 latest = -1;
    qint64 before = -1;
    qint64 held = -1;
    double heldPeriod = 0;
    bool stepBack = false;
    bool repeated = false;
    const auto judge = [&](qint64 next) {
        if (held < 0)
            return;
        const bool jumped = before >= 0 && double(held - before) > heldPeriod;
        if (jumped && next >= 0 && double(held - next) > heldPeriod)
            return; // out of place
        // A clock stepped back (or recordings whose times overlap): the pictures behind go to
        // the next free periods, which the highest rate gives back soonest.
        if (latest >= 0 && double(held) + heldPeriod < double(latest))
            stepBack = true;
        // Two pictures in one millisecond: the second takes a period beside the first's, and
        // the pictures after them get back to theirs only at a rate above their own.
        repeated = repeated || held == before;
        before = held;
        latest = qMax(latest, held);
    };
    for (const QFileInfo& file : files) {
        SeekIndexResult result;
        const RangeEntries range =
            range_entries(file.absoluteFilePath(), begin, end, &windowOpen, cancel, nullptr, &current, &result);
        if (!result.opened || result.cancelled)
            break;
        const double fps = seek_index_frame_rate(range.frames);
        highest = qMax(highest, fps);
        const double period = fps > 0 ? 1000.0 / fps : 1000.0;
        const qint64 dayStart = day_ms(range.day);
        for (const qint64 place : range.places) {
            const qint64 at = dayStart + place;
            need.add(at);
            judge(at);
            held = at;
            heldPeriod = period;
        }
    }
    judge(-1);
    double rate = qMax(highest, need.rate(kMaxFixedRate));
    if (repeated && highest > 0)
        rate = qMax(rate, qMin(kMaxFixedRate, 2 * highest));
    return stepBack ? kMaxFixedRate : qMin(rate, kMaxFixedRate);
}

void ZQAudioVideoFileReader::queue_picture(AVFrame* picture, const ZQFrame& entry, qint64 timeValue)
{
    auto* frame = new ZQMediaFrame;
    frame->set_frame_id(m_frameCounter);
    frame->set_width(picture->width);
    frame->set_height(picture->height);
    frame->set_pixel_format(picture->format);
    frame->set_keyframe(m_decoder->is_keyframe());
    frame->set_frame(picture);
    frame->set_timestamp(entry.get_timestamp().toUtf8().constData());
    frame->set_time_value(timeValue);
    frame->set_draw_overlay(entry.get_camera_name());
    frame->set_text_overlay(QString());
    frame->set_fps(m_fps.load());
    frame->set_filled(true);
    {
        QMutexLocker lock(&m_queue->mutex);
        m_queue->frames.push_back(frame);
        m_queue->notEmpty.wakeAll();
    }
    m_queued.fetch_add(1);
}

QList<ZQAudioVideoFileReader::Unreadable> ZQAudioVideoFileReader::unreadable() const
{
    QMutexLocker lock(&m_notesMutex);
    return m_unreadable;
}

QList<QPair<qint64, qint64>> ZQAudioVideoFileReader::undecodable() const
{
    QMutexLocker lock(&m_notesMutex);
    return m_undecodable;
}

QStringList ZQAudioVideoFileReader::other_day_recordings() const
{
    QMutexLocker lock(&m_notesMutex);
    return m_otherDay;
}

// ---- Random-access side (the audio player's use) ----

ZQFrame ZQAudioVideoFileReader::get_frame_at(int index) const
{
    if (index < 0 || index >= m_frameList.size()) {
        // Numbers 0 rather than the "no line" marks of a default record.
        ZQFrame empty;
        empty.set_size(0);
        empty.set_offset(0);
        return empty;
    }
    return m_frameList.at(index);
}

int ZQAudioVideoFileReader::get_frame_index_for_timestamp(const QString& time) const
{
    if (m_frameList.isEmpty()) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("get frame index for timestamp :: frame list is empty "));
        return -1;
    }
    QDate date;
    qint64 ms = 0;
    if (!TimeText::parse_yyyymmddhhmmss(time, &date, &ms) && !TimeText::parse_yyyymmddhhmmsszzz(time, &date, &ms))
        return -1;
    const QString second = TimeText::make_yyyymmddhhmmss(date, ms);
    for (qsizetype i = 0; i < m_frameList.size(); ++i) {
        if (m_frameList.at(i).get_timestamp().startsWith(second))
            return int(i);
    }
    return -1;
}

QList<ZQFrame> ZQAudioVideoFileReader::read_seek_file(QList<QFileInfo> files, QString stream, QString begin,
                                                      QString end, bool firstOnly)
{
    m_frameList.clear();
    // The window carries from one file to the next within this call.
    bool windowOpen = false;
    for (const QFileInfo& file : std::as_const(files)) {
        if (m_stop.load())
            break;
        const QString path = file.absoluteFilePath();
        if (m_readFiles.contains(path))
            continue;
        log_info(QStringLiteral("Read Seek File :: file :: ") + path);
        const SeekCompanions companions = seek_index_companions(path);
        log_info(QStringLiteral("Read Seek File :: seek :: ") + companions.seekPath);

        SeekIndexOptions options;
        options.windowBegin = begin;
        options.windowEnd = end;
        options.windowOpen = &windowOpen;
        options.cancel = &m_stop;
        options.cameras = &m_cameras;
        SeekIndexResult result;
        const QString requested = stream;
        const QList<ZQFrame> frames = stream_entries(path, options, &stream, &result);
        if (!result.opened) {
            log_info(QStringLiteral("Read Seek File :: Error Opening Seek File ") + companions.seekPath);
            m_frameCount.store(m_frameList.isEmpty() ? -1 : int(m_frameList.size()));
            return m_frameList;
        }
        if (stream != requested) {
            m_stream = stream;
            log_info(QStringLiteral("Read Seek File :: ID STREAM NOT FOUND set it to ") + stream);
        }
        if (result.cancelled)
            break;
        m_frameList.append(frames);
        log_info(QStringLiteral("Read Seek File :: readed file ") + path);
        m_readFiles.insert(path);
        if (firstOnly && !m_frameList.isEmpty()) {
            log_info(QStringLiteral("Read Seek File :: used for init & framelist size ")
                     + QString::number(m_frameList.size()));
            break;
        }
    }
    m_frameCount.store(m_frameList.isEmpty() ? -1 : int(m_frameList.size()));
    if (m_frameList.isEmpty()) {
        emit error(-10);
    } else {
        const double fps = get_fps();
        if (fps > 0)
            m_fps.store(fps);
    }
    return m_frameList;
}

double ZQAudioVideoFileReader::get_fps()
{
    const double fps = seek_index_frame_rate(m_frameList);
    log_info(QStringLiteral("Get FPS :: ") + QString::number(fps, 'f', 2));
    return fps;
}

bool ZQAudioVideoFileReader::init_decoder_for_stream(QString stream)
{
    log_info(QStringLiteral("init decoder for stream ") + stream);
    m_decoder = std::make_unique<VideoDecoder>();
    m_decoderCodec.clear();
    m_needKeyframe = true;
    if (m_stop.load() || m_frameList.isEmpty())
        return false;
    const ZQFrame& first = m_frameList.constFirst();
    if (!stream.isEmpty() && first.get_stream() != stream)
        return false;
    // Video entries carry the decoder's name already; audio ones their own text.
    const QString name = first.get_kind() == QLatin1String("video") ? first.get_codec()
                                                                     : seek_index_codec_name(first.get_codec());
    if (name.isEmpty())
        return false;
    if (!m_decoder->open_decoder(name.toStdString()) && !m_decoder->open_decoder(name.toStdString()))
        return false;
    m_decoderCodec = name;
    return true;
}

bool ZQAudioVideoFileReader::open_data_file(const QString& path)
{
    if (m_data.file.isOpen() && m_data.path == path)
        return true;
    m_data.close();
    m_data.file.setFileName(path);
    // Only a regular file: a pipe named like a data file would block in open().
    if (!QFileInfo(path).isFile() || !m_data.file.open(QIODevice::ReadOnly)) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: Error Opening Video File ") + path);
        return false;
    }
    m_data.path = path;
    m_data.size = m_data.file.size();
    return true;
}

bool ZQAudioVideoFileReader::read_frame(bool probe, int index, QString stream)
{
    if (index < 0) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: invalid index"));
        return false;
    }
    if (m_frameList.isEmpty()) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: framelist empty"));
        return false;
    }
    if (index >= m_frameList.size()) {
        ZQLog::log(QStringLiteral("[WARN] ") + kName + QStringLiteral("read frame :: index out of bounds"));
        return false;
    }
    const ZQFrame& entry = m_frameList.at(index);
    if (!stream.isEmpty() && entry.get_stream() != stream)
        return false;
    if (!open_data_file(entry.get_data_file()))
        return false;
    QByteArray bytes;
    if (!read_coded_frame(&m_data, entry, &bytes)) {
        // A damaged or cut entry: passed over, the next one may be whole.
        if (m_rawMode)
            m_rawBytes.clear();
        return true;
    }
    if (m_rawMode) {
        m_rawBytes = bytes;
        return true;
    }
    if (!m_decoder || !m_decoder->is_open())
        return true;
    AVFrame* picture =
        m_decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
    if (!picture)
        return true;
    if (probe) {
        log_info(QStringLiteral("read frame :: codecsize :") + QString::number(picture->width) + QStringLiteral("x")
                 + QString::number(picture->height));
        m_width = picture->width;
        m_height = picture->height;
        return true;
    }
    if (!m_queue) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("read all frames :: buffer is null"));
        return false;
    }
    queue_picture(picture, entry, entry.has_valid_timestamp() ? day_ms(entry.date()) + entry.time_of_day_ms() : -1);
    return true;
}

bool ZQAudioVideoFileReader::init_displayer_for_stream(QString stream)
{
    log_info(QStringLiteral("init displayer for stream ") + stream + QStringLiteral(" :: list size ")
             + QString::number(m_files.size()) + QStringLiteral(" :: interval ") + m_begin + QStringLiteral(" - ")
             + m_end);
    m_stream = stream;
    if (read_seek_file(m_files, m_stream, m_begin, m_end, true).isEmpty()) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName
                   + QStringLiteral("init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    if (!init_decoder_for_stream(m_stream)) {
        ZQLog::log(QStringLiteral("[ERROR] ") + kName
                   + QStringLiteral("init displayer for stream :: failed to init decoder"));
        return false;
    }
    // The first entry that reads gives the size; in raw mode its bytes are
    // enough. Pictures that come out of the decoder later than their entry
    // keep the probe going.
    for (qsizetype i = 0; i < m_frameList.size() && !m_stop.load(); ++i) {
        if (read_frame(true, int(i), m_stream) && (m_rawMode || m_width > 0)) {
            if (m_decoder)
                m_decoder->flush();
            return true;
        }
    }
    ZQLog::log(QStringLiteral("[ERROR] ") + kName
               + QStringLiteral("init displayer for stream :: failed to read first frame"));
    return false;
}

int ZQAudioVideoFileReader::read_all_raw()
{
    qsizetype index = 0;
    while (!m_stop.load()) {
        if (index < m_frameList.size()) {
            if (!read_frame(false, int(index), m_stream)) {
                ZQLog::log(QStringLiteral("[ERROR] ") + kName + QStringLiteral("read all frames :: failed to read frame ")
                           + QString::number(index));
                return -1;
            }
            ++index;
            ++m_frameCounter;
        }
        if (index >= m_frameList.size()) {
            bool unread = false;
            for (const QFileInfo& file : std::as_const(m_files))
                unread = unread || !m_readFiles.contains(file.absoluteFilePath());
            if (!unread)
                break;
            if (read_seek_file(m_files, m_stream, m_begin, m_end, true).isEmpty()) {
                ZQLog::log(QStringLiteral("[WARN] ") + kName
                           + QStringLiteral("read all frames :: failed to read seek & get frames"));
                break;
            }
            index = 0;
        }
    }
    m_data.close();
    return 1;
}

#include "playback/zq_stream_read_and_control.h"
#include "playback/zq_stream_read_and_control_p.h"

#include "app/zq_log.h"
#include "playback/ff_audio_decoder_sdl_player.h"
#include "playback/video_decoder.h"
#include "recordings/recording_places.h"
#include "recordings/storage_layout.h"
#include "recordings/time_text.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <mutex>
#include <utility>

using namespace zq_reader_detail;

namespace {

// FFmpeg writes its own lines to the standard error, and a decoder fed bytes that are no picture
// writes one or two for every packet: reading past a recording of a million such keyframes wrote
// 2 million lines (113 MB). Its lines are passed on a few at a time: at most kFfmpegLines in each
// window of kFfmpegWindowMs, then one line telling how many were left out. The level FFmpeg is
// set to (tests set it quiet) still decides first.
constexpr int kFfmpegLines = 20;
constexpr qint64 kFfmpegWindowMs = 10'000;

void pass_on_ffmpeg_line(int level, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    av_log_default_callback(nullptr, level, fmt, args);
    va_end(args);
}

void limited_ffmpeg_log(void* avcl, int level, const char* fmt, va_list args)
{
    if (level > av_log_get_level())
        return;
    static std::mutex mutex;
    static qint64 windowStart = std::numeric_limits<qint64>::min();
    static int passed = 0;
    static qint64 leftOut = 0;
    const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    qint64 told = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (windowStart == std::numeric_limits<qint64>::min() || now - windowStart >= kFfmpegWindowMs) {
            told = leftOut;
            windowStart = now;
            passed = 0;
            leftOut = 0;
        }
        if (passed >= kFfmpegLines) {
            ++leftOut;
            return;
        }
        ++passed;
    }
    if (told > 0)
        pass_on_ffmpeg_line(AV_LOG_WARNING, "%lld further FFmpeg messages left out\n", static_cast<long long>(told));
    av_log_default_callback(avcl, level, fmt, args);
}

} // namespace

ZQSeekLoad zq_load_seek_index(const QString& path, const QString& stream, const QHash<int, QString>& cameras,
                              std::shared_ptr<std::atomic<bool>> cancel)
{
    ZQSeekLoad load;
    SeekIndexOptions options;
    options.stream = stream;
    options.deriveCodecName = true;
    options.cameras = &cameras;
    options.cancel = cancel.get();
    load.frames = parse_seek_index(path, options, &load.info);
    if (load.info.cancelled) {
        load.frames.clear();
        return load;
    }
    // Entries whose bytes are not in their data file (a recording cut short by a full disk or
    // a crash, a data file gone) are no pictures: kept, they would freeze the picture while
    // the time runs on and fail on every tick. The recording ends at its last readable
    // picture, and one without any is a time without recordings.
    leave_out_entries_not_in_file(&load.frames);
    // Nor can entries of which none is a keyframe show a picture: the reader waits for one
    // (at the fast rates it shows only keyframes), so taken as a recording they would freeze
    // the picture while the time runs on. Such a recording is a time without recordings too.
    if (!load.frames.isEmpty()
        && std::none_of(load.frames.cbegin(), load.frames.cend(),
                        [](const ZQFrame& f) { return is_keyframe(f); })) {
        ZQLog::log(QStringLiteral("[WARN] ZQStream read & control :: seek index :: no keyframe in ")
                   + QString::number(load.frames.size()) + QStringLiteral(" entries of ") + path
                   + QStringLiteral(", left out"));
        load.frames.clear();
    }
    return load;
}

bool zq_recording_yields_entries(const QString& recordingPath)
{
    const SeekCompanions c = seek_index_companions(recordingPath);
    if (!c.valid())
        return false;
    ZQFrame first;
    return zq_recording_yields_entries(recordingPath, seek_index_first_record(c.seekPath, &first) ? &first : nullptr);
}

bool zq_recording_yields_entries(const QString& recordingPath, const ZQFrame* firstRecord)
{
    const SeekCompanions c = seek_index_companions(recordingPath);
    if (!c.valid())
        return false;
    // A first entry that is a keyframe whose bytes its data file holds is one the load keeps,
    // and with it a picture: told from the index's head and the data file's size, the way a
    // day of whole recordings is judged without reading them.
    if (firstRecord && is_keyframe(*firstRecord)) {
        QHash<QString, qint64> sizes;
        if (coded_frame_in_file(*firstRecord, &sizes))
            return true;
    }
    // Anything else (no entry in the head, one cut off, not a keyframe) is told by the load.
    return !zq_load_seek_index(c.seekPath, QString(), QHash<int, QString>(), nullptr).frames.isEmpty();
}

ZQStreamReadAndControl::ZQStreamReadAndControl()
{
    static std::once_flag ffmpegLog;
    std::call_once(ffmpegLog, [] { av_log_set_callback(&limited_ffmpeg_log); });
    m_clock = [] {
        return qint64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch()).count());
    };
}

ZQStreamReadAndControl::~ZQStreamReadAndControl()
{
    zlog(kName + QStringLiteral("destruct"));
    if (m_timer) {
        m_timer->stop();
        delete m_timer;
        m_timer = nullptr;
    }
    // Prefetch jobs own their inputs, but the reader still waits for them so
    // that no parse outlives it; the cancel flags make that short.
    reset_prefetch(m_forward);
    reset_prefetch(m_backward);
    for (QFuture<ZQSeekLoad>& f : m_abandoned)
        f.waitForFinished();
    m_abandoned.clear();
    clear_cache();
    delete m_decoder;
    m_decoder = nullptr;
    if (m_spare.future.isValid()) {
        m_spare.future.waitForFinished();
        delete m_spare.future.result();
        m_spare = {};
    }
    if (m_audioPlayer) {
        // The player's destructor stops its thread and waits for it (at most one 100 ms wait).
        zlog(kName + QStringLiteral("destruct ;; stop audio stream"));
        m_audioPlayer->stop_stream();
        delete m_audioPlayer;
        m_audioPlayer = nullptr;
    }
}

void ZQStreamReadAndControl::set_clock(std::function<qint64()> nowNs)
{
    if (nowNs)
        m_clock = std::move(nowNs);
}

qint64 ZQStreamReadAndControl::now_ns() const
{
    return m_clock();
}

// ---------------------------------------------------------------- loading

int ZQStreamReadAndControl::locate(const QFileInfo& file) const
{
    const QString path = file.absoluteFilePath();
    for (int i = 0; i < m_files.size(); ++i)
        if (m_files.at(i).absoluteFilePath() == path)
            return i;
    const QString canonical = file.canonicalFilePath();
    if (!canonical.isEmpty())
        for (int i = 0; i < m_files.size(); ++i)
            if (m_files.at(i).canonicalFilePath() == canonical)
                return i;
    return -1;
}

bool ZQStreamReadAndControl::init_displayer_for_stream(const QFileInfo& seekFile, const QString& streamId,
                                                       const QList<QFileInfo>& dayFiles)
{
    zlog(kName + QStringLiteral(" init displayer for stream ") + streamId + QStringLiteral(" with ") + seekFile.fileName());
    ++m_generation;
    reset_prefetch(m_forward);
    reset_prefetch(m_backward);

    // A new start replaces the list: appending would list every recording
    // again and the walk to the next file would loop.
    m_files.clear();
    for (const QFileInfo& f : dayFiles) {
        const SeekCompanions c = seek_index_companions(f.absoluteFilePath());
        if (c.kind == QLatin1String("video"))
            m_files.append(QFileInfo(c.seekPath));
    }
    m_currentFile = QFileInfo(seekFile.absoluteFilePath());
    m_currentPos = locate(m_currentFile);
    close_data_file();

    const SeekCompanions c = seek_index_companions(seekFile.absoluteFilePath());
    if (c.kind != QLatin1String("audio")) {
        init_audio_and_start(seekFile);
        return init_displayer_for_file(streamId);
    }
    init_audio_and_start(seekFile);
    return true;
}

bool ZQStreamReadAndControl::init_displayer_for_file(const QString& streamId)
{
    zlog(kName + QStringLiteral(" init displayer for stream ") + streamId);
    m_streamId = streamId;
    m_index = 0;
    const QList<ZQFrame> frames = read_seek_file(m_files, m_streamId);
    if (frames.isEmpty()) {
        zlog(QStringLiteral("[ERROR] ZQStream read & control ::  init displayer for stream :: failed to read SEEK file"));
        return false;
    }
    m_decoderOpen = init_decoder_for_codec(m_frames.constFirst().get_codec());
    if (!m_decoderOpen) {
        zlog(QStringLiteral("[ERROR] ZQStream read & control ::  init displayer for stream :: failed to init decoder"));
        return false;
    }
    // Whether the recording gives a picture is told where it is read: the seek that follows tries
    // the keyframe it lands on and those after it, and reading passes what gives none. Tried here
    // from its first keyframe, a recording whose first keyframes are dead (on blocks a failing disk
    // answers slowly, or bytes that do not decode) would be refused whole, or not, by how slowly
    // they fail, whatever part of it is asked for.
    m_index = 0;
    // Nothing shown yet: a step from here shows the recording's first picture.
    m_lastReadIndex = -1;
    return true;
}

bool ZQStreamReadAndControl::init_decoder_for_codec(const QString& codec)
{
    zlog(kName + QStringLiteral("init decoder for codec ") + codec);
    clear_cache();
    let_go(std::exchange(m_decoder, nullptr));
    m_lastDecoded = -2;
    bool ok = false;
    if (!m_stopRequest && !codec.isEmpty()) {
        m_decoder = take_spare_decoder(codec);
        ok = m_decoder != nullptr;
        if (!ok) {
            m_decoder = new VideoDecoder;
            m_decoder->set_thread_count(m_decoderThreads);
            ok = m_decoder->open_decoder(codec.toStdString());
            if (!ok)
                ok = m_decoder->open_decoder(codec.toStdString());
        }
        // One that opened a single decoder so far may be a reader of one recording (a trial).
        if (++m_decodersOpened > 1)
            prepare_spare_decoder(codec);
    }
    if (!m_decoder) {
        m_decoder = new VideoDecoder;
        m_decoder->set_thread_count(m_decoderThreads);
    }
    return ok;
}

VideoDecoder* ZQStreamReadAndControl::take_spare_decoder(const QString& codec)
{
    // One still being opened is left to finish: opened here instead, it serves the next load.
    if (!m_spare.future.isValid() || !m_spare.future.isFinished())
        return nullptr;
    VideoDecoder* spare = m_spare.future.result();
    const bool fits = spare && m_spare.codec == codec && m_spare.threads == m_decoderThreads;
    m_spare = {};
    if (fits)
        return spare;
    let_go(spare);
    return nullptr;
}

void ZQStreamReadAndControl::let_go(VideoDecoder* decoder)
{
    if (decoder)
        QThreadPool::globalInstance()->start([decoder] { delete decoder; });
}

void ZQStreamReadAndControl::prepare_spare_decoder(const QString& codec)
{
    if (m_spare.future.isValid())
        return;
    m_spare.codec = codec;
    m_spare.threads = m_decoderThreads;
    m_spare.future = QtConcurrent::run(QThreadPool::globalInstance(),
                                       [name = codec.toStdString(), threads = m_decoderThreads]() -> VideoDecoder* {
                                           auto* decoder = new VideoDecoder;
                                           decoder->set_thread_count(threads);
                                           if (decoder->open_decoder(name) || decoder->open_decoder(name))
                                               return decoder;
                                           delete decoder;
                                           return nullptr;
                                       });
}

QList<ZQFrame> ZQStreamReadAndControl::parse_seek_files(const QFileInfo& file, const QString& streamId,
                                                        QString& detectedStream)
{
    const ZQSeekLoad load = zq_load_seek_index(file.absoluteFilePath(), streamId, m_cameras, nullptr);
    detectedStream = load.info.detectedStream;
    if (load.info.opened)
        offer_streams(load.info.streams, load.info.unlistedLines);
    return load.frames;
}

QList<ZQFrame> ZQStreamReadAndControl::read_seek_file(const QList<QFileInfo>& files, const QString& streamId)
{
    // Released, not cleared: clear() of a list shared with a parse allocates its capacity anew.
    set_frames(QList<ZQFrame>());
    jumped();
    m_files = files;
    m_currentPos = locate(m_currentFile);
    take_load(load_recording(m_currentFile, m_currentPos, streamId));
    return m_frames;
}

ZQStreamReadAndControl::Loaded ZQStreamReadAndControl::load_recording(const QFileInfo& file, int pos,
                                                                      const QString& streamId)
{
    Loaded load;
    load.stream = streamId;
    auto keep = [&load](const QList<ZQFrame>& parsed) {
        auto kept = [&load](const ZQFrame& f) { return f.get_in_range() == 1 && f.get_stream() == load.stream; };
        // The parse keeps only the stream asked for: the list itself, not a copy of a million
        // entries, on the thread that starts the reader.
        if (load.frames.isEmpty() && std::all_of(parsed.cbegin(), parsed.cend(), kept)) {
            load.frames = parsed;
            return;
        }
        for (const ZQFrame& f : parsed)
            if (kept(f))
                load.frames.append(f);
    };

    // The file being loaded is already being parsed ahead: take that parse.
    if (m_forward.active && !m_forward.future.isFinished() && pos >= 0 && m_forward.targetPos == pos
        && m_forward.stream == streamId) {
        m_forward.future.waitForFinished();
        m_prefetchedFrames = result_of(m_forward).frames;
        keep(m_prefetchedFrames);
        if (!load.frames.isEmpty()) {
            m_forward.active = false;
            m_forward.future = QFuture<ZQSeekLoad>();
            load.prefetched = true;
            return load;
        }
    }

    ZQSeekLoad parsed = zq_load_seek_index(file.absoluteFilePath(), load.stream, m_cameras, nullptr);
    load.parses << parsed.info;
    if (parsed.frames.isEmpty() && !parsed.info.detectedStream.isEmpty()) {
        load.stream = parsed.info.detectedStream;
        parsed = zq_load_seek_index(file.absoluteFilePath(), load.stream, m_cameras, nullptr);
        load.parses << parsed.info;
    }
    keep(parsed.frames);
    return load;
}

void ZQStreamReadAndControl::take_load(const Loaded& load)
{
    set_frames(load.frames);
    m_dataCut = false;
    if (load.prefetched) {
        take_frame_rate();
        return;
    }
    // The streams each parse named, then the one played.
    for (qsizetype i = 0; i < load.parses.size(); ++i) {
        if (i == 1) {
            m_streamId = load.stream;
            zlog(kName + QStringLiteral("ID STREAM NOT FOUND, set to ") + load.stream);
        }
        if (load.parses.at(i).opened)
            offer_streams(load.parses.at(i).streams, load.parses.at(i).unlistedLines);
    }
    offer_streams(QStringList{load.stream});
    reset_forward_prefetch();
    triggerPrefetch(load.stream);

    if (m_frames.isEmpty()) {
        zlog(QStringLiteral("[ERROR] ZQStream read & control :: Read Seek File :: no frame found"));
        emit error(-10);
    } else {
        take_frame_rate();
    }
}

void ZQStreamReadAndControl::take_frame_rate()
{
    m_fps = get_fps();
    m_speed = m_rateAsked == -1.0 ? -5.0 : m_rateAsked * m_fps;
    m_backwardInterval = qRound(period_for(m_rate, m_fps));
}

double ZQStreamReadAndControl::get_fps()
{
    if (m_frames.isEmpty())
        return m_fps;
    // The typical spacing of the entries: counting changes of second would
    // give 50 for a two-second recording of 25 frames per second, and frames
    // over the time they span would slow a recording with an outage inside.
    double fps = seek_index_frame_rate(m_frames);
    // Stamps that run backward, or whose every forward step is a jump (each picture a day after
    // the one before, every other one years off), give no rate; read at one picture a second, a
    // recording of 25 fps would last 25 times its length. Its pace then comes from the steps
    // between its stamps that are not jumps, whichever way they run, else from the recording
    // read before it, else from the commonest camera rate.
    const qint64 pause = RecordingPlaces::kPauseMs;
    if (!(fps > 0.0 && 1000.0 / fps <= double(pause))) {
        QList<qint64> steps;
        for (qsizetype i = 1; i < m_frames.size(); ++i) {
            const ZQFrame& before = m_frames.at(i - 1);
            const ZQFrame& entry = m_frames.at(i);
            const qint64 a = before.absolute_ms();
            const qint64 b = entry.absolute_ms();
            if (a < 0 || b < 0 || before.get_data_file() != entry.get_data_file())
                continue;
            const qint64 step = b >= a ? b - a : a - b;
            if (step <= pause)
                steps << step;
        }
        const double ms = typical_spacing(std::move(steps));
        const QString from = ms > 0.0 ? QStringLiteral("its steps")
                             : (std::isfinite(m_fps) && m_fps > 0.0) ? QStringLiteral("the recording before")
                                                                      : QStringLiteral("the default");
        fps = ms > 0.0 ? 1000.0 / ms : (std::isfinite(m_fps) && m_fps > 0.0) ? m_fps : kDefaultFps;
        zlog(QStringLiteral("[WARN] ZQStream read & control :: get FPS :: stamps of ") + m_currentFile.fileName()
             + QStringLiteral(" give no rate, taken from ") + from);
    }
    zlog(kName + QStringLiteral(" get FPS :: ") + QString::number(fps, 'f', 2));
    return fps;
}

QTime ZQStreamReadAndControl::time_from_timestamp(const QString& timestamp)
{
    ZQFrame f;
    f.set_timestamp(timestamp);
    return frame_time(f);
}

void ZQStreamReadAndControl::stop()
{
    zlog(kName + QStringLiteral("stop"));
    // Ends the ticks for good: no timer, no queued tick or step, no pending prefetch.
    ++m_generation;
    cancel_walk();
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    reset_prefetch(m_forward);
    reset_prefetch(m_backward);
    clear_cache();
    m_files.clear();
    // A stopped reader holds no records: a later rate change only stores the rate, and nothing
    // ticks on the old file until a file is loaded again.
    set_frames(QList<ZQFrame>());
    m_dataCut = false;
    m_index = 0;
    m_currentPos = -1;
    m_streamId.clear();
    m_paused = false;
    end_audio_player();
}

bool ZQStreamReadAndControl::init_audio_and_start(const QFileInfo& seekFile)
{
    zlog(kName + QStringLiteral("init audio & start :: ") + seekFile.fileName());
    const QString path = seekFile.absoluteFilePath();
    const SeekCompanions c = seek_index_companions(path);
    if (!path.endsWith(QLatin1String(".zqseek")) && !path.endsWith(QLatin1String(".zqaudioseek")))
        return false;
    const QString audio = replace_suffix(c.seekPath, QStringLiteral("zqaudio"));
    const bool exists = QFileInfo::exists(audio);
    // Audio hook: start the player, hand it the recording, or stop following.
    if (exists && m_audioEnabled) {
        if (!m_audioPlayer) {
            m_audioPlayer = new ff_audio_decoder_sdl_player(QString());
            m_audioPlayer->begin_stream();
        }
        if (audio != m_audioFile) { // the same recording again keeps its sound going
            zlog(kName + QStringLiteral("init audio & start :: set new audio file :: ") + audio);
            m_audioFile = audio;
            m_audioPlayer->change_zqaudio_file(audio);
        }
        if (m_paused || m_rate != 1)
            m_audioPlayer->set_stop_framereader_timer();
    } else if (!exists && m_audioPlayer) {
        zlog(kName + QStringLiteral("init audio & start :: stop"));
        m_audioFile.clear();
        m_audioPlayer->set_stop_framereader_timer();
    }
    return exists;
}

void ZQStreamReadAndControl::set_audio_enabled(bool enabled)
{
    m_audioEnabled = enabled;
    if (!enabled)
        end_audio_player();
}

void ZQStreamReadAndControl::end_audio_player()
{
    if (!m_audioPlayer)
        return;
    zlog(kName + QStringLiteral("stop : stop audio stream"));
    ff_audio_decoder_sdl_player* player = m_audioPlayer;
    m_audioPlayer = nullptr;
    m_audioFile.clear();
    player->stop_stream();
    // Deleting a running QThread aborts: a running player goes once its thread has ended.
    connect(player, &QThread::finished, player, &QObject::deleteLater);
    if (!player->isRunning())
        delete player;
}

// ---------------------------------------------------------------- picture cache

// ---------------------------------------------------------------- pacing

// ---------------------------------------------------------------- single steps

// ---------------------------------------------------------------- positioning

int ZQStreamReadAndControl::entry_for_time(const QString& timestamp, bool* afterLast) const
{
    if (afterLast)
        *afterLast = false;
    QDate day;
    qint64 t = -1;
    if (timestamp.size() != 14 || !TimeText::parse_yyyymmddhhmmss(timestamp, &day, &t))
        t = -1;
    // Where the display places each picture of the recording on that day: a recording whose stamps
    // name another day (a camera clock reset to 2000-01-01, a day ahead) stands in its own span.
    const QList<qint64> places =
        t < 0 ? QList<qint64>()
              : RecordingPlaces::on_day(m_frames, StorageLayout::parse_recording_name(m_currentFile.fileName()).startMs,
                                        day);
    // The keyframe placed nearest at or after the time, whatever its order in the file: stamps
    // that run backward, or a camera clock stepped back, place the entries of a recording out of
    // their order (the first placed at or after the time in file order may be placed seconds
    // after it). Among keyframes placed alike, the first in the file.
    int nearest = -1;
    int lastKeyframe = -1;
    for (int i = 0; i < m_frames.size(); ++i) {
        if (!is_keyframe(m_frames.at(i)))
            continue;
        // A time, or a place met before any placed at or after the time, that does not read
        // counts as reached.
        const qint64 e = t < 0 ? -1 : places.at(i);
        if (e < 0) {
            if (nearest < 0)
                return i;
            continue;
        }
        if (e >= t && (nearest < 0 || e < places.at(nearest)))
            nearest = i;
        if (lastKeyframe < 0 || e >= places.at(lastKeyframe))
            lastKeyframe = i;
    }
    if (nearest >= 0)
        return nearest;
    // The recording was chosen as the one that holds the time: past every keyframe's place, the
    // keyframe placed last is the nearest picture.
    if (afterLast && lastKeyframe >= 0)
        *afterLast = true;
    return lastKeyframe;
}

bool ZQStreamReadAndControl::is_after_last_picture(const QString& timestamp) const
{
    QDate day;
    qint64 t = -1;
    if (m_frames.isEmpty() || timestamp.size() != 14 || !TimeText::parse_yyyymmddhhmmss(timestamp, &day, &t))
        return false;
    const QList<qint64> places = RecordingPlaces::on_day(
        m_frames, StorageLayout::parse_recording_name(m_currentFile.fileName()).startMs, day);
    return std::all_of(places.cbegin(), places.cend(), [t](qint64 place) { return place >= 0 && place < t; });
}

void ZQStreamReadAndControl::set_read_timestamp(QString timestamp)
{
    zlog(kName + QStringLiteral("set read timestamp :: timestamp ") + timestamp);
    // A new seek: whatever stop an earlier one asked for (end_at_file_end) is forgotten.
    m_endAtFileEnd = -1;
    m_waitForKeyframe = true;
    const int chosen = entry_for_time(timestamp);
    const QString chosenStamp = chosen >= 0 ? m_frames.at(chosen).get_timestamp() : QString();
    if (chosen >= 0)
        set_index(chosen);
    // Audio hook: the sound moves to the picture's new time.
    if (m_audioPlayer) {
        const QString& shown = chosenStamp;
        m_audioPlayer->set_new_timestamp(shown.isEmpty() ? timestamp + QStringLiteral("000") : shown, shown);
    }
}

void ZQStreamReadAndControl::set_index(int index)
{
    m_index = index;
    m_endAtFileEnd = -1;
    m_waitForKeyframe = true;
    zlog(kName + QStringLiteral("set index :: ") + QString::number(index));
    jumped();
    anchor_content_clock();
    if (index < 0 || index >= m_frames.size())
        return;
    // A copy: a slot of set_display_frame() may stop or move the reader.
    const ZQFrame entry = m_frames.at(index);
    if (!is_keyframe(entry)) {
        // Nothing decodes before its keyframe: only the time moves.
        note_shown(index);
        emit setTime(frame_time(entry));
        return;
    }
    // The keyframe the seek lands on, else the first after it that gives a picture: a recording
    // is judged by what it shows where it is read, never by its first keyframes (dead on a
    // failing disk, or bytes that do not decode) nor by how slowly they fail.
    int at = -1;
    switch (search_forward(index, &at)) {
    case Search::Shown: {
        if (at >= m_frames.size())
            return;
        m_index = at;
        anchor_content_clock();
        const ZQFrame shown = m_frames.at(at);
        note_shown(at);
        emit setTime(frame_time(shown));
        return;
    }
    case Search::Cut:
        return; // the next tick leaves out what the data file lost
    case Search::Pending:
        // Further keyframes are tried in slices, the window having its turn between them; the
        // first that gives a picture is shown as a step shows it.
        m_index = at;
        m_lastReadIndex = at - 1;
        continue_walk(true);
        return;
    case Search::End:
        // Nothing of the recording from there on gives a picture: the first picture after it.
        m_index = int(m_frames.size());
        m_lastReadIndex = m_index - 1;
        switch_file(true, true);
        return;
    }
}

// ---------------------------------------------------------------- files and prefetch

bool ZQStreamReadAndControl::continue_read(const QString& path, const QString& streamId, bool start,
                                           const QString& direction)
{
    zlog(kName + QStringLiteral("continue read :: filename ") + path);
    const bool paused = m_paused;
    m_paused = false;
    const SeekCompanions c = seek_index_companions(path);
    if (c.kind == QLatin1String("audio")) {
        zlog(QStringLiteral("[INFO] Zqplayer Canvas :: continue decoding :: audio only"));
        init_audio_and_start(QFileInfo(c.seekPath));
        return true;
    }
    if (streamId != m_streamId) {
        zlog(QStringLiteral("[ERROR] ZQStream read & control :: continue read :: idstream not match"));
        return false;
    }
    const QFileInfo seek(c.valid() ? c.seekPath : path);
    const int pos = locate(seek);
    zlog(kName
         + (pos >= 0 ? QStringLiteral("continue read :: seek ready :: ")
                     : QStringLiteral("continue read :: seek not ready :: "))
         + seek.filePath());
    // Loaded before anything changes: a recording whose seek index yields no entry is a time
    // without recordings, and the reader goes on with what it was doing (or stays paused).
    const Loaded load = load_recording(pos >= 0 ? m_files.at(pos) : seek, pos, m_streamId);
    if (load.frames.isEmpty()) {
        zlog(QStringLiteral("[ERROR] ZQStream read & control :: continue read :: frame list is empty"));
        emit error(-10);
        m_paused = paused;
        return false;
    }
    init_audio_and_start(seek);
    ++m_generation;
    if (pos >= 0) {
        m_currentFile = m_files.at(pos);
        m_currentPos = pos;
    } else {
        // Played alone: the next switch finds no following file.
        reset_prefetch(m_backward);
        m_currentFile = seek;
        m_files = QList<QFileInfo>{seek};
        m_currentPos = 0;
    }
    set_frames(QList<ZQFrame>());
    jumped();
    take_load(load);
    zlog(kName + QStringLiteral("continue read :: frame List size :: ") + QString::number(m_frames.size())
         + QStringLiteral(" / ") + direction);
    // As at a switch: nothing of this recording has been shown yet, and a step starts at the end
    // reading enters it by.
    if (direction.contains(QLatin1String("next"))) {
        m_index = 0;
        m_lastReadIndex = -1;
        if (start)
            read_forward();
    } else {
        m_index = int(m_frames.size()) - 1;
        m_lastReadIndex = int(m_frames.size());
        if (start)
            read_backward();
    }
    anchor_content_clock();
    return true;
}

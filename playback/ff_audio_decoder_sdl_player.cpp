/*
 * Plays recorded or live sound on its own thread through an SDL audio device that is fed by
 * queueing, not by callback. For a recording, the seek index gives entries whose bytes feed_entry
 * reads from the data file into an in-memory input. FFmpeg reads that input through custom read,
 * seek and interrupt callbacks, and AudioDecodeResample turns packets into 16-bit stereo PCM that
 * queue_samples pushes to the device. How much sound is queued paces the reading, and a clock
 * built from entry timestamps is compared with the picture's time to play, hold, wait or jump. For
 * a live stream, read_stream hands received parts to a bounded queue that read_input drains. Owner
 * calls set requests under m_mutex and wake m_wake, and the thread applies them between packets
 * through take_requests and the checks in decode_and_play_data.
 */
#include "playback/ff_audio_decoder_sdl_player.h"

#include "app/monotonic_clock.h"
#include "app/zq_log.h"
#include "playback/audio_decode_resample.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

const QString kName = QStringLiteral("[INFO] Audio Streamdecoder :: ");
const QString kError = QStringLiteral("[ERROR] Audio Streamdecoder :: ");
const QString kWarn = QStringLiteral("[WARN] Audio Streamdecoder :: ");

// A Julian day times this, plus the milliseconds of the day, gives one number that keeps
// increasing across midnight.
constexpr qint64 kDayMs = 86400000;
constexpr int kIoBufferSize = 4096;
// With no new live bytes for this long, read_input and interrupt_callback end the input and set
// m_timed_out.
constexpr qint64 kStallMs = 10000;
constexpr qint64 kMaxQueueMs = 2000;
// Up to 4 MiB of received live parts may wait; read_stream blocks the receiving thread beyond
// that.
constexpr qint64 kLiveQueueCap = 4 << 20;

// SDL's audio subsystem is initialised and quit in pairs, one caller at a time.
std::mutex g_sdl_mutex;

// Ties one SDL audio init to one quit for the lifetime of the player thread's run().
struct SdlAudioUse {
    bool ok = false;
    SdlAudioUse()
    {
        std::lock_guard<std::mutex> lock(g_sdl_mutex);
        ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        if (!ok)
            ZQLog::log(kError + QStringLiteral("SDL audio init :: ") + QString::fromUtf8(SDL_GetError()));
    }
    ~SdlAudioUse()
    {
        // Only an init that succeeded is balanced by a quit, so a failed init never lowers SDL's
        // count for other users.
        if (!ok)
            return;
        std::lock_guard<std::mutex> lock(g_sdl_mutex);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

} // namespace

// ---------------------------------------------------------------------------
// Pure helpers

bool Http_header_parser::parse(const QByteArray& header)
{
    // Both results are cleared first, so a header that fails leaves no type and no multipart flag
    // behind.
    m_content_type.clear();
    m_multipart = false;
    if (header.size() > max_header_bytes)
        return false;
    QString type;
    bool multipart = false;
    const QList<QByteArray> lines = header.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        // Only a blank first line is skipped; any later blank line ends the header, and the lines
        // after it are not looked at.
        if (line.isEmpty()) {
            if (i == 0)
                continue; // the line end that closed the previous part
            break;        // end of the header
        }
        // Any control byte other than a tab, or DEL, rejects the whole header.
        for (char c : line)
            if ((uchar(c) < 0x20 && c != '\t') || c == 0x7f)
                return false;
        if (line.startsWith("--") && !line.contains(':')) {
            multipart = true; // the boundary line
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // A line with no colon, or one that starts with a colon (an empty name), rejects the
        // header.
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            // Parameters after ';' are dropped and the case is lowered: "Audio/AAC; rate=8000"
            // becomes "audio/aac".
            const QByteArray bare = value.split(';').first().trimmed().toLower();
            // A media type is one token of visible ASCII: blanks, tabs or other bytes make it malformed.
            for (char c : bare)
                if (uchar(c) <= 0x20 || uchar(c) >= 0x7f)
                    return false;
            type = QString::fromLatin1(bare);
            if (bare.startsWith("multipart/"))
                multipart = true;
        }
    }
    // The results are stored only once every line has passed, so a failure part-way leaves them
    // empty.
    m_content_type = type;
    m_multipart = multipart;
    return true;
}

// Returns -1 when the text does not parse. Two times on consecutive days at the same time of day
// differ by exactly 86400000.
qint64 ff_audio_decoder_sdl_player::timestamp_ms(const QString& text)
{
    QDate date;
    qint64 ms = 0;
    if (!TimeText::parse_yyyymmddhhmmsszzz(text, &date, &ms))
        return -1;
    return date.toJulianDay() * kDayMs + ms;
}

// Integer division truncates: 1023 gives "1023 bytes/s", 2047 gives "1 kB/s" and 1500000 gives "1
// MB/s".
QString ff_audio_decoder_sdl_player::bandwidth_text(qint64 value)
{
    QString unit;
    if (value < 1024) {
        unit = tr("bytes");
    } else if (value >= 1048576) {
        value /= 1048576;
        unit = tr("MB");
    } else {
        value /= 1024;
        unit = tr("kB");
    }
    return QStringLiteral("%1 %2/s").arg(QString::number(value), unit);
}

// d is the picture's time minus the time being heard, in ms. For example, d = -4000 sets hold and
// returns Hold; d = -400 then clears it and returns Play; d = 3500 returns Jump. At a gap, Wait
// leaves hold untouched.
ff_audio_decoder_sdl_player::SyncStep ff_audio_decoder_sdl_player::sync_decision(qint64 d, bool gap, bool* hold)
{
    // At a gap in the recording, the sound waits for the picture to reach it.
    if (gap && d < -1000)
        return SyncStep::Wait;
    if (*hold) {
        if (d > -500 && d < 500) {
            *hold = false;
            return SyncStep::Play;
        }
        if (d > 3000) { // the picture jumped past the held sound
            *hold = false;
            return SyncStep::Jump;
        }
        return SyncStep::Hold;
    }
    if (d < -3000) {
        *hold = true;
        return SyncStep::Hold;
    }
    if (d <= 3000)
        return SyncStep::Play;
    return SyncStep::Jump;
}

// Finds the entry whose span holds ms, or the next entry when ms falls before it. For entries at
// 0, 1000, 2000 and 10000 ms, the median spacing is 1000 and the cap is 2000. ms 2500 gives 2,
// since entry 2 ends at min(10000, 4000). ms 5000 gives 3, a time inside the gap. ms 11500 gives
// -1, past 10000 + 1000.
int ff_audio_decoder_sdl_player::entry_for_time(const QList<ZQFrame>& entries, qint64 ms)
{
    const int n = int(entries.size());
    // With no entries the result is -1; a negative time selects the first entry.
    if (n == 0 || ms < 0)
        return n == 0 ? -1 : 0;
    // Timestamps that do not parse stay at -1; they are left out of the spacing and are never
    // chosen.
    std::vector<qint64> t(size_t(n), -1);
    for (int i = 0; i < n; ++i)
        t[size_t(i)] = timestamp_ms(entries[i].get_timestamp());
    // Typical entry length: the median spacing; a spacing well beyond it is a gap.
    std::vector<qint64> spacing;
    for (int i = 1; i < n; ++i)
        if (t[size_t(i)] >= 0 && t[size_t(i - 1)] >= 0 && t[size_t(i)] > t[size_t(i - 1)])
            spacing.push_back(t[size_t(i)] - t[size_t(i - 1)]);
    qint64 typical = 1000;
    if (!spacing.empty()) {
        std::nth_element(spacing.begin(), spacing.begin() + spacing.size() / 2, spacing.end());
        typical = spacing[spacing.size() / 2];
    }
    const qint64 cap = std::max<qint64>(1000, 2 * typical);
    for (int i = 0; i < n; ++i) {
        if (t[size_t(i)] < 0)
            continue;
        if (ms < t[size_t(i)])
            return i; // before it: in a gap or before the first
        qint64 next = -1;
        // The span ends at the next parseable timestamp, skipping entries whose timestamps did not
        // parse.
        for (int j = i + 1; j < n && next < 0; ++j)
            next = t[size_t(j)];
        const qint64 end = next >= 0 ? std::min(next, t[size_t(i)] + cap) : t[size_t(i)] + std::min(typical, cap);
        if (ms < end)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------

ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString& zqaudioFile, QObject* parent)
    : ff_audio_decoder_sdl_player(zqaudioFile, false, parent)
{
}

// A live player keeps the location as its stream. A file player records it as a pending file
// request that take_requests loads on the thread, and an empty path leaves nothing to load.
ff_audio_decoder_sdl_player::ff_audio_decoder_sdl_player(const QString& location, bool live, QObject* parent)
    : QThread(parent), m_live(live)
{
    if (live) {
        m_stream_location = location;
    } else if (!location.isEmpty()) {
        m_requested_file = location;
        m_file_request = true;
    }
}

ff_audio_decoder_sdl_player* ff_audio_decoder_sdl_player::for_stream(const QString& streamLocation, QObject* parent)
{
    return new ff_audio_decoder_sdl_player(streamLocation, true, parent);
}

// The stop flag and a wake under the mutex cut short any timed wait; wait() then joins the thread
// before any member is destroyed.
ff_audio_decoder_sdl_player::~ff_audio_decoder_sdl_player()
{
    m_stop = true;
    {
        QMutexLocker lock(&m_mutex);
        m_wake.wakeAll();
    }
    wait();
}

// The timer is created once, as a child of this object. The unique connection keeps repeated calls
// from deleting it twice when the thread finishes.
void ff_audio_decoder_sdl_player::begin_stream()
{
    // Every five seconds the bandwidth line and the buffer level, while the thread plays.
    if (!m_bandwidth_timer) {
        m_bandwidth_timer = new QTimer(this);
        m_bandwidth_timer->setInterval(int(bandwidth_period_ms));
        connect(m_bandwidth_timer, &QTimer::timeout, this, &ff_audio_decoder_sdl_player::calculate_bandwidth);
        connect(this, &QThread::finished, this, &ff_audio_decoder_sdl_player::stop_and_delete_timer,
                Qt::UniqueConnection);
    }
    m_byte_counter = 0;
    m_counting = true;
    m_bandwidth_timer->start();
    start(QThread::InheritPriority);
}

// The player loops and read_stream's wait for room both check m_stop, so the wake makes them
// return within one wait slice.
void ff_audio_decoder_sdl_player::stop_stream()
{
    emit stop_timer();
    emit send_message(QStringLiteral("WHITE"), QStringLiteral("Audio stream closing."));
    m_stop = true;
    QMutexLocker lock(&m_mutex);
    m_wake.wakeAll();
}

// Sets following too, so a new file plays even after set_stop_framereader_timer.
void ff_audio_decoder_sdl_player::change_zqaudio_file(const QString& path)
{
    ZQLog::log(kName + QStringLiteral("change zqaudio file :: ") + path);
    QMutexLocker lock(&m_mutex);
    m_requested_file = path;
    m_file_request = true;
    m_following = true;
    m_wake.wakeAll();
}

void ff_audio_decoder_sdl_player::get_video_frame_timestamp(QString timestamp)
{
    // Kept while not following too: following again starts from the picture's time.
    const qint64 ms = timestamp_ms(timestamp);
    if (ms >= 0)
        m_video_ms = ms;
}

// The audio time wins over the video time; if neither parses, the call does nothing. m_video_ms
// takes the target so that sync starts from it rather than from an older picture time.
void ff_audio_decoder_sdl_player::set_new_timestamp(const QString& audioTimestamp, const QString& videoTimestamp)
{
    ZQLog::log(kName + QStringLiteral("set audio timestamp :: ") + audioTimestamp +
               QStringLiteral(" :: video timestamp :: ") + videoTimestamp);
    const qint64 audio = timestamp_ms(audioTimestamp);
    const qint64 video = timestamp_ms(videoTimestamp);
    const qint64 target = audio >= 0 ? audio : video;
    if (target < 0)
        return;
    m_video_ms = target;
    QMutexLocker lock(&m_mutex);
    m_jump_target = target;
    m_reposition = true;
    m_wake.wakeAll();
}

// On its next pass, file_loop sees following off, then silences the device and closes the input
// once.
void ff_audio_decoder_sdl_player::set_stop_framereader_timer()
{
    ZQLog::log(kName + QStringLiteral("stop frame reader"));
    m_following = false;
    QMutexLocker lock(&m_mutex);
    m_wake.wakeAll();
}

void ff_audio_decoder_sdl_player::set_start_framereader_timer()
{
    if (m_following)
        return;
    ZQLog::log(kName + QStringLiteral("set_start_framereader_timer :: audio_framerate->start @ 1036"));
    QMutexLocker lock(&m_mutex);
    m_following = true;
    // The reposition makes take_requests close the input, so file_loop reopens it at the current
    // picture time.
    m_reposition = true; // the picture moved on while the sound was silent
    m_wake.wakeAll();
}

// With a 5000 ms period, for example, 5,000,000 counted bytes give 1,000,000 times 8, which is
// 8,000,000 and shows as "7 MB/s". The exchange reads the counter and zeroes it in one step, so
// bytes counted meanwhile land in the next period.
void ff_audio_decoder_sdl_player::calculate_bandwidth()
{
    m_counting = false;
    // The bytes of the last five seconds, per second, times eight.
    const qint64 value = (m_byte_counter.exchange(0) / (bandwidth_period_ms / 1000)) * 8;
    emit send_message(QStringLiteral("GREEN"), QStringLiteral("Audio playing : ") + bandwidth_text(value));
    // The device's buffer: two channels, level 0 = the seconds of sound queued.
    emit send_buffer_level(AudioDecodeResample::out_channels, 0, double(m_queued_now_ms.load()) / 1000.0);
    m_counting = true;
}

void ff_audio_decoder_sdl_player::stop_and_delete_timer()
{
    ZQLog::log(kName + QStringLiteral("stop_and_delete_timer"));
    if (m_bandwidth_timer) {
        m_bandwidth_timer->stop();
        delete m_bandwidth_timer;
        m_bandwidth_timer = nullptr;
    }
}

// The thread's waits return early, and decode_and_play_data looks at the queue level again.
void ff_audio_decoder_sdl_player::read_next_audio_frame()
{
    // Entries are paced by the device queue on the player thread; a tick only wakes it.
    QMutexLocker lock(&m_mutex);
    m_wake.wakeAll();
}

// Runs on the receiving thread, not on the player thread. Bytes are counted before the part's type
// is checked, so refused parts still show up in the bandwidth line.
void ff_audio_decoder_sdl_player::read_stream(char* buffer_curl, int array_size)
{
    m_counting = true;
    if (!buffer_curl) {
        ZQLog::log(QStringLiteral("[ERROR] Audio Streamdecode :: get stream :: buffer curl is null"));
        return;
    }
    if (array_size <= 0)
        return;
    m_byte_counter += array_size;
    // Only the parts of the server's multipart stream carry sound we know;
    // anything else opens nothing.
    if (!m_part_header.is_multipart()) {
        // The exchange logs only the first part that is not multipart.
        if (!m_live_not_multipart.exchange(true))
            ZQLog::log(kWarn + QStringLiteral("read stream :: part is not multipart, not played"));
        return;
    }
    const QString type = m_part_header.get_content_type();
    // The first part of another type stops the player and reports once; m_live_refused, under the
    // mutex, keeps later parts silent.
    if (type != QLatin1String("audio/aac") && type != QLatin1String("audio/mpeg")) {
        QMutexLocker lock(&m_mutex);
        if (m_live_refused)
            return;
        m_live_refused = true;
        lock.unlock();
        ZQLog::log(kName + QStringLiteral("DO MULTIPART STREAMING + ") + m_stream_location);
        m_stop = true;
        emit send_message(QStringLiteral("RED"), QStringLiteral("Audio stream error : Format too old."));
        emit stop_timer();
        return;
    }
    QMutexLocker lock(&m_mutex);
    // Bounded: the receiving thread waits while the player is behind.
    while (m_live_bytes + array_size > kLiveQueueCap && !m_stop)
        m_wake.wait(&m_mutex, 100);
    if (m_stop)
        return;
    m_live_parts.emplace_back(buffer_curl, array_size);
    m_live_bytes += array_size;
    m_wake.wakeAll();
}

// ---------------------------------------------------------------------------
// Player thread

void ff_audio_decoder_sdl_player::update_heard()
{
    // Heard time is the end time of the queued sound minus what is still queued: an end of 10000
    // ms with 800 ms queued gives 9200.
    const qint64 queued = queued_ms();
    m_queued_now_ms = queued;
    if (!m_device || m_device_paused || queued <= 0 || m_queued_end_ms < 0)
        m_heard_ms = -1; // nothing is playing
    else
        m_heard_ms = m_queued_end_ms - queued;
}

void ff_audio_decoder_sdl_player::wait_ms(int ms)
{
    // Refreshes the heard time and buffer level on each wait, so readers see it move while the
    // thread idles.
    update_heard();
    QMutexLocker lock(&m_mutex);
    // A request that is already pending skips the wait, so it is handled at once.
    if (!m_stop && !m_file_request && !m_reposition)
        m_wake.wait(&m_mutex, ms);
}

void ff_audio_decoder_sdl_player::report_error(const QString& logLine, const QString& text)
{
    ZQLog::log(logLine);
    emit send_message(QStringLiteral("RED"), text);
    emit stop_timer();
}

// SDL audio lives only for this run. close_input unrefs m_packet, so it must come before
// av_packet_free, and the device closes last. stopped is emitted on every path.
void ff_audio_decoder_sdl_player::run()
{
    SdlAudioUse sdl;
    if (!sdl.ok) {
        report_error(kError + QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()),
                     QStringLiteral("Audio stream error :  Open device"));
    } else {
        m_packet = av_packet_alloc();
        if (m_live)
            live_loop();
        else
            file_loop();
        close_input();
        av_packet_free(&m_packet);
        close_device();
    }
    m_playing = false;
    emit stopped();
}

// Tries stream "1" first, then the stream the parser detected when that gave nothing. An index of
// any other kind than audio is emptied. Dropping m_data makes feed_entry open the new data file.
bool ff_audio_decoder_sdl_player::load_index(const QString& path)
{
    m_audio_file = path;
    SeekIndexOptions o;
    o.stream = QStringLiteral("1");
    o.deriveCodecName = false;
    SeekIndexResult r;
    m_entries = parse_seek_index(path, o, &r);
    if (m_entries.isEmpty() && !r.detectedStream.isEmpty()) {
        o.stream = r.detectedStream;
        m_entries = parse_seek_index(path, o, &r);
    }
    if (r.kind != QLatin1String("audio"))
        m_entries.clear();
    m_data.reset();
    ZQLog::log(kName + QStringLiteral("file ready :: ") + QString::number(m_entries.size()) +
               QStringLiteral(" entries"));
    return !m_entries.isEmpty();
}

// Takes the owner's requests; true when the current input must be closed.
bool ff_audio_decoder_sdl_player::take_requests()
{
    // The lock is released while the index loads, so owner calls do not block on disk reading.
    QMutexLocker lock(&m_mutex);
    bool reopen = false;
    if (m_file_request) {
        const QString path = m_requested_file;
        m_file_request = false;
        lock.unlock();
        load_index(path);
        lock.relock();
        reopen = true;
        m_file_done = false;
        m_finished_sent = false;
        m_device_lost = false; // a lost device is tried again at each hand-over
    }
    // Clearing drop_before here lets file_loop set it again to the new target when it reopens the
    // input; silence runs outside the lock.
    if (m_reposition) {
        m_reposition = false;
        reopen = true;
        m_file_done = false;
        m_finished_sent = false;
        m_drop_before_ms = -1;
        lock.unlock();
        silence();
    }
    return reopen;
}

// Pausing and then clearing drops whatever was queued, and heard becomes -1 until new sound is
// queued.
void ff_audio_decoder_sdl_player::silence()
{
    if (!m_device)
        return;
    SDL_PauseAudioDevice(m_device, 1);
    SDL_ClearQueuedAudio(m_device);
    m_device_paused = true;
    m_queued_end_ms = -1;
    m_heard_ms = -1;
}

// Each pass applies requests first, then following, then either opens an input at the target or
// plays from the open one.
void ff_audio_decoder_sdl_player::file_loop()
{
    bool was_following = true;
    while (!m_stop) {
        if (take_requests())
            close_input();
        const bool following = m_following;
        if (!following) {
            // was_following makes the silence and close happen only on the change to not
            // following, not on every idle pass.
            if (was_following) {
                silence();
                close_input();
            }
            was_following = false;
            wait_ms(100);
            continue;
        }
        was_following = true;
        // With no entries, the file played out, or a lost device, the loop idles until a request
        // changes that.
        if (m_entries.isEmpty() || m_file_done || m_device_lost) {
            wait_ms(100);
            continue;
        }
        if (!m_format) {
            qint64 target;
            {
                QMutexLocker lock(&m_mutex);
                // A jump target is used once and then consumed; otherwise the latest picture time
                // is the start.
                target = m_jump_target >= 0 ? m_jump_target : m_video_ms.load();
                m_jump_target = -1;
            }
            if (target < 0) { // no picture shown yet
                wait_ms(100);
                continue;
            }
            const int index = entry_for_time(m_entries, target);
            ZQLog::log(kName + QStringLiteral("read audio at timestamp ") +
                       (index >= 0 ? m_entries.at(index).get_timestamp() : QStringLiteral("-")));
            // A target past the last entry ends the file, and send_parsing_finished fires only
            // once per hand-over or jump.
            if (index < 0) {
                m_file_done = true;
                if (!m_finished_sent) {
                    m_finished_sent = true;
                    emit send_parsing_finished();
                }
                continue;
            }
            m_feed_index = index;
            // The first entry can begin before the target; queue_samples drops the sound up to the
            // target.
            m_drop_before_ms = target;
            m_hold = false;
            // open_audio_input returns true when it fails; the error has already been reported, so
            // the file is marked done.
            if (open_audio_input(false)) {
                close_input();
                m_file_done = true; // reported once; the next file or jump tries again
            }
            continue;
        }
        if (!decode_and_play_data(false)) {
            // End of the entries (or a reposition/jump asked for): the input is done.
            close_input();
        }
    }
    silence();
}

// The live player plays one session per run: it waits for the first part, opens once, plays until
// decoding ends, then leaves.
void ff_audio_decoder_sdl_player::live_loop()
{
    while (!m_stop) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_live_parts.empty() && !m_stop) {
                m_wake.wait(&m_mutex, 100);
                continue;
            }
        }
        // The received parts are what plays: open once, play until the input ends or stalls.
        if (open_audio_input(true) || !m_format)
            break;
        while (!m_stop && decode_and_play_data(true)) {
        }
        break;
    }
    silence();
}

bool ff_audio_decoder_sdl_player::open_device(int rate)
{
    // Reuses an open device when the rate is unchanged, so a reopened input does not interrupt
    // playback.
    if (m_device && m_device_rate == rate)
        return true;
    close_device();
    ZQLog::log(kName + QStringLiteral("List audio devices"));
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        ZQLog::log(kName + QStringLiteral("Audio device ") + QString::number(i) + QStringLiteral(" : ") +
                   QString::fromUtf8(name ? name : ""));
    }
    SDL_AudioSpec want;
    std::memset(&want, 0, sizeof want);
    want.freq = rate;
    // With no changes allowed, SDL converts so the device takes exactly 16-bit little-endian
    // stereo at this rate; queued_ms relies on the 4 bytes per sample frame.
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = nullptr; // queued audio: no SDL thread runs our code
    SDL_AudioSpec have;
    m_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!m_device) {
        report_error(kError + QStringLiteral("Open device :: ") + QString::fromUtf8(SDL_GetError()),
                     QStringLiteral("Audio stream error :  Open device"));
        return false;
    }
    m_device_rate = rate;
    // SDL opens devices paused; queue_samples unpauses after the first sound is queued.
    m_device_paused = true;
    ZQLog::log(kName + QStringLiteral("Device open :: ") + QString::number(m_device));
    return true;
}

// Resetting the rate makes the next open_device really open, and the queue end and heard time stop
// claiming sound.
void ff_audio_decoder_sdl_player::close_device()
{
    if (!m_device)
        return;
    SDL_CloseAudioDevice(m_device);
    m_device = 0;
    m_device_rate = 0;
    m_queued_end_ms = -1;
    m_heard_ms = -1;
}

// Order matters: the packet is unreffed first, then the decoder is dropped. avformat_close_input
// leaves a custom pb alone, so the I/O buffer and context are freed here afterwards. A clock of -1
// lets the next packet's entry set it again.
void ff_audio_decoder_sdl_player::close_input()
{
    m_packet_pending = false;
    if (m_packet)
        av_packet_unref(m_packet);
    m_decoder.reset();
    if (m_format)
        avformat_close_input(&m_format); // frees the context; our I/O context stays ours
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_input.clear();
    m_input_at = 0;
    m_fed.clear();
    m_fed_bytes = 0;
    m_current_entry = -1;
    m_clock_ms = -1;
}

// Appends the next valid entry of the file to the input; false at the end.
bool ff_audio_decoder_sdl_player::feed_entry()
{
    if (!m_data) {
        const QString data = seek_index_companions(m_audio_file).dataFile;
        m_data = std::make_unique<QFile>(data);
        if (!m_data->open(QIODevice::ReadOnly)) {
            ZQLog::log(kWarn + QStringLiteral("read frame :: Error Opening Audio File ") + data);
            m_feed_index = int(m_entries.size());
            m_data.reset();
            return false;
        }
    }
    while (m_feed_index < m_entries.size()) {
        const int i = m_feed_index++;
        const ZQFrame& e = m_entries.at(i);
        const qint64 fileSize = m_data->size();
        const qint64 size = e.get_size();
        const qint64 offset = e.get_offset();
        // Entries with a bad size or offset, or whose bytes run past the current end of the data
        // file, are logged and skipped, and the next entry is tried.
        if (size <= 0 || size > max_entry_bytes || offset < 0 || offset + size > fileSize) {
            ZQLog::log(kWarn + QStringLiteral("read frame :: entry ") + QString::number(i) +
                       QStringLiteral(" skipped :: offset ") + QString::number(offset) + QStringLiteral(" size ") +
                       QString::number(size) + QStringLiteral(" file size ") + QString::number(fileSize));
            continue;
        }
        QByteArray bytes;
        if (!m_data->seek(offset) || (bytes = m_data->read(size)).size() != size) {
            ZQLog::log(kWarn + QStringLiteral("read frame :: entry ") + QString::number(i) +
                       QStringLiteral(" could not be read"));
            continue;
        }
        // Bytes FFmpeg has already read are dropped before appending, so the input holds about one
        // entry at a time.
        if (m_input_at > 0) {
            m_input.remove(0, m_input_at);
            m_input_at = 0;
        }
        Fed f;
        // m_fed_bytes counts every byte fed since the input opened. It matches the byte positions
        // FFmpeg gives packets from this unseekable stream, and decode_and_play_data maps them
        // back to entries.
        f.pos = m_fed_bytes;
        f.time = timestamp_ms(e.get_timestamp());
        f.index = i;
        m_fed.push_back(f);
        // Only the latest 256 entries keep positions; packets always come from recently fed bytes.
        while (m_fed.size() > 256)
            m_fed.pop_front();
        m_fed_bytes += size;
        m_input += bytes;
        return true;
    }
    return false;
}

// In file mode, entries are fed until bytes are available, or the end or a stop is reached. In
// live mode, the next received part becomes the input, and 10 s without one ends the read with
// m_timed_out set.
int ff_audio_decoder_sdl_player::read_input(uint8_t* buf, int size)
{
    m_last_activity_ms = zq::monotonic_ms();
    if (!m_live) {
        while (m_input_at >= m_input.size()) {
            if (m_stop)
                return AVERROR_EXIT;
            if (!feed_entry())
                return AVERROR_EOF;
        }
    } else {
        QMutexLocker lock(&m_mutex);
        while (m_input_at >= m_input.size()) {
            if (m_stop)
                return AVERROR_EXIT;
            if (!m_live_parts.empty()) {
                m_input = std::move(m_live_parts.front());
                m_input_at = 0;
                m_live_parts.pop_front();
                m_live_bytes -= m_input.size();
                m_wake.wakeAll();
                break;
            }
            if (zq::monotonic_ms() - m_last_activity_ms >= kStallMs) {
                ZQLog::log(kName + QStringLiteral("timeout read frame ") +
                           QString::number(zq::monotonic_ms() - m_last_activity_ms));
                m_timed_out = true;
                return AVERROR_EXIT;
            }
            m_wake.wait(&m_mutex, 100);
        }
        m_last_activity_ms = zq::monotonic_ms();
    }
    // At most the rest of the current buffer is handed over; FFmpeg calls again for more.
    const int n = int(std::min<qsizetype>(size, m_input.size() - m_input_at));
    std::memcpy(buf, m_input.constData() + m_input_at, size_t(n));
    m_input_at += n;
    return n;
}

int ff_audio_decoder_sdl_player::read_callback(void* opaque, uint8_t* buf, int size)
{
    return static_cast<ff_audio_decoder_sdl_player*>(opaque)->read_input(buf, size);
}

// Together with seekable = 0, this keeps FFmpeg from trying to seek or measure the input.
int64_t ff_audio_decoder_sdl_player::seek_callback(void*, int64_t, int)
{
    // The input is a queue of bytes: neither its size nor a position can be had.
    return AVERROR(ENOSYS);
}

// FFmpeg polls this during blocking calls; returning 1 aborts them on a stop or, for live input,
// after a stall.
int ff_audio_decoder_sdl_player::interrupt_callback(void* opaque)
{
    auto* self = static_cast<ff_audio_decoder_sdl_player*>(opaque);
    if (self->m_stop)
        return 1;
    if (self->m_live && zq::monotonic_ms() - self->m_last_activity_ms >= kStallMs) {
        self->m_timed_out = true;
        return 1;
    }
    return 0;
}

// Returns true on failure, already reported, and false when ready to play. It sets up custom I/O
// over read_input, probes the format, opens the decoder at the chosen output rate, then opens the
// device.
bool ff_audio_decoder_sdl_player::open_audio_input(bool mpegOutput)
{
    const QString name = m_live ? m_stream_location : QStringLiteral("STREAM");
    ZQLog::log(kName + QStringLiteral("DO DIRECT STREAMING ::  ") + name);
    m_last_activity_ms = zq::monotonic_ms();
    m_timed_out = false;

    AVDictionary* options = nullptr;
    // No "nobuffer": it throws away the packets read while probing, which
    // are the first seconds of sound.
    av_dict_set(&options, "flags", "low_delay", 0);
    av_dict_set(&options, "analyzeduration", "0", 0);
    av_dict_set(&options, "flush_packets", "1", 0);
    // A small probe and no analysis time let playback start after a few kilobytes instead of
    // waiting to buffer more.
    av_dict_set(&options, "probesize", "10000", 0);
    m_format = avformat_alloc_context();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize + 64));
    if (m_format && buffer)
        m_io = avio_alloc_context(buffer, kIoBufferSize, 0, this, &read_callback, nullptr, &seek_callback);
    if (!m_format || !m_io) {
        av_free(buffer);
        av_dict_free(&options);
        report_error(kName + QStringLiteral("avio_alloc_context() failed."),
                     QStringLiteral("Audio stream error : Could not open stream."));
        return true;
    }
    m_io->seekable = 0;
    m_format->pb = m_io;
    // The custom I/O flag makes avformat_close_input leave pb to close_input.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->interrupt_callback.callback = &interrupt_callback;
    m_format->interrupt_callback.opaque = this;

    ZQLog::log(kName + QStringLiteral("open input ") + name);
    int err = avformat_open_input(&m_format, nullptr, nullptr, &options);
    av_dict_free(&options);
    if (err < 0) {
        // avformat_open_input freed the context on failure.
        report_error(kError + QStringLiteral("Could not open ") + name + QStringLiteral(" // error ") +
                         QString::number(err),
                     QStringLiteral("Audio stream error : Could not open stream."));
        return true;
    }
    ZQLog::log(kName + QStringLiteral("find stream info"));
    if (avformat_find_stream_info(m_format, nullptr) < 0) {
        report_error(kError + QStringLiteral("Could not retrieve stream info from ") + name,
                     QStringLiteral("Audio stream error : Could not retrieve stream info."));
        return true;
    }
    ZQLog::log(kName + QStringLiteral("streams ") + QString::number(m_format->nb_streams));
    const int index = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    ZQLog::log(kName + QStringLiteral("stream index ") + QString::number(std::max(index, -1)));
    if (index < 0) {
        report_error(kError + QStringLiteral("Could not retrieve audio stream from ") + name,
                     QStringLiteral("Audio stream error : Could not retrieve audio stream."));
        return true;
    }
    const AVCodecParameters* par = m_format->streams[index]->codecpar;
    // The stream's rate (8000 Hz when it names none) for the live MPEG/AAC parts, 48000 Hz otherwise.
    const int inRate = par->sample_rate > 0 ? par->sample_rate : 8000;
    const int inChannels = par->ch_layout.nb_channels > 0 ? par->ch_layout.nb_channels : 1;
    if (mpegOutput)
        ZQLog::log(kName + QStringLiteral("Define specific out formats for MPEG"));
    const int outRate = mpegOutput ? inRate : 48000;
    // The output rate is capped at AudioDecodeResample::max_sample_rate, and the device is opened
    // at the decoder's resulting out_rate.
    m_decoder = std::make_unique<AudioDecodeResample>(std::min(outRate, AudioDecodeResample::max_sample_rate));
    QString why;
    if (!m_decoder->open(par, &why)) {
        using F = AudioDecodeResample::OpenFailure;
        switch (m_decoder->failure()) {
        case F::NoCodec:
            report_error(kError + QStringLiteral("Failed to open codec id ") + QString::number(int(par->codec_id)),
                         QStringLiteral("Audio stream error : Failed to open codec."));
            break;
        case F::NoContext:
            report_error(kError + QStringLiteral("Failed to allocate context in ") + name,
                         QStringLiteral("Audio stream error : Failed to allocate context."));
            break;
        case F::NoParameters:
            report_error(kError + QStringLiteral("Failed to set parameters in ") + name,
                         QStringLiteral("Audio stream error : Failed to to set parameters."));
            break;
        case F::NoDecodeFrame:
            report_error(kError + QStringLiteral("Error allocating the decode frame"),
                         QStringLiteral("Audio stream error :  Error allocating the decode frame."));
            break;
        case F::NoTranscodeFrame:
            report_error(kError + QStringLiteral("Error allocating the transcode frame"),
                         QStringLiteral("Audio stream error :  Error allocating the transcode frame."));
            break;
        case F::NoResampler:
            report_error(kError + QStringLiteral("ERROR OPEN RESAMPLE"),
                         QStringLiteral("Audio stream error :  Error open resampler."));
            break;
        case F::None:
        case F::Refused:
        case F::NoDecoder:
            report_error(kError + QStringLiteral("Failed to open decoder for stream ") + QString::number(index) +
                             QStringLiteral(" in ") + name + QStringLiteral(" :: ") + why,
                         QStringLiteral("Audio stream error : Failed to open decoder for stream."));
            break;
        }
        return true;
    }
    // The layout is derived only from the channel count, for the log line.
    char layoutName[128] = {};
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_describe(&inLayout, layoutName, sizeof layoutName);
    av_channel_layout_uninit(&inLayout);
    ZQLog::log(kName + QStringLiteral("in_channel_layout ") + QString::fromLatin1(layoutName));
    ZQLog::log(kName + QStringLiteral("in sample rate ") + QString::number(inRate));
    ZQLog::log(kName + QStringLiteral("in_channels ") + QString::number(inChannels));
    // A device marked lost is not reopened here; the call fails until take_requests clears the
    // mark at the next file hand-over.
    if (!m_device_lost && !open_device(m_decoder->out_rate()))
        return true;
    if (m_device_lost)
        return true;
    m_last_activity_ms = zq::monotonic_ms();
    if (!m_live)
        ZQLog::log(kName + QStringLiteral("Init done. Flush audio data"));
    m_playing = true;
    return false;
}

// Four bytes per sample frame (two 16-bit channels): at 48000 Hz, 192000 queued bytes are 1000 ms.
qint64 ff_audio_decoder_sdl_player::queued_ms() const
{
    if (!m_device || m_device_rate <= 0)
        return 0;
    return qint64(SDL_GetQueuedAudioSize(m_device)) * 1000 / (qint64(m_device_rate) * 4);
}

void ff_audio_decoder_sdl_player::mix_onto_itself(QByteArray& pcm)
{
    if (pcm.isEmpty())
        return;
    // Mixed onto itself at full volume: twice the decoded level, clipped at full scale.
    auto* samples = reinterpret_cast<Uint8*>(pcm.data());
    SDL_MixAudioFormat(samples, samples, AUDIO_S16LSB, Uint32(pcm.size()), SDL_MIX_MAXVOLUME);
}

// Returns false only when queueing fails or the device is lost.
bool ff_audio_decoder_sdl_player::queue_samples(QByteArray pcm, qint64 startMs)
{
    if (pcm.isEmpty())
        return true;
    const qint64 rate = m_decoder->out_rate();
    qsizetype skip = 0;
    // A start or a jump drops the sound before the picture's time.
    if (m_drop_before_ms >= 0 && startMs < m_drop_before_ms) {
        // For example, a drop time of 10500 ms, a start of 10000 and 48000 Hz skip 24000 sample
        // frames times bytes_per_sample bytes. A buffer that lies entirely before the target is
        // dropped whole, and the drop time is kept for the next one.
        skip = qsizetype((m_drop_before_ms - startMs) * rate / 1000) * AudioDecodeResample::bytes_per_sample;
        if (skip >= pcm.size())
            return true;
    }
    // Once any sound gets through, later buffers are queued whole.
    m_drop_before_ms = -1;
    mix_onto_itself(pcm);
    if (SDL_QueueAudio(m_device, pcm.constData() + skip, Uint32(pcm.size() - skip)) != 0) {
        ZQLog::log(kError + QStringLiteral("decode and play data :: SDL_QueueAudio ") + QString::fromUtf8(SDL_GetError()));
        std::printf(" %s\n", SDL_GetError());
        return false;
    }
    // The device is unpaused only after sound is queued, so it never starts on an empty queue.
    if (m_device_paused) {
        SDL_PauseAudioDevice(m_device, 0);
        m_device_paused = false;
    }
    if (SDL_GetAudioDeviceStatus(m_device) == SDL_AUDIO_STOPPED) {
        // SDL drops what is queued on a lost device without a word.
        m_device_lost = true;
        report_error(kError + QStringLiteral("decode and play data :: audio device lost"),
                     QStringLiteral("Audio stream error : Audio device lost."));
        close_device();
        return false;
    }
    return true;
}

// Plays packets while the device queue is short. Returns false when the input
// ended or must be reopened (a jump, a reposition, a new file, a stop).
bool ff_audio_decoder_sdl_player::decode_and_play_data(bool)
{
    while (!m_stop) {
        {
            QMutexLocker lock(&m_mutex);
            if (m_file_request || m_reposition)
                return false;
        }
        if (!m_live && !m_following)
            return false;
        const qint64 queued = queued_ms();
        m_max_queued_ms = std::max(m_max_queued_ms.load(), queued);
        update_heard();
        // Packets are read only while less than queue_target_ms of sound is queued, which paces
        // reading to playback.
        if (queued >= queue_target_ms) {
            wait_ms(20);
            continue;
        }
        if (!m_packet_pending) {
            m_timed_out = false;
            const int r = av_read_frame(m_format, m_packet);
            if (r < 0) {
                QByteArray pcm;
                // At the end of the input, a null packet flushes the decoder, and its last samples
                // are still queued.
                m_decoder->decode(nullptr, &pcm);
                queue_samples(pcm, m_clock_ms);
                if (!m_live) {
                    m_file_done = true;
                    if (!m_finished_sent) {
                        m_finished_sent = true;
                        ZQLog::log(kWarn + QStringLiteral("read next audio frame :: index out of bounds"));
                        emit send_parsing_finished();
                    }
                    return false;
                }
                if (m_timed_out || r != AVERROR_EOF)
                    ZQLog::log(kName + QStringLiteral("audio interrupted return true"));
                return false;
            }
            m_packet_pending = true;
            m_last_activity_ms = zq::monotonic_ms();
            if (m_counting)
                m_byte_counter += m_packet->size;
            // The entry the packet came from sets the clock; within it, decoded samples advance it.
            if (!m_live && m_packet->pos >= 0 && !m_fed.empty()) {
                // Finds the last fed entry starting at or before the packet's position. With
                // entries fed at byte 0 (entry 5) and 4000 (entry 6), a packet at 4100 maps to
                // entry 6.
                auto it = std::upper_bound(m_fed.begin(), m_fed.end(), m_packet->pos,
                                           [](qint64 pos, const Fed& f) { return pos < f.pos; });
                if (it != m_fed.begin()) {
                    --it;
                    if (it->index != m_current_entry && it->time >= 0) {
                        // Copied: the iterator is not kept across the signals' slots.
                        const int index = it->index;
                        const qint64 time = it->time;
                        m_current_entry = index;
                        // The end of the previous entry's sound is kept; a new entry's time more
                        // than 1000 ms beyond it counts as a gap at 1031.
                        m_last_entry_ms = m_clock_ms;
                        m_clock_ms = time;
                        const QString ts = m_entries.value(index).get_timestamp();
                        emit send_slidervalue(index, ts);
                        // The time modulo one day is the time of day shown.
                        emit send_settime(QTime::fromMSecsSinceStartOfDay(int(time % kDayMs)));
                    }
                }
            }
        }

        if (!m_live && m_clock_ms >= 0) {
            const qint64 video = m_video_ms;
            // Heard time is the clock minus the sound still queued. With no picture time, d is 0
            // and playback goes on.
            const qint64 heard = m_clock_ms - queued;
            const qint64 d = video >= 0 ? video - heard : 0;
            const bool gap = m_last_entry_ms >= 0 && m_clock_ms - m_last_entry_ms > 1000;
            switch (sync_decision(d, gap, &m_hold)) {
            case SyncStep::Play:
                break;
            case SyncStep::Hold:
            case SyncStep::Wait:
                wait_ms(50);
                continue;
            case SyncStep::Jump: {
                ZQLog::log(kName + QStringLiteral("read next audio frame :: too much variation"));
                QMutexLocker lock(&m_mutex);
                // take_requests in file_loop then closes the input, and the next pass reopens it
                // at the picture's time.
                m_jump_target = video;
                m_reposition = true;
                return false;
            }
            }
        }

        m_packet_pending = false;
        QByteArray pcm;
        const int r = m_decoder->decode(m_packet, &pcm);
        av_packet_unref(m_packet);
        if (r == AudioDecodeResample::resampler_failed) {
            report_error(kError + QStringLiteral("ERROR OPEN RESAMPLE"),
                         QStringLiteral("Audio stream error :  Error open resampler."));
            m_file_done = true;
            return false;
        }
        // Packets with invalid data are passed over; any other decode error, like a resampler
        // failure, ends this file until the next request.
        if (r < 0 && r != AVERROR_INVALIDDATA) {
            report_error(kError + QStringLiteral("decode and play data :: Error during decoding"),
                         QStringLiteral("Audio stream error :  Error decode frame."));
            m_file_done = true;
            return false;
        }
        const qint64 start = m_clock_ms;
        const qint64 samples = pcm.size() / AudioDecodeResample::bytes_per_sample;
        if (m_clock_ms >= 0) {
            // Integer ms: 1024 samples at 48000 Hz advance the clock by 21. m_last_entry_ms
            // follows the clock, so a gap is measured only where an entry begins.
            m_clock_ms += samples * 1000 / m_decoder->out_rate();
            m_last_entry_ms = m_clock_ms;
        }
        if (!queue_samples(pcm, start))
            return false;
        // The queue end is set only once the clock is known and nothing before the target remains
        // to drop.
        if (start >= 0 && (m_drop_before_ms < 0))
            m_queued_end_ms = m_clock_ms;
    }
    return false;
}

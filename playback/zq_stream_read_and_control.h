#pragma once

#include "playback/coded_frame_read.h"
#include "recordings/seek_index.h"
#include "recordings/time_text.h"
#include "recordings/zq_frame.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QTime>

#include <atomic>
#include <functional>
#include <memory>

class QTimer;
class VideoDecoder;
class ff_audio_decoder_sdl_player;
struct AVFrame;

// A seek index loaded off the GUI thread: the frames of the requested stream
// and what the parse found out about the file.
struct ZQSeekLoad
{
    QList<ZQFrame> frames;
    SeekIndexResult info;
};

// Parses one recording's seek index for a stream (playback form). Touches
// nothing but its arguments, so it runs on any thread; it emits nothing. This
// is the way to get the frames of a given file without side effects (export,
// widget player, tests): the reader's read_seek_file() works on the reader's
// own current file and replaces its state.
ZQSeekLoad zq_load_seek_index(const QString& path, const QString& stream, const QHash<int, QString>& cameras,
                              std::shared_ptr<std::atomic<bool>> cancel);

// Whether a recording (its data or seek file's path) has a seek index that gives a picture to
// play, of any stream (the reader plays the stream a recording holds when the chosen one is
// absent): the load above keeps an entry. One that gives none is a time without recordings for
// both players. A whole recording is told from the head of its seek index (its first entry a
// keyframe its data file holds) and costs a small read; any other is loaded whole to tell.
bool zq_recording_yields_entries(const QString& recordingPath);
// The same for a caller that read the head of the recording's seek index already: its first
// record as seek_index_first_record() or seek_index_first_record_of_head() gave it, null when
// they gave none.
bool zq_recording_yields_entries(const QString& recordingPath, const ZQFrame* firstRecord);

// Delivers one camera stream of one day: loads a recording's seek index, opens
// its decoder, reads coded frames by offset and size, decodes them and emits
// the pictures, paced by a timer, forward and backward at any rate, moving by
// itself to the next or previous recording of its list. Everything runs on
// the thread that owns the object (the GUI thread); only the loading ahead of
// the next and previous seek indexes runs on the global thread pool. The
// QThread base is never started.
class ZQStreamReadAndControl : public QThread
{
    Q_OBJECT
public:
    // A coded frame larger than this is refused.
    static constexpr qint64 kMaxFrameBytes = CodedFrameFile::kMaxFrameBytes;
    // Entries that give no picture are passed, for the next that gives one, in slices of this
    // much of the reader's clock (or of kNoPictureKeyframesPerSlice keyframes), the window having its
    // turn between two slices.
    static constexpr qint64 kNoPictureNsPerSlice = 20'000'000;
    static constexpr int kNoPictureKeyframesPerSlice = 256;
    // The rate of a recording whose stamps give none, when no recording was read before it.
    static constexpr double kDefaultFps = 25.0;
    // Decoded pictures kept to play a group of pictures backward.
    static constexpr qint64 kBackwardCacheBytes = 256LL * 1024 * 1024;

    ZQStreamReadAndControl();
    ~ZQStreamReadAndControl() override;

    // Loading (the recording's ".zqseek", the stream id, the camera's ".zqvideo"
    // files of the day in playing order).
    bool init_displayer_for_stream(const QFileInfo& seekFile, const QString& streamId, const QList<QFileInfo>& dayFiles);
    bool init_displayer_for_file(const QString& streamId);
    bool init_decoder_for_codec(const QString& codec);
    // Parses the reader's current file (set by init_displayer_for_stream or a
    // file change) and replaces the reader's frame list and file list with it
    // (`files`); it emits send_available_videostream and starts loading the
    // next file ahead. Not a way to read another file's frames: use
    // zq_load_seek_index() for that.
    QList<ZQFrame> read_seek_file(const QList<QFileInfo>& files, const QString& streamId);
    // Parses `file` for the stream and emits the streams it holds; leaves the
    // reader's lists alone.
    QList<ZQFrame> parse_seek_files(const QFileInfo& file, const QString& streamId, QString& detectedStream);
    double get_fps();
    bool read_frame(bool probe, int index, const QString& streamId);
    QString get_id_stream() const { return m_streamId; }
    static QTime time_from_timestamp(const QString& timestamp);
    void stop();
    bool init_audio_and_start(const QFileInfo& seekFile);

    // Pacing.
    void read_forward();
    void read_backward();
    void set_pause();

    // Positioning.
    void set_index(int index);
    // The entry a seek to `timestamp` ("yyyyMMddHHmmss", a time of the day the timeline shows) lands
    // on in the frame index: the first keyframe whose place on that day (as the players show its
    // picture, RecordingPlaces::on_day) is at or after the time; past every keyframe's place, the
    // last keyframe, and `afterLast` (when given) is set. -1 with an empty frame index.
    int entry_for_time(const QString& timestamp, bool* afterLast = nullptr) const;
    // Whether `timestamp` lies after the place of every picture of the recording held (a seek there
    // shows its last keyframe).
    bool is_after_last_picture(const QString& timestamp) const;
    // Whether any keyframe of the recording loaded gives a picture, tried from its first within
    // `budgetNs` of the reader's clock (and at least kJudgedKeyframes of them, unless reads fail
    // slowly): No only when every keyframe was tried and none gave one (bytes that do not decode,
    // reads the disk refuses); Unknown when the budget ran out first or the data file was found cut. For a reader of its own (what it decodes is shown by it):
    // a window asks it to tell a recording it may treat as a time without recordings.
    enum class Pictures
    {
        Yes,
        No,
        Unknown
    };
    Pictures gives_pictures(qint64 budgetNs);
    // Keyframes that fail at once tried before the budget may end that judgement.
    static constexpr int kJudgedKeyframes = 64;
    // Threads of the decoders this reader opens from now on (VideoDecoder::set_thread_count).
    void set_decoder_threads(int threads) { m_decoderThreads = threads; }

    // Moving across the recordings of the list.
    bool continue_read(const QString& path, const QString& streamId, bool start, const QString& direction);
    QFileInfo get_next_file() const;
    QFileInfo get_previous_file() const;
    void switch_to_next_file();
    void switch_to_previous_file();
    // The reading going on now ends where it reaches the end of its recording
    // going forward, as at the end of the list, instead of going on into the
    // next one: a seek past a recording's end shows its last pictures and stops
    // there. It belongs to that seek only: a later seek or position, a rate
    // change, a pause, a file loaded, a stop, the end of reading or any move to
    // another recording forgets it.
    void end_at_file_end();
    void reset_forward_prefetch();
    void reset_backward_prefetch();
    bool check_next_prefetch(const QFileInfo& expected) const;
    bool check_prev_prefetch(const QFileInfo& expected) const;

    // State, for the controller and for tests.
    void set_camera_table(const QHash<int, QString>& cameras) { m_cameras = cameras; }
    // Sound beside the picture (off by default; no window turns it on): the
    // hook starts an audio player for a recording with a ".zqaudio" companion
    // and hands it each later recording and every shown picture's time.
    void set_audio_enabled(bool enabled);
    bool is_audio_enabled() const { return m_audioEnabled; }
    ff_audio_decoder_sdl_player* get_audio_player() const { return m_audioPlayer; }

    // Steady clock in nanoseconds that the read timer's schedule and the
    // backward ticks go by.
    void set_clock(std::function<qint64()> nowNs);
    // The entry whose time setTime() gave last: its seek-index stamp (a picture's date, which
    // setTime() leaves out), its recording's first stamp and the start its recording's name gives,
    // which place it on a day's timeline (TimeText::ms_on_day). Empty before any.
    TimeText::ShownPicture get_shown_picture() const { return m_shown; }
    int get_index() const { return m_index; }
    int get_last_read_index() const { return m_lastReadIndex; }
    int get_rate() const { return m_rate; }
    double get_speed() const { return m_speed; }
    double get_frames_per_second() const { return m_fps; }
    bool is_paused() const { return m_paused; }
    bool is_waiting_for_keyframe() const { return m_waitForKeyframe; }
    QTimer* get_read_timer() const { return m_timer; }
    int get_backward_interval() const { return m_backwardInterval; }
    QFileInfo get_current_file() const { return m_currentFile; }
    int get_current_position() const { return m_currentPos; }
    QList<QFileInfo> get_file_list() const { return m_files; }
    QList<ZQFrame> get_frame_index() const { return m_frames; }
    bool is_forward_prefetch_finished() const;
    bool is_backward_prefetch_finished() const;
    // Waits for every prefetch job, running or dropped (at exit, in tests).
    void wait_for_prefetches();
    // Milliseconds from one picture to the next for a rate and a frame rate:
    // the recording's own spacing at rates of magnitude 1 or less (1000 when
    // the frame rate is not known), 1000 / (2 x rate) in whole milliseconds
    // for the keyframes of the fast rates.
    static double period_for(int rate, double fps);

signals:
    void error(int code);
    void parsing_finished();
    // `index`: the entry index of the picture shown in the current file's
    // frame list (not a minute of the day); `timestamp` its 17-digit time.
    void slidervalue(int index, QString timestamp);
    void setTime(QTime time);
    // Never emitted: the reader moves to the next or previous recording by
    // itself, and the end of its list arrives as reading_ended().
    void set_next_file();
    void set_previous_file();
    void set_display_frame(QImage frame, int linesize, int width, int height, QString timestamp, QString drawoverlay,
                           bool isUnwrapped, int frame_id, double fps, bool is_keyframe);
    void send_available_videostream(QStringList streams);
    // Reading stopped by itself (no next or previous recording to go on
    // with); the read timer is gone. Not emitted by stop().
    void reading_ended();

public slots:
    void set_read_timestamp(QString timestamp);
    void read_and_display_next_frame(bool step);
    void read_and_display_next_frame();
    void read_and_display_previous_frame(bool step);
    void read_and_display_previous_frame();
    void change_rate(double rate);
    void setup_fps(double fps);
    void slider_pressed();

private:
    struct Prefetch
    {
        bool active = false;
        QFuture<ZQSeekLoad> future;
        QFileInfo target;
        int targetPos = -1;
        QString stream;
        std::shared_ptr<std::atomic<bool>> cancel;
    };

    struct CachedPicture
    {
        AVFrame* frame = nullptr;
        bool keyframe = false;
    };

    // What loading a recording's seek index found, before the reader takes it.
    struct Loaded
    {
        QList<ZQFrame> frames;          // the entries of `stream` in range
        QString stream;                 // the stream asked for, or the one the file holds instead
        bool prefetched = false;        // taken from the parse made ahead
        QList<SeekIndexResult> parses;  // the parses made, in order (the streams each names)
    };

    // Loads `file` (at `pos` in the list, -1 when not listed) for the stream, waiting for the
    // parse made ahead when one is running for it; changes nothing the reader plays.
    Loaded load_recording(const QFileInfo& file, int pos, const QString& streamId);
    // Makes a load the frame index: the streams offered, the next parse started, the rate.
    void take_load(const Loaded& load);
    // The frames per second of the frame index, and the speed the pictures carry at the rate asked.
    void take_frame_rate();

    void triggerPrefetch(const QString& streamId);
    void triggerPrefetchPrev(const QString& streamId);
    void start_prefetch(Prefetch& slot, int pos, const QString& streamId);
    void reset_prefetch(Prefetch& slot);
    // The parsed index of a finished job; empty when it was cancelled.
    static ZQSeekLoad result_of(const Prefetch& slot);
    // Loads a recording at a switch ("next" or "prev" in the log lines), with
    // one retry for the stream it holds when the played one is absent.
    ZQSeekLoad load_for_switch(const QFileInfo& file, const QString& direction);
    // Moves to the next (forward) or previous recording of the list that loads,
    // taking the parse made ahead when it is ready; ends reading when none does.
    // From a frame step (or a seek passing what gives no picture), the new recording's first
    // (last) picture that can be shown shows as that step's.
    void switch_file(bool forward, bool fromStep = false);

    void recreate_timer(bool forward);
    // The read timer's schedule: each tick is due one period after the one
    // before was due; the timer is armed for the whole milliseconds left.
    void on_read_timer(bool forward);
    void start_schedule();
    qint64 period_ns() const;
    // The fast rates go by the time of the recording: a content clock that runs at the rate from
    // the picture on screen, started with each schedule, at each repositioning and in each
    // recording reading enters. The keyframe due at the time it has reached is shown; pauses of
    // the recording are passed at once.
    void anchor_content_clock();
    // Where each entry of the frame index comes when reading it, in milliseconds from its first:
    // its steps into the recording as the display places its pictures (pace_step_ms()). Rises with
    // the entries' order, whatever their stamps.
    const QList<qint64>& pace_positions();
    // How far reading puts the entry stamped `b` after the one stamped `a` before it (stamps as
    // ZQFrame::absolute_ms gives them).
    qint64 pace_step_ms(qint64 a, qint64 b) const;
    QList<qint64> m_pace;
    quint64 m_paceSerial = 0;
    double m_paceFps = -2.0;
    quint64 m_contentSerial = 0; // the frame index and rate the content clock was set in
    double m_contentFps = -2.0;
    // At a switch by the read timer, before the new recording is taken: where the clock stands
    // past the end of the recording left, for the first tick in the new one (anchor_content_clock).
    void carry_content_clock(bool forward);
    bool m_contentCarry = false;
    bool m_carryForward = true;
    qint64 m_carryMs = 0;     // how far past the end of the recording left
    qint64 m_carryStamp = -1; // the stamp of its last entry (its first, backward)
    bool content_reached(bool forward, qint64* reachedMs);
    void shift_content_clock(qint64 deltaMs);
    int ms_until(qint64 deadlineNs) const;
    void end_reading();
    void queue_tick(bool forward, bool step);
    void close_data_file();
    void jumped();
    void take_file(int pos, const QFileInfo& file, const QList<ZQFrame>& frames, const QStringList& streams);
    int locate(const QFileInfo& file) const;
    // Emits send_available_videostream with the ids worth offering; what a
    // seek index names beyond them is logged once per recording.
    void offer_streams(const QStringList& streams, qint64 unlisted_lines = 0);
    QString m_streamsTrimmedFor;

    void emit_position(int i);
    // Entry i of the current recording is the one whose time setTime() gives next.
    void note_shown(int i);
    // Feeds the codec the entries before e from keyframe k (or from the one it
    // decoded last, when that lies in between), keeping their pictures.
    void decode_before(int k, int e, bool useCache);
    // Opens the decoder for the codec when it is not the open one.
    bool ensure_decoder(const QString& codec);
    bool read_coded(int index, QByteArray* out);
    // After a read found its entry no longer in its data file (cut or removed while the recording
    // plays): leaves out every entry not in its data file, as a load does, keeping the place of
    // reading. True when nothing of the recording remains and reading went on to the next one
    // (the previous one backward).
    bool leave_out_cut_entries(bool forward, bool step);
    AVFrame* decode_entry(int index, const QByteArray& bytes);
    void emit_picture(int index, const QImage& image, bool keyframe);
    void clear_cache();
    void drop_cached(int index);
    bool cache_decoded(int index, AVFrame* picture);
    void predecode_previous_group(int keyframe, int budget);
    qint64 now_ns() const;

    void step_forward();
    void step_backward();
    void tick_forward();
    void tick_backward();
    void tick_forward_keyframes();
    void tick_backward_keyframes();
    // Reading entered the frame index by its end (a switch backward, a continue "previous") and
    // has read nothing of it since: the entry at the index is still to be shown.
    bool entered_by_end() const { return !m_frames.isEmpty() && m_lastReadIndex >= m_frames.size(); }
    // From entry `from` in the direction of reading, the keyframe due at the content clock's time
    // `reached` (pace_positions()): the last one not beyond it, the entries passed on the way
    // skipped. -1 when none is; `pending` is then the first entry beyond the time reached, or -1
    // when the frame index ended first.
    int due_keyframe(bool forward, int from, qint64 reached, int* pending);
    // Shows keyframe `due` at a fast rate, the clock at `reached`; one that gives no picture is
    // passed at once for the next, within a budget of the tick (the timer's next tick then comes
    // at once and goes on).
    void show_due_keyframe(bool forward, int due, qint64 reached);
    // What a search for the next picture that can be shown found.
    enum class Search
    {
        Shown,   // a picture is on screen (its position not given yet); the entry is returned
        Pending, // the slice ran out: the entry to try next is returned
        Cut,     // a read found its entry no longer in its data file; the entry read is returned
        End,     // none in this recording that way
    };
    // Forward: entry `first` (decoded from its keyframe), then each keyframe after it, until one
    // gives a picture. Entries that give none (bytes that do not decode, reads the disk refuses)
    // are passed at once, within one slice.
    Search search_forward(int first, int* entry);
    // Backward: entry `first`, else the last entry of its group that gives a picture, then the same
    // for each group before it.
    Search search_backward(int first, int* entry);
    // Decodes the group of keyframe `k` up to entry `e` (the pictures kept for playing backward) and
    // shows the last entry of it that gives a picture; -1 when none does.
    int show_last_picture_of(int k, int e);
    bool slice_spent(qint64& began, int& tried) const;
    // A frame step, or a seek, that passes entries giving no picture goes on in slices queued to
    // itself; the read timer's ticks wait meanwhile.
    void continue_walk(bool forward);
    void cancel_walk();
    void walk_step(bool forward);
    bool m_walking = false;
    quint64 m_walkToken = 0;
    // A backward read at rate -1 whose search for a picture goes on at the next tick: the entry
    // to try then (-1: none).
    int m_searchBack = -1;
    bool m_passingOn = false;

    QList<QFileInfo> m_files;
    int m_currentPos = -1;
    QFileInfo m_currentFile;
    QList<ZQFrame> m_frames;
    // Changes whenever the frame index is replaced or entries leave it (set_frames()).
    quint64 m_framesSerial = 1;
    void set_frames(const QList<ZQFrame>& frames);
    // The size of the current recording's seek index when its entries were taken (-1: none). A
    // recording still being written has grown past it when reading reaches its end.
    qint64 m_seekBytesTaken = -1;
    // At the end of the current recording going forward: when its seek index grew since its entries
    // were taken (a recording still being written), takes the entries written since and goes on
    // reading in it. False when it did not grow, or its first entries are no longer the ones read.
    bool read_on_if_grown(bool fromStep);
    QHash<int, QString> m_cameras;
    QByteArray m_codedBytes;
    QTimer* m_timer = nullptr;
    VideoDecoder* m_decoder = nullptr;
    Prefetch m_forward;
    QList<ZQFrame> m_prefetchedFrames;
    Prefetch m_backward;
    QList<QFuture<ZQSeekLoad>> m_abandoned;
    bool m_stopRequest = false;
    bool m_paused = false;
    bool m_keepCodedBytes = false;
    bool m_waitForKeyframe = true;
    bool m_decoderOpen = false;
    int m_decoderThreads = 0;
    // A reader that loads one recording after another gets its next decoder opened ahead on the
    // pool, for the codec it opened last, and closes those it lets go there: opening and closing
    // one starts and joins its slice threads, which held the window's thread at each load.
    struct SpareDecoder
    {
        QFuture<VideoDecoder*> future;
        QString codec;
        int threads = 0;
    };
    SpareDecoder m_spare;
    int m_decodersOpened = 0;
    VideoDecoder* take_spare_decoder(const QString& codec);
    void prepare_spare_decoder(const QString& codec);
    // Closes a decoder on the pool (nothing else holds it).
    static void let_go(VideoDecoder* decoder);
    QString m_streamId;
    double m_speed = -1.0;
    double m_fps = -1.0;
    int m_index = 0;
    int m_lastReadIndex = 0;
    int m_rate = 1;
    double m_rateAsked = 1.0;   // the rate as change_rate was given it
    bool m_busy = false;
    CodedFrameFile m_data;
    bool m_dataCut = false;     // a read found its entry no longer in its data file
    // Reads of coded bytes that failed after holding the window kSlowReadNs or more (a failing disk
    // retrying its blocks), counted on the system's clock whatever clock paces reading: a search
    // for a picture reads no further entry in the turn of the event loop that met one.
    static constexpr qint64 kSlowReadNs = 20'000'000;
    quint64 m_slowFailedReads = 0;
    bool read_failed_slowly_since(quint64 before) const { return m_slowFailedReads != before; }
    // A stretch of keyframes whose reads fail slowly (a failing disk retrying each bad block for
    // a long while). Tried one by one, a stretch of n of them held reading n slow reads before
    // the first picture after it; past its first failures the search probes ahead at doubling
    // distances instead, then halves back to the first keyframe that reads, about 2·log2(n)
    // slow reads, one per turn of the event loop. Only the keyframes' own bytes are probed: what
    // lies between two keyframes decodes from the first, which fails.
    struct FailingStretch
    {
        quint64 framesSerial = 0; // the list the numbers below belong to (0: none)
        bool forward = true;
        int failed = -1;   // the last keyframe known to fail, by its number among the keyframes
        int readable = -1; // a keyframe known to read beyond it (-1: none found yet)
        int stride = 1;    // how far the next probe looks beyond `failed`, in keyframes
        int resume = -1;   // the entry a search goes on from once the turn is over
    } m_failing;
    // The entries whose read failed slowly, of the list of m_slowEntriesSerial.
    QSet<int> m_slowEntries;
    quint64 m_slowEntriesSerial = 0;
    // A fast rate that met a slow failure passes the stretch as a search does, then takes up its
    // pace from the picture found: true when the tick did so.
    bool tick_through_failing_stretch(bool forward);
    // The first keyframe due at a fast rate failed slowly: the ticks go on as a search from the
    // last picture read (`readBefore`), over what the pace left out and the stretch.
    void pass_failing_stretch_from(bool forward, int due, int readBefore);
    QList<int> m_keyframeEntries; // the video keyframes' entries, of the list of m_keyframesSerial
    quint64 m_keyframesSerial = 0;
    const QList<int>& keyframe_entries();
    // A search starting at `entry` that the failing stretch reaches: Go with `entry` set to where
    // the search goes on (the first keyframe past the stretch that reads, going forward; the end
    // of its group, going backward), Spent when a probe failed slowly (`entry` is where the next
    // turn goes on), End when the stretch reaches the end of the list that way, Cut when a probe
    // found its entry no longer in the data file.
    enum class Pass
    {
        Go,
        Spent,
        End,
        Cut
    };
    Pass pass_failing_stretch(bool forward, int* entry);
    // What a search that the stretch ended (anything but Go) returns.
    static Search search_ended_by(Pass pass);
    // Keyframe `keyframe` failed slowly; the search goes on from entry `resume`.
    void note_slow_failure(bool forward, int keyframe, int resume);
    // A keyframe left out by the pace just before one whose read failed slowly: the next tick
    // tries the keyframes between them (nearest first) before going on, so that reading which
    // runs into a failing stretch still shows the last picture before it.
    struct Backfill
    {
        quint64 framesSerial = 0; // the list the indexes below belong to (0: none)
        bool forward = true;
        int due = -1;        // the keyframe whose read failed
        int readBefore = -1; // the entry read before the tick that left them out
    } m_backfill;
    // Tries the pending backfill, one slow failure at most; true when it showed a picture or
    // left the rest to the next tick (the tick is done).
    bool try_backfill(bool forward);
    // Shows the nearest keyframe after `due` going back toward `readBefore` (those the pace left
    // out) that gives a picture, reading none once a read failed slowly since `slowBefore`: 1 the
    // tick is done (a picture shown, the rest left to the next tick in m_backfill, or the data
    // file found cut), 0 none of them gives a picture.
    int show_left_out_keyframe(bool forward, int due, int readBefore, quint64 slowBefore);
    quint64 m_picturesShown = 0; // pictures emitted so far
    qint64 m_lastBackwardTick = 0;
    double m_backwardCarry = 0.0;
    int m_backwardInterval = 40;
    qint64 m_deadlineNs = 0;    // when the read timer's next tick is due (reader's clock)
    bool m_contentAnchored = false;
    qint64 m_contentAnchorNs = 0; // reader's clock when the content clock stood at...
    qint64 m_contentAnchorMs = 0; // ...this place in the recording (pace_positions())
    int m_lastDecoded = -1;     // entry of the current frame index last fed to the decoder
    TimeText::ShownPicture m_shown; // the entry setTime() gave last
    // How far into the recording each entry is (RecordingPlaces::into_ms()), and the frame list
    // it was measured in.
    quint64 m_intoList = 0;
    QList<qint64> m_into;
    qint64 into_recording_ms(int i);
    quint64 m_generation = 0;   // queued self-calls of an older generation are dropped
    qint64 m_endAtFileEnd = -1; // generation whose reading ends with its recording (end_at_file_end)
    QMap<int, CachedPicture> m_cache;
    qint64 m_cacheBytes = 0;
    std::function<qint64()> m_clock;

    // Audio hook.
    void end_audio_player();
    bool m_audioEnabled = false;
    ff_audio_decoder_sdl_player* m_audioPlayer = nullptr;
    QString m_audioFile; // the ".zqaudio" the player was last handed
};

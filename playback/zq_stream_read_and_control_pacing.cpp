// Playback reader: pacing and rates (the read timer, forward and backward ticks and steps, rate
// changes, pause).

#include "playback/zq_stream_read_and_control.h"
#include "playback/zq_stream_read_and_control_p.h"

#include "app/zq_log.h"
#include "playback/ff_audio_decoder_sdl_player.h"
#include "playback/video_decoder.h"
#include "recordings/recording_places.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

extern "C" {
#include <libavutil/frame.h>
}

#include <chrono>
#include <cmath>
#include <limits>

using namespace zq_reader_detail;

double ZQStreamReadAndControl::period_for(int rate, double fps)
{
    const int r = std::abs(rate);
    if (r >= 2)
        return double(qMax(1, 1000 / (2 * r))); // keyframes only, twice the rate per second
    if (!std::isfinite(fps) || fps < 1.0)
        return 1000.0; // rate not known
    // Every frame at the recording's own spacing, fraction included: a whole
    // number of milliseconds, or a frame per second less, would play 5 fps at
    // 4 pictures per second and 12.5 fps 11 % slow. A tick below a
    // millisecond is not possible anyway.
    return std::max(1.0, 1000.0 / fps);
}

qint64 ZQStreamReadAndControl::period_ns() const
{
    return qMax<qint64>(1'000'000, std::llround(period_for(m_rate, m_fps) * 1e6));
}

int ZQStreamReadAndControl::ms_until(qint64 deadlineNs) const
{
    const qint64 left = deadlineNs - now_ns();
    if (left <= 0)
        return 0;
    // Rounded up: a timer never comes before its time, so no tick comes early.
    return int(qMin<qint64>((left + 999'999) / 1'000'000, std::numeric_limits<int>::max()));
}

void ZQStreamReadAndControl::start_schedule()
{
    m_passingOn = false;
    m_deadlineNs = now_ns() + period_ns();
    m_timer->start(ms_until(m_deadlineNs));
    anchor_content_clock();
}

qint64 ZQStreamReadAndControl::pace_step_ms(qint64 a, qint64 b) const
{
    // A step between two stamps longer than a pause is a pause of the recording (the camera
    // stopped sending, the time between two recordings) or a jump of lying stamps, not time to
    // play: a fast rate would otherwise show the same picture for minutes, or for ever. Not
    // widened by the recording's own spacing: that spacing comes from the same stamps, and stamps
    // a day or 8,000 years apart would make it as long as the jumps. Such a step, one that runs
    // backward (stamps reversed, a camera clock stepped back) or one from or to a stamp that does
    // not read is one picture's time: counted as nothing, as the display counts it into the
    // recording, every keyframe after it would be due at once and passed for the last of them;
    // taken from the stamps, the keyframes stamped behind the ones before would never come due.
    // Stamps repeated are no time, as shown.
    if (a >= 0 && b >= 0 && b >= a && b - a <= RecordingPlaces::kPauseMs)
        return b - a;
    return qMax<qint64>(1, std::llround(1000.0 / (std::isfinite(m_fps) && m_fps > 0.0 ? m_fps : kDefaultFps)));
}

const QList<qint64>& ZQStreamReadAndControl::pace_positions()
{
    if (m_paceSerial == m_framesSerial && m_paceFps == m_fps && m_pace.size() == m_frames.size())
        return m_pace;
    m_paceSerial = m_framesSerial;
    m_paceFps = m_fps;
    // The entries are read in their order, each as far after the one before as the display puts
    // its picture into the recording, so that a fast rate shows every keyframe in that order.
    m_pace.clear();
    m_pace.reserve(m_frames.size());
    qint64 at = 0;
    for (qsizetype i = 0; i < m_frames.size(); ++i) {
        if (i > 0)
            at += pace_step_ms(m_frames.at(i - 1).absolute_ms(), m_frames.at(i).absolute_ms());
        m_pace.append(at);
    }
    return m_pace;
}

void ZQStreamReadAndControl::anchor_content_clock()
{
    m_contentAnchorNs = now_ns();
    m_contentAnchored = false;
    const bool carry = m_contentCarry;
    m_contentCarry = false;
    if (m_frames.isEmpty())
        return;
    // The entry the index stands at: the picture on screen, or the one after it.
    const int at = qBound(0, m_index, int(m_frames.size()) - 1);
    m_contentAnchorMs = pace_positions().at(at);
    m_contentSerial = m_framesSerial;
    m_contentFps = m_fps;
    m_contentAnchored = true;
    if (!carry)
        return;
    // Reading entered this recording by its first entry (its last, backward) while the clock ran
    // on past the end of the one left: it goes on from there, the step between the two entries
    // (pace_step_ms(), as inside a recording) still to pass, so that the time between two
    // recordings of a few seconds passes as it would inside one.
    const qint64 stamp = m_frames.at(at).absolute_ms();
    const qint64 step = m_carryForward ? pace_step_ms(m_carryStamp, stamp) : pace_step_ms(stamp, m_carryStamp);
    m_contentAnchorMs += m_carryForward ? m_carryMs - step : step - m_carryMs;
}

void ZQStreamReadAndControl::carry_content_clock(bool forward)
{
    m_contentCarry = false;
    qint64 reached = 0;
    if (m_frames.isEmpty() || std::abs(m_rate) < 2 || !m_contentAnchored || m_contentSerial != m_framesSerial
        || m_contentFps != m_fps || !content_reached(forward, &reached))
        return;
    // How far the clock has run past the end of the recording left, that way: at most the
    // recording of two ticks, so that neither a late tick nor a slow switch passes what follows.
    const int end = forward ? int(m_frames.size()) - 1 : 0;
    const qint64 past = forward ? reached - pace_positions().at(end) : pace_positions().at(end) - reached;
    const qint64 most = 2 * period_ns() / 1'000'000 * std::abs(m_rate);
    m_carryMs = qBound<qint64>(0, past, most);
    m_carryStamp = m_frames.at(end).absolute_ms();
    m_carryForward = forward;
    m_contentCarry = true;
}

bool ZQStreamReadAndControl::content_reached(bool forward, qint64* reachedMs)
{
    // The clock goes by one recording's entries: another recording taken (a switch, which may
    // have taken long to load), entries left out or added, or another frame rate, it starts again
    // from the entry the index stands at, at once (after a switch, where it stood past the end
    // of the recording left: carry_content_clock()).
    if (!m_contentAnchored || m_contentSerial != m_framesSerial || m_contentFps != m_fps)
        anchor_content_clock();
    if (!m_contentAnchored)
        return false;
    const qint64 elapsed = qMax<qint64>(0, now_ns() - m_contentAnchorNs);
    const qint64 advanced = elapsed * std::abs(m_rate) / 1'000'000;
    *reachedMs = forward ? m_contentAnchorMs + advanced : m_contentAnchorMs - advanced;
    return true;
}

void ZQStreamReadAndControl::shift_content_clock(qint64 deltaMs)
{
    m_contentAnchorMs += deltaMs;
}

void ZQStreamReadAndControl::on_read_timer(bool forward)
{
    QTimer* const timer = m_timer;
    const qint64 fired = now_ns();
    if (forward)
        read_and_display_next_frame(false);
    else
        read_and_display_previous_frame(false);
    // The tick may have ended reading.
    if (m_timer != timer || !timer->isActive())
        return;
    // Keyframes that gave no picture were being passed when the tick's budget ran out: the next
    // tick goes on with them as soon as the window has had its turn, not a period later.
    if (m_passingOn) {
        m_passingOn = false;
        m_deadlineNs = now_ns();
        timer->start(0);
        return;
    }
    // The next picture is due a period after this one was due, not after it
    // came: the fraction of a millisecond, a timer a little late and the
    // time the tick took are made up on the next interval, so the pictures
    // come at the recording's own rate. A tick later than a whole period (a
    // busy window, a slow file switch) starts the schedule again from now:
    // the pictures it missed are not shown in a burst.
    const qint64 period = period_ns();
    m_deadlineNs = fired - m_deadlineNs > period ? fired + period : m_deadlineNs + period;
    timer->start(ms_until(m_deadlineNs));
}

void ZQStreamReadAndControl::recreate_timer(bool forward)
{
    m_searchBack = -1;
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, [this, forward] { on_read_timer(forward); });
}

void ZQStreamReadAndControl::end_reading()
{
    ++m_generation;
    cancel_walk();
    if (!m_timer)
        return; // already ended, or a step with no reading going on
    m_timer->stop();
    m_timer->deleteLater();
    m_timer = nullptr;
    emit reading_ended();
}

void ZQStreamReadAndControl::queue_tick(bool forward, bool step)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, forward, step] {
            if (generation != m_generation)
                return;
            if (forward)
                read_and_display_next_frame(step);
            else
                read_and_display_previous_frame(step);
        },
        Qt::QueuedConnection);
}

void ZQStreamReadAndControl::read_forward()
{
    m_paused = false;
    clear_cache();
    recreate_timer(true);
    // Pictures per second the timer aims at.
    const bool all = std::abs(m_rate) <= 1;
    const QString aim = all ? QString::number(1000.0 / period_for(m_rate, m_fps), 'g', 6)
                            : QString::number(2 * std::abs(m_rate));
    zlog(kName + (all ? QStringLiteral("read forward (all frames) :: ") : QStringLiteral("read forward (keyframes) :: "))
         + aim + QStringLiteral(" fps"));
    start_schedule();
}

void ZQStreamReadAndControl::read_backward()
{
    recreate_timer(false);
    m_backwardInterval = qRound(period_for(m_rate, m_fps));
    zlog(kName + QStringLiteral("read backward :: interval ") + QString::number(m_backwardInterval)
         + QStringLiteral(" ms"));
    start_schedule();
    // The first tick measures from here, not from an older tick.
    m_lastBackwardTick = now_ns();
    m_backwardCarry = 0.0;
    reset_backward_prefetch();
    triggerPrefetchPrev(m_streamId);
}

void ZQStreamReadAndControl::change_rate(double rate)
{
    m_backfill = Backfill{}; // left out by a pace no longer kept
    zlog(kName + QStringLiteral(" change rate :: ") + QString::number(rate, 'g', 6));
    // Audio hook: sound at the normal rate only.
    if (m_audioPlayer) {
        if (rate == 1.0)
            m_audioPlayer->set_start_framereader_timer();
        else
            m_audioPlayer->set_stop_framereader_timer();
    }
    m_rateAsked = rate;
    m_endAtFileEnd = -1;
    // Reading goes on at the new rate from where a step or a seek passing what gives no picture
    // has come.
    cancel_walk();
    if ((m_rate > 0 && rate < 0) || (m_rate < 0 && rate > 0)) {
        reset_forward_prefetch();
        reset_backward_prefetch();
    }
    // A rate between -1 and 1 plays every frame, like 1 (or -1).
    int stored = int(std::trunc(rate));
    if (stored == 0 && rate > 0)
        stored = 1;
    else if (stored == 0 && rate < 0)
        stored = -1;
    m_rate = stored;
    // The position stays: reading goes on from the picture on screen, the codec brought there
    // from its keyframe where it does not hold the picture before (read_frame). Waiting for the
    // next keyframe here would pass over the rest of the group while the time runs on.
    m_speed = rate * m_fps;
    if (m_timer)
        m_timer->stop();
    if (m_frames.isEmpty()) {
        zlog(kName + QStringLiteral(" change rate  :: no frame"));
        return;
    }
    if (m_speed > 0) {
        read_forward();
    } else {
        m_speed = (rate == -1.0) ? -5.0 : rate * m_fps;
        read_backward();
    }
}

void ZQStreamReadAndControl::setup_fps(double fps)
{
    m_fps = fps;
    m_speed = m_rate * fps;
}

void ZQStreamReadAndControl::set_pause()
{
    m_backfill = Backfill{}; // left out by a pace no longer kept
    if (!m_timer)
        return;
    if (m_timer->isActive()) {
        zlog(kName + QStringLiteral("set pause"));
        m_paused = true;
        // Play goes on as after any seek. (A press on the slider pauses before its seek, and
        // the resume after it keeps what that seek asked for.)
        m_endAtFileEnd = -1;
        m_timer->stop();
        if (m_audioPlayer) // audio hook: a paused picture is silent
            m_audioPlayer->set_stop_framereader_timer();
    } else {
        zlog(kName + QStringLiteral("unset pause"));
        m_paused = false;
        // Time spent paused is not time to catch up on.
        m_lastBackwardTick = now_ns();
        m_backwardCarry = 0.0;
        start_schedule();
        if (m_audioPlayer && m_rate == 1 && m_speed > 0) // audio hook
            m_audioPlayer->set_start_framereader_timer();
    }
}

void ZQStreamReadAndControl::slider_pressed()
{
    zlog(kName + QStringLiteral("slider pressed"));
    set_pause();
}

void ZQStreamReadAndControl::read_and_display_next_frame()
{
    read_and_display_next_frame(false);
}

void ZQStreamReadAndControl::read_and_display_previous_frame()
{
    read_and_display_previous_frame(false);
}

void ZQStreamReadAndControl::read_and_display_next_frame(bool step)
{
    if (m_busy)
        return;
    BusyGuard guard(m_busy);
    // A step asked for goes on from where a step or a seek passing what gives no picture has come;
    // a tick waits for it.
    if (step)
        cancel_walk();
    else if (m_walking)
        return;
    if (m_stopRequest) {
        zlog(kName + QStringLiteral("next :: stop thread detected"));
        end_reading();
        return;
    }
    if (m_dataCut && leave_out_cut_entries(true, step))
        return;
    if (m_frames.isEmpty()) {
        zlog(kName + QStringLiteral("next :: no frame"));
        // Reading holds nothing to read: it ends, rather than say so at every tick.
        if (!step)
            end_reading();
        return;
    }
    if (step)
        step_forward();
    else
        tick_forward();
}

void ZQStreamReadAndControl::read_and_display_previous_frame(bool step)
{
    if (m_busy)
        return;
    BusyGuard guard(m_busy);
    if (step)
        cancel_walk();
    else if (m_walking)
        return;
    if (m_frames.isEmpty()) {
        zlog(kName + QStringLiteral("prev :: no frame"));
        if (!step)
            end_reading();
        return;
    }
    if (m_stopRequest) {
        zlog(kName + QStringLiteral("prev :: stop thread detected"));
        end_reading();
        return;
    }
    if (m_dataCut && leave_out_cut_entries(false, step))
        return;
    if (step)
        step_backward();
    else
        tick_backward();
}

void ZQStreamReadAndControl::tick_forward()
{
    if (m_index < 0) // set_index() takes any value
        m_index = 0;
    if (m_index >= m_frames.size()) {
        switch_to_next_file();
        return;
    }
    if (std::abs(m_rate) <= 1) {
        const int i = m_index;
        // Also inside a group after a repositioning (a step, a seek that passed what gives no
        // picture, a fast rate left for this one) the entry is shown: read_frame() decodes it from
        // its group's keyframe when the codec does not hold the picture before it. Passed as time
        // only, the rest of the group would show nothing while the time code runs on.
        // Entries that give no picture (bytes that do not decode, reads the disk refuses) are
        // passed at once for the next keyframe that gives one, the picture and the time left on
        // the last picture shown: held over them, they would read as a still scene.
        int at = -1;
        switch (search_forward(i, &at)) {
        case Search::Shown:
            // Every frame from here on, also when the stored rate is -1 (read_forward() called
            // after a backward rate): waiting on would show one picture per group at normal pace.
            m_waitForKeyframe = false;
            m_index = at + 1;
            emit_position(at);
            return;
        case Search::Cut:
            m_index = at + 1; // the next tick leaves out what the data file lost
            return;
        case Search::Pending:
            m_index = at;
            m_passingOn = true;
            return;
        case Search::End:
            m_index = int(m_frames.size());
            switch_to_next_file();
            return;
        }
        return;
    }
    tick_forward_keyframes();
}

void ZQStreamReadAndControl::pass_failing_stretch_from(bool forward, int due, int readBefore)
{
    const int size = int(m_frames.size());
    auto keyframe_of = [this](int e) {
        while (e >= 0 && !is_keyframe(m_frames.at(e)))
            --e;
        return e;
    };
    // Where a search would go on from the last picture read: forward, the first keyframe after
    // it; backward, the end of the group before it.
    int from = -1;
    bool leftOut = false;
    if (forward) {
        from = qMax(0, readBefore + 1);
        while (from < due && !is_keyframe(m_frames.at(from)))
            ++from;
        leftOut = from < due;
    } else {
        from = qMin(readBefore, size) - 1;
        leftOut = from >= 0 && from < size && keyframe_of(from) > due;
    }
    if (leftOut) {
        m_failing = FailingStretch{};
        m_failing.framesSerial = m_framesSerial;
        m_failing.forward = forward;
        m_failing.resume = from;
    } else {
        int next = due;
        if (forward) {
            do
                ++next;
            while (next < size && !is_keyframe(m_frames.at(next)));
        }
        note_slow_failure(forward, due, forward ? next : due - 1);
    }
    m_passingOn = true;
}

bool ZQStreamReadAndControl::tick_through_failing_stretch(bool forward)
{
    if (m_failing.framesSerial != m_framesSerial || m_failing.forward != forward || m_failing.resume < 0)
        return false;
    int at = -1;
    const Search found = forward ? search_forward(m_failing.resume, &at) : search_backward(m_failing.resume, &at);
    if (found == Search::Pending) {
        m_index = forward ? at : at + 1;
        m_passingOn = true;
        return true;
    }
    m_failing = FailingStretch{};
    switch (found) {
    case Search::Shown:
        // The pace starts again from the picture found: the time the failing reads took is no
        // time of the recording, and what lies just past the stretch is shown rather than left
        // behind by a clock that ran on meanwhile.
        m_index = at;
        anchor_content_clock();
        m_index = forward ? at + 1 : at;
        emit_position(at);
        break;
    case Search::Cut:
        m_index = forward ? at + 1 : at; // the next tick leaves out what the data file lost
        break;
    case Search::End:
        if (forward)
            switch_to_next_file();
        else
            switch_to_previous_file();
        break;
    case Search::Pending:
        break;
    }
    return true;
}

void ZQStreamReadAndControl::tick_forward_keyframes()
{
    if (try_backfill(true))
        return;
    if (tick_through_failing_stretch(true))
        return;
    const int size = int(m_frames.size());
    qint64 reached = 0;
    if (!content_reached(true, &reached)) {
        // No stamp to go by: the next keyframe at each tick.
        for (int j = qMax(0, m_index); j < size; ++j) {
            if (is_keyframe(m_frames.at(j))) {
                show_due_keyframe(true, j, reached);
                return;
            }
        }
        switch_to_next_file();
        return;
    }
    // The last keyframe at or before the time reached; the entries passed on the way are skipped.
    int pending = -1;
    const int due = due_keyframe(true, qMax(0, m_index), reached, &pending);
    if (due >= 0)
        show_due_keyframe(true, due, reached);
    else if (pending >= 0)
        m_index = pending; // the next keyframe is not due yet: nothing new to show
    else
        switch_to_next_file(); // its first keyframe shows when it is due
}

void ZQStreamReadAndControl::show_due_keyframe(bool forward, int due, qint64 reached)
{
    qint64 began = -1;
    int tried = 0;
    // The entry read last before this tick: keyframes between it and `due` were left out by the
    // pace (a late tick at a fast rate).
    const int readBefore = m_lastReadIndex;
    const quint64 slowBefore = m_slowFailedReads;
    for (bool first = true;; first = false) {
        const quint64 pictures = m_picturesShown;
        const bool read = read_frame(false, due, m_streamId);
        // A read that found its entry no longer in its data file: the next tick leaves out what
        // the file lost and goes on from there (backward, from the picture still on screen).
        if (!read && m_dataCut && !forward)
            return;
        m_index = forward ? due + 1 : due;
        if (m_picturesShown != pictures) {
            emit_position(due);
            return;
        }
        if (m_dataCut)
            return;
        // A failing disk held the window a read long on the first keyframe due: the keyframes the
        // pace left out before it (the last pictures before the stretch), then the stretch, are
        // passed as a search passes them, a slow read a turn at most, and the pace starts again
        // from the picture found. Tried back from this one, each left out would cost a slow read,
        // the clock running on meanwhile past the pictures beyond the stretch.
        if (first && read_failed_slowly_since(slowBefore)) {
            pass_failing_stretch_from(forward, due, readBefore);
            return;
        }
        // The keyframe due gives no picture where one the pace left out just before it gives one:
        // that one is shown, so that reading which runs into damage (data turning to noise, the
        // end of what a power cut left) shows the last picture before it rather than passing it.
        // The nearest of them that gives one, those left out being a few keyframes of a tick.
        if (first && show_left_out_keyframe(forward, due, readBefore, slowBefore) != 0)
            return;
        // No picture came out (bytes that do not decode, a codec that cannot be opened, a read
        // that failed): nothing to wait on. The keyframe is passed at once like a pause of the
        // recording, the clock moving on to the next one, which is read in this same tick, and
        // the time left on the picture shown; otherwise a recording that gives no picture would
        // hold the one on screen for its whole length, and backward, retrying the same keyframe
        // at every tick, for ever. Only past the last keyframe of the recording does reading
        // leave it.
        int next = due;
        do
            next += forward ? 1 : -1;
        while (next >= 0 && next < m_frames.size() && !is_keyframe(m_frames.at(next)));
        if (next < 0 || next >= m_frames.size()) {
            if (forward)
                switch_to_next_file();
            else
                switch_to_previous_file();
            return;
        }
        const qint64 t = pace_positions().at(next);
        if (forward ? t > reached : t < reached) {
            shift_content_clock(t - reached);
            reached = t;
        }
        // Past the slice, the next keyframe is left to the next tick, which the timer brings at
        // once.
        // A failing disk held the window a read long already: the next ticks pass the stretch as
        // a search does (tick_through_failing_stretch()).
        if (read_failed_slowly_since(slowBefore)) {
            note_slow_failure(forward, due, forward ? next : due - 1);
            m_passingOn = true;
            return;
        }
        if (slice_spent(began, tried)) {
            m_passingOn = true;
            return;
        }
        due = next;
    }
}

int ZQStreamReadAndControl::show_left_out_keyframe(bool forward, int due, int readBefore, quint64 slowBefore)
{
    for (int at = due;;) {
        int back = at;
        do
            back += forward ? -1 : 1;
        while (back >= 0 && back < m_frames.size() && !is_keyframe(m_frames.at(back)));
        const bool leftOut = back >= 0 && back < m_frames.size() &&
                             (forward ? back > readBefore : (readBefore < 0 || back < readBefore));
        if (!leftOut)
            return 0;
        // A failing disk held the window a read long already: the next tick goes on from here.
        if (read_failed_slowly_since(slowBefore)) {
            m_backfill = Backfill{m_framesSerial, forward, at, readBefore};
            m_passingOn = true;
            return 1;
        }
        const quint64 before = m_picturesShown;
        read_frame(false, back, m_streamId);
        if (m_picturesShown != before) {
            emit_position(back);
            return 1;
        }
        if (m_dataCut)
            return 1;
        at = back;
    }
}

bool ZQStreamReadAndControl::try_backfill(bool forward)
{
    const Backfill pending = m_backfill;
    m_backfill = Backfill{};
    if (pending.framesSerial != m_framesSerial || pending.forward != forward)
        return false;
    return show_left_out_keyframe(forward, pending.due, pending.readBefore, m_slowFailedReads) != 0;
}

int ZQStreamReadAndControl::due_keyframe(bool forward, int from, qint64 reached, int* pending)
{
    const int size = int(m_frames.size());
    const QList<qint64>& pace = pace_positions();
    int due = -1;
    *pending = -1;
    // Pauses of the recording and steps that are no time of it come one picture's time apart in
    // the pace (pace_positions()): passed at once, nothing to shift the clock over.
    for (int j = from; j >= 0 && j < size; j += forward ? 1 : -1) {
        const qint64 t = pace.at(j);
        if (forward ? t > reached : t < reached) {
            *pending = j;
            break;
        }
        if (is_keyframe(m_frames.at(j)))
            due = j;
    }
    return due;
}

void ZQStreamReadAndControl::tick_backward()
{
    if (std::abs(m_rate) <= 1) {
        // Every entry in turn, as forward: a late tick shows the next picture
        // late rather than skipping pictures to catch up (the group before
        // the current one is decoded ahead a little on each tick, so ticks
        // stay short).
        const qint64 now = now_ns();
        const double elapsed = double(now - m_lastBackwardTick) / 1e6;
        m_lastBackwardTick = now;
        // Rounded, with the remainder carried to the next tick: timer jitter
        // (one tick a little early, the next a little late) then neither
        // repeats an entry nor holds one twice.
        const double owed = qMax(0.0, elapsed / period_for(m_rate, m_fps) + m_backwardCarry);
        // In a recording entered by its end, its last entry comes first, whenever the tick comes
        // (the one a switch queues, or the timer's when several switches ran in one tick): a
        // recording of one picture would otherwise be passed over, a last entry skipped.
        const bool entered = entered_by_end();
        const int skip = entered ? 0 : qMin(1, int(std::floor(owed + 0.5)));
        m_backwardCarry = entered ? 0.0 : qBound(-0.5, owed - skip, 0.5);
        int t = -1;
        if (m_searchBack >= 0) {
            // A search for a picture going on from the tick before.
            t = qMin(m_searchBack, int(m_frames.size()) - 1);
            m_searchBack = -1;
        } else {
            if (m_index <= 0 && !entered) {
                switch_to_previous_file();
                return;
            }
            t = qMin(m_index - skip, int(m_frames.size()) - 1);
            if (t < 0) {
                switch_to_previous_file();
                return;
            }
        }
        // Entries that give no picture are passed at once for the last one before them that
        // gives one, the picture and the time left on the last picture shown.
        int at = -1;
        switch (search_backward(t, &at)) {
        case Search::Shown: {
            m_index = at;
            emit_position(at);
            if (at >= m_frames.size())
                return;
            // Pictures after it are behind us now; the group before this one is decoded a little
            // on every tick, so that reaching it costs no stall.
            while (!m_cache.isEmpty() && m_cache.lastKey() > at)
                drop_cached(m_cache.lastKey());
            int k = at;
            while (k >= 0 && !is_keyframe(m_frames.at(k)))
                --k;
            if (k >= 0)
                predecode_previous_group(k, 2);
            return;
        }
        case Search::Cut:
            m_index = t; // the next tick leaves out what the data file lost
            return;
        case Search::Pending:
            m_searchBack = at;
            m_index = at + 1;
            m_passingOn = true;
            return;
        case Search::End:
            switch_to_previous_file();
            return;
        }
        return;
    }
    tick_backward_keyframes();
}

void ZQStreamReadAndControl::tick_backward_keyframes()
{
    if (try_backfill(false))
        return;
    if (tick_through_failing_stretch(false))
        return;
    const int size = int(m_frames.size());
    // The index stands on the picture shown; in a recording entered by its end, nothing of it
    // has been shown yet and the entry at the index (its last, at first) is the next to consider.
    const bool entered = entered_by_end();
    const int from = qMin(entered ? m_index : m_index - 1, size - 1);
    if (from < 0) {
        switch_to_previous_file();
        return;
    }
    qint64 reached = 0;
    if (!content_reached(false, &reached)) {
        // No stamp to go by: the previous keyframe at each tick.
        int k = from;
        while (k >= 0 && !is_keyframe(m_frames.at(k)))
            --k;
        if (k < 0)
            switch_to_previous_file();
        else
            show_due_keyframe(false, k, reached);
        return;
    }
    // The first keyframe at or after the time reached, going back; as forward, mirrored.
    int pending = -1;
    const int due = due_keyframe(false, from, reached, &pending);
    if (due >= 0)
        show_due_keyframe(false, due, reached);
    else if (pending >= 0)
        m_index = entered ? pending : pending + 1;
    else
        switch_to_previous_file();
}

void ZQStreamReadAndControl::step_forward()
{
    m_backfill = Backfill{}; // left out by a pace no longer kept
    const int size = int(m_frames.size());
    const int t = m_lastReadIndex + 1;
    if (t >= 0 && t < size) {
        int j = 0;
        while (j < size && !is_keyframe(m_frames.at(j)))
            ++j;
        if (j < size) {
            // The next picture that can be shown: entries that give none (bytes that do not
            // decode, reads the disk refuses) are passed, across recordings, as reading passes
            // them; the time code stays on the picture shown.
            int at = -1;
            switch (search_forward(qMax(j, t), &at)) {
            case Search::Shown:
                m_index = at + 1;
                anchor_content_clock();
                emit_position(at);
                return;
            case Search::Cut:
                m_index = at + 1; // the next step leaves out what the data file lost
                return;
            case Search::Pending:
                m_index = at;
                m_lastReadIndex = at - 1;
                continue_walk(true);
                return;
            case Search::End:
                m_index = size;
                m_lastReadIndex = size - 1;
                switch_file(true, true);
                return;
            }
            return;
        }
        const QFileInfo next = get_next_file();
        if (next.filePath().isEmpty() || check_next_prefetch(next)) {
            switch_file(true, true);
        } else {
            reset_forward_prefetch();
            start_prefetch(m_forward, m_currentPos + 1, m_streamId);
        }
        return;
    }

    // A recording still being written: the step shows the first picture written since.
    if (read_on_if_grown(true))
        return;
    const QFileInfo next = get_next_file();
    if (next.filePath().isEmpty()) {
        zlog(QStringLiteral("[INFO] next step :: end of list reached"));
        return;
    }
    if (!check_next_prefetch(next)) {
        reset_forward_prefetch();
        start_prefetch(m_forward, m_currentPos + 1, m_streamId);
        zlog(QStringLiteral("[INFO] next step :: prefetch restarted for expected next: ") + next.fileName());
        return;
    }
    if (!m_forward.future.isFinished()) {
        zlog(QStringLiteral("[DBG] next step :: prefetch consistent but not finished yet"));
        return;
    }
    const ZQSeekLoad load = result_of(m_forward);
    if (load.frames.isEmpty()) {
        // Nothing to play in that file: look further, as the timer would.
        switch_file(true, true);
        return;
    }
    const QFileInfo target = m_forward.target;
    take_file(m_forward.targetPos, target, load.frames, load.info.streams);
    m_index = 0;
    m_waitForKeyframe = false;
    zlog(QStringLiteral("[INFO] next step :: switched to next (prefetched): ") + target.fileName());
    reset_forward_prefetch();
    triggerPrefetch(m_streamId);
    queue_tick(true, true);
}

void ZQStreamReadAndControl::step_backward()
{
    m_backfill = Backfill{}; // left out by a pace no longer kept
    const int size = int(m_frames.size());
    // One past the end marks a file just entered from its successor: the step
    // then shows its last entry.
    m_index = qBound(0, m_lastReadIndex, size);
    bool noKeyframe = false;
    if (m_index > 0) {
        const int t = m_index - 1;
        int k = t;
        while (k >= 0 && !is_keyframe(m_frames.at(k)))
            --k;
        if (k >= 0) {
            // The previous picture that can be shown, as forward.
            int at = -1;
            switch (search_backward(t, &at)) {
            case Search::Shown:
                m_index = at;
                anchor_content_clock();
                emit_position(at);
                return;
            case Search::Cut:
                m_index = t;
                return;
            case Search::Pending:
                m_index = at + 1;
                m_lastReadIndex = at + 1;
                continue_walk(false);
                return;
            case Search::End:
                m_index = 0;
                m_lastReadIndex = 0;
                switch_file(false, true);
                return;
            }
            return;
        }
        noKeyframe = true;
    }

    const QFileInfo previous = get_previous_file();
    if (previous.filePath().isEmpty()) {
        zlog(noKeyframe ? QStringLiteral("[INFO] prev step :: no previous file (no KF before target)")
                        : QStringLiteral("[INFO] prev step :: start of list reached"));
        return;
    }
    if (!check_prev_prefetch(previous)) {
        reset_backward_prefetch();
        start_prefetch(m_backward, m_currentPos - 1, m_streamId);
        if (!noKeyframe)
            zlog(QStringLiteral("[INFO] prev step :: prefetch restarted for expected prev: ") + previous.fileName());
        return;
    }
    if (!m_backward.future.isFinished()) {
        zlog(noKeyframe ? QStringLiteral("[DBG] prev step :: prefetch consistent but not finished (no KF before target)")
                        : QStringLiteral("[DBG] prev step :: prefetch consistent but not finished yet"));
        return;
    }
    const ZQSeekLoad load = result_of(m_backward);
    if (load.frames.isEmpty()) {
        switch_file(false, true);
        return;
    }
    const QFileInfo target = m_backward.target;
    take_file(m_backward.targetPos, target, load.frames, load.info.streams);
    m_index = int(m_frames.size()) - 1;
    m_waitForKeyframe = false;
    zlog(noKeyframe ? QStringLiteral("[INFO] prev step :: switched to previous (prefetched, no KF before target)")
                    : QStringLiteral("[INFO] prev step :: switched to previous (prefetched): ") + target.fileName());
    reset_backward_prefetch();
    triggerPrefetchPrev(m_streamId);
    queue_tick(false, true);
}

void ZQStreamReadAndControl::walk_step(bool forward)
{
    if (m_busy) {
        // Inside a read slot (nested event processing): the next turn goes on.
        continue_walk(forward);
        return;
    }
    BusyGuard guard(m_busy);
    m_walking = false;
    if (m_stopRequest)
        return;
    if (m_dataCut && leave_out_cut_entries(forward, true))
        return;
    if (m_frames.isEmpty())
        return;
    if (forward)
        step_forward();
    else
        step_backward();
}

// Playback reader: reading coded frames from the data file, decoding them (with the cache of
// decoded pictures for backward play) and delivering pictures, slider positions and times.

#include "playback/zq_stream_read_and_control.h"
#include "playback/zq_stream_read_and_control_p.h"

#include "app/zq_log.h"
#include "playback/ff_audio_decoder_sdl_player.h"
#include "playback/video_decoder.h"
#include "recordings/recording_places.h"
#include "recordings/storage_layout.h"

#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

using namespace zq_reader_detail;

void ZQStreamReadAndControl::set_frames(const QList<ZQFrame>& frames)
{
    m_frames = frames;
    ++m_framesSerial;
    m_seekBytesTaken = frames.isEmpty() ? -1 : QFileInfo(m_currentFile.absoluteFilePath()).size();
}

void ZQStreamReadAndControl::close_data_file()
{
    m_data.close();
    m_data.size = 0;
}

bool ZQStreamReadAndControl::read_coded(int index, QByteArray* out)
{
    // An entry whose read already failed slowly is not waited on again while this list is read:
    // reading that comes back over it (a step, a tick decoding ahead, a backfill, a fast rate)
    // passes it at once.
    if (m_slowEntriesSerial == m_framesSerial && m_slowEntries.contains(index))
        return false;
    const ZQFrame& entry = m_frames.at(index);
    const auto began = std::chrono::steady_clock::now();
    if (read_coded_frame(&m_data, entry, out))
        return true;
    if (std::chrono::steady_clock::now() - began >= std::chrono::nanoseconds(kSlowReadNs)) {
        ++m_slowFailedReads;
        if (m_slowEntriesSerial != m_framesSerial) {
            m_slowEntries.clear();
            m_slowEntriesSerial = m_framesSerial;
        }
        m_slowEntries.insert(index);
    }
    // A read can fail with the bytes still there (a file that cannot be opened): only a data file
    // that no longer holds them makes the recording shorter.
    QHash<QString, qint64> sizes;
    m_dataCut = m_dataCut || !coded_frame_in_file(entry, &sizes);
    return false;
}

bool ZQStreamReadAndControl::leave_out_cut_entries(bool forward, bool step)
{
    m_dataCut = false;
    const int size = int(m_frames.size());
    if (size == 0)
        return false;
    QList<bool> kept;
    if (leave_out_entries_not_in_file(&m_frames, &kept) == 0)
        return false;
    ++m_framesSerial;
    // An entry's new number is the count of entries kept before it; one left out stands just after
    // the last kept before it (the reading's next entry is then the first kept after it) or, for a
    // last read entry going forward, on that kept entry (the next step reads the one after it).
    QList<int> keptBefore(size + 1, 0);
    for (int i = 0; i < size; ++i)
        keptBefore[i + 1] = keptBefore[i] + (kept.at(i) ? 1 : 0);
    const int remaining = keptBefore[size];
    auto renumber = [&](int old, bool onPrevious) {
        if (old < 0)
            return old;
        if (old >= size)
            return remaining + (old - size);
        return keptBefore[old] - (!kept.at(old) && onPrevious ? 1 : 0);
    };
    m_index = renumber(m_index, false);
    m_lastReadIndex = renumber(m_lastReadIndex, forward);
    close_data_file();
    jumped();
    if (!m_frames.isEmpty())
        return false;
    // Nothing of this recording can be shown any more: a time without recordings, passed as
    // a switch passes one (the fast rates' clock going on from where it stands).
    switch_file(forward, step);
    return true;
}

AVFrame* ZQStreamReadAndControl::decode_entry(int index, const QByteArray& bytes)
{
    // Anything but the next entry is a jump: the codec starts clean.
    if (index != m_lastDecoded + 1 || m_lastDecoded < 0)
        m_decoder->flush();
    AVFrame* picture =
        m_decoder->decode_frame(reinterpret_cast<const uint8_t*>(bytes.constData()), int(bytes.size()), false);
    // Bytes that gave no picture leave the codec in a state nothing tells: what follows is not
    // decoded on from it, but from a clean codec (from its group's keyframe, by read_frame()).
    m_lastDecoded = picture ? index : -2;
    return picture;
}

bool ZQStreamReadAndControl::read_frame(bool probe, int index, const QString& streamId)
{
    if (index < 0) {
        zlog(QStringLiteral("[WARN] read frame :: invalid index"));
        return false;
    }
    if (m_frames.isEmpty()) {
        zlog(QStringLiteral("[WARN] read frame :: framelist empty"));
        return false;
    }
    if (index >= m_frames.size()) {
        zlog(QStringLiteral("[WARN] read frame :: index out of bounds"));
        return false;
    }
    const ZQFrame entry = m_frames.at(index);
    if (entry.get_stream() != streamId) {
        zlog(QStringLiteral("[WARN] read frame :: frame stream mismatch. want=") + streamId + QStringLiteral(" got=")
             + entry.get_stream());
        return false;
    }
    // Only the entry asked for counts as read: the entries decoded on the way
    // to it (and ahead of it when playing backward) do not move the steps.
    m_lastReadIndex = index;
    QByteArray bytes;
    if (!read_coded(index, &bytes))
        return false;
    if (m_keepCodedBytes) {
        m_codedBytes = bytes;
        return true;
    }
    if (!ensure_decoder(entry.get_codec())) {
        zlog(QStringLiteral("[WARN] read frame :: decoder not open"));
        return false;
    }
    // An entry that does not follow the one the codec decoded last (a step
    // back and play again, a read that failed) cannot be decoded alone unless
    // it is a keyframe: the codec is brought there from its keyframe first.
    if (index != m_lastDecoded + 1 && !is_keyframe(entry)) {
        int k = index;
        while (k >= 0 && !is_keyframe(m_frames.at(k)))
            --k;
        if (k >= 0)
            decode_before(k, index, false);
    }
    AVFrame* picture = decode_entry(index, bytes);
    if (!picture)
        return !probe;
    if (probe)
        return true;
    const bool keyframe = m_decoder->is_keyframe();
    const QImage image = m_decoder->convert_frame(picture);
    if (!image.isNull())
        emit_picture(index, image, keyframe);
    return true;
}

void ZQStreamReadAndControl::emit_picture(int index, const QImage& image, bool keyframe)
{
    // A copy: a slot of set_display_frame() may stop or move the reader.
    const ZQFrame entry = m_frames.at(index);
    ++m_picturesShown;
    // A picture on screen ends any pass over a failing stretch: what comes next is read from it.
    m_failing = FailingStretch{};
    emit set_display_frame(image, int(image.bytesPerLine()), image.width(), image.height(), display_timestamp(entry),
                           QString(), false, index, m_speed, keyframe);
    // Audio hook: the sound follows the picture shown.
    if (m_audioPlayer)
        m_audioPlayer->get_video_frame_timestamp(entry.get_timestamp());
}

void ZQStreamReadAndControl::clear_cache()
{
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
        av_frame_free(&it->frame);
    m_cache.clear();
    m_cacheBytes = 0;
}

void ZQStreamReadAndControl::drop_cached(int index)
{
    auto it = m_cache.find(index);
    if (it == m_cache.end())
        return;
    m_cacheBytes -= frame_bytes(it->frame);
    av_frame_free(&it->frame);
    m_cache.erase(it);
}

bool ZQStreamReadAndControl::cache_decoded(int index, AVFrame* picture)
{
    if (!picture || m_cache.contains(index))
        return false;
    AVFrame* kept = av_frame_clone(picture);
    if (!kept)
        return false;
    m_cache.insert(index, CachedPicture{kept, m_decoder->is_keyframe()});
    m_cacheBytes += frame_bytes(kept);
    while (m_cacheBytes > kBackwardCacheBytes && !m_cache.isEmpty())
        drop_cached(m_cache.firstKey());
    return true;
}

void ZQStreamReadAndControl::predecode_previous_group(int keyframe, int budget)
{
    int previous = keyframe - 1;
    while (previous >= 0 && !is_keyframe(m_frames.at(previous)))
        --previous;
    if (previous < 0 || m_cacheBytes >= kBackwardCacheBytes)
        return;
    int first = previous;
    while (first < keyframe && m_cache.contains(first))
        ++first;
    if (first >= keyframe)
        return;
    // The codec must hold the picture just before the first missing one;
    // otherwise the group is decoded again from its keyframe.
    if (first != previous && m_lastDecoded != first - 1)
        first = previous;
    for (int i = first; i < keyframe && budget > 0; ++i) {
        const ZQFrame& entry = m_frames.at(i);
        if (entry.get_stream() != m_streamId || !m_decoder || !m_decoderOpen
            || QString::fromStdString(m_decoder->get_codec_name()) != entry.get_codec())
            return;
        QByteArray bytes;
        if (!read_coded(i, &bytes))
            return;
        AVFrame* picture = decode_entry(i, bytes);
        cache_decoded(i, picture);
        --budget;
    }
}

void ZQStreamReadAndControl::jumped()
{
    m_backfill = Backfill{};
    // A search passing a failing stretch goes on only from where it left off: reading that moved
    // elsewhere (a seek whose own search is still going on) must not be taken back there.
    m_failing = FailingStretch{};
    clear_cache();
    cancel_walk();
    m_searchBack = -1;
    m_lastDecoded = -2;
    if (m_decoder)
        m_decoder->flush();
}

void ZQStreamReadAndControl::emit_position(int i)
{
    if (m_stopRequest || i < 0 || i >= m_frames.size())
        return;
    // A copy: a slot of slidervalue() may let go of a list that shares the reader's, or move the
    // reader, before setTime() is given.
    const ZQFrame f = m_frames.at(i);
    note_shown(i);
    emit slidervalue(i, f.get_timestamp());
    emit setTime(frame_time(f));
}

void ZQStreamReadAndControl::note_shown(int i)
{
    m_shown.stamp = m_frames.at(i).get_timestamp();
    m_shown.first_stamp = m_frames.constFirst().get_timestamp();
    m_shown.recording_start_ms = StorageLayout::parse_recording_name(m_currentFile.fileName()).startMs;
    m_shown.into_ms = into_recording_ms(i);
}

qint64 ZQStreamReadAndControl::into_recording_ms(int i)
{
    // Measured once per frame list, by the rule that places the recording's pictures on the day:
    // how far into a recording a picture is may come from an entry a few before it (stamps that
    // lie between honest ones).
    if (m_intoList != m_framesSerial || m_into.size() != m_frames.size()) {
        m_intoList = m_framesSerial;
        m_into = RecordingPlaces::into_ms(m_frames);
    }
    return i >= 0 && i < m_into.size() ? m_into.at(i) : 0;
}

void ZQStreamReadAndControl::decode_before(int k, int e, bool useCache)
{
    // Going on from the picture the codec already holds saves decoding the
    // start of the group again.
    int start = k;
    if (m_lastDecoded >= k && m_lastDecoded < e)
        start = m_lastDecoded + 1;
    for (int i = start; i < e; ++i) {
        const ZQFrame& entry = m_frames.at(i);
        if (entry.get_stream() != m_streamId)
            continue;
        QByteArray bytes;
        // A frame that cannot be read breaks the chain: what follows cannot
        // be decoded right anyway, and trying every entry again on each tick
        // would repeat the failure for the whole group.
        if (!read_coded(i, &bytes))
            return;
        if (!ensure_decoder(entry.get_codec()))
            return;
        AVFrame* picture = decode_entry(i, bytes);
        // A keyframe that gives no picture: what follows it cannot be decoded right.
        if (!picture && i == k)
            return;
        if (useCache)
            cache_decoded(i, picture);
    }
}

bool ZQStreamReadAndControl::slice_spent(qint64& began, int& tried) const
{
    // The clock is read only once an entry gave no picture: reading that shows a picture at each
    // try costs no look at it.
    if (began < 0)
        began = now_ns();
    return ++tried >= kNoPictureKeyframesPerSlice || now_ns() - began >= kNoPictureNsPerSlice;
}

ZQStreamReadAndControl::Search ZQStreamReadAndControl::search_forward(int first, int* entry)
{
    qint64 began = -1;
    int tried = 0;
    const quint64 slowBefore = m_slowFailedReads;
    int i = first;
    if (const Pass pass = pass_failing_stretch(true, &i); pass != Pass::Go) {
        *entry = i;
        return search_ended_by(pass);
    }
    for (;;) {
        if (i < 0 || i >= m_frames.size())
            return Search::End;
        const quint64 pictures = m_picturesShown;
        read_frame(false, i, m_streamId);
        *entry = i;
        if (m_picturesShown != pictures)
            return Search::Shown;
        if (m_dataCut)
            return Search::Cut;
        // The next keyframe: what lies before it decodes from this group's keyframe, which gave
        // nothing right.
        int next = i + 1;
        while (next < m_frames.size() && !is_keyframe(m_frames.at(next)))
            ++next;
        if (next >= m_frames.size())
            return Search::End;
        if (read_failed_slowly_since(slowBefore)) {
            note_slow_failure(true, i, next);
            *entry = next;
            return Search::Pending;
        }
        if (slice_spent(began, tried)) {
            *entry = next;
            return Search::Pending;
        }
        i = next;
    }
}

const QList<int>& ZQStreamReadAndControl::keyframe_entries()
{
    if (m_keyframesSerial != m_framesSerial) {
        m_keyframeEntries.clear();
        for (int i = 0; i < m_frames.size(); ++i)
            if (is_keyframe(m_frames.at(i)) && m_frames.at(i).get_stream() == m_streamId)
                m_keyframeEntries << i;
        m_keyframesSerial = m_framesSerial;
    }
    return m_keyframeEntries;
}

void ZQStreamReadAndControl::note_slow_failure(bool forward, int keyframe, int resume)
{
    const QList<int>& keys = keyframe_entries();
    const auto at = std::lower_bound(keys.cbegin(), keys.cend(), keyframe);
    m_failing = FailingStretch{};
    if (at == keys.cend() || *at != keyframe)
        return; // an entry inside a group: its own next keyframe is tried as before
    m_failing.framesSerial = m_framesSerial;
    m_failing.forward = forward;
    m_failing.failed = int(at - keys.cbegin());
    m_failing.resume = resume;
}

ZQStreamReadAndControl::Search ZQStreamReadAndControl::search_ended_by(Pass pass)
{
    switch (pass) {
    case Pass::Spent:
        return Search::Pending;
    case Pass::Cut:
        return Search::Cut;
    case Pass::Go:
    case Pass::End:
        break;
    }
    return Search::End;
}

ZQStreamReadAndControl::Pass ZQStreamReadAndControl::pass_failing_stretch(bool forward, int* entry)
{
    FailingStretch& s = m_failing;
    // Only a search that goes on where the last slow failure left it: any other place (a seek,
    // a step the other way, another recording) starts afresh.
    if (s.framesSerial != m_framesSerial || s.forward != forward || *entry != s.resume)
        return Pass::Go;
    const QList<int>& keys = keyframe_entries();
    const int last = int(keys.size()) - 1;
    const int way = forward ? 1 : -1;
    for (;;) {
        if (s.failed < 0 || s.failed > last) {
            s = FailingStretch{};
            return Pass::Go;
        }
        int probe = -1;
        if (s.readable < 0) {
            if (s.failed == (forward ? last : 0)) {
                s = FailingStretch{};
                return Pass::End;
            }
            probe = qBound(0, s.failed + way * s.stride, last);
        } else {
            if (std::abs(s.readable - s.failed) <= 1) {
                // Forward, the first keyframe that reads; backward, the end of the group of the
                // last that reads (its last picture first).
                *entry = forward ? keys.at(s.readable) : keys.at(s.failed) - 1;
                s = FailingStretch{};
                return Pass::Go;
            }
            probe = (s.failed + s.readable) / 2;
        }
        const quint64 slowBefore = m_slowFailedReads;
        QByteArray bytes;
        if (read_coded(keys.at(probe), &bytes)) {
            s.readable = probe;
            continue;
        }
        if (m_dataCut) {
            s = FailingStretch{};
            return Pass::Cut;
        }
        s.failed = probe;
        if (s.readable < 0)
            s.stride = int(qMin<qint64>(qint64(s.stride) * 2, keys.size()));
        if (!read_failed_slowly_since(slowBefore))
            continue;
        // One slow read a turn: the next turn goes on with the probes.
        int resume = keys.at(probe);
        if (forward) {
            do
                ++resume;
            while (resume < m_frames.size() && !is_keyframe(m_frames.at(resume)));
        } else {
            --resume;
        }
        if (resume < 0 || resume >= m_frames.size()) {
            s = FailingStretch{};
            return Pass::End;
        }
        s.resume = resume;
        *entry = resume;
        return Pass::Spent;
    }
}

ZQStreamReadAndControl::Pictures ZQStreamReadAndControl::gives_pictures(qint64 budgetNs)
{
    int first = 0;
    while (first < m_frames.size() && !is_keyframe(m_frames.at(first)))
        ++first;
    if (first >= m_frames.size())
        return Pictures::No;
    // Judged on the whole recording, never on its first keyframes alone: only a recording none of
    // whose keyframes gives a picture is told as giving none; one that fails slowly is not known.
    const qint64 began = now_ns();
    const quint64 slowBefore = m_slowFailedReads;
    for (int at = first;;) {
        int next = -1;
        switch (search_forward(at, &next)) {
        case Search::Shown:
            return Pictures::Yes;
        case Search::End:
            // Past reads that failed slowly the search probes the keyframes, it does not try
            // each: what it passed is not known to give nothing.
            return read_failed_slowly_since(slowBefore) ? Pictures::Unknown : Pictures::No;
        case Search::Cut:
            return Pictures::Unknown;
        case Search::Pending:
            break;
        }
        // The budget bounds the window's time, but a loaded machine takes time from the thread
        // between two keyframes as well: keyframes that fail at once end the judgement only once
        // kJudgedKeyframes of them were tried, so that a short recording of bytes that do not
        // decode is told alike on any machine. Reads that fail slowly end it at the budget.
        if (now_ns() - began >= budgetNs) {
            const QList<int>& keys = keyframe_entries();
            const qsizetype tried = std::lower_bound(keys.cbegin(), keys.cend(), next) - keys.cbegin();
            if (read_failed_slowly_since(slowBefore) || tried >= kJudgedKeyframes)
                return Pictures::Unknown;
        }
        at = next;
    }
}

ZQStreamReadAndControl::Search ZQStreamReadAndControl::search_backward(int first, int* entry)
{
    qint64 began = -1;
    int tried = 0;
    const quint64 slowBefore = m_slowFailedReads;
    int from = first;
    if (const Pass pass = pass_failing_stretch(false, &from); pass != Pass::Go) {
        *entry = from;
        return search_ended_by(pass);
    }
    for (int e = qMin(from, int(m_frames.size()) - 1);;) {
        if (e < 0 || e >= m_frames.size())
            return Search::End;
        int k = e;
        while (k >= 0 && !is_keyframe(m_frames.at(k)))
            --k;
        if (k < 0)
            return Search::End;
        const int shown = show_last_picture_of(k, e);
        *entry = shown >= 0 ? shown : e;
        if (shown >= 0)
            return Search::Shown;
        if (m_dataCut)
            return Search::Cut;
        if (k == 0)
            return Search::End;
        if (read_failed_slowly_since(slowBefore)) {
            note_slow_failure(false, k, k - 1);
            *entry = k - 1;
            return Search::Pending;
        }
        if (slice_spent(began, tried)) {
            *entry = k - 1;
            return Search::Pending;
        }
        e = k - 1;
    }
}

int ZQStreamReadAndControl::show_last_picture_of(int k, int e)
{
    auto hit = m_cache.constFind(e);
    if (hit == m_cache.cend()) {
        decode_before(k, e, true);
        // The entry itself, when the codec holds the picture just before it.
        if (e == k || m_lastDecoded == e - 1) {
            const quint64 pictures = m_picturesShown;
            read_frame(false, e, m_streamId);
            if (m_picturesShown != pictures)
                return e;
        }
        // Else the last of the group before it that gave a picture.
        hit = m_cache.upperBound(e);
        if (hit == m_cache.cbegin())
            return -1;
        --hit;
        if (hit.key() < k)
            return -1;
    }
    if (!m_decoder)
        return -1;
    const int shown = hit.key();
    const bool keyframe = hit->keyframe;
    const QImage image = m_decoder->convert_frame(hit->frame);
    if (image.isNull())
        return -1;
    m_lastReadIndex = shown;
    emit_picture(shown, image, keyframe);
    return shown;
}

void ZQStreamReadAndControl::cancel_walk()
{
    ++m_walkToken;
    m_walking = false;
}

void ZQStreamReadAndControl::continue_walk(bool forward)
{
    const quint64 token = ++m_walkToken;
    const quint64 generation = m_generation;
    m_walking = true;
    QMetaObject::invokeMethod(
        this,
        [this, token, generation, forward] {
            if (token == m_walkToken && generation == m_generation)
                walk_step(forward);
        },
        Qt::QueuedConnection);
}

bool ZQStreamReadAndControl::ensure_decoder(const QString& codec)
{
    if (!m_decoder || QString::fromStdString(m_decoder->get_codec_name()) != codec) {
        zlog(QStringLiteral("[INFO] read frame :: decoder change/open to ") + codec);
        m_decoderOpen = init_decoder_for_codec(codec);
    }
    return m_decoderOpen;
}

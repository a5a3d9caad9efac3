// Widget player window: the play state, seeks from the rows and the slider, and the transport buttons.

#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_player_presentation_p.h"

#include "app/http_singleton.h"
#include "app/zq_log.h"
#include "download/download_job_host.h"
#include "export/export_format.h"
#include "export/popup_export.h"
#include "integrity/integrity_run.h"
#include "playback/zq_stream_read_and_control.h"
#include "player/zq_player_inferface_controller.h"
#include "recordings/recording_places.h"
#include "recordings/seek_index.h"
#include "recordings/storage_layout.h"
#include "recordings/time_text.h"
#include "recordings/zq_file.h"
#include "recordings/zq_tag.h"
#include "view/canvas.h"
#include "widgetplayer/alarm_item_delegate.h"
#include "widgetplayer/alarm_model.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_tab_widget.h"
#include "widgetplayer/zq_slider_timeline.h"
#include "widgetplayer/zq_timeline.h"
#include "widgetplayer/zq_video_file_system_model.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------- play state and seeks

void ZQ_Player_presentation::set_play_state(int state)
{
    if (state == m_play_state)
        return;
    m_play_state = state;
    m_ui->stopButton->setEnabled(state != 0);
    m_ui->snapshotButton->setEnabled(state != 0);
    m_ui->playButton->setIcon(state == 1 ? m_pause_icon : m_play_icon);
}

void ZQ_Player_presentation::setTime(QTime time)
{
    follow_reader_file();
    const QString text = time.toString(QStringLiteral("HH:mm:ss:zzz"));
    m_ui->lbl_timestamp->setText(text);
    m_current_time = text;
    m_time_shown = true;
}

void ZQ_Player_presentation::stop_button()
{
    m_reader->stop();
    if (m_canvas)
        m_canvas->stop_display(true);
    m_current_time = QStringLiteral("00:00:00:000");
    m_ui->lbl_timestamp->setText(m_current_time);
    {
        const QSignalBlocker block(m_ui->slider);
        m_ui->slider->QSlider::setValue(0);
    }
    if (m_play_state != 0) {
        // Forced, so that the buttons follow even when the state already read 0.
        m_play_state = -1;
        set_play_state(0);
    }
}

void ZQ_Player_presentation::follow_reader_file()
{
    // The reader moves on to the next or previous recording by itself; the
    // searches compare the file a time lies in with the file being played.
    if (m_actual_file.isEmpty())
        return;
    const QString seek = m_reader->get_current_file().filePath();
    const SeekCompanions c = seek_index_companions(seek);
    if (!c.valid() || same_file(c.dataFile, m_actual_file))
        return;
    QString played = c.dataFile;
    for (const DayMedia::Entry& e : playable_media()) {
        if (same_file(e.path, c.dataFile)) {
            played = e.path; // as the day's lists write it
            break;
        }
    }
    m_actual_file = played;
    log(QStringLiteral("set_actual_zqvideo_file  ") + m_actual_file);
    bound_by_reader();
}

void ZQ_Player_presentation::reading_ended()
{
    // The reader went past the camera's last (or, backward, first) recording
    // and stopped. Stopped at the end: the last picture and its time stay on
    // screen, and Play reads again from that time.
    log(QStringLiteral("reading ended :: ") + m_current_time);
    set_frame_button_released();
    set_play_state(0);
}

void ZQ_Player_presentation::keep_reader_in_step()
{
    QTimer* timer = m_reader->get_read_timer();
    const bool reading = timer && timer->isActive();
    if (m_play_state == 1 && !reading && timer && m_reader->is_paused())
        m_reader->set_pause(); // resumes
    else if (m_play_state == 2 && reading)
        m_reader->set_pause(); // pauses
}

void ZQ_Player_presentation::set_frame_button_released()
{
    if (!m_frame_step_timer)
        return;
    m_frame_step_timer->stop();
    m_frame_step_timer->deleteLater();
    m_frame_step_timer = nullptr;
}

void ZQ_Player_presentation::updateRate()
{
    ZQLog::log("[INFO] Zqplayer Display :: updateRate");
    emit changeRate(current_rate());
}

void ZQ_Player_presentation::end_displayer()
{
    // The tile reports its end on every Stop and stream change; it stays the
    // window's display, ready for the next stream.
    log(QStringLiteral("end displayer"));
}

void ZQ_Player_presentation::slider_send_click(QString videotime_str, int camera_id)
{
    if (!m_time_shown)
        return;
    m_time_shown = false;
    timeline_send_click(videotime_str, camera_id);
}

void ZQ_Player_presentation::timeline_send_click(QString time, int camera_id)
{
    ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click :: search datetime for :: ") + time +
               QStringLiteral(" / id ") + QString::number(camera_id));
    const qint64 ms = DayMedia::ms_of_time_text(time);
    const QString hms = ms < 0 ? QString() : QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss"));
    // A recording the reader could not start is a time without recordings from then on: the
    // searches run again without it. Each start that fails tries its keyframes for a bounded
    // time; the walk is bounded too, for a day of nothing but such recordings must not hold the
    // window.
    constexpr qint64 kWalkMs = 1000;
    QElapsedTimer walk;
    walk.start();
    QString found;
    for (;;) {
        found = timeline_get_datetime(hms, camera_id, 0);
        ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click :: found time :: ") + found);
        if (found.isEmpty() && !m_start_failed) {
            ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click :: search time again for :: ") +
                       hms + QStringLiteral(" / id ") + QString::number(camera_id));
            found = timeline_get_datetime(hms, camera_id, 900);
        }
        if (!m_start_failed || walk.elapsed() >= kWalkMs)
            break;
        ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click :: search again for :: ") + hms +
                   QStringLiteral(" / id ") + QString::number(camera_id));
    }
    if (!found.isEmpty()) {
        ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click :: send change timestamp :: ") + found);
        emit change_timestamp(found);
        // The recording found ended before the time (nothing starts nearer): the seek shows its
        // last pictures, and reading stops there rather than walk on into the camera's next
        // recording, however far away. Play (or a frame step) goes on from there.
        if (m_play_state == 1 && !m_found_video.isEmpty() && same_file(m_found_video, m_actual_file) &&
            m_reader->is_after_last_picture(found)) {
            log(QStringLiteral("timeline send click :: after the end of ") + m_found_video +
                QStringLiteral(" :: reading ends with it"));
            m_reader->end_at_file_end();
        }
        return;
    }
    ZQLog::log("[INFO] ZQPlayer Display :: timeline send click :: time not found");
    stop_button();
}

QString ZQ_Player_presentation::timeline_get_datetime(const QString& time, int camera_id, int approx)
{
    ZQLog::log(QStringLiteral("[INFO] ZQPlayer Display :: timeline send click get datetime :: time ") + time +
               QStringLiteral(" // camera_id ") + QString::number(camera_id) + QStringLiteral(" // approx ") +
               QString::number(approx));
    m_file_duration = file_duration_s();
    m_found_video.clear();
    m_start_failed = false;
    follow_reader_file();
    const QVector<DayMedia::Entry> media = playable_media();
    if (media.isEmpty()) {
        ZQLog::log("[WARN] Zqplayer Display :: timeline get datetime :: medialist is empty");
        return QString();
    }
    const qint64 k = DayMedia::ms_of_time_text(time);
    // A recording whose seek index gives no picture, or that the reader could not start, is a
    // time without recordings: the search finds what it finds with that recording absent. Each
    // recording's end is where the display places its last picture (RecordingPlaces).
    const DayMedia::SearchResult r = DayMedia::search_time(media, k, camera_id, approx, recording_ends_of(media),
                                                           [&](int i) { return gives_pictures(media[i].path); });
    if (r.index < 0) {
        ZQLog::log("[WARN] Zqplayer Display :: timeline get datetime :: file not found");
        return QString();
    }
    const DayMedia::Entry f = media[r.index];
    log(QStringLiteral("timeline get datetime :: change for file                 ") + f.path);
    const QString stream = chosen_stream();
    QList<ZQFrame> entries;
    if (!stream.isEmpty()) {
        // Its minutes marked again from its own seek index as it is now.
        const SeekCompanions c = seek_index_companions(f.path);
        entries = zq_load_seek_index(c.seekPath, stream, m_camera_table, nullptr).frames;
        mark_from_entries(f, entries);
    }
    if (same_file(f.path, m_actual_file)) {
        if (m_canvas && !stream.isEmpty() && !m_reader->get_id_stream().contains(stream)) {
            log(QStringLiteral("change id stream !"));
            change_camera(QFileInfo(f.path));
        } else if (m_play_state == 0 && !stream.isEmpty()) {
            // Stopped on this file: load it again so that the seek shows a picture.
            load_reader(QFileInfo(f.path));
        } else if (!stream.isEmpty()) {
            // Still being written: what was written since the reader took it is reached too.
            read_again_if_grown(f.path, entries);
        }
    } else {
        change_camera(QFileInfo(f.path));
    }
    if (could_not_start(f.path)) {
        log(QStringLiteral("timeline get datetime :: no picture from ") + f.path);
        m_start_failed = true;
        return QString();
    }
    if (!f.audio)
        m_found_video = f.path;
    const QString result =
        f.day + QTime::fromMSecsSinceStartOfDay(int(qMax<qint64>(0, k))).toString(QStringLiteral("HHmmss"));
    log(QStringLiteral("timeline get datetime :: emit change timestamp ") + result);
    return result;
}

void ZQ_Player_presentation::mark_from_entries(const DayMedia::Entry& recording, const QList<ZQFrame>& entries)
{
    const int minute = int(recording.start_ms / 60000);
    ZQTimeline* row = hour_row(minute / 60);
    if (row)
        row->remove_minutes(minute % 60, 1);
    m_ui->slider->remove_minutes(minute, 1);
    if (!entries.isEmpty()) {
        // Only the pictures of the day shown: those a recording took after midnight belong to the
        // next day's minutes, not to this one's (they stand at its end).
        const QDate day = TimeText::yyyymmdd_to_date(recording.day);
        const QDate next = day.addDays(1);
        const QList<qint64> places = RecordingPlaces::on_day(entries, recording.start_ms, day);
        int previous = -1;
        for (qsizetype i = 0; i < places.size(); ++i) {
            const qint64 place = places.at(i);
            if (place < 0 || (place == 86399999 && entries.at(i).date() == next))
                continue;
            const int m = int(place / 60000);
            if (m == previous)
                continue;
            previous = m;
            m_ui->slider->add_minutes(m, 1);
            if (row && m / 60 == minute / 60)
                row->add_minutes(m % 60, 1);
        }
    }
    if (row)
        row->update();
    m_ui->slider->update();
}

bool ZQ_Player_presentation::read_again_if_grown(const QString& path, const QList<ZQFrame>& now)
{
    const QList<ZQFrame> taken = m_reader->get_frame_index();
    // (Nothing read now is no reason to drop what the reader holds.)
    if (now.isEmpty())
        return false;
    const bool changed = now.size() != taken.size() || taken.isEmpty() ||
                         now.constLast().get_offset() != taken.constLast().get_offset() ||
                         now.constLast().get_timestamp() != taken.constLast().get_timestamp();
    if (!changed)
        return false;
    log(QStringLiteral("timeline get datetime :: ") + path + QStringLiteral(" :: ") + QString::number(now.size()) +
        QStringLiteral(" entries, the reader took ") + QString::number(taken.size()) + QStringLiteral(" :: read again"));
    // What was worked out of it before (its end, whether it gives pictures) is worked out again.
    m_day_ends.forget(path);
    m_gives_pictures.remove(path);
    const int state = m_play_state;
    const QString direction = current_rate() < 0 ? QStringLiteral("previous") : QStringLiteral("next");
    if (!m_reader->continue_read(path, chosen_stream(), true, direction))
        return load_reader(QFileInfo(path));
    m_actual_file = path;
    // Its end is worked out again from what the reader holds now.
    bound_by_reader();
    // Paused stays paused: the seek that follows shows its picture.
    QTimer* timer = m_reader->get_read_timer();
    if (state == 2 && timer && timer->isActive())
        m_reader->set_pause();
    return true;
}

// ---------------------------------------------------------------- transport

double ZQ_Player_presentation::current_rate() const
{
    return m_ui->rateBox->currentData(Qt::UserRole).toDouble();
}

void ZQ_Player_presentation::pause_button()
{
    if (m_play_state != 1)
        return;
    m_reader->set_pause();
    set_play_state(2);
}

void ZQ_Player_presentation::play_button()
{
    if (m_play_state == 2) {
        m_reader->set_pause();
        set_play_state(1);
        return;
    }
    if (m_play_state != 0)
        return;
    if (chosen_stream().isEmpty())
        return;
    // Stopped: play from the time on screen, else from the camera's first recording.
    const int camera = m_current_camera_id.toInt();
    if (m_current_time != QLatin1String("00:00:00:000")) {
        timeline_send_click(m_current_time, camera);
        if (m_play_state == 1)
            return;
    }
    const QFileInfoList own = camera_files(camera, false);
    const QFileInfoList files = own.isEmpty() ? camera_files(camera, true) : own;
    // A recording whose seek index gives no entry is a time without recordings: the day starts
    // at the first one that loads, as reading walks past such a recording by itself.
    for (const QFileInfo& file : files) {
        if (!load_reader(file))
            continue;
        const DayMedia::RecordingName n = DayMedia::parse_recording_name(file.fileName());
        emit change_timestamp(n.day + QTime::fromMSecsSinceStartOfDay(int(n.start_ms)).toString(QStringLiteral("HHmmss")));
        return;
    }
}

void ZQ_Player_presentation::play_pause_button_pressed()
{
    if (m_play_state == 1)
        emit pause();
    else
        emit play();
}

void ZQ_Player_presentation::rate_button(double rate)
{
    if (m_play_state == 0) {
        // Nothing is loaded: the rate applies when playback starts.
        log(QStringLiteral("rate button :: stopped, kept for the next start :: ") + QString::number(rate));
        return;
    }
    set_play_state(1);
    emit change_rate(rate);
}

// Steps go through the reader's step path: its timer-tick path (false) paces
// itself by the time since the last tick, and its first backward tick after
// forward reading shows the picture already on screen again.
void ZQ_Player_presentation::next_frame_button()
{
    m_reader->read_and_display_next_frame(true);
}

void ZQ_Player_presentation::previous_frame_button()
{
    m_reader->read_and_display_previous_frame(true);
}

void ZQ_Player_presentation::frame_step_timer(bool next)
{
    pause_button();
    set_frame_button_released();
    m_frame_step_timer = new QTimer();
    m_frame_step_timer->setInterval(250);
    connect(m_frame_step_timer, &QTimer::timeout, this,
            next ? &ZQ_Player_presentation::next_frame_button : &ZQ_Player_presentation::previous_frame_button);
    m_frame_step_timer->start();
}

void ZQ_Player_presentation::next_frame_button_pressed()
{
    frame_step_timer(true);
}

void ZQ_Player_presentation::previous_frame_button_pressed()
{
    frame_step_timer(false);
}


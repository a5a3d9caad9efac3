#pragma once

// The widget player window driven as an operator drives it, on generated days: the pieces the
// window's tests share (a window on a day, clicks on its hour rows, slider and list rows, the
// pictures the reader sends read back from the pictures themselves, days written with tags,
// alarms and damaged recordings).

#include "export/popup_export.h"
#include "playback/zq_stream_read_and_control.h"
#include "player/zq_player_inferface_controller.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tests/support/storage_tree.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "view/canvas.h"
#include "widgetplayer/alarm_item_delegate.h"
#include "widgetplayer/alarm_model.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_player_tab_widget.h"
#include "widgetplayer/zq_slider_timeline.h"
#include "widgetplayer/zq_timeline.h"
#include "recordings/zq_tag.h"
#include "recordings/time_text.h"

#include "widgetplayer_test_helpers.h"
#include "tests/recordings/log_capture.h"
#include "tests/playback/damaged_recording.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QPointer>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace wp {

// Keeps the warnings' texts; the rest is answered silently.
class QuietUi : public WidgetPlayerUi
{
public:
    explicit QuietUi(QStringList* warnings, QStringList* captures = nullptr)
        : m_warnings(warnings), m_captures(captures)
    {
    }
    void warning(const QString&, const QString& text) override { *m_warnings << text; }
    void information(const QString&, const QString&) override {}
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage& image, const QString& name) override
    {
        if (m_captures)
            *m_captures << (image.isNull() ? QStringLiteral("(no picture) ") : QString()) + name;
    }
    void open_alarm_record(const Vignette&) override {}

private:
    QStringList* m_warnings;
    QStringList* m_captures;
};

inline bool is_red(QRgb c)
{
    return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

// Recordings of camera 1 that start every `seconds` + `gap` seconds.
struct Run
{
    QTime start;
    int count = 1;
    int seconds = 60;
    int gap = 0;
    int fps = 5;
    int gop = 0; // pictures from one keyframe to the next; 0: a keyframe a second
};

// A tag or an alarm of the two-camera day, and the recording that holds it
// (its start "HHmmss"; empty in a pause).
struct Mark
{
    int camera;
    QTime time;
    QString holder;
};

// Camera 1 records 10:00 and 10:04, camera 2 10:00 and 10:08, one minute each:
// the minutes per file the one's recordings suggest (4, 8) are not the
// other's. Each camera has a tag and an alarm inside a recording and one in
// its own pause.
inline const QList<Mark> kTags{{1, QTime(10, 4, 30), QStringLiteral("100400")},
                        {1, QTime(10, 3, 0), QString()},
                        {2, QTime(10, 8, 30), QStringLiteral("100800")},
                        {2, QTime(10, 3, 30), QString()}};
inline const QList<Mark> kAlarms{{1, QTime(10, 0, 30), QStringLiteral("100000")},
                          {1, QTime(10, 2, 0), QString()},
                          {2, QTime(10, 8, 20), QStringLiteral("100800")},
                          {2, QTime(10, 3, 0), QString()}};
// Camera 1 records as above; camera 2 one picture at 10:00:00, then a minute at 10:03. Its tag
// and its alarm at 10:00:30 lie in its pause (the one picture ends its recording).
inline const QList<Mark> kOnePictureMarks{{2, QTime(10, 0, 30), QString()}};
// The start of each camera's second recording.
inline QTime second_recording(int camera)
{
    return camera == 1 ? QTime(10, 4, 0) : QTime(10, 8, 0);
}

inline qint64 ms(int h, int m, int s, int z = 0)
{
    return (h * 3600LL + m * 60 + s) * 1000 + z;
}

inline QString hms(qint64 t)
{
    return QTime::fromMSecsSinceStartOfDay(int(t)).toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace wp

Q_DECLARE_METATYPE(QList<wp::Run>)

namespace wp {

// A window on a generated day and the operator's hands on it; each test class adds its cases.
class WindowDriver : public QObject
{
protected:
    QTemporaryDir m_home;
    // Camera 1, two one-minute recordings from 08:00:00, one keyframe a second.
    QString m_day;
    std::unique_ptr<ZQ_Player_presentation> m_w;
    QList<ZQFixture::PatternValue> m_pictures;
    QStringList m_warnings;
    // The names the snapshot viewer was opened with.
    QStringList m_captures;
    int m_sources = 0;

    static ZQFixture::Options options(const QString& parent)
    {
        ZQFixture::Options o;
        o.output_parent = parent;
        o.cameras = {1};
        o.start_time = QTime(8, 0, 0);
        o.recordings_per_camera = 2;
        o.seconds_per_recording = 60;
        o.size = QSize(64, 48);
        o.fps = 25;
        o.gop = 25;
        return o;
    }

    // The recordings of a run of one camera, a keyframe a second.
    static ZQFixture::Options run_options(const QString& parent, int camera, const Run& run)
    {
        ZQFixture::Options o = options(parent);
        o.cameras = {camera};
        o.start_time = run.start;
        o.recordings_per_camera = run.count;
        o.seconds_per_recording = run.seconds;
        o.gap_seconds = run.gap;
        o.fps = run.fps;
        o.gop = run.gop > 0 ? run.gop : run.fps;
        return o;
    }

    // The day's folder; `files`, when given, gets the recordings written.
    static QString write_day(const ZQFixture::Options& o, QList<ZQFixture::WrittenFile>* files = nullptr)
    {
        const ZQFixture::StorageResult r = ZQFixture::write_storage(o, ZQFixture::MetadataOptions());
        if (!r.ok)
            qWarning("%s", qPrintable(r.error));
        if (r.ok && files)
            *files += r.storage.files;
        return r.ok ? QDir(r.storage.root_path).filePath(QStringLiteral("2024-01-01")) : QString();
    }

    // A folder name of its own for the running row: the prefix and the row's name.
    static QString row_folder(const char* prefix)
    {
        return QStringLiteral("%1_%2")
            .arg(QLatin1String(prefix), QString::fromUtf8(QTest::currentDataTag()))
            .replace(QLatin1Char(' '), QLatin1Char('_'))
            .remove(QLatin1Char(','));
    }

    // A window on the day, its REC tab filled; nothing plays yet.
    bool open(const QString& day)
    {
        m_w = std::make_unique<ZQ_Player_presentation>(nullptr);
        m_w->set_ui(std::make_unique<QuietUi>(&m_warnings, &m_captures));
        m_w->resize(1600, 900);
        m_w->show();
        m_pictures.clear();
        m_warnings.clear();
        m_captures.clear();
        connect(m_w->reader(), &ZQStreamReadAndControl::set_display_frame, this,
                [this](QImage image, auto&&...) { m_pictures << ZQFixture::read_pattern(image); });
        if (!QTest::qWaitFor([&] { return m_w->tree_index_of(day).isValid(); }, 20000))
            return false;
        QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
        m_w->tree_entered(m_w->tree_index_of(day));
        return filled.wait(60000);
    }

    // A click on the hour row at that second (the row's own signal: pixels
    // are several seconds wide).
    void click_row(qint64 t)
    {
        ZQTimeline* row = m_w->hour_row(int(t / 3600000));
        QVERIFY(row);
        emit row->clicked(QTime::fromMSecsSinceStartOfDay(int(t)).toString(QStringLiteral("HH:mm:ss")),
                          row->camera_id());
    }

    // A real click on the hour row at the first pixel column from `t`: the
    // time the row reported (a pixel is several seconds wide), -1 when none.
    qint64 press_row(qint64 t)
    {
        ZQTimeline* row = m_w->hour_row(int(t / 3600000));
        if (!row || !QTest::qWaitFor([&] { return row->width() > 100; }))
            return -1;
        const int w = row->width();
        const QTime at = QTime::fromMSecsSinceStartOfDay(int(t));
        int x = 0;
        while (x < w && row->time_at(x, w) < at)
            ++x;
        QSignalSpy clicked(row, &ZQTimeline::clicked);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(x, 15));
        if (clicked.size() != 1)
            return -1;
        return QTime::fromString(clicked[0][0].toString(), QStringLiteral("HH:mm:ss")).msecsSinceStartOfDay();
    }

    // A real press and release on the day slider at a minute of the day;
    // false when no pixel column shows that minute or the press did not come.
    bool press_slider(int minute)
    {
        ZQSlidertimeline* slider = m_w->form()->slider;
        const QRect groove = slider->groove_rect();
        int x = -1;
        for (int i = groove.left(); i <= groove.right() && x < 0; ++i)
            if (ZQSlidertimeline::minute_at(i, groove) == minute)
                x = i;
        if (x < 0)
            return false;
        const QPoint at(x, slider->height() / 2);
        QSignalSpy pressed(slider, &QSlider::sliderPressed);
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        return pressed.size() == 1;
    }

    // A click on row `row` of an alarm or tag list, away from its picture button.
    static void click_list_row(QTableView* view, int row)
    {
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        const QRect rect = view->visualRect(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 20, rect.center().y()));
    }

    // Each camera's recordings as its runs say, on `days` days from 2024-01-01, with tags and
    // alarm pictures at the marks' times; the first day folder, empty when that failed.
    static QString write_marked_day(const QString& parent, const QList<std::pair<int, Run>>& runs,
                                    const QList<Mark>& tags, const QList<Mark>& alarms, int days = 1)
    {
        QString root;
        for (const auto& [camera, run] : runs) {
            ZQFixture::Options o = run_options(parent, camera, run);
            o.dates.clear();
            for (int d = 0; d < days; ++d)
                o.dates.append(QDate(2024, 1, 1).addDays(d));
            const ZQFixture::Result r = ZQFixture::write(o);
            if (!r.ok) {
                qWarning("%s", qPrintable(r.error));
                return QString();
            }
            root = r.root_path;
        }
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        for (const Mark& t : tags)
            m.tags_at.append({t.camera, t.time});
        for (const Mark& a : alarms)
            m.alarms_at.append({a.camera, a.time});
        const ZQFixture::MetadataResult written = ZQFixture::write_metadata(root, m);
        if (!written.ok || written.tags.size() != tags.size() * days ||
            written.thumbnails.size() != alarms.size() * days) {
            qWarning("%s", qPrintable(written.error));
            return QString();
        }
        return QDir(root).filePath(QStringLiteral("2024-01-01"));
    }

    // The two-camera day of kTags and kAlarms, on `days` days; the first day folder.
    static QString write_two_patterns(const QString& parent, int days = 1)
    {
        return write_marked_day(parent, {{1, Run{QTime(10, 0, 0), 2, 60, 180}}, {2, Run{QTime(10, 0, 0), 2, 60, 420}}},
                                kTags, kAlarms, days);
    }

    // The day of kOnePictureMarks; the day folder, empty when that failed.
    static QString write_one_picture(const QString& parent)
    {
        return write_marked_day(parent,
                                {{1, Run{QTime(10, 0, 0), 2, 60, 180}}, {2, Run{QTime(10, 0, 0), 1, 1, 0, 1}},
                                 {2, Run{QTime(10, 3, 0), 1, 60, 0}}},
                                kOnePictureMarks, kOnePictureMarks);
    }

    // Camera 1 records one minute at 23:40 and 23:41; cameras 1 and 2 record from 23:58:00 until
    // 00:00:29 of the next day (pictures coded as 23:57:30 to 23:59:59, their seek lines stamped
    // 30 s later: the fixture writes no recording past midnight); each camera has a tag and an
    // alarm at 23:59:20. The day folder, empty when that failed.
    static QString write_past_midnight(const QString& parent)
    {
        ZQFixture::Options before = options(parent);
        before.start_time = QTime(23, 40, 0);
        before.fps = 5;
        before.gop = 5;
        if (!ZQFixture::write(before).ok)
            return QString();
        QString root;
        for (int camera : {1, 2}) {
            ZQFixture::Options o = options(parent);
            o.cameras = {camera};
            o.start_time = QTime(23, 57, 30);
            o.recordings_per_camera = 1;
            o.seconds_per_recording = 150;
            o.fps = 5;
            o.gop = 5;
            const ZQFixture::Result r = ZQFixture::write(o);
            if (!r.ok || r.files.size() != 1)
                return QString();
            root = r.root_path;
            if (ZQFixture::shift_recording(r.files.first(), 30000).isEmpty())
                return QString();
        }
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.tags_at = {{1, QTime(23, 59, 20)}, {2, QTime(23, 59, 20)}};
        m.alarms_at = m.tags_at;
        const ZQFixture::MetadataResult written = ZQFixture::write_metadata(root, m);
        if (!written.ok || written.tags.size() != 2 || written.thumbnails.size() != 2)
            return QString();
        return QDir(root).filePath(QStringLiteral("2024-01-01"));
    }

    // The two-camera day written under `folder` (on `days` days) and its first
    // day open, its REC tab showing `camera`; the day folder, empty when that failed.
    QString open_two_patterns(const QString& folder, int camera, int days = 1)
    {
        const QString day = write_two_patterns(m_home.filePath(folder), days);
        if (day.isEmpty() || !open(day))
            return QString();
        return show_camera(camera) ? day : QString();
    }

    // The REC tab shows `camera`, chosen in its chooser when it did not; false when it does not.
    bool show_camera(int camera)
    {
        if (m_w->current_camera_id() != QString::number(camera)) {
            QSignalSpy filled(m_w.get(), &ZQ_Player_presentation::timelines_filled);
            if (!choose_camera(m_w.get(), camera) ||
                !QTest::qWaitFor([&] { return !filled.isEmpty() && !m_w->is_filling(); }, 60000))
                return false;
        }
        return m_w->current_camera_id() == QString::number(camera);
    }

    // A click on a list row of `mark`: its recording plays from two seconds
    // before it, or, in a pause, the operator is told there is none.
    // `stamped_later_ms`: the pictures' seek lines state times that much after those coded in them.
    // `date`: the day's "yyyyMMdd".
    void list_row_plays(QTableView* view, int row, const Mark& mark, qint64 stamped_later_ms = 0,
                        const QString& date = QStringLiteral("20240101"))
    {
        QSignalSpy seeks(m_w.get(), &ZQ_Player_presentation::change_timestamp);
        const int warned = m_warnings.size();
        const QString playing = m_w->actual_file();
        const int state = m_w->play_state();
        watch();
        click_list_row(view, row);
        const QString what = QStringLiteral("camera %1 at %2").arg(mark.camera).arg(mark.time.toString());
        if (mark.holder.isEmpty()) {
            QVERIFY2(m_warnings.size() == warned + 1, qPrintable(what));
            QCOMPARE(m_warnings.last(), QStringLiteral("Aucun fichier vidéo détecté"));
            QVERIFY2(seeks.isEmpty(), qPrintable(what));
            // What played goes on.
            QCOMPARE(m_w->actual_file(), playing);
            QCOMPARE(m_w->play_state(), state);
            return;
        }
        QVERIFY2(m_warnings.size() == warned, qPrintable(what + QStringLiteral(": ") + m_warnings.join(", ")));
        const qint64 from = mark.time.msecsSinceStartOfDay() - 2000;
        QVERIFY2(wait_picture([&](const ZQFixture::PatternValue& p) {
                     const qint64 t = p.time_ms() + stamped_later_ms;
                     return p.camera == mark.camera && t >= from && t < from + 1000;
                 }),
                 qPrintable(what + QStringLiteral(" played ") +
                            (m_pictures.isEmpty() ? QString() : hms(m_pictures.last().time_ms() + stamped_later_ms))));
        const QString file = QStringLiteral("%1_%2_%3.zqvideo").arg(mark.camera).arg(date, mark.holder);
        QVERIFY2(m_w->actual_file().endsWith(file), qPrintable(m_w->actual_file()));
    }

    // Damages the recording at `base` (its path without the suffix) so that it
    // gives no picture, its seek index's last line still readable unless told:
    // "no seek line" (its seek index holds none), "data emptied" (its data file
    // cut to nothing), "data cut" (to 100 bytes, less than its first picture),
    // "no keyframe" (no seek line flags one).
    static bool damage_recording(const QString& base, const QString& how)
    {
        QFile seek(base + QStringLiteral(".zqseek"));
        if (how == QLatin1String("no seek line")) {
            const QByteArray lines("# seek index\nthis line is not a seek line\n");
            return seek.open(QIODevice::WriteOnly | QIODevice::Truncate) && seek.write(lines) == lines.size();
        }
        if (how.startsWith(QLatin1String("data")))
            return QFile::resize(base + QStringLiteral(".zqvideo"), how == QLatin1String("data emptied") ? 0 : 100);
        if (how != QLatin1String("no keyframe") || !seek.open(QIODevice::ReadOnly))
            return false;
        // "timestamp:token:codec:size:keyframe:bytes"
        QList<QByteArray> lines = seek.readAll().split('\n');
        seek.close();
        int flagged = 0;
        for (QByteArray& line : lines) {
            QList<QByteArray> fields = line.split(':');
            if (fields.size() < 6)
                continue;
            flagged += fields[4] == "1";
            fields[4] = "0";
            line = fields.join(':');
        }
        const QByteArray text = lines.join('\n');
        return flagged > 0 && seek.open(QIODevice::WriteOnly | QIODevice::Truncate) && seek.write(text) == text.size();
    }

    // A recording of `camera` at `start` copied into the day folder, as the
    // recorder writes one while the day is open.
    bool add_recording(const QString& day, int camera, QTime start)
    {
        // Written elsewhere first: the recorder's file appears whole.
        ZQFixture::Options late = options(m_home.filePath(QStringLiteral("source_%1").arg(++m_sources)));
        late.cameras = {camera};
        late.start_time = start;
        late.recordings_per_camera = 1;
        const ZQFixture::Result written = ZQFixture::write(late);
        if (!written.ok || written.files.size() != 1)
            return false;
        const QDir target(QDir(day).filePath(start.toString(QStringLiteral("HHmmss"))));
        if (!QDir().mkpath(target.path()))
            return false;
        for (const QString& path : {written.files[0].data_path, written.files[0].seek_path})
            if (!QFile::copy(path, target.filePath(QFileInfo(path).fileName())))
                return false;
        return true;
    }

    // The open day plays from 08:00:01, and a raw copy of `begin`-`end` is made with the
    // window's export button; the files it wrote (below the export folder) must be `expected`.
    void raw_copy_through_window(QTime begin, QTime end, const QStringList& expected)
    {
        watch();
        click_row(ms(8, 0, 1));
        QVERIFY(wait_picture([](auto&&) { return true; }));
        Ui_ZQ_Player_presentation* ui = m_w->form();
        ui->exportbutton->click();
        QPointer<PopupExport> dialog = m_w->export_dialog();
        QVERIFY(dialog);
        dialog->findChild<QComboBox*>(QStringLiteral("formatList"))->setCurrentIndex(5);
        dialog->findChild<QTimeEdit*>(QStringLiteral("beginTime"))->setTime(begin);
        dialog->findChild<QTimeEdit*>(QStringLiteral("endTime"))->setTime(end);
        QTemporaryDir out;
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(out.filePath(QStringLiteral("x")));
        dialog->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 60000);
        QVERIFY2(m_warnings.isEmpty(), qPrintable(m_warnings.join('\n')));
        QCOMPARE(zqtest::files_below(out.path()), expected);
    }

    // A tag of `camera` at `time` copied into the day folder's `hour` folder,
    // as the recorder writes one while the day is open; its path, empty when
    // that failed.
    QString add_tag(const QString& day, int camera, QTime time, QTime hour)
    {
        ZQFixture::Options late = options(m_home.filePath(QStringLiteral("source_%1").arg(++m_sources)));
        late.cameras = {camera};
        late.start_time = hour;
        late.recordings_per_camera = 1;
        late.fps = 5;
        late.gop = 5;
        ZQFixture::MetadataOptions m;
        m.tags_per_camera = 0;
        m.alarms = false;
        m.previews = false;
        m.hash_list = false;
        m.tags_at = {{camera, time}};
        const ZQFixture::StorageResult written = ZQFixture::write_storage(late, m);
        if (!written.ok || written.metadata.tags.size() != 1)
            return QString();
        const QString source = written.metadata.tags.first();
        const QString target =
            QDir(QDir(day).filePath(hour.toString(QStringLiteral("HHmmss")))).filePath(QFileInfo(source).fileName());
        return QFile::copy(source, target) ? target : QString();
    }

    // Where the tree row of a folder is, shown: its parents expanded and
    // the row scrolled into view. Null when the row does not come.
    QPoint tree_row_point(const QString& folder)
    {
        if (!QTest::qWaitFor([&] { return m_w->tree_index_of(folder).isValid(); }, 20000))
            return QPoint();
        QTreeView* tree = m_w->form()->tree;
        const QModelIndex index = m_w->tree_index_of(folder);
        for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
            tree->expand(p);
        tree->scrollTo(index);
        QRect rect;
        if (!QTest::qWaitFor([&] { return (rect = tree->visualRect(m_w->tree_index_of(folder))).height() > 0; }, 20000))
            return QPoint();
        return rect.center();
    }

    // Pictures the reader sends from now on.
    void watch()
    {
        m_pictures.clear();
    }
    bool wait_picture(const std::function<bool(const ZQFixture::PatternValue&)>& test, int timeout = 30000)
    {
        return QTest::qWaitFor(
            [&] {
                for (const ZQFixture::PatternValue& p : std::as_const(m_pictures))
                    if (p.valid && test(p))
                        return true;
                return false;
            },
            timeout);
    }
    qint64 first_time() const
    {
        return m_pictures.isEmpty() ? -1 : m_pictures.first().time_ms();
    }
};

} // namespace wp

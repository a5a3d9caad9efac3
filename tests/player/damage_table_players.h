#pragma once

// The two players of the damage table, driven as an operator drives them, behind one interface:
// the QML main window (its timeline clicked with the mouse, its buttons and lists pressed as their
// QML handlers run) and the widget player window (its hour rows, slider, lists and buttons). What
// each shows is recorded as it happens: every picture its reader sends (the fixture's picture it
// is), every time its time code shows, and how long its event loop went without turning.

#include "tests/player/damage_table_days.h"
#include "tests/player/stall_sampler.h"

#include "download/download_job_host.h"
#include "download/download_presentation.h"
#include "export/export_dialogs.h"
#include "export/popup_export.h"
#include "integrity/integrity_dialog.h"
#include "integrity/integrity_run.h"
#include "player/zq_player_controller_ui.h"
#include "player/zq_player_inferface_controller.h"
#include "player/zq_player_qmlpresentation.h"
#include "playback/zq_stream_read_and_control.h"
#include "tests/widgetplayer/widgetplayer_test_helpers.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "view/canvas.h"
#include "widgetplayer/alarm_model.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_player_tab_widget.h"
#include "widgetplayer/zq_slider_timeline.h"
#include "widgetplayer/zq_timeline.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QQuickItem>
#include <QQuickWidget>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace damage_table {

// What a player showed while a cell ran, in the order it happened.
struct Shown
{
    enum Kind { Picture, TimeCode };
    Kind kind = Picture;
    qint64 at = 0;    // milliseconds since the recording started
    Pic pic;          // Picture: the fixture's picture (invalid: none of them)
    qint64 time = -1; // TimeCode: the time shown, milliseconds since midnight
};

// The clock the players' readers go by: the wall clock, plus the waits fast_forward() skipped.
struct ReaderClock
{
    QElapsedTimer wall;
    std::atomic<qint64> skippedNs{0};
    ReaderClock() { wall.start(); }
    qint64 now_ns() const { return wall.nsecsElapsed() + skippedNs.load(); }
};

class Recorder : public QObject
{
public:
    QList<Shown> events; // times on the reader's clock
    qint64 longestBlockMs = 0; // longest the event loop went without turning
    // Called on each picture (a cut while it plays hooks in here).
    std::function<void(const Pic&)> onPicture;

    explicit Recorder(const ReaderClock* clock) : m_readerClock(clock)
    {
        m_probe.setInterval(5);
        stall_sampler::start();
        QObject::connect(&m_probe, &QTimer::timeout, this, [this] {
            stall_sampler::turn();
            const qint64 now = m_clock.elapsed();
            longestBlockMs = qMax(longestBlockMs, now - m_lastTurn - 5);
            m_lastTurn = now;
        });
    }
    void watch_pictures(ZQStreamReadAndControl* reader)
    {
        QObject::connect(reader, &ZQStreamReadAndControl::set_display_frame, this, [this](QImage image, auto&&...) {
            const ZQFixture::PatternValue v = ZQFixture::read_pattern(image);
            Shown s;
            s.at = now();
            if (v.valid)
                s.pic = {v.recording_start_ms, v.frame_index};
            events << s;
            if (onPicture)
                onPicture(s.pic);
        });
    }
    void time_shown(qint64 ms)
    {
        Shown s;
        s.kind = Shown::TimeCode;
        s.at = now();
        s.time = ms;
        events << s;
    }
    void restart()
    {
        events.clear();
        onPicture = nullptr;
        m_clock.restart();
        m_startNs = m_readerClock->now_ns();
        m_lastTurn = 0;
        longestBlockMs = 0;
        m_probe.start();
    }
    // Milliseconds of the reader's clock since restart().
    qint64 now() const { return (m_readerClock->now_ns() - m_startNs) / 1'000'000; }
    // What the window does from now on: the blocks before (a folder opened) are not counted.
    void count_blocks_from_now()
    {
        longestBlockMs = 0;
        m_lastTurn = m_clock.elapsed();
    }
    QList<Shown> pictures(int from = 0) const
    {
        QList<Shown> out;
        for (int i = from; i < events.size(); ++i)
            if (events.at(i).kind == Shown::Picture)
                out << events.at(i);
        return out;
    }
    int picture_count() const
    {
        return int(std::count_if(events.cbegin(), events.cend(), [](const Shown& s) { return s.kind == Shown::Picture; }));
    }

private:
    const ReaderClock* m_readerClock;
    qint64 m_startNs = 0;
    QElapsedTimer m_clock; // the wall clock, for the event loop's turns
    qint64 m_lastTurn = 0;
    QTimer m_probe;
};

// The boxes a window showed, "title|text".
struct Boxes
{
    QStringList texts;
};

// Answers the export dialog's own boxes.
struct ExportAnswers : ExportDialogs
{
    QStringList infos;
    ExportAnswers() { ExportDialogs::set_instance(this); }
    ~ExportAnswers() override { ExportDialogs::set_instance(nullptr); }
    void information(QWidget*, const QString& title, const QString& text) override { infos << title + "|" + text; }
    bool question(QWidget*, const QString&, const QString&) override { return true; }
};

class Player
{
public:
    virtual ~Player() = default;
    virtual QString name() const = 0;
    // Unit of the time code: 1000 when it shows whole seconds.
    virtual qint64 time_unit() const = 0;
    // Longest the window's event loop may stand still in a cell.
    virtual qint64 blocked_limit_ms() const = 0;
    // Forgets the day shown: the next open() opens it anew.
    virtual void forget_day() = 0;
    // The day shown, camera 1 chosen; whatever it plays goes on.
    virtual bool open(const Day& day) = 0;
    // The day of a folder opened anew (its own storage root) and Play pressed with nothing read.
    virtual bool play_from_nothing(const Day& day) = 0;
    // A click on the day's timeline (the QML timeline; the widget player's hour row).
    virtual void click(qint64 ms) = 0;
    // A click on the widget player's day slider at the minute of `ms`; false when there is none.
    virtual bool click_slider(qint64) { return false; }
    // The row of the alarm (tag) list at that time, found for click_mark(); false when the list
    // holds none.
    virtual bool find_mark(bool alarm, qint64 ms) = 0;
    // A click on the row find_mark() found.
    virtual void click_mark() = 0;
    // Where a click on an alarm or tag row at `ms` asks reading to start.
    virtual qint64 mark_seek(qint64 ms) const = 0;
    virtual void play_pause() = 0;
    virtual void rate(int rate) = 0;
    virtual void step(bool forward) = 0;
    // The play button shows Pause (reading), not Play.
    virtual bool shows_reading() const = 0;
    virtual qint64 time_code() const = 0;
    virtual ZQStreamReadAndControl* reader() const = 0;
    virtual PopupExport* open_export() = 0;
    virtual bool start_integrity_check() = 0;
    virtual IntegrityRun* integrity_run() const = 0;
    virtual QStringList& boxes() = 0;

    bool ticking() const
    {
        const QTimer* t = reader()->get_read_timer();
        return t && t->isActive();
    }
    // Pauses when reading, as the operator does before the next move.
    void pause_if_reading()
    {
        if (shows_reading())
            play_pause();
    }

    // Lets reading go on until `done` (or `limitMs` of the reader's clock): each time the reader's
    // read timer is due it goes off at once, the wait before it skipped on the reader's clock;
    // whatever a tick takes (decoding, a disk that fails slowly, the window's own work on what it
    // was sent) still counts, and the work left to the thread pool gets the time it would have
    // had. False when `done` did not come.
    bool fast_forward(const std::function<bool()>& done, qint64 limitMs)
    {
        const qint64 end = clock.now_ns() + limitMs * 1'000'000;
        QThreadPool* pool = QThreadPool::globalInstance();
        while (!done()) {
            if (clock.now_ns() > end)
                return false;
            QCoreApplication::processEvents();
            if (done())
                return true;
            QTimer* timer = reader()->get_read_timer();
            if (!timer || !timer->isActive()) {
                // Nothing scheduled: the calls the reader queued to itself, or the end of reading.
                QTest::qWait(5);
                clock.skippedNs += 5'000'000;
                continue;
            }
            const int left = timer->remainingTime();
            if (left > 0) {
                QElapsedTimer waited;
                waited.start();
                if (pool->activeThreadCount() > 0)
                    (void)QTest::qWaitFor([pool] { return pool->activeThreadCount() == 0; }, left);
                clock.skippedNs += qMax<qint64>(0, left - waited.elapsed()) * 1'000'000;
            }
            if (timer != reader()->get_read_timer() || !timer->isActive())
                continue;
            QTimerEvent event(timer->timerId());
            QCoreApplication::sendEvent(timer, &event);
            QCoreApplication::sendPostedEvents(reader(), QEvent::MetaCall);
        }
        return true;
    }
    // Reading going on for `ms` of the reader's clock, as fast_forward() lets it.
    void run_for(qint64 ms)
    {
        const qint64 until = clock.now_ns() + ms * 1'000'000;
        (void)fast_forward([&] { return clock.now_ns() >= until; }, ms + 1000);
    }

    ReaderClock clock;
    Recorder recorder{&clock};
    // The time of the day the last click() asked for (-1: none): at the timeline's deepest zoom a
    // pixel spans more than a second, and the last second of the day has no pixel of its own.
    qint64 lastAsked = -1;

protected:
    void use_clock(ZQStreamReadAndControl* reader)
    {
        reader->set_clock([this] { return clock.now_ns(); });
    }
};

// The QML main window.
class QmlPlayer : public Player
{
    struct Ui : ZQPlayerControllerUi
    {
        QStringList* boxes;
        explicit Ui(QStringList* b) : boxes(b) {}
        void warning(const QString& t, const QString& x) override { *boxes << t + QLatin1Char('|') + x; }
        void information(const QString& t, const QString& x) override { *boxes << t + QLatin1Char('|') + x; }
        void open_alarm_viewer(const QString&, const QString&) override {}
        void open_snapshot_viewer(const QImage&, const QString&) override {}
    };

public:
    ZQ_Player_qmlpresentation window{nullptr};
    QStringList shownBoxes;
    QString root;
    QString day;

    QmlPlayer()
    {
        // Small: the QML scenes are drawn in software.
        window.resize(960, 600);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        window.controller()->set_ui(std::make_unique<Ui>(&shownBoxes));
        use_clock(window.controller()->reader());
        recorder.watch_pictures(window.controller()->reader());
        ZQPlayerInferfaceController* c = window.controller();
        QObject::connect(c, &ZQPlayerInferfaceController::timeChanged, &recorder,
                         [this, c] { recorder.time_shown(c->get_current_read_time_is_ms()); });
    }
    QString name() const override { return QStringLiteral("qml"); }
    qint64 time_unit() const override { return 1000; }
    // The QML scenes are drawn by Mesa's software renderer under the sanitizers: a frame of the
    // timeline alone takes a few hundred milliseconds on a loaded machine.
    qint64 blocked_limit_ms() const override { return 800; }
    void forget_day() override { day.clear(); }
    ZQPlayerInferfaceController* controller() const { return window.controller(); }
    ZQStreamReadAndControl* reader() const override { return controller()->reader(); }

    QQuickItem* home() const
    {
        return window.sidePanel()->rootObject()->property("homePanel").value<QQuickItem*>();
    }
    QQuickItem* timeline() const
    {
        return window.timelinePanel()->rootObject()->property("timeline").value<QQuickItem*>();
    }
    // By its object name among the visual descendants (a Repeater's delegates are no QObject
    // children).
    static QQuickItem* find_item(QQuickItem* item, const QString& name)
    {
        if (!item)
            return nullptr;
        if (item->objectName() == name)
            return item;
        for (QQuickItem* child : item->childItems())
            if (QQuickItem* found = find_item(child, name))
                return found;
        return nullptr;
    }
    QQuickItem* button(const QString& name) const { return find_item(window.timelinePanel()->rootObject(), name); }
    void press(const QString& name)
    {
        if (QQuickItem* b = button(name))
            QMetaObject::invokeMethod(b, "clicked");
    }

    // The folder chosen in the folder chooser.
    bool select_folder(const QString& folder)
    {
        QQuickItem* h = home();
        if (!h)
            return false;
        QMetaObject::invokeMethod(h, "selectFolder", Q_ARG(QVariant, folder));
        root = folder;
        day.clear();
        // Its automatic start has come (after the day's index, when one was built).
        auto* start = h->property("startTimer").value<QObject*>();
        return QTest::qWaitFor([&] {
            return !controller()->is_indexing() && start && !start->property("running").toBool()
                   && !h->property("startPending").toBool();
        }, 60000);
    }

    // The span of the day the timeline is zoomed on.
    qint64 zoomFrom = 0;
    qint64 zoomTo = 0;

    bool open(const Day& d) override
    {
        zoomFrom = d.aStart >= 0 ? d.aStart : d.dStart;
        zoomTo = d.bStart >= 0 ? d.bStart + 2000 : qMin<qint64>(d.dStart + 3000, kDayMs - 1);
        if (root != d.root && !select_folder(d.root))
            return false;
        if (day == d.day_text() && controller()->camera_id() == 1)
            return true;
        // The calendar's choice of a day: the home panel's own steps.
        QQuickItem* h = home();
        h->setProperty("selectedDate", d.day_text());
        controller()->set_selected_date(d.day_text());
        QMetaObject::invokeMethod(h, "loadCameras");
        if (!QTest::qWaitFor([&] { return !controller()->is_indexing(); }, 60000))
            return false;
        if (controller()->camera_id() != 1) {
            // Camera 1 picked in the chooser, as the operator does when the day opens on another.
            const int row = int(controller()->camera_ids().indexOf(1));
            if (row < 0)
                return false;
            if (auto* chooser = h->property("cameraButton").value<QObject*>())
                chooser->setProperty("currentIndex", row);
            QMetaObject::invokeMethod(h, "onCameraSelected", Q_ARG(QVariant, row));
            if (!QTest::qWaitFor([&] { return controller()->camera_id() == 1; }, 10000))
                return false;
        }
        day = d.day_text();
        QTest::qWait(50);
        return true;
    }

    bool play_from_nothing(const Day& d) override
    {
        // The folder opened starts reading by itself, as Play with nothing read does, once its
        // start timer runs out.
        QQuickItem* h = home();
        if (!h)
            return false;
        QMetaObject::invokeMethod(h, "selectFolder", Q_ARG(QVariant, d.root));
        recorder.count_blocks_from_now();
        root = d.root;
        day.clear();
        auto* start = h->property("startTimer").value<QObject*>();
        return QTest::qWaitFor([&] {
            return !controller()->is_indexing() && start && !start->property("running").toBool()
                   && !h->property("startPending").toBool();
        }, 60000);
    }

    void click(qint64 ms) override
    {
        QElapsedTimer spent;
        spent.start();
        QQuickItem* t = timeline();
        QVERIFY(t);
        // Inside the second clicked, whatever pixel the click falls on: zoomed on the day's
        // recordings (once; again when the pixel says the zoom went, as a day or camera just
        // chosen reloads the timeline).
        QVariant x;
        QVariant back;
        for (int attempt = 0; attempt < 20; ++attempt) {
            QMetaObject::invokeMethod(t, "msToX", Q_RETURN_ARG(QVariant, x), Q_ARG(QVariant, double(ms + 450)));
            x = std::round(x.toDouble());
            QMetaObject::invokeMethod(t, "xToMs", Q_RETURN_ARG(QVariant, back), Q_ARG(QVariant, x.toDouble()));
            if (x.toDouble() >= 0 && x.toDouble() < t->width() && qint64(back.toDouble()) / 1000 == ms / 1000)
                break;
            // The day's recordings in view, or only the time clicked when a pixel is wider there.
            const qint64 from = qMax<qint64>(0, attempt == 0 ? qMin(ms, zoomFrom) - 10000 : ms - 10000);
            const qint64 to = qMin<qint64>(kDayMs - 1, attempt == 0 ? qMax(ms, zoomTo) + 10000 : ms + 10000);
            QMetaObject::invokeMethod(t, "fitContentToTimeline", Q_ARG(QVariant, double(from)), Q_ARG(QVariant, double(to)));
            if (attempt > 0)
                QTest::qWait(50);
        }
        // The nearest pixel of the timeline when none falls inside the second.
        x = qBound(0.0, x.toDouble(), std::floor(t->width()) - 1);
        const QPointF at = t->mapToScene(QPointF(x.toDouble(), t->property("barY").toDouble() + 5));
        auto* timer = t->property("clickTimer").value<QObject*>();
        const qint64 zoomed = spent.elapsed();
        QTest::mouseClick(window.timelinePanel(), Qt::LeftButton, {}, at.toPoint());
        const qint64 clicked = spent.elapsed();
        const qint64 asked = qint64(t->property("pendingClickMs").toDouble());
        // The window seeks the second clicked.
        lastAsked = asked / 1000 * 1000;
        if (asked / 1000 != ms / 1000)
            qWarning("the timeline took the click at %s for %s (x %g of %g, zoom %g, offset %g)", qPrintable(hms(ms)),
                     qPrintable(hms(asked)), x.toDouble(), t->width(), t->property("zoomFactor").toDouble(),
                     t->property("timelineOffsetX").toDouble());
        (void)QTest::qWaitFor([timer] { return timer && !timer->property("running").toBool(); }, 5000);
        if (qEnvironmentVariable("ZQ_DAMAGE_TABLE_LOG") == QLatin1String("1"))
            qInfo("timeline click: zoom %lld, click %lld, seek %lld", zoomed, clicked, spent.elapsed());
    }

    // The row of the day's list the panel shows; its click sends its time as the panel does.
    QString markStamp;
    bool find_mark(bool alarm, qint64 ms) override
    {
        const QString hhmmss = QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HHmmss"));
        const QVariantList list = alarm ? controller()->day_alarm_list_string() : controller()->day_tags_list_string();
        markStamp.clear();
        for (const QVariant& v : list) {
            const QString stamp = v.toMap().value(alarm ? QStringLiteral("datetime") : QStringLiteral("tag_datetime")).toString();
            if (stamp.endsWith(hhmmss))
                markStamp = stamp;
        }
        return !markStamp.isEmpty();
    }
    void click_mark() override { controller()->set_zqstream_reader_read_timestamp(markStamp); }
    qint64 mark_seek(qint64 ms) const override { return ms; }

    void play_pause() override { press(QStringLiteral("playPause")); }
    void rate(int r) override
    {
        static const QList<int> speeds{-8, -4, -2, -1, 1, 2, 4, 8};
        press(QStringLiteral("speed%1").arg(speeds.indexOf(r)));
    }
    void step(bool forward) override { press(forward ? QStringLiteral("stepForward") : QStringLiteral("stepBackward")); }
    bool shows_reading() const override
    {
        QQuickItem* b = button(QStringLiteral("playPause"));
        return b && b->property("iconSource").toString().contains(QLatin1String("pause"));
    }
    qint64 time_code() const override { return controller()->get_current_read_time_is_ms(); }

    PopupExport* open_export() override
    {
        press(QStringLiteral("export"));
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<PopupExport*>(w); d && d->isVisible())
                return d;
        return nullptr;
    }
    bool start_integrity_check() override
    {
        press(QStringLiteral("integrity"));
        return controller()->integrity_run() != nullptr;
    }
    IntegrityRun* integrity_run() const override { return controller()->integrity_run(); }
    QStringList& boxes() override { return shownBoxes; }
};

// The widget player window.
class WidgetPlayer : public Player
{
    class Ui : public WidgetPlayerUi
    {
    public:
        explicit Ui(QStringList* b) : m_boxes(b) {}
        void warning(const QString& t, const QString& x) override { *m_boxes << t + QLatin1Char('|') + x; }
        void information(const QString& t, const QString& x) override { *m_boxes << t + QLatin1Char('|') + x; }
        void open_alarm_viewer(const QString&, const QString&) override {}
        void open_snapshot_viewer(const QImage&, const QString&) override {}
        void open_alarm_record(const Vignette&) override {}

    private:
        QStringList* m_boxes;
    };

public:
    std::unique_ptr<ZQ_Player_presentation> window;
    QStringList shownBoxes;
    QString folder;

    WidgetPlayer()
    {
        window = std::make_unique<ZQ_Player_presentation>(nullptr);
        window->set_ui(std::make_unique<Ui>(&shownBoxes));
        window->resize(1600, 900);
        window->show();
        use_clock(window->reader());
        recorder.watch_pictures(window->reader());
        QObject::connect(window->reader(), &ZQStreamReadAndControl::setTime, &recorder, [this] {
            const QTime t = QTime::fromString(window->form()->lbl_timestamp->text(), QStringLiteral("HH:mm:ss:zzz"));
            recorder.time_shown(t.isValid() ? t.msecsSinceStartOfDay() : -1);
        });
    }
    QString name() const override { return QStringLiteral("widget"); }
    qint64 time_unit() const override { return 1; }
    // About 100 ms, with room for the sanitizers on a loaded machine.
    qint64 blocked_limit_ms() const override { return 300; }
    // The tree's choice of the day shown does not open it again: what it opened stays.
    void forget_day() override {}
    ZQStreamReadAndControl* reader() const override { return window->reader(); }
    Ui_ZQ_Player_presentation* form() const { return window->form(); }

    bool open_folder(const QString& dayFolder)
    {
        form()->tabWidget->setCurrentIndex(1);
        if (folder == dayFolder)
            return true;
        if (!QTest::qWaitFor([&] { return window->tree_index_of(dayFolder).isValid(); }, 30000))
            return false;
        QSignalSpy filled(window.get(), &ZQ_Player_presentation::timelines_filled);
        window->tree_entered(window->tree_index_of(dayFolder));
        if (!filled.wait(60000))
            return false;
        if (window->current_camera_id() != QStringLiteral("1") && !choose_camera(window.get(), 1))
            return false;
        folder = dayFolder;
        // Its rows and its stream chooser filled, as the operator sees them before pressing Play.
        return QTest::qWaitFor([&] {
            return window->current_camera_id() == QStringLiteral("1") && !window->is_filling()
                   && form()->video_stream_box->count() > 0;
        }, 20000);
    }
    bool open(const Day& d) override { return open_folder(d.folder); }
    bool play_from_nothing(const Day& d) override
    {
        if (!open_folder(d.folder))
            return false;
        recorder.count_blocks_from_now();
        form()->playButton->click();
        return true;
    }

    void click(qint64 ms) override
    {
        ZQTimeline* row = window->hour_row(int(ms / 3600000));
        QVERIFY(row);
        lastAsked = ms / 1000 * 1000;
        emit row->clicked(QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss")), row->camera_id());
    }
    bool click_slider(qint64 ms) override
    {
        ZQSlidertimeline* slider = form()->slider;
        const QRect groove = slider->groove_rect();
        const int minute = int(ms / 60000);
        int x = -1;
        for (int i = groove.left(); i <= groove.right() && x < 0; ++i)
            if (ZQSlidertimeline::minute_at(i, groove) == minute)
                x = i;
        if (x < 0)
            return false;
        const QPoint at(x, slider->height() / 2);
        QTest::mousePress(slider, Qt::LeftButton, {}, at);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, at);
        return true;
    }
    QPointer<QTableView> markView;
    QPersistentModelIndex markIndex;
    bool find_mark(bool alarm, qint64 ms) override
    {
        const int tab = alarm ? 2 : 3;
        form()->tabWidget->setCurrentIndex(tab);
        QTableView* view = tab == 2 ? form()->listVignettes_view : form()->listTags_view;
        QComboBox* chooser = tab == 2 ? form()->alarm_combobox : form()->tags_comboBox;
        // The list of the day (it may hold no row: marks in a time without recordings go unlisted).
        (void)QTest::qWaitFor([&] { return view->model() && view->model()->rowCount() > 0; }, 1500);
        if (!view->model())
            return false;
        if (!chooser->currentText().endsWith(QStringLiteral(" 1")))
            (void)choose_camera_in(chooser, 1);
        const QString time = QTime::fromMSecsSinceStartOfDay(int(ms)).toString(QStringLiteral("HH:mm:ss"));
        QAbstractItemModel* model = view->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, 0);
            Vignette v;
            if (auto* alarms = qobject_cast<AlarmModel*>(model))
                v = alarms->get_vignette(index);
            else if (auto* tags = qobject_cast<TagsModel*>(model))
                v = tags->get_vignette(index);
            if (!vignette_display_time(v).endsWith(time))
                continue;
            markView = view;
            markIndex = index;
            return true;
        }
        return false;
    }
    void click_mark() override
    {
        QVERIFY(markView && markIndex.isValid());
        markView->scrollTo(markIndex);
        const QRect rect = markView->visualRect(markIndex);
        QTest::mouseClick(markView->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 20, rect.center().y()));
    }
    // The lists play from two seconds before their time.
    qint64 mark_seek(qint64 ms) const override { return ms - 2000; }

    void play_pause() override { form()->playButton->click(); }
    void rate(int r) override
    {
        QComboBox* box = form()->rateBox;
        const int i = box->findData(double(r));
        box->setCurrentIndex(i);
        emit box->activated(i);
    }
    void step(bool forward) override { (forward ? form()->forwardButton : form()->backwardButton)->click(); }
    bool shows_reading() const override { return window->play_state() == 1; }
    qint64 time_code() const override
    {
        const QTime t = QTime::fromString(form()->lbl_timestamp->text(), QStringLiteral("HH:mm:ss:zzz"));
        return t.isValid() ? t.msecsSinceStartOfDay() : -1;
    }
    PopupExport* open_export() override
    {
        form()->exportbutton->click();
        return window->export_dialog();
    }
    bool start_integrity_check() override
    {
        form()->integrityButton->click();
        return window->integrity_run() != nullptr;
    }
    IntegrityRun* integrity_run() const override { return window->integrity_run(); }
    QStringList& boxes() override { return shownBoxes; }
};

} // namespace damage_table

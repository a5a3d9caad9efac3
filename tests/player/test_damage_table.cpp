// Every path of both players and of every export over every kind of damaged recording: one table
// whose rows are damages (tests/player/damage_table_days.h: each on one recording D between
// honest ones, A before it and B after it, made by the fixture maker) and whose columns are the
// paths the running program takes (both windows: Play from nothing, clicks before, inside and after
// D on the timeline or the hour row, the slider, an alarm and a tag inside D, reading across D at
// 1x, 2x, 8x, -1x and -8x, frame steps across it both ways, pause, direction and rate changes at
// it; the five re-encoded exports (H.264 from both windows, the other four shared between them)
// and the raw copy of a range over D, from the export dialog as each window opens it; the
// integrity check of D's day from each window). Each cell checks the
// same invariants:
//   - nothing crashes or hangs, and the window's event loop never stands still longer than
//     kBlockedMs;
//   - a click shows the nearest picture that can be read at or after the time asked, never one
//     before it and never passing one that can be read;
//   - reading shows every picture that can be read (the keyframes at the fast rates, a few of them
//     left out only as the pace of the rate allows), in order, and never holds a picture longer
//     than a few ticks while one that can be read lies ahead; steps show each one in turn;
//   - the time code names the picture on screen (its place on the day), and the play button shows
//     Pause exactly while the reader reads;
//   - an export holds every picture of the range that can be read, once, at its place on the day,
//     and says on its row (in its end message for a raw copy) what it could not read or carry; a
//     raw copy holds every data file of the range, byte for byte;
//   - the integrity check never says valid for a day whose files differ from its hash list.
// The table runs in parts (one ctest entry per test function, tests/player/damage_table.cmake),
// each building the storage once; the cells of a row share its days. Cells that fail until the
// faults they meet are mended are listed in known_failing() with why, and skipped;
// ZQ_DAMAGE_TABLE_ALL=1 runs them all, ZQ_DAMAGE_TABLE_ROW=<text> only the rows whose name holds it.
// The invariants of timing (the window standing still, a picture held, the keyframes a fast rate
// shows) fail a cell only with ZQ_DAMAGE_TABLE_STRICT=1 (or ALL): on a loaded machine honest
// recordings miss them too; otherwise they are told in the log. ZQ_DAMAGE_TABLE_STALLS=1 prints
// after each cell the stacks the window's thread stood in (stall_sampler.h).

#include "app/zq_log.h"
#include "download/presentation_interface.h"
#include "download/squeeze_label.h"
#include "tests/player/damage_table_days.h"
#include "tests/player/damage_table_players.h"
#include "tests/export/media_probe.h"
#include "tests/support/failing_calls.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>

#include <initializer_list>
#include <cstdlib>
#include <optional>

using namespace damage_table;

namespace {

// Cells that fail until the faults they meet are mended: "row/column", and what goes wrong.
const QHash<QString, QString>& known_failing()
{
    static const QHash<QString, QString> cells = [] {
        QHash<QString, QString> c;
        [[maybe_unused]] auto add = [&c](const QString& why, std::initializer_list<const char*> tags) {
            for (const char* tag : tags)
                c.insert(QString::fromUtf8(tag), why);
        };
        // None at present: every cell holds. A fault the table finds is listed here, with why,
        // until it is mended.
        return c;
    }();
    return cells;
}

struct Column
{
    QString name;
    enum Kind
    {
        PlayFromNothing,
        ClickBefore,
        ClickInside,
        ClickAfter,
        SliderInside,
        AlarmInside,
        TagInside,
        Read,
        StepsForward,
        StepsBackward,
        PauseAndRates,
        Reencode,
        RawCopy,
        Integrity
    } kind;
    int rate = 1;     // Read
    int format = 0;   // Reencode: the dialog's format row
    QString tag;      // Reencode: the file name's format tag and extension
    Column(const QString& n, Kind k, int r = 1, int f = 0, const QString& t = QString())
        : name(n), kind(k), rate(r), format(f), tag(t)
    {
    }
};

QList<Column> click_columns(bool widget)
{
    QList<Column> c{{QStringLiteral("play from nothing"), Column::PlayFromNothing},
                    {QStringLiteral("click before"), Column::ClickBefore},
                    {QStringLiteral("click inside"), Column::ClickInside},
                    {QStringLiteral("click after"), Column::ClickAfter}};
    if (widget)
        c << Column{QStringLiteral("slider inside"), Column::SliderInside};
    c << Column{QStringLiteral("alarm inside"), Column::AlarmInside} << Column{QStringLiteral("tag inside"), Column::TagInside}
      << Column{QStringLiteral("steps forward"), Column::StepsForward}
      << Column{QStringLiteral("steps backward"), Column::StepsBackward}
      << Column{QStringLiteral("pause and rates"), Column::PauseAndRates};
    return c;
}

QList<Column> reading_columns()
{
    QList<Column> c;
    for (int r : {1, 2, 8, -1, -8})
        c << Column{QStringLiteral("read %1x").arg(r), Column::Read, r};
    return c;
}

// The re-encoded exports share their whole path once the dialog has its files: each format runs
// over every row in one window, and H.264 (the dialog's first) in both, so that each window's
// own way to the dialog meets every row without encoding everything twice (the encoders under
// the sanitizers are most of the table's time).
QList<Column> export_columns(bool widget)
{
    QList<Column> c{{QStringLiteral("H.264"), Column::Reencode, 1, 0, QStringLiteral("_H264.mp4")}};
    if (widget)
        c << Column{QStringLiteral("H.265"), Column::Reencode, 1, 1, QStringLiteral("_H265.mp4")}
          << Column{QStringLiteral("AV1"), Column::Reencode, 1, 4, QStringLiteral("_AV1.mkv")};
    else
        c << Column{QStringLiteral("MJPEG"), Column::Reencode, 1, 2, QStringLiteral("_MJPEG.avi")}
          << Column{QStringLiteral("VP9"), Column::Reencode, 1, 3, QStringLiteral("_VP9.webm")};
    c << Column{QStringLiteral("raw copy"), Column::RawCopy} << Column{QStringLiteral("integrity"), Column::Integrity};
    return c;
}

// Whether a column is a path of that row.
bool applies(const Row& row, const Column& c)
{
    // A cut while it plays happens on the paths that play across D.
    if (row.kind == Row::CutWhilePlaying)
        return c.kind == Column::Read || c.kind == Column::StepsForward || c.kind == Column::StepsBackward
               || c.kind == Column::PauseAndRates;
    // Nothing is recorded after D on the day that crosses midnight.
    if (row.kind == Row::Midnight)
        return c.kind != Column::ClickAfter;
    return true;
}

QString pic_text(const Day& d, const Pic& p)
{
    if (!p.valid())
        return QStringLiteral("a picture of none of the recordings");
    QString role = QStringLiteral("?");
    for (const Recording& r : d.recordings)
        for (const Entry& e : r.entries)
            if (e.id == p)
                role = r.role;
    return QStringLiteral("%1#%2 (placed %3)").arg(role).arg(p.index).arg(hms(d.place(p)));
}

QString role_of(const Day& d, const Pic& p)
{
    for (const Recording& r : d.recordings)
        for (const Entry& e : r.entries)
            if (e.id == p)
                return r.role;
    return QString();
}

} // namespace

class TestDamageTable : public QObject
{
    Q_OBJECT

    Storage m_storage;
    QString m_exports;
    std::unique_ptr<QmlPlayer> m_qml;
    std::unique_ptr<WidgetPlayer> m_widget;
    std::unique_ptr<ExportAnswers> m_answers;
    std::optional<zqtest::FailingCalls> m_failing;
    QStringList m_faults; // what the running cell found wrong
    int m_exportCount = 0;

    Player& qml()
    {
        if (!m_qml)
            m_qml = std::make_unique<QmlPlayer>();
        return *m_qml;
    }
    Player& widget()
    {
        if (!m_widget)
            m_widget = std::make_unique<WidgetPlayer>();
        return *m_widget;
    }

    void fault(const QString& what) { m_faults << what; }
    // A fault of timing (the window standing still, a picture held, keyframes the pace of a fast
    // rate left out): on a loaded machine (CI shares its cores with other builds, under the
    // sanitizers and software rendering) honest recordings show them too, so they are told and
    // counted as faults only when ZQ_DAMAGE_TABLE_ALL=1 or ZQ_DAMAGE_TABLE_STRICT=1 asks.
    void timing_fault(const QString& what)
    {
        if (qEnvironmentVariable("ZQ_DAMAGE_TABLE_ALL") == QLatin1String("1")
            || qEnvironmentVariable("ZQ_DAMAGE_TABLE_STRICT") == QLatin1String("1"))
            fault(what);
        else
            qWarning("timing, not failed: %s", qPrintable(what));
    }

    void add_rows(const QString& window, const QList<Column>& columns)
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        const QString only = qEnvironmentVariable("ZQ_DAMAGE_TABLE_ROW");
        const QList<Row> all = rows();
        // Play from nothing opens a storage of its own: every row's first, then the others row by
        // row, so that the shared storage is opened once.
        for (const bool first : {true, false}) {
            for (int r = 0; r < all.size(); ++r) {
                if (!only.isEmpty() && !all.at(r).name.contains(only))
                    continue;
                for (int c = 0; c < columns.size(); ++c)
                    if (applies(all.at(r), columns.at(c)) && (columns.at(c).kind == Column::PlayFromNothing) == first)
                        QTest::newRow(qPrintable(all.at(r).name + QLatin1Char('/') + window + QLatin1Char(' ')
                                                 + columns.at(c).name))
                            << r << c;
            }
        }
    }

    // Runs one cell of the table.
    void cell(Player& p, const QList<Column>& columns)
    {
        QFETCH(int, row);
        QFETCH(int, column);
        const QString tag = QString::fromUtf8(QTest::currentDataTag());
        if (known_failing().contains(tag) && qEnvironmentVariable("ZQ_DAMAGE_TABLE_ALL") != QLatin1String("1"))
            QSKIP(qPrintable(known_failing().value(tag)));
        QVERIFY2(m_storage.error.isEmpty(), qPrintable(m_storage.error));
        warm_up(p);
        RowDays& rd = m_storage.days[row];
        const Column& c = columns.at(column);
        m_faults.clear();
        if (rd.row.kind == Row::StaleIndex) {
            // As stale as it was: the day opened anew on it.
            for (Day* d : {&rd.main, &rd.first})
                QVERIFY(ZQFixture::write_stale_day_index(d->folder, {d->dData}, 9));
            p.forget_day();
        }
        QElapsedTimer took;
        took.start();
        if (rd.row.kind == Row::FailingReads) {
            zqtest::FailingCalls::Settings s =
                zqtest::FailingCalls::failing_disk(rd.main.dData, rd.main.badFrom, rd.main.badTo, rd.row.readDelayMs);
            s.badBlocks.append({rd.first.dData, rd.first.badFrom, rd.first.badTo, rd.row.readDelayMs});
            m_failing.emplace(s);
        }
        run(p, rd, c);
        settle(p);
        if (rd.row.kind == Row::CutWhilePlaying) {
            QVERIFY(Storage::restore_d(rd.main));
            QVERIFY(Storage::restore_d(rd.first));
        }
        stall_sampler::dump(qPrintable(tag));
        qInfo("cell %s: %lld ms, longest block %lld ms%s", qPrintable(tag), took.elapsed(), p.recorder.longestBlockMs,
              qPrintable(p.boxes().isEmpty() ? QString() : QStringLiteral(", boxes: ") + p.boxes().join(QStringLiteral(" / "))));
        p.boxes().clear();
        if (!m_faults.isEmpty())
            dump_events(p, rd.main);
        QVERIFY2(m_faults.isEmpty(), qPrintable(QStringLiteral("\n  ") + m_faults.mid(0, 6).join(QStringLiteral("\n  "))));
    }

    // A window's first reading draws its scenes for the first time (Mesa's software renderer
    // under the sanitizers holds the QML window about a second): done once on honest recordings
    // before the first cell, so that a cell's blocks are those of what it reads.
    QSet<const Player*> m_warm;
    void warm_up(Player& p)
    {
        if (m_warm.contains(&p))
            return;
        m_warm.insert(&p);
        Day& d = m_storage.days[0].main;
        if (!p.open(d))
            return;
        p.recorder.restart();
        p.click(d.aStart + 1000);
        (void)first_picture_after(p, 0);
        if (!p.shows_reading())
            p.play_pause();
        p.run_for(1500);
        settle(p);
    }

    // What the window showed, for the log of a failing cell.
    void dump_events(Player& p, const Day& d)
    {
        QStringList lines;
        for (const Shown& s : std::as_const(p.recorder.events))
            lines << (s.kind == Shown::Picture ? QStringLiteral("%1 picture %2").arg(s.at).arg(pic_text(d, s.pic))
                                               : QStringLiteral("%1 time %2").arg(s.at).arg(hms(s.time)));
        qInfo("events:\n  %s", qPrintable(lines.mid(0, 80).join(QStringLiteral("\n  "))));
    }

    // Reading paused and every job of the cell ended before the next one: the disk's failing
    // blocks go with the cell.
    void settle(Player& p)
    {
        p.recorder.onPicture = nullptr;
        // Back at 1x: the rate a cell leaves stays with the window, and the next cell's click
        // would read on at it before the cell pauses.
        p.rate(1);
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        p.reader()->wait_for_prefetches();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* d = qobject_cast<PopupExport*>(w); d && d->isVisible())
                d->reject();
        }
        m_failing.reset();
    }

    void run(Player& p, RowDays& rd, const Column& c)
    {
        Day& d = rd.main;
        switch (c.kind) {
        case Column::PlayFromNothing:
            return play_from_nothing(p, rd.first);
        case Column::ClickBefore:
            return click(p, d, d.aStart + 1000, [&] { p.click(d.aStart + 1000); });
        case Column::ClickInside:
            return click(p, d, d.dStart + 1000, [&] { p.click(d.dStart + 1000); });
        case Column::ClickAfter:
            return click(p, d, d.bStart + 1000, [&] { p.click(d.bStart + 1000); });
        case Column::SliderInside:
            return click(p, d, d.dStart, [&] {
                QVERIFY(p.click_slider(d.dStart));
            });
        case Column::AlarmInside:
        case Column::TagInside: {
            const qint64 mark = rd.row.kind == Row::Midnight ? d.dStart + 1000 : d.dStart + 2000;
            QVERIFY(p.open(d));
            if (!p.find_mark(c.kind == Column::AlarmInside, mark)) {
                // A recording that gives no picture is a time without recordings: its marks may go
                // unlisted. One that gives pictures keeps them.
                if (mark <= d.readable_end_at(mark))
                    fault(QStringLiteral("the %1 at %2 inside D, which gives pictures, is not listed")
                              .arg(c.kind == Column::AlarmInside ? QStringLiteral("alarm") : QStringLiteral("tag"), hms(mark)));
                return;
            }
            // A mark after the last picture of its recording lies in a time without recordings.
            return click(p, d, p.mark_seek(mark), [&] { p.click_mark(); }, mark > d.readable_end_at(mark));
        }
        case Column::Read:
            return read(p, rd, c.rate);
        case Column::StepsForward:
        case Column::StepsBackward:
            return steps(p, rd, c.kind == Column::StepsForward);
        case Column::PauseAndRates:
            return pause_and_rates(p, rd);
        case Column::Reencode:
            return reencode(p, rd, c);
        case Column::RawCopy:
            return raw_copy(p, rd);
        case Column::Integrity:
            return integrity(p, d);
        }
    }

    // ---- what every cell checks

    // The time code named the picture on screen each time it changed (or the picture that came
    // right after it, in the same tick).
    void check_time_code(Player& p, const Day& d, Pic onScreen)
    {
        int told = 0;
        const QList<Shown>& events = p.recorder.events;
        const qint64 unit = p.time_unit();
        auto names = [&](const Shown& s, const Pic& pic) {
            const qint64 place = pic.valid() ? d.place(pic) : -1;
            return place < 0 || s.time / unit == place / unit;
        };
        for (int i = 0; i < events.size(); ++i) {
            const Shown& s = events.at(i);
            if (s.kind == Shown::Picture) {
                onScreen = s.pic;
                continue;
            }
            if (!onScreen.valid() || names(s, onScreen))
                continue;
            bool next = false;
            for (int j = i + 1; j < events.size() && events.at(j).at - s.at <= 150 && !next; ++j)
                next = events.at(j).kind == Shown::Picture && names(s, events.at(j).pic);
            if (!next && told++ < 2)
                fault(QStringLiteral("the time code showed %1 while %2 was on screen").arg(hms(s.time), pic_text(d, onScreen)));
        }
    }

    // The play button shows Pause exactly while the reader reads (once it has settled).
    void check_button(Player& p, const QString& when)
    {
        if (!QTest::qWaitFor([&] { return p.shows_reading() == p.ticking(); }, 1500))
            fault(QStringLiteral("%1: the button shows %2 while the reader %3").arg(when,
                  p.shows_reading() ? QStringLiteral("Pause") : QStringLiteral("Play"),
                  p.ticking() ? QStringLiteral("reads") : QStringLiteral("does not read")));
    }

    void check_blocked(Player& p)
    {
        if (p.recorder.longestBlockMs <= p.blocked_limit_ms())
            return;
        timing_fault(QStringLiteral("the window stood still for %1 ms").arg(p.recorder.longestBlockMs));
    }

    // No picture shown that none of the recordings holds (a damaged picture decoded as one).
    void check_foreign(Player& p, const Day& d)
    {
        for (const Shown& s : p.recorder.pictures())
            if (!s.pic.valid() || d.place(s.pic) < 0) {
                fault(QStringLiteral("a picture none of the day's recordings holds was shown"));
                return;
            }
    }

    Pic on_screen(Player& p)
    {
        const QList<Shown> shown = p.recorder.pictures();
        return shown.isEmpty() ? Pic() : shown.last().pic;
    }

    // Waits for the first picture after event `from`; invalid when none came.
    Shown first_picture_after(Player& p, int from, int timeoutMs = 6000)
    {
        (void)QTest::qWaitFor([&] { return p.recorder.pictures(from).size() > 0; }, timeoutMs);
        const QList<Shown> shown = p.recorder.pictures(from);
        return shown.isEmpty() ? Shown{Shown::Picture, -1, Pic(), -1} : shown.first();
    }

    // After a seek to `ms` inside a recording, up to its last picture that can be read: the first
    // picture shown is the nearest one that can be read at or after it (or the keyframe of the
    // group that holds it). A time after the pictures of its recording is a time without
    // recordings: whatever the window does there, it shows only pictures that can be read.
    void check_landing(const Day& d, qint64 ms, const Shown& first, const QString& what, bool intoNothing)
    {
        if (intoNothing) {
            if (first.at >= 0 && !d.is_readable(first.pic))
                fault(QStringLiteral("%1 at %2 showed %3").arg(what, hms(ms), pic_text(d, first.pic)));
            return;
        }
        const Entry want = d.first_readable_key_from(ms);
        if (want.place < 0) {
            if (first.at >= 0 && d.place(first.pic) >= ms)
                fault(QStringLiteral("%1 at %2 showed %3, where nothing can be read").arg(what, hms(ms), pic_text(d, first.pic)));
            return;
        }
        if (first.at < 0) {
            fault(QStringLiteral("%1 at %2 showed nothing; %3 can be read").arg(what, hms(ms), pic_text(d, want.id)));
            return;
        }
        const qint64 place = d.place(first.pic);
        if (!first.pic.valid() || !d.is_readable(first.pic))
            fault(QStringLiteral("%1 at %2 showed %3").arg(what, hms(ms), pic_text(d, first.pic)));
        // The keyframe of the group that holds the time asked may show: half a second before it.
        else if (place < ms - kGop * 1000 / kFps)
            fault(QStringLiteral("%1 at %2 showed %3, before the time asked").arg(what, hms(ms), pic_text(d, first.pic)));
        else if (place > want.place)
            fault(QStringLiteral("%1 at %2 showed %3, passing %4").arg(what, hms(ms), pic_text(d, first.pic), pic_text(d, want.id)));
    }

    // ---- the columns

    void click(Player& p, Day& d, qint64 ms, const std::function<void()>& act, bool intoNothing = false)
    {
        QElapsedTimer phase;
        phase.start();
        QVERIFY(p.open(d));
        const qint64 opened = phase.elapsed();
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        const qint64 paused = phase.elapsed();
        QTest::qWait(50);
        p.recorder.restart();
        const Pic before = on_screen(p);
        p.lastAsked = -1;
        act();
        if (QTest::currentTestFailed())
            return;
        // The time the window was asked for, where a click could not ask for `ms` itself.
        if (p.lastAsked >= 0)
            ms = p.lastAsked;
        const qint64 acted = phase.elapsed();
        intoNothing = intoNothing || ms > d.readable_end_at(ms);
        const Shown first = first_picture_after(p, 0, intoNothing ? 1500 : 6000);
        const qint64 landed = phase.elapsed();
        check_landing(d, ms, first, QStringLiteral("a click"), intoNothing);
        p.run_for(300);
        if (qEnvironmentVariable("ZQ_DAMAGE_TABLE_LOG") == QLatin1String("1"))
            qInfo("click phases: open %lld, pause %lld, act %lld, land %lld, run %lld", opened, paused, acted, landed,
                  phase.elapsed());
        check_button(p, QStringLiteral("after the click"));
        check_time_code(p, d, before);
        check_foreign(p, d);
        check_blocked(p);
    }

    void play_from_nothing(Player& p, Day& d)
    {
        p.recorder.restart();
        QVERIFY(p.play_from_nothing(d));
        const Shown first = first_picture_after(p, 0, 10000);
        // The first recording that gives a picture, from its first keyframe that does (in its
        // order, or the one placed first).
        const Entry want = d.first_readable_key_from(0);
        Entry firstInOrder;
        for (const Entry& e : d.sequence())
            if (e.readable && e.key && !firstInOrder.id.valid())
                firstInOrder = e;
        if (first.at < 0) {
            fault(QStringLiteral("Play from nothing showed nothing; %1 can be read").arg(pic_text(d, want.id)));
        } else if (!d.is_readable(first.pic) || (d.place(first.pic) > want.place && !(first.pic == firstInOrder.id))) {
            fault(QStringLiteral("Play from nothing showed %1 first; %2 can be read").arg(pic_text(d, first.pic), pic_text(d, want.id)));
        }
        p.run_for(400);
        check_button(p, QStringLiteral("after Play"));
        check_time_code(p, d, Pic());
        check_foreign(p, d);
        check_blocked(p);
    }

    // A cut while it plays: D's data cut to half when reading first shows one of its pictures.
    void cut_when_d_shows(Player& p, RowDays& rd, bool* cut)
    {
        p.recorder.onPicture = [this, &rd, cut](const Pic& pic) {
            if (*cut || role_of(rd.main, pic) != QLatin1String("D"))
                return;
            *cut = Storage::cut_d(rd.main);
            if (!*cut)
                fault(QStringLiteral("could not cut the data file"));
        };
    }

    // The pictures reading in that direction can show from `from` (exclusive) to the first of
    // the recording `until` (exclusive), each with its position in the day's sequence.
    static QList<QPair<int, Entry>> ahead(const Day& d, const Pic& from, bool forward, const QString& until)
    {
        const QList<Entry> seq = d.sequence();
        QList<QPair<int, Entry>> out;
        int at = -1;
        for (int i = 0; i < seq.size(); ++i)
            if (seq.at(i).id == from)
                at = i;
        if (at < 0)
            return out;
        // sequence() holds one copy per start: its roles in the same order.
        QList<QString> seqRoles;
        {
            qint64 last = -2;
            for (const Recording& r : d.recordings) {
                if (r.start == last)
                    continue;
                last = r.start;
                for (int i = 0; i < r.entries.size(); ++i)
                    seqRoles << r.role;
            }
        }
        for (int i = forward ? at + 1 : at - 1; forward ? i < seq.size() : i >= 0; i += forward ? 1 : -1) {
            if (seqRoles.at(i) == until)
                break;
            out << qMakePair(i, seq.at(i));
        }
        return out;
    }

    void read(Player& p, RowDays& rd, int rate)
    {
        Day& d = rd.main;
        const bool forward = rate > 0;
        QVERIFY(p.open(d));
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        p.recorder.restart();
        // From the last second of A forward, from the first second of B (of D without B) backward.
        const qint64 from = forward ? d.aStart + 1000 : (d.bStart >= 0 ? d.bStart + 1000 : d.dStart);
        p.click(from);
        const Shown landed = first_picture_after(p, 0);
        QVERIFY2(landed.at >= 0 && landed.pic.valid(), qPrintable(QStringLiteral("no picture at %1").arg(hms(from))));
        // Paused there, then the rate's button.
        QTest::qWait(50);
        p.pause_if_reading();
        QVERIFY(QTest::qWaitFor([&] { return !p.ticking(); }, 2000));
        const Pic start = on_screen(p);
        bool cut = false;
        if (rd.row.kind == Row::CutWhilePlaying)
            cut_when_d_shows(p, rd, &cut);
        const int mark = p.recorder.events.size();
        p.rate(rate);
        const QString until = forward ? (d.bStart >= 0 ? QStringLiteral("B") : QString()) : QStringLiteral("A");
        const qint64 content = forward ? (d.bStart >= 0 ? d.bStart : d.dStart + 3000) - from : from - (d.aStart + 2000);
        const qint64 timeout = qMin<qint64>(content, 10000) / qAbs(rate) * 2 + 5000;
        auto reached = [&] {
            for (const Shown& s : p.recorder.pictures(mark))
                if (!until.isEmpty() && role_of(d, s.pic) == until)
                    return true;
            return false;
        };
        const bool there = p.fast_forward([&] { return reached() || !p.ticking(); }, timeout);
        if (!there)
            fault(QStringLiteral("reading at %1x did not get past D within %2 ms").arg(rate).arg(timeout));
        if (!reached())
            p.run_for(600);

        const Day expected = rd.row.kind == Row::CutWhilePlaying ? m_storage.cut_model(d) : d;
        const QList<Shown> shown = p.recorder.pictures(mark);
        QSet<Pic> seen;
        for (const Shown& s : shown)
            seen.insert(s.pic);
        // What reading could show, and how many in a row the pace of the rate lets it leave out.
        const int allowed = qAbs(rate) == 1 ? (forward ? 0 : 5) : qAbs(rate) == 2 ? 1 : 3;
        int missedInARow = 0;
        QStringList missed;
        for (const auto& ahead_entry : ahead(expected, start, forward, until)) {
            const Entry& e = ahead_entry.second;
            if (!e.readable || (qAbs(rate) >= 2 && !e.key))
                continue;
            if (seen.contains(e.id)) {
                missedInARow = 0;
                continue;
            }
            if (++missedInARow > allowed && missed.size() < 4)
                missed << pic_text(expected, e.id);
        }
        if (!missed.isEmpty()) {
            const QString what = QStringLiteral("reading at %1x did not show %2").arg(rate).arg(missed.join(QStringLiteral(", ")));
            // At the fast rates which keyframes a tick shows depends on how late it comes.
            if (std::abs(rate) > 1)
                timing_fault(what);
            else
                fault(what);
        }
        // In order, and never held while a picture that can be read lies ahead.
        const QList<Entry> seq = expected.sequence();
        auto position = [&](const Pic& pic) {
            for (int i = 0; i < seq.size(); ++i)
                if (seq.at(i).id == pic)
                    return i;
            return -1;
        };
        int last = position(start);
        qint64 lastAt = p.recorder.events.value(mark - 1).at;
        const qint64 tick = qint64(ZQStreamReadAndControl::period_for(rate, kFps));
        const qint64 held = 3 * tick + 400;
        bool told = false;
        for (const Shown& s : shown) {
            const int at = position(s.pic);
            if (at >= 0 && last >= 0 && (forward ? at < last : at > last) && !told) {
                fault(QStringLiteral("reading at %1x went back from %2 to %3").arg(rate).arg(pic_text(d, seq.at(last).id), pic_text(d, s.pic)));
                told = true;
            }
            if (s.at - lastAt > held)
                timing_fault(QStringLiteral("reading at %1x held %2 for %3 ms").arg(rate).arg(last >= 0 ? pic_text(d, seq.at(last).id) : QStringLiteral("the picture")).arg(s.at - lastAt));
            if (at >= 0)
                last = at;
            lastAt = s.at;
        }
        if (reached()) {
            check_button(p, QStringLiteral("reading on after D"));
            if (!p.shows_reading())
                fault(QStringLiteral("reading at %1x stopped after D").arg(rate));
        } else {
            check_button(p, QStringLiteral("reading ended"));
        }
        check_time_code(p, d, Pic());
        check_foreign(p, d);
        check_blocked(p);
    }

    void steps(Player& p, RowDays& rd, bool forward)
    {
        Day& d = rd.main;
        QVERIFY(p.open(d));
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        p.recorder.restart();
        const qint64 from = forward ? d.aStart + 1000 : (d.bStart >= 0 ? d.bStart + 1000 : d.dStart);
        p.click(from);
        const Shown landed = first_picture_after(p, 0);
        QVERIFY2(landed.at >= 0 && landed.pic.valid(), qPrintable(QStringLiteral("no picture at %1").arg(hms(from))));
        QTest::qWait(50);
        p.pause_if_reading();
        QVERIFY(QTest::qWaitFor([&] { return !p.ticking(); }, 2000));
        const Pic start = on_screen(p);
        bool cut = false;
        if (rd.row.kind == Row::CutWhilePlaying)
            cut_when_d_shows(p, rd, &cut);
        const int mark = p.recorder.events.size();
        const Day expected = rd.row.kind == Row::CutWhilePlaying ? m_storage.cut_model(d) : d;
        const QString until = forward ? (d.bStart >= 0 ? QStringLiteral("B") : QString()) : QStringLiteral("A");
        QList<Pic> want;
        for (const auto& ahead_entry : ahead(expected, start, forward, until))
            if (ahead_entry.second.readable)
                want << ahead_entry.second.id;
        // The pictures shown press after press, until the recording beyond D shows.
        int presses = 0;
        int idle = 0;
        const int most = int(want.size()) + 8;
        bool there = false;
        while (!there && presses < most) {
            const int before = p.recorder.picture_count();
            p.step(forward);
            ++presses;
            if (!QTest::qWaitFor([&] { return p.recorder.picture_count() > before; }, 400))
                ++idle;
            for (const Shown& s : p.recorder.pictures(mark))
                there = there || (!until.isEmpty() && role_of(d, s.pic) == until);
            if (p.ticking()) {
                fault(QStringLiteral("a step set reading going"));
                break;
            }
            if (until.isEmpty() && idle >= 3)
                break;
        }
        QList<Pic> got;
        for (const Shown& s : p.recorder.pictures(mark))
            if (!until.isEmpty() && role_of(d, s.pic) == until)
                break;
            else if (got.isEmpty() || !(got.last() == s.pic))
                got << s.pic;
        if (!until.isEmpty() && !there)
            fault(QStringLiteral("%1 presses did not step past D").arg(presses));
        QStringList missing;
        for (const Pic& w : want)
            if (!got.contains(w) && missing.size() < 4)
                missing << pic_text(expected, w);
        if (!missing.isEmpty())
            fault(QStringLiteral("steps did not show %1").arg(missing.join(QStringLiteral(", "))));
        int previous = -1;
        for (const Pic& g : got) {
            const int at = int(want.indexOf(g));
            if (at >= 0 && at < previous) {
                fault(QStringLiteral("steps went back to %1").arg(pic_text(d, g)));
                break;
            }
            previous = qMax(previous, at);
        }
        if (idle > 3)
            fault(QStringLiteral("%1 of %2 presses showed nothing").arg(idle).arg(presses));
        check_button(p, QStringLiteral("after the steps"));
        check_time_code(p, d, Pic());
        check_foreign(p, d);
        check_blocked(p);
    }

    // At a step of the operator's: the time code comes to name the picture on screen (within a
    // few ticks of the reader's clock).
    void check_settled(Player& p, const Day& d, const QString& when)
    {
        const qint64 unit = p.time_unit();
        auto agree = [&] {
            const Pic pic = on_screen(p);
            const qint64 place = pic.valid() ? d.place(pic) : -1;
            return place < 0 || p.time_code() / unit == place / unit;
        };
        if (!p.fast_forward(agree, 600))
            fault(QStringLiteral("%1: the time code shows %2 while %3 is on screen").arg(when, hms(p.time_code()),
                  pic_text(d, on_screen(p))));
    }

    void pause_and_rates(Player& p, RowDays& rd)
    {
        Day& d = rd.main;
        QVERIFY(p.open(d));
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        p.recorder.restart();
        bool cut = false;
        if (rd.row.kind == Row::CutWhilePlaying)
            cut_when_d_shows(p, rd, &cut);
        p.click(d.dStart + 1000);
        (void)first_picture_after(p, 0);
        if (!p.shows_reading())
            p.play_pause();
        check_button(p, QStringLiteral("reading at D"));
        p.run_for(150);
        check_settled(p, d, QStringLiteral("reading at D"));
        p.play_pause();
        check_button(p, QStringLiteral("paused at D"));
        QTest::qWait(150);
        const int shownPaused = p.recorder.picture_count();
        QTest::qWait(250);
        if (p.recorder.picture_count() != shownPaused)
            fault(QStringLiteral("pictures came while paused"));
        if (p.shows_reading())
            fault(QStringLiteral("paused, the button shows Pause"));
        check_settled(p, d, QStringLiteral("paused at D"));
        const QList<std::pair<int, QString>> steps{{0, QStringLiteral("Play at D")},
                                                    {-1, QStringLiteral("-1x at D")},
                                                    {8, QStringLiteral("8x at D")},
                                                    {-8, QStringLiteral("-8x at D")},
                                                    {1, QStringLiteral("1x at D")}};
        for (const auto& [rate, when] : steps) {
            if (rate == 0)
                p.play_pause();
            else
                p.rate(rate);
            check_button(p, when);
            p.run_for(300);
            check_settled(p, d, when);
        }
        check_foreign(p, d);
        check_blocked(p);
    }

    // ---- exports

    // The window shows a picture of A, paused, and its export dialog is open over the range from
    // A's last second to B's first (to the day's end when there is no B).
    PopupExport* open_export(Player& p, Day& d, int format, const QString& out)
    {
        if (!p.open(d))
            return nullptr;
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        p.recorder.restart();
        p.click(d.aStart + 1000);
        if (first_picture_after(p, 0).at < 0)
            return nullptr;
        p.pause_if_reading();
        (void)QTest::qWaitFor([&] { return !p.ticking(); }, 2000);
        PopupExport* dialog = p.open_export();
        if (!dialog)
            return nullptr;
        dialog->findChild<QComboBox*>(QStringLiteral("formatList"))->setCurrentIndex(format);
        if (auto* band = dialog->findChild<QCheckBox*>(QStringLiteral("bandCheck")))
            band->setChecked(false);
        dialog->findChild<QTimeEdit*>(QStringLiteral("beginTime"))->setTime(QTime::fromMSecsSinceStartOfDay(int(d.aStart + 1000)));
        dialog->findChild<QTimeEdit*>(QStringLiteral("endTime"))
            ->setTime(QTime::fromMSecsSinceStartOfDay(int(d.bStart >= 0 ? d.bStart + 1000 : kDayMs - 1000)));
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(out);
        return dialog;
    }

    QString fresh_folder()
    {
        const QString folder = QDir(m_exports).filePath(QString::number(++m_exportCount));
        QDir().mkpath(folder);
        return folder;
    }

    // Unreadable stretches of D inside [from, to), by place: [first, last + a period).
    static QList<QPair<qint64, qint64>> unreadable_stretches(const Day& d, qint64 from, qint64 to)
    {
        QList<QPair<qint64, qint64>> out;
        const Recording* r = d.recording(QStringLiteral("D"));
        if (!r || r->entries.isEmpty()) {
            // Pictures no seek index places: the whole of D.
            if (QFileInfo(d.dData).size() > 0)
                out << qMakePair(d.dStart, d.dStart + kDSeconds * 1000);
            return out;
        }
        qint64 start = -1;
        qint64 end = -1;
        for (const Entry& e : r->entries) {
            if (e.place < from || e.place >= to)
                continue;
            if (!e.readable) {
                if (start < 0)
                    start = e.place;
                end = qMax(end, e.place + 1000 / kFps);
            } else if (start >= 0) {
                out << qMakePair(start, end);
                start = -1;
            }
        }
        if (start >= 0)
            out << qMakePair(start, end);
        return out;
    }

    // "Aucune image de HH:mm:ss.zzz à HH:mm:ss.zzz, de ..." as spans.
    static QList<QPair<qint64, qint64>> spans_in(const QString& text)
    {
        QList<QPair<qint64, qint64>> out;
        static const QRegularExpression re(QStringLiteral("de (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) à (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)"));
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            out << qMakePair(qint64(QTime::fromString(m.captured(1), QStringLiteral("HH:mm:ss.zzz")).msecsSinceStartOfDay()),
                             qint64(QTime::fromString(m.captured(2), QStringLiteral("HH:mm:ss.zzz")).msecsSinceStartOfDay()));
        }
        return out;
    }

    void reencode(Player& p, RowDays& rd, const Column& c)
    {
        Day& d = rd.main;
        const QString folder = fresh_folder();
        QPointer<PopupExport> dialog = open_export(p, d, c.format, folder + QStringLiteral("/clip"));
        QVERIFY2(dialog, "the export dialog did not open");
        QPointer<Download_presentation> before = DownloadJobHost::instance()->last_window();
        dialog->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        const QString path = folder + QStringLiteral("/clip") + c.tag;
        QTRY_VERIFY2_WITH_TIMEOUT(DownloadJobHost::instance()->last_window() != before.data(), "no job started", 10000);
        QPointer<Download_presentation> jobs = DownloadJobHost::instance()->last_window();
        QTRY_VERIFY_WITH_TIMEOUT(!jobs || jobs->success_list.size() + jobs->failure_list.size() >= 1, 180000);
        QVERIFY(jobs);
        const bool failed = !jobs->failure_list.isEmpty();
        const QString text = (failed ? jobs->failure_list.first() : jobs->success_list.first())->downloadInfoLabel->text();
        jobs->close();
        QTRY_VERIFY(jobs.isNull());

        const qint64 begin = d.aStart + 1000;
        const qint64 end = d.bStart >= 0 ? d.bStart + 1000 : kDayMs - 1000;
        const QString dName = QFileInfo(d.dData).completeBaseName();
        if (rd.row.kind == Row::FailingReads && !text.contains(dName))
            fault(QStringLiteral("the row says \"%1\", not that %2 could not be read").arg(text, dName));
        if (failed && rd.row.kind != Row::FailingReads)
            fault(QStringLiteral("the export failed: \"%1\"").arg(text));
        // A recording the export could not place by its seek index, or whose data file is cut short
        // or gone, is named on the row, also where the times without pictures are said.
        const QString seekNote = rd.row.name == QLatin1String("seek index cut mid-line")
                                     ? QStringLiteral("Index de lecture coupé en cours de ligne")
                                 : rd.row.name == QLatin1String("seek index 0 bytes")
                                         || rd.row.name == QLatin1String("seek index missing")
                                     ? QStringLiteral("Index de lecture absent, vide ou illisible")
                                 : rd.row.name == QLatin1String("entry size garbled")
                                     ? QStringLiteral("Index de lecture illisible à une ligne")
                                 : rd.row.name == QLatin1String("data cut halfway")
                                         || rd.row.name == QLatin1String("data 0 bytes")
                                     ? QStringLiteral("Fichier de données coupé")
                                 : rd.row.name == QLatin1String("data missing")
                                     ? QStringLiteral("Fichier de données absent")
                                     : QString();
        if (!seekNote.isEmpty() && !(text.contains(seekNote) && text.contains(dName)))
            fault(QStringLiteral("the row says \"%1\", not \"%2\" of %3").arg(text, seekNote, dName));
        // What the row says is missing covers every stretch of D that could not be read.
        const QList<QPair<qint64, qint64>> said = spans_in(text);
        for (const auto& u : unreadable_stretches(d, begin, end)) {
            if (u.second - u.first < 1000)
                continue;
            const bool covered = std::any_of(said.cbegin(), said.cend(), [&](const QPair<qint64, qint64>& s) {
                return s.first <= u.first + 100 && s.second >= u.second - 100;
            });
            if (!covered)
                fault(QStringLiteral("the row says \"%1\", not %2 to %3 of D").arg(text, hms(u.first), hms(u.second)));
        }
        if (failed)
            return;

        // Every picture of the range that can be read, once, at its place.
        const QList<DecodedPicture> pictures = decode_pictures(path);
        QList<Entry> want;
        bool started = false;
        for (const Entry& e : d.sequence()) {
            started = started || (e.readable && e.key && e.place >= begin && e.place < end);
            if (started && e.readable && e.place >= begin && e.place < end)
                want << e;
        }
        bool ordered = true;
        for (int i = 1; i < want.size(); ++i)
            ordered = ordered && want.at(i).place > want.at(i - 1).place;
        QSet<Pic> seen;
        Pic firstPic;
        double firstTime = 0;
        Pic held;
        double previous = -1;
        qint64 highest = -1;
        qint64 back = 0; // how far behind the highest place the pictures after it went
        // The place of the picture recorded after each one of the range.
        QHash<Pic, qint64> placeAfter;
        for (int i = 0; i + 1 < want.size(); ++i)
            placeAfter.insert(want.at(i).id, want.at(i + 1).place);
        int told = 0;
        for (const DecodedPicture& pic : pictures) {
            const ZQFixture::PatternValue v = ZQFixture::read_pattern(pic.image);
            const Pic id{v.recording_start_ms, v.frame_index};
            // A file of one rate shows the picture before again across a long gap.
            if (id == held && previous >= 0 && pic.time - previous >= 1.0) {
                previous = pic.time;
                continue;
            }
            held = id;
            previous = pic.time;
            if (!v.valid || d.place(id) < 0) {
                if (told++ < 2)
                    fault(QStringLiteral("the file holds a picture none of the recordings holds"));
                continue;
            }
            if (seen.contains(id)) {
                if (told++ < 2)
                    fault(QStringLiteral("the file holds %1 twice").arg(pic_text(d, id)));
                continue;
            }
            seen.insert(id);
            const qint64 place = d.place(id);
            if ((place < begin || place > end + 1000) && told++ < 2)
                fault(QStringLiteral("the file holds %1, outside the range").arg(pic_text(d, id)));
            if (!firstPic.valid()) {
                firstPic = id;
                firstTime = pic.time;
            } else if (ordered) {
                const double own = (place - d.place(firstPic)) / 1000.0;
                if (qAbs((pic.time - firstTime) - own) > 0.15 && told++ < 2)
                    fault(QStringLiteral("the file shows %1 at %2 s, not %3 s").arg(pic_text(d, id)).arg(pic.time - firstTime).arg(own));
            } else {
                // Places that do not rise picture after picture cannot all be kept in one file;
                // still, a picture past every one before it that the next does not come back from
                // (stamps running backward show over their span in the order recorded) stands at
                // its own place, or after pictures behind it (a clock set back) later by half their
                // step back at most; and no picture goes past the range.
                const qint64 shownAt = d.place(firstPic) + qint64(std::llround((pic.time - firstTime) * 1000.0));
                const qint64 after = placeAfter.value(id, -1);
                const qint64 late = shownAt - place;
                if (place > highest && (after < 0 || after >= place) && (late < -150 || late > back / 2 + 150)
                    && told++ < 2)
                    fault(QStringLiteral("the file shows %1 at %2, not at its place").arg(pic_text(d, id), hms(shownAt)));
                if (shownAt > end + 1000 && told++ < 2)
                    fault(QStringLiteral("the file shows %1 at %2, past the range").arg(pic_text(d, id), hms(shownAt)));
                // The pictures after a step back catch up until one stands at its place again.
                if (place <= highest)
                    back = qMax(back, highest - place);
                else if (qAbs(late) <= 150)
                    back = 0;
            }
            highest = qMax(highest, place);
        }
        // A time the row says has no pictures holds none the players show there.
        for (const auto& s : said) {
            const auto inside = std::find_if(want.cbegin(), want.cend(), [&](const Entry& e) {
                return e.place > s.first + 100 && e.place < s.second - 100;
            });
            if (inside != want.cend())
                fault(QStringLiteral("the row says \"%1\", yet %2 stands in %3 to %4")
                          .arg(text, pic_text(d, inside->id), hms(s.first), hms(s.second)));
        }
        QStringList missing;
        for (const Entry& e : want)
            if (!seen.contains(e.id) && missing.size() < 4)
                missing << pic_text(d, e.id);
        if (!missing.isEmpty())
            fault(QStringLiteral("the file does not hold %1 (%2 of %3 pictures)").arg(missing.join(QStringLiteral(", "))).arg(seen.size()).arg(want.size()));
    }

    void raw_copy(Player& p, RowDays& rd)
    {
        Day& d = rd.main;
        const QString folder = fresh_folder();
        p.boxes().clear();
        QPointer<PopupExport> dialog = open_export(p, d, 5, folder + QStringLiteral("/copy"));
        QVERIFY2(dialog, "the export dialog did not open");
        p.boxes().clear();
        dialog->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(!p.boxes().isEmpty(), 120000);
        const QString box = p.boxes().join(QStringLiteral(" / "));
        const QString dName = QFileInfo(d.dData).completeBaseName();
        const QString rootName = QFileInfo(d.root).fileName();
        auto copied = [&](const QString& source) {
            return folder + QLatin1Char('/') + rootName + QLatin1Char('/') + QDir(d.root).relativeFilePath(source);
        };
        // Every recording of the range, each file byte for byte.
        for (const Recording& r : d.recordings) {
            if ((rd.row.kind == Row::FailingReads && r.role == QLatin1String("D")) || !QFileInfo::exists(r.data))
                continue;
            for (const QString& source : {r.data, r.seek}) {
                if (!QFileInfo::exists(source))
                    continue;
                const QString target = copied(source);
                if (!QFileInfo::exists(target))
                    fault(QStringLiteral("the copy lacks %1").arg(QDir(d.root).relativeFilePath(source)));
                else if (file_bytes(target) != file_bytes(source))
                    fault(QStringLiteral("the copy of %1 differs").arg(QDir(d.root).relativeFilePath(source)));
            }
        }
        if (rd.row.kind == Row::FailingReads) {
            if (!box.contains(QStringLiteral("Erreur de récupération des données vidéos.")) || !box.contains(dName))
                fault(QStringLiteral("the copy ended \"%1\", not with the read error of %2").arg(box, dName));
            return;
        }
        // A recording of the range the copy could not carry whole: no seek index to go with its
        // data, one cut or with an entry whose size does not read, a data file cut short or none left.
        const QFileInfo seek(d.dSeek);
        const bool unusable = !seek.exists() || seek.size() == 0 || !QFileInfo::exists(d.dData)
                              || rd.row.name == QLatin1String("seek index cut mid-line")
                              || rd.row.name == QLatin1String("entry size garbled")
                              || rd.row.name == QLatin1String("data cut halfway")
                              || rd.row.name == QLatin1String("data 0 bytes");
        if (unusable && !box.contains(dName))
            fault(QStringLiteral("the copy ended \"%1\", without naming %2").arg(box, dName));
        if (!box.startsWith(QStringLiteral("Information|")))
            fault(QStringLiteral("the copy ended \"%1\"").arg(box));
    }

    void integrity(Player& p, Day& d)
    {
        QVERIFY(p.open(d));
        p.pause_if_reading();
        p.recorder.restart();
        p.click(d.aStart + 1000);
        (void)first_picture_after(p, 0);
        p.pause_if_reading();
        QVERIFY(p.start_integrity_check());
        QPointer<IntegrityRun> run = p.integrity_run();
        QPointer<IntegrityDialog> dialog = run ? run->dialog() : nullptr;
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog || (dialog->status_label() && !dialog->is_running()), 60000);
        QVERIFY(dialog);
        const QString result = dialog->progress_bar()->format();
        if (d.differsFromHashList && result == QStringLiteral("Intégrité validée"))
            fault(QStringLiteral("the check says valid for a day whose files differ from its hash list"));
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(p.integrity_run() == nullptr, 30000);
    }

private slots:
    void initTestCase()
    {
        // The program's own log lines, when asked for (ZQ_DAMAGE_TABLE_LOG=1).
        if (qEnvironmentVariable("ZQ_DAMAGE_TABLE_LOG") == QLatin1String("1"))
            set_log_level(1);
        m_answers = std::make_unique<ExportAnswers>();
        const QString base = QDir::home().filePath(QStringLiteral("damages"));
        QDir(base).removeRecursively();
        QVERIFY(QDir().mkpath(base));
        m_exports = QDir::home().filePath(QStringLiteral("damage_exports"));
        QDir(m_exports).removeRecursively();
        QElapsedTimer t;
        t.start();
        QVERIFY2(m_storage.build(base), qPrintable(m_storage.error));
        qInfo("storage of %d rows written in %lld ms", int(m_storage.days.size()), t.elapsed());
    }

    void cleanupTestCase()
    {
        m_failing.reset();
        m_qml.reset();
        m_widget.reset();
        m_answers.reset();
    }

    void qml_clicks_data() { add_rows(QStringLiteral("qml"), click_columns(false)); }
    void qml_clicks() { cell(qml(), click_columns(false)); }
    void qml_reading_data() { add_rows(QStringLiteral("qml"), reading_columns()); }
    void qml_reading() { cell(qml(), reading_columns()); }
    void widget_clicks_data() { add_rows(QStringLiteral("widget"), click_columns(true)); }
    void widget_clicks() { cell(widget(), click_columns(true)); }
    void widget_reading_data() { add_rows(QStringLiteral("widget"), reading_columns()); }
    void widget_reading() { cell(widget(), reading_columns()); }
    void qml_exports_data() { add_rows(QStringLiteral("qml"), export_columns(false)); }
    void qml_exports() { cell(qml(), export_columns(false)); }
    void widget_exports_data() { add_rows(QStringLiteral("widget"), export_columns(true)); }
    void widget_exports() { cell(widget(), export_columns(true)); }
};

QTEST_MAIN(TestDamageTable)
#include "test_damage_table.moc"

// The widget player's lookups and widgets, each on the smallest input that
// shows a fault: wrong camera matched, a click mapped to the wrong minute or
// file, a tag on the wrong row, a list row that seeks to the wrong time.

#include "recordings/encrypt.h"
#include "recordings/time_text.h"
#include "recordings/zq_file.h"
#include "recordings/zq_tag.h"
#include "tests/recordings/log_capture.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "widgetplayer/alarm_item_delegate.h"
#include "widgetplayer/alarm_model.h"
#include "widgetplayer/day_ends.h"
#include "widgetplayer/day_media.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/zq_player_presentation.h"
#include "widgetplayer/zq_player_tab_widget.h"
#include "widgetplayer/zq_slider_timeline.h"
#include "widgetplayer/zq_timeline.h"
#include "widgetplayer/zq_timeline_thread.h"
#include "widgetplayer/zq_video_file_system_model.h"

#include "widgetplayer_test_helpers.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <tuple>

#include <sys/stat.h>

using DayMedia::Entry;

namespace {

qint64 hms(int h, int m, int s)
{
    return (h * 3600LL + m * 60 + s) * 1000;
}

Entry entry(int camera, int h, int m, int s, bool audio = false)
{
    Entry e;
    e.camera = camera;
    e.day = QStringLiteral("20240501");
    e.start_ms = hms(h, m, s);
    e.audio = audio;
    e.path = QStringLiteral("/d/%1_20240501_%2%3%4.%5")
                 .arg(camera)
                 .arg(h, 2, 10, QLatin1Char('0'))
                 .arg(m, 2, 10, QLatin1Char('0'))
                 .arg(s, 2, 10, QLatin1Char('0'))
                 .arg(audio ? QStringLiteral("zqaudio") : QStringLiteral("zqvideo"));
    return e;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

ZQTag* make_tag(const QString& cam, const QString& datetime, QObject* owner)
{
    auto* t = new ZQTag;
    t->setParent(owner);
    t->set_cam_id(cam);
    t->set_datetime(datetime);
    t->set_name(QStringLiteral("n"));
    return t;
}

// Generated one-minute recordings (five pictures a second, the last at :59.800):
// camera 1 at 10:00 and 10:04, camera 2 at 10:00 and 10:08, camera 3 at 10:00,
// 10:01 and 10:02 with the 10:01 one's seek index empty. Empty on failure.
QFileInfoList three_patterns(const QString& parent)
{
    QFileInfoList video;
    for (const auto& [camera, count, gap] : {std::tuple{1, 2, 180}, std::tuple{2, 2, 420}, std::tuple{3, 3, 0}}) {
        ZQFixture::Options o;
        o.output_parent = parent;
        o.cameras = {camera};
        o.start_time = QTime(10, 0, 0);
        o.recordings_per_camera = count;
        o.gap_seconds = gap;
        o.size = QSize(64, 48);
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result written = ZQFixture::write(o);
        if (!written.ok)
            return {};
        for (const ZQFixture::WrittenFile& f : written.files) {
            if (f.camera != camera)
                continue;
            video.append(QFileInfo(f.data_path));
            if (camera == 3 && f.start == QTime(10, 1, 0)) {
                QFile seek(f.seek_path);
                if (!seek.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    return {};
            }
        }
    }
    return video;
}


// A random day of cameras 1 and 2 for the searches, as the day's lists give it: by start, video
// then audio. Each camera records video (and one day in three audio) a minute or 10 s to 25
// minutes apart; with `twice`, one recording in three is written once or twice more (its name
// and start in other folders). Each ends after its own pictures, never into its camera's next
// later one of its kind; one in three gives no picture.
struct RandomDay
{
    QVector<Entry> list;
    QHash<QString, qint64> end;
    QSet<QString> none;
};

RandomDay random_day(QRandomGenerator& random, bool twice)
{
    RandomDay day;
    QVector<Entry> video, audio;
    for (int camera : {1, 2}) {
        for (bool is_audio : {false, true}) {
            if (is_audio && random.bounded(3) != 0)
                continue;
            QVector<Entry>& kind = is_audio ? audio : video;
            const int count = random.bounded(8);
            qint64 t = hms(9, 0, 0) + random.bounded(3600) * 1000LL;
            for (int i = 0; i < count; ++i) {
                const Entry e = entry(camera, int(t / 3600000), int(t / 60000 % 60), int(t / 1000 % 60), is_audio);
                kind.append(e);
                for (int copy = twice && random.bounded(3) == 0 ? 1 + random.bounded(2) : 0; copy > 0; --copy) {
                    Entry again = e;
                    again.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/copy%1/").arg(copy));
                    kind.append(again);
                }
                t += (random.bounded(2) ? 60 : random.bounded(10, 1500)) * 1000LL;
            }
        }
    }
    auto by_start = [](const Entry& a, const Entry& b) { return a.start_ms < b.start_ms; };
    std::stable_sort(video.begin(), video.end(), by_start);
    std::stable_sort(audio.begin(), audio.end(), by_start);
    day.list = video + audio;
    for (const Entry& e : std::as_const(day.list)) {
        qint64 end = e.start_ms + random.bounded(1, 1500) * 1000LL;
        for (const Entry& other : std::as_const(day.list))
            if (other.camera == e.camera && other.audio == e.audio && other.start_ms > e.start_ms)
                end = qMin(end, other.start_ms);
        day.end.insert(e.path, end);
        if (random.bounded(3) == 0)
            day.none.insert(e.path);
    }
    return day;
}

} // namespace

class TestWidgetPlayerParts : public QObject
{
    Q_OBJECT
private slots:
    void camera_id_of_text_data();
    void camera_id_of_text();
    void recording_name_data();
    void recording_name();
    void search_time_data();
    void search_time();
    void search_passes_over_recordings_without_pictures();
    void search_answer_whatever_the_list_order_data();
    void search_answer_whatever_the_list_order();
    void search_passes_over_them_in_any_order();
    void adjacent_entry_data();
    void adjacent_entry();
    void alarm_bounds_data();
    void alarm_bounds();
    void alarm_holder_written_twice();
    void one_per_start_data();
    void one_per_start();
    void hour_of_time_data();
    void hour_of_time();
    void minutes_estimate();
    void recording_ends_data();
    void recording_ends();
    void seek_last_line_data();
    void seek_last_line();
    void filler_marks_camera_minutes();
    void filler_reports_unreadable_seek_index_data();
    void filler_reports_unreadable_seek_index();
    void day_ends_read_what_a_question_needs_data();
    void day_ends_read_what_a_question_needs();
    void day_ends_agree_with_the_filler();
    void day_ends_of_lying_clocks_data();
    void day_ends_of_lying_clocks();
    void day_ends_of_stamps_run_backward_data();
    void day_ends_of_stamps_run_backward();
    void day_ends_follow_a_recording_being_written();
    void row_tags_data();
    void row_tags();
    void row_click_maps_and_clamps();
    void slider_values_and_press();
    void slider_press_seeks_the_minute_pressed_data();
    void slider_press_seeks_the_minute_pressed();
    void delegate_hit_data();
    void delegate_hit();
    void alarm_model_texts();
    void file_model_texts_data();
    void file_model_texts();
    void duplicate_rows_hidden();
    void tab_bar_icons();
    void day_cameras_data();
    void day_cameras();
};

void TestWidgetPlayerParts::camera_id_of_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("id");
    QTest::newRow("plain") << "12" << 12;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading zero") << "012" << -1;
    QTest::newRow("sign") << "+1" << -1;
    QTest::newRow("blank") << " 1" << -1;
    QTest::newRow("arabic-indic digit") << QString::fromUtf8("\xd9\xa1") << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("beyond an int") << "99999999999" << -1;
}

void TestWidgetPlayerParts::camera_id_of_text()
{
    QFETCH(QString, text);
    QFETCH(int, id);
    QCOMPARE(DayMedia::parse_camera_id(text), id);
    // Camera 1 is not camera 12: chooser texts match by id, never by containment.
    const QHash<int, QString> table{{1, QStringLiteral("Entrée")}, {12, QStringLiteral("Entrée 2")}};
    QCOMPARE(DayMedia::camera_id_of_camera_text(QStringLiteral("Entrée 2"), table), 12);
    QCOMPARE(DayMedia::camera_id_of_camera_text(QStringLiteral("CAMERA 7"), table), 7);
    QCOMPARE(DayMedia::camera_id_of_camera_text(QStringLiteral("Hall"), table), -1);
}

void TestWidgetPlayerParts::recording_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("camera");
    QTest::addColumn<qint64>("start");
    QTest::newRow("video") << "12_20240501_101530.zqvideo" << 12 << hms(10, 15, 30);
    QTest::newRow("audio") << "3_20240501_000000.zqaudio" << 3 << qint64(0);
    QTest::newRow("two parts") << "12_20240501.zqvideo" << -1 << qint64(-1);
    QTest::newRow("letters in time") << "12_20240501_10a530.zqvideo" << -1 << qint64(-1);
    QTest::newRow("bad day") << "12_20241301_101530.zqvideo" << -1 << qint64(-1);
    QTest::newRow("bad hour") << "12_20240501_251530.zqvideo" << -1 << qint64(-1);
}

void TestWidgetPlayerParts::recording_name()
{
    QFETCH(QString, name);
    QFETCH(int, camera);
    QFETCH(qint64, start);
    const DayMedia::RecordingName n = DayMedia::parse_recording_name(name);
    QCOMPARE(n.valid(), camera >= 0);
    if (n.valid()) {
        QCOMPARE(n.camera, camera);
        QCOMPARE(n.start_ms, start);
    }
}

void TestWidgetPlayerParts::search_time_data()
{
    QTest::addColumn<QVector<Entry>>("list");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<int>("index");
    QTest::addColumn<QVector<qint64>>("ends"); // of each entry; none: a minute after its start
    QTest::addColumn<QList<int>>("no_pictures"); // entries whose seek index gives no picture

    // Camera 1: 08:00, 08:01, gap, 08:10; camera 12 at 08:05; camera 1 audio at 09:00.
    const QVector<Entry> day{entry(1, 8, 0, 0), entry(12, 8, 5, 0), entry(1, 8, 1, 0), entry(1, 8, 10, 0),
                             entry(1, 9, 0, 0, true)};
    QTest::newRow("start found") << day << hms(8, 1, 0) << 1 << 0 << 2 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("end not found") << day << hms(8, 2, 0) << 1 << 0 << -1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("other camera not matched by digit") << day << hms(8, 5, 10) << 1 << 0 << -1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("camera 12") << day << hms(8, 5, 10) << 12 << 0 << 1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("10 s before a file") << day << hms(8, 9, 50) << 1 << 900 << 3 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("5 s after the last video") << day << hms(8, 11, 5) << 1 << 900 << 3 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("camera -1 takes the first met") << day << hms(8, 0, 30) << -1 << 0 << 0 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("audio file") << day << hms(9, 0, 30) << 1 << 0 << 4 << QVector<qint64>{} << QList<int>{};
    const QVector<Entry> audio_only{entry(2, 10, 0, 0, true), entry(2, 10, 1, 0, true)};
    QTest::newRow("audio-only day") << audio_only << hms(10, 1, 59) << -1 << 0 << 1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("audio-only day, after the end") << audio_only << hms(10, 2, 5) << 2 << 900 << 1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("empty") << QVector<Entry>{} << hms(1, 0, 0) << 1 << 900 << -1 << QVector<qint64>{} << QList<int>{};
    QTest::newRow("far from any file") << day << hms(20, 0, 0) << 1 << 900 << -1 << QVector<qint64>{} << QList<int>{};
    // Ends known from the recordings' last pictures: 30 s, then 150 s.
    const QVector<Entry> two{entry(1, 8, 0, 0), entry(1, 8, 1, 0)};
    const QVector<qint64> ends{hms(8, 0, 30), hms(8, 3, 30)};
    QTest::newRow("after a short recording's end") << two << hms(8, 0, 40) << 1 << 0 << -1 << ends << QList<int>{};
    QTest::newRow("inside a long recording") << two << hms(8, 3, 0) << 1 << 0 << 1 << ends << QList<int>{};
    QTest::newRow("after a short recording, the next one") << two << hms(8, 0, 40) << 1 << 900 << 1 << ends << QList<int>{};
    // Camera 1's 08:00, 08:01 and 08:02, the 08:01 one without pictures: a time without
    // recordings. A click into it finds nothing exactly, and the next one tolerantly.
    const QVector<Entry> three{entry(1, 8, 0, 0), entry(1, 8, 1, 0), entry(1, 8, 2, 0)};
    const QVector<qint64> own{hms(8, 0, 59) + 961, hms(8, 1, 30), hms(8, 2, 59) + 961};
    QTest::newRow("inside one without pictures") << three << hms(8, 1, 10) << 1 << 0 << -1 << own << QList<int>{1};
    QTest::newRow("inside one without pictures, the next") << three << hms(8, 1, 10) << 1 << 900 << 2 << own
                                                           << QList<int>{1};
    // At the start of the next one's second: the same.
    QTest::newRow("at its start, the next") << three << hms(8, 1, 0) << 1 << 900 << 2 << own << QList<int>{1};
    // The last one without pictures: the click lies after the end of the one before.
    QTest::newRow("the last one without pictures") << three << hms(8, 2, 10) << 1 << 900 << 1 << QVector<qint64>{}
                                                   << QList<int>{2};
    // Nothing with pictures within the tolerance: nothing found.
    const QVector<Entry> far{entry(1, 8, 0, 0), entry(1, 8, 30, 0)};
    QTest::newRow("nothing with pictures within reach") << far << hms(8, 30, 30) << 1 << 900 << -1
                                                        << QVector<qint64>{} << QList<int>{1};
    QTest::newRow("every one without pictures") << three << hms(8, 1, 10) << 1 << 900 << -1 << own
                                                << QList<int>{0, 1, 2};
}

void TestWidgetPlayerParts::search_time()
{
    QFETCH(QVector<Entry>, list);
    QFETCH(qint64, time);
    QFETCH(int, camera);
    QFETCH(int, tolerance);
    QFETCH(int, index);
    QFETCH(QVector<qint64>, ends);
    QFETCH(QList<int>, no_pictures);
    // Asked only of the entries that can hold the time: the latest start at or
    // before it, of each kind (exact), or the camera's last ones (tolerant).
    QList<int> asked;
    auto end_of = [&](int i) {
        asked << i;
        return i < ends.size() ? ends[i] : list[i].start_ms + 60000;
    };
    // Whether a recording gives pictures is asked only of those an answer rests on.
    QList<int> gives_asked;
    auto gives = [&](int i) {
        gives_asked << i;
        return !no_pictures.contains(i);
    };
    const DayMedia::SearchResult found = DayMedia::search_time(list, time, camera, tolerance, end_of, gives);
    QCOMPARE(found.index, index);
    if (no_pictures.isEmpty()) {
        QVERIFY2(asked.size() <= 2, qPrintable(QString::number(asked.size())));
        QVERIFY2(gives_asked.size() <= 2, qPrintable(QString::number(gives_asked.size())));
    }
    // What the same search finds with those recordings not on the disk.
    QVector<Entry> without;
    QVector<qint64> ends_without;
    for (int i = 0; i < list.size(); ++i) {
        if (no_pictures.contains(i))
            continue;
        without.append(list[i]);
        ends_without.append(i < ends.size() ? ends[i] : list[i].start_ms + 60000);
    }
    const DayMedia::SearchResult alone =
        DayMedia::search_time(without, time, camera, tolerance, [&](int i) { return ends_without[i]; });
    QCOMPARE(found.index < 0 ? QString() : list[found.index].path,
             alone.index < 0 ? QString() : without[alone.index].path);
}

void TestWidgetPlayerParts::search_passes_over_recordings_without_pictures()
{
    // On random days of two cameras, video and audio, some recordings giving
    // no picture: every search, exact and tolerant, finds what it finds with
    // those recordings not on the disk, and asks about pictures only of a few
    // recordings near the time (each one asked reads its whole seek index).
    QRandomGenerator random(20240501);
    int asked_total = 0;
    int searches = 0;
    for (int round = 0; round < 6000; ++round) {
        const auto [list, end, none] = random_day(random, false);
        if (list.isEmpty())
            continue;
        QVector<Entry> without;
        for (const Entry& e : list)
            if (!none.contains(e.path))
                without.append(e);
        for (int question = 0; question < 8; ++question) {
            // Near a start (its second, a few seconds about it) or anywhere.
            const Entry& near = list[random.bounded(int(list.size()))];
            const qint64 time = random.bounded(2) ? near.start_ms + random.bounded(-3, 4) * 1000LL
                                                  : hms(8, 30, 0) + random.bounded(4 * 3600) * 1000LL;
            const int camera = 1 + random.bounded(2);
            const int tolerance = random.bounded(2) ? 900 : 0;
            QSet<int> asked;
            const DayMedia::SearchResult found = DayMedia::search_time(
                list, time, camera, tolerance, [&](int i) { return end.value(list[i].path); },
                [&](int i) {
                    asked.insert(i);
                    return !none.contains(list[i].path);
                });
            const DayMedia::SearchResult alone = DayMedia::search_time(
                without, time, camera, tolerance, [&](int i) { return end.value(without[i].path); });
            const QString got = found.index < 0 ? QString() : list[found.index].path;
            const QString expected = alone.index < 0 ? QString() : without[alone.index].path;
            if (got != expected) {
                QStringList day;
                for (const Entry& e : list)
                    day << QFileInfo(e.path).fileName() + (none.contains(e.path) ? QStringLiteral(" (none)") : QString()) +
                               QStringLiteral(" to ") + QString::number(end.value(e.path));
                QFAIL(qPrintable(QStringLiteral("%1 at %2, camera %3, tolerance %4: %5 instead of %6; %7")
                                     .arg(round)
                                     .arg(time)
                                     .arg(camera)
                                     .arg(tolerance)
                                     .arg(got, expected, day.join(QStringLiteral(", ")))));
            }
            // Only recordings near the time are asked, and the one found.
            for (int i : std::as_const(asked)) {
                const qint64 d = qAbs(list[i].start_ms - time) / 1000;
                QVERIFY2(i == found.index || d < qMax(tolerance, 1) || end.value(list[i].path) > time - tolerance * 1000LL,
                         qPrintable(QString::number(d)));
            }
            asked_total += int(asked.size());
            ++searches;
        }
    }
    // About one per search (0.7 here), not the day's recordings.
    QVERIFY2(asked_total < searches * 2, qPrintable(QStringLiteral("%1 for %2").arg(asked_total).arg(searches)));
}

namespace {

// Camera 1's recordings of the list-order table, by letter: "H" at 10:00, 20 minutes; "B" and
// "C" copies of its name and start in other folders that give no picture (a minute after
// their start is all a look-up tells of them); "S" another such copy that gives pictures, cut
// at 10 minutes; "N" at 10:40, a minute; "A" camera 1's audio at 10:50, a minute; "X" camera
// 2 at 10:00, a minute.
Entry order_entry(QChar letter)
{
    switch (letter.toLatin1()) {
    case 'S': {
        Entry e = entry(1, 10, 0, 0);
        e.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/cut/"));
        return e;
    }
    case 'B': {
        Entry e = entry(1, 10, 0, 0);
        e.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/copy/"));
        return e;
    }
    case 'C': {
        Entry e = entry(1, 10, 0, 0);
        e.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/other/"));
        return e;
    }
    case 'N':
        return entry(1, 10, 40, 0);
    case 'A':
        return entry(1, 10, 50, 0, true);
    case 'X':
        return entry(2, 10, 0, 0);
    default:
        return entry(1, 10, 0, 0);
    }
}

qint64 order_end(QChar letter)
{
    if (letter == QLatin1Char('S'))
        return hms(10, 9, 59) + 1;
    return letter == QLatin1Char('H') ? hms(10, 19, 59) + 1 : order_entry(letter).start_ms + 60000;
}

// The list of an order, letter by letter, where each of its recordings ends and which give pictures.
struct OrderDay
{
    QVector<Entry> list;
    DayMedia::EndOf end_of;
    DayMedia::Gives gives;
};

OrderDay order_day(const QString& order)
{
    OrderDay day;
    for (const QChar c : order)
        day.list.append(order_entry(c));
    day.end_of = [order](int i) { return order_end(order[i]); };
    day.gives = [order](int i) { return order[i] != QLatin1Char('B') && order[i] != QLatin1Char('C'); };
    return day;
}

} // namespace

void TestWidgetPlayerParts::search_answer_whatever_the_list_order_data()
{
    QTest::addColumn<QString>("order"); // the list, letter by letter
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QString>("found"); // letter of the recording found; empty: none
    const QStringList orders{QStringLiteral("H"),     QStringLiteral("HB"),    QStringLiteral("BH"),
                             QStringLiteral("BHC"),   QStringLiteral("CBH"),   QStringLiteral("XBHNA"),
                             QStringLiteral("HNB"),   QStringLiteral("BNH"),   QStringLiteral("NBAH"),
                             QStringLiteral("ANHXB"), QStringLiteral("NCHBX"), QStringLiteral("BCANXH"),
                             QStringLiteral("HS"),    QStringLiteral("SH"),    QStringLiteral("BSH"),
                             QStringLiteral("HSB"),   QStringLiteral("SBHC"),  QStringLiteral("XSANH"),
                             QStringLiteral("NHS")};
    // The recording each question finds, from the letters the list holds (not its order).
    struct Question
    {
        const char* what;
        qint64 time;
        int tolerance;
        std::function<QString(const QString&)> found;
    };
    auto first_of = [](const QString& letters) {
        return [letters](const QString& order) {
            for (const QChar c : letters)
                if (order.contains(c))
                    return QString(c);
            return QString();
        };
    };
    const QList<Question> questions{
        {"inside H, 16 minutes after its start", hms(10, 16, 0), 0, first_of(QStringLiteral("H"))},
        {"H's start", hms(10, 0, 0), 0, first_of(QStringLiteral("H"))},
        // After the end of the camera's last recording only.
        {"30 s after H's end", hms(10, 20, 30), 900,
         [](const QString& order) { return order.contains(QLatin1Char('N')) ? QString() : QStringLiteral("H"); }},
        {"5 minutes before H", hms(9, 55, 0), 900, first_of(QStringLiteral("H"))},
        {"inside H, 10 minutes after its start, tolerant", hms(10, 10, 0), 900, first_of(QStringLiteral("H"))},
        {"5 minutes before N", hms(10, 35, 0), 900, first_of(QStringLiteral("N"))},
        {"90 s after N's start", hms(10, 41, 30), 900, first_of(QStringLiteral("NA"))},
        {"90 s after the audio one's start", hms(10, 51, 30), 900, first_of(QStringLiteral("NA"))},
        {"in the pause, exact", hms(10, 30, 0), 0, first_of(QString())},
        // After the cut copy's end, inside H: H, however the copies are listed.
        {"30 s after S's end, exact", hms(10, 10, 30), 0, first_of(QStringLiteral("H"))},
        {"30 s after S's end, tolerant", hms(10, 10, 30), 900, first_of(QStringLiteral("H"))},
    };
    for (const QString& order : orders)
        for (const Question& q : questions)
            QTest::addRow("%s: %s", qPrintable(order), q.what) << order << q.time << q.tolerance << q.found(order);
}

void TestWidgetPlayerParts::search_answer_whatever_the_list_order()
{
    // Copies of a recording that give no picture (a recording written twice, once broken,
    // in two folders of the day) change no answer, whatever the order of the list: the
    // answer is the one the list without them gives, and the same for every order. Of
    // copies that give pictures (one cut short), the one that reaches furthest answers,
    // whatever the order.
    QFETCH(QString, order);
    QFETCH(qint64, time);
    QFETCH(int, tolerance);
    QFETCH(QString, found);
    const OrderDay day = order_day(order);
    const DayMedia::SearchResult r = DayMedia::search_time(day.list, time, 1, tolerance, day.end_of, day.gives);
    QCOMPARE(r.index < 0 ? QString() : QString(order[r.index]), found);
}

void TestWidgetPlayerParts::search_passes_over_them_in_any_order()
{
    // Random days of two cameras, video and audio, with recordings written twice (the same
    // start in two folders, each with its own end), some giving no picture, the list in any
    // order: every search, exact and tolerant, finds what it finds with those recordings not
    // on the disk, and the same recording whatever the order.
    QRandomGenerator random(20240502);
    int asked_total = 0;
    int searches = 0;
    for (int round = 0; round < 4000; ++round) {
        const auto [list, end, none] = random_day(random, true);
        if (list.isEmpty())
            continue;
        QVector<QVector<Entry>> orders{list};
        for (int k = 0; k < 3; ++k) {
            QVector<Entry> shuffled = list;
            std::shuffle(shuffled.begin(), shuffled.end(), random);
            orders.append(shuffled);
        }
        for (int question = 0; question < 6; ++question) {
            const Entry& near = list[random.bounded(int(list.size()))];
            const qint64 time = random.bounded(2) ? near.start_ms + random.bounded(-3, 4) * 1000LL
                                : random.bounded(2) ? end.value(near.path) + random.bounded(-3, 40) * 1000LL
                                                    : hms(8, 30, 0) + random.bounded(4 * 3600) * 1000LL;
            const int camera = 1 + random.bounded(2);
            const int tolerance = random.bounded(2) ? 900 : 0;
            QString first_answer;
            for (int o = 0; o < orders.size(); ++o) {
                const QVector<Entry>& day = orders[o];
                QVector<Entry> without;
                for (const Entry& e : day)
                    if (!none.contains(e.path))
                        without.append(e);
                QSet<int> asked;
                const DayMedia::SearchResult found = DayMedia::search_time(
                    day, time, camera, tolerance, [&](int i) { return end.value(day[i].path); },
                    [&](int i) {
                        asked.insert(i);
                        return !none.contains(day[i].path);
                    });
                const DayMedia::SearchResult alone = DayMedia::search_time(
                    without, time, camera, tolerance, [&](int i) { return end.value(without[i].path); });
                const QString got = found.index < 0 ? QString() : day[found.index].path;
                const QString expected = alone.index < 0 ? QString() : without[alone.index].path;
                auto describe = [&] {
                    QStringList names;
                    for (const Entry& e : day)
                        names << e.path.mid(3) + (none.contains(e.path) ? QStringLiteral(" (none)") : QString()) +
                                     QStringLiteral(" to ") + QString::number(end.value(e.path));
                    return QStringLiteral("%1 at %2, camera %3, tolerance %4: %5 instead of %6; %7")
                        .arg(round)
                        .arg(time)
                        .arg(camera)
                        .arg(tolerance)
                        .arg(got, expected, names.join(QStringLiteral(", ")));
                };
                if (got != expected)
                    QFAIL(qPrintable(describe()));
                if (o == 0)
                    first_answer = got;
                else if (got != first_answer)
                    QFAIL(qPrintable(QStringLiteral("another order: ") + describe() + QStringLiteral("; first order: ") +
                                     first_answer));
                asked_total += int(asked.size());
                ++searches;
            }
        }
    }
    // A few per search, not the day's recordings.
    QVERIFY2(asked_total < searches * 3, qPrintable(QStringLiteral("%1 for %2").arg(asked_total).arg(searches)));
}

void TestWidgetPlayerParts::adjacent_entry_data()
{
    QTest::addColumn<bool>("next");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("no_pictures"); // entries whose seek index gives no picture
    QTest::newRow("next skips the other camera") << true << 0 << 3 << QList<int>{};
    QTest::newRow("previous") << false << 3 << 0 << QList<int>{};
    QTest::newRow("no earlier: stays") << false << 0 << -1 << QList<int>{};
    QTest::newRow("no later: stays, no wrap past midnight") << true << 4 << -1 << QList<int>{};
    // A recording without pictures is passed over, as if it were not there.
    QTest::newRow("next passes over one without pictures") << true << 0 << 4 << QList<int>{3};
    QTest::newRow("previous passes over one without pictures") << false << 4 << 0 << QList<int>{3};
    QTest::newRow("none later with pictures: stays") << true << 0 << -1 << QList<int>{3, 4};
}

void TestWidgetPlayerParts::adjacent_entry()
{
    QFETCH(bool, next);
    QFETCH(int, current);
    QFETCH(int, index);
    QFETCH(QList<int>, no_pictures);
    const QVector<Entry> list{entry(1, 0, 0, 0), entry(12, 0, 1, 0), entry(1, 0, 3, 0, true), entry(1, 0, 5, 0),
                              entry(1, 23, 59, 0)};
    // Each ask reads a whole seek index: only those passed over and the one found are asked.
    int asked = 0;
    auto gives = [&](int i) {
        ++asked;
        return !no_pictures.contains(i);
    };
    QCOMPARE(DayMedia::adjacent_entry(list, list[current], next, gives), index);
    QVERIFY2(asked <= no_pictures.size() + 1, qPrintable(QString::number(asked)));
}

void TestWidgetPlayerParts::alarm_bounds_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("duration");
    QTest::addColumn<int>("index");
    QTest::newRow("exact start") << 1 << hms(8, 0, 0) << 60 << 0;
    QTest::newRow("last second") << 1 << hms(8, 0, 59) << 60 << 0;
    QTest::newRow("start + duration") << 1 << hms(8, 1, 0) << 60 << -1;
    QTest::newRow("duration -1") << 1 << hms(8, 0, 0) << -1 << -1;
    // Camera 12's recording ends at its own last picture, 08:01:30, not a duration after its start.
    QTest::newRow("own end, inside") << 12 << hms(8, 1, 20) << 60 << 1;
    QTest::newRow("own end, after") << 12 << hms(8, 1, 30) << 60 << -1;
}

void TestWidgetPlayerParts::alarm_bounds()
{
    QFETCH(int, camera);
    QFETCH(qint64, time);
    QFETCH(int, duration);
    QFETCH(int, index);
    const QVector<Entry> list{entry(1, 8, 0, 0), entry(12, 8, 0, 30)};
    auto end_of = [&](int i) { return i == 1 ? hms(8, 1, 30) : list[i].start_ms + duration * 1000LL; };
    QCOMPARE(DayMedia::entry_for_alarm(list, camera, QStringLiteral("20240501"), time, end_of), index);
}

void TestWidgetPlayerParts::alarm_holder_written_twice()
{
    // Camera 1's 08:00 recording written twice, in two folders: one copy gives pictures and
    // runs 20 minutes, the other gives none (a minute is all a look-up tells of it). A time
    // 10 minutes in lies in the honest one whichever comes first in the list; a copy that
    // gives no picture holds nothing, also at its own start.
    Entry honest = entry(1, 8, 0, 0);
    Entry copy = honest;
    copy.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/copy/"));
    for (const QVector<Entry>& list : {QVector<Entry>{honest, copy}, QVector<Entry>{copy, honest}}) {
        auto end_of = [&](int i) { return list[i].path == honest.path ? hms(8, 20, 0) : hms(8, 1, 0); };
        auto gives = [&](int i) { return list[i].path == honest.path; };
        const QString day = QStringLiteral("20240501");
        const int inside = DayMedia::entry_for_alarm(list, 1, day, hms(8, 10, 0), end_of, gives);
        QVERIFY(inside >= 0);
        QCOMPARE(list[inside].path, honest.path);
        const int start = DayMedia::entry_for_alarm(list, 1, day, hms(8, 0, 30), end_of, gives);
        QVERIFY(start >= 0);
        QCOMPARE(list[start].path, honest.path);
        QCOMPARE(DayMedia::entry_for_alarm(list, 1, day, hms(8, 0, 30), end_of, [](int) { return false; }), -1);
    }
    // Both give pictures, the copy cut at 8 minutes: a time both hold lies in the whole one,
    // whichever comes first in the list; one after the cut too.
    Entry cut = honest;
    cut.path.replace(QStringLiteral("/d/"), QStringLiteral("/d/cut/"));
    for (const QVector<Entry>& list : {QVector<Entry>{honest, cut}, QVector<Entry>{cut, honest}}) {
        auto end_of = [&](int i) { return list[i].path == honest.path ? hms(8, 20, 0) : hms(8, 8, 0); };
        for (const qint64 t : {hms(8, 0, 30), hms(8, 10, 0)}) {
            const int i = DayMedia::entry_for_alarm(list, 1, QStringLiteral("20240501"), t, end_of, [](int) { return true; });
            QVERIFY(i >= 0);
            QCOMPARE(list[i].path, honest.path);
        }
    }
}

void TestWidgetPlayerParts::one_per_start_data()
{
    QTest::addColumn<QString>("order"); // the list, letter by letter (the order letters of the search table)
    QTest::addColumn<QString>("keep");  // a letter whose path must stand for its start; empty: none
    QTest::addColumn<QString>("walked"); // the reader's list, letter by letter
    for (const QString& order : {QStringLiteral("HSBN"), QStringLiteral("NBSH"), QStringLiteral("SHCNX"), QStringLiteral("BCN")}) {
        // H reaches furthest; B and C give no picture; X is camera 2's.
        const QString expected = order.contains(QLatin1Char('H'))   ? QStringLiteral("HN")
                                 : order.contains(QLatin1Char('S')) ? QStringLiteral("SN")
                                                                    : QStringLiteral("BN"); // none gives: the first by path
        QTest::addRow("%s", qPrintable(order)) << order << QString() << expected;
        if (order.contains(QLatin1Char('S')))
            QTest::addRow("%s, S kept", qPrintable(order)) << order << QStringLiteral("S") << QStringLiteral("SN");
    }
}

void TestWidgetPlayerParts::one_per_start()
{
    // The reader walks on into the next recording of its list: a copy of the recording just
    // played (written twice, in two folders) listed after it would play it again. One per
    // start, the one a search answers with (the furthest of those that give a picture),
    // whatever the list's order, or the one being loaded.
    QFETCH(QString, order);
    QFETCH(QString, keep);
    QFETCH(QString, walked);
    const OrderDay day = order_day(order);
    const QString kept = keep.isEmpty() ? QString() : order_entry(keep[0]).path;
    QString got;
    for (const int i : DayMedia::one_per_start(day.list, 1, false, day.end_of, day.gives, kept))
        got += order[i];
    QCOMPARE(got, walked);
}

void TestWidgetPlayerParts::hour_of_time_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<int>("hour");
    QTest::newRow("23:45") << "23:45:00" << 23;
    QTest::newRow("midnight") << "00:00:00" << 0;
    QTest::newRow("with milliseconds") << "07:59:59:999" << 7;
    QTest::newRow("garbage") << "7h" << -1;
    QTest::newRow("25h") << "25:00:00" << -1;
}

void TestWidgetPlayerParts::hour_of_time()
{
    QFETCH(QString, time);
    QFETCH(int, hour);
    QCOMPARE(DayMedia::hour_of_time_text(time), hour);
}

void TestWidgetPlayerParts::minutes_estimate()
{
    // A last frame 40 s after the start gives one minute; 3.5 minutes gives 3.5.
    QCOMPARE(DayMedia::minutes_from_last_frame(hms(8, 0, 0), hms(8, 0, 40)), 1.0);
    QCOMPARE(DayMedia::minutes_from_last_frame(hms(8, 0, 0), hms(8, 3, 30)), 3.5);
    QCOMPARE(DayMedia::minutes_from_last_frame(hms(8, 0, 0), hms(8, 30, 0)), -1.0);
    QCOMPARE(DayMedia::minutes_from_last_frame(hms(8, 0, 0), hms(7, 0, 0)), -1.0);
}

void TestWidgetPlayerParts::recording_ends_data()
{
    QTest::addColumn<QVector<qint64>>("starts");
    QTest::addColumn<QVector<qint64>>("lasts"); // last picture of each, -1: none read
    QTest::addColumn<double>("minutes_in");
    QTest::addColumn<QVector<qint64>>("ends");
    QTest::addColumn<double>("minutes_out");
    const qint64 frame = 200; // one picture every 200 ms
    QTest::newRow("each to its own last picture, a pause between")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 1, 0), hms(10, 8, 0)}
        << QVector<qint64>{hms(10, 1, 0) - frame, hms(10, 2, 0) - frame, hms(10, 9, 0) - frame} << -1.0
        << QVector<qint64>{hms(10, 1, 0) - frame + 1, hms(10, 2, 0) - frame + 1, hms(10, 9, 0) - frame + 1}
        << 1.0; // the 10:00 recording's last picture comes first: the 7-minute gap is larger
    QTest::newRow("longer than its gap: up to the next start")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 1, 0)} << QVector<qint64>{hms(10, 3, 0), hms(10, 1, 30)} << -1.0
        << QVector<qint64>{hms(10, 1, 0), hms(10, 1, 30) + 1} << 3.0;
    // Without a last picture, a recording gets the estimate: the gaps in
    // order, 5 and then 3 minutes, the smaller kept.
    QTest::newRow("estimate for the unread, only shrinking")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 5, 0), hms(10, 8, 0), hms(10, 18, 0)}
        << QVector<qint64>{-1, -1, -1, -1} << -1.0
        << QVector<qint64>{hms(10, 3, 0), hms(10, 8, 0), hms(10, 11, 0), hms(10, 21, 0)} << 3.0;
    QTest::newRow("one minute apart: the last picture tells")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 1, 0)} << QVector<qint64>{hms(10, 0, 40), -1} << -1.0
        << QVector<qint64>{hms(10, 0, 40) + 1, hms(10, 2, 0)} << 1.0;
    QTest::newRow("an estimate carried in") << QVector<qint64>{hms(10, 0, 0)} << QVector<qint64>{-1} << 2.5
                                            << QVector<qint64>{hms(10, 2, 30)} << 2.5;
    // A single picture stamped at the start second is the recording's last picture: its own
    // minute only, not the estimate of three.
    QTest::newRow("a single picture at the start second")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 3, 0)} << QVector<qint64>{hms(10, 0, 0), -1} << -1.0
        << QVector<qint64>{hms(10, 0, 0) + 1, hms(10, 6, 0)} << 3.0;
    QTest::newRow("last picture before the start") << QVector<qint64>{hms(10, 0, 0)}
                                                   << QVector<qint64>{hms(9, 0, 0)} << -1.0 << QVector<qint64>{-1}
                                                   << -1.0;
    QTest::newRow("not past midnight") << QVector<qint64>{hms(23, 58, 0)} << QVector<qint64>{-1} << 5.0
                                       << QVector<qint64>{hms(24, 0, 0)} << 5.0;
    // A recording written twice (two folders, one start): neither bounds the other, and the next
    // later start bounds both, also the first, whose stamps run on past it.
    QTest::newRow("written twice, then the next one")
        << QVector<qint64>{hms(10, 0, 0), hms(10, 0, 0), hms(10, 5, 0)}
        << QVector<qint64>{hms(10, 20, 0), -1, hms(10, 6, 0) - frame} << -1.0
        << QVector<qint64>{hms(10, 5, 0), hms(10, 5, 0), hms(10, 6, 0) - frame + 1} << 5.0;
    QTest::newRow("none") << QVector<qint64>{} << QVector<qint64>{} << -1.0 << QVector<qint64>{} << -1.0;
}

void TestWidgetPlayerParts::recording_ends()
{
    QFETCH(QVector<qint64>, starts);
    QFETCH(QVector<qint64>, lasts);
    QFETCH(double, minutes_in);
    QFETCH(QVector<qint64>, ends);
    QFETCH(double, minutes_out);
    double minutes = minutes_in;
    QCOMPARE(DayMedia::recording_ends(starts, lasts, &minutes), ends);
    QCOMPARE(minutes, minutes_out);
}

void TestWidgetPlayerParts::seek_last_line_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("write");
    QTest::addColumn<QString>("timestamp");
    QTest::addColumn<QStringList>("streams");
    const QByteArray a = "20240501080000000:video1:frame/264:size 64x48:1:100\n";
    const QByteArray b = "20240501080059960:video1:frame/264:size 64x48:0:40\n";
    QTest::newRow("LF") << a + b << true << "20240501080059960" << QStringList{"video1"};
    QByteArray crlf = a + b;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF") << crlf << true << "20240501080059960" << QStringList{"video1"};
    QTest::newRow("600-byte last line") << a + "20240501080059960:video1:" + QByteArray(575, 'x') + "\n" << true
                                        << "20240501080000000" << QStringList{"video1"};
    QTest::newRow("two streams") << a + "20240501080000000:video2:frame/264:size 32x24:1:50\n" << true
                                 << "20240501080000000" << QStringList{"video1", "video2"};
    QTest::newRow("unfinished last line is garbage") << a + "2024050108" << true << "20240501080000000"
                                                     << QStringList{"video1"};
    // Read as a head and a tail: within the head, and past it (a stream named only near the end).
    QTest::newRow("between tail and head size") << a.repeated(200) + b << true << "20240501080059960"
                                                << QStringList{"video1"};
    QTest::newRow("past the head") << a.repeated(800) + "20240501080059000:video3:frame/264:size 64x48:1:9\n" + b
                                   << true << "20240501080059960" << QStringList{"video1", "video3"};
    QTest::newRow("empty") << QByteArray() << true << QString() << QStringList{};
    QTest::newRow("missing") << QByteArray() << false << QString() << QStringList{};
    QTest::newRow("garbage") << QByteArray(3000, '\xff') << true << QString() << QStringList{};
}

void TestWidgetPlayerParts::seek_last_line()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, write);
    QFETCH(QString, timestamp);
    QFETCH(QStringList, streams);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("1_20240501_080000.zqseek"));
    if (write)
        QVERIFY(write_file(path, bytes));
    QStringList found;
    const DayMedia::LastLine last = DayMedia::seek_last_line(path, &found);
    QCOMPARE(last.found, !timestamp.isEmpty());
    QCOMPARE(last.timestamp, timestamp);
    QCOMPARE(found, streams);
}

void TestWidgetPlayerParts::filler_marks_camera_minutes()
{
    // Camera 1 at 08:00 and 08:59 (one-minute files by their last frame),
    // camera 12 at 10:00: only camera 1's minutes are marked, on the right rows.
    QTemporaryDir dir;
    QFileInfoList video;
    for (const QString& base : {QStringLiteral("1_20240501_080000"), QStringLiteral("1_20240501_085900"),
                                QStringLiteral("12_20240501_100000"), QStringLiteral("1_garbage")}) {
        const QString stamp = QStringLiteral("20240501") + base.right(6);
        QVERIFY(write_file(dir.filePath(base + ".zqvideo"), "x"));
        QVERIFY(write_file(dir.filePath(base + ".zqseek"),
                           (stamp + "000:video1:frame/264:s:1:1\n" + stamp.left(12) + "40000:video1:f:s:0:1\n")
                               .toLatin1()));
        video.append(QFileInfo(dir.filePath(base + ".zqvideo")));
    }
    const auto fill = ZQTimelinethread::compute(1, video, {}, nullptr);
    QVERIFY(fill);
    QCOMPARE(fill->minutes_per_file, 1.0);
    QCOMPARE(fill->rows[8][0], quint8(1));
    QCOMPARE(fill->rows[8][59], quint8(1));
    QCOMPARE(fill->rows[8][1], quint8(0));
    QCOMPARE(fill->rows[10][0], quint8(0));
    QCOMPARE(fill->day[8 * 60 + 59], quint8(1));
    QCOMPARE(fill->stream_ids, QStringList{"video1"});
    // Cancelled before the start: no result.
    std::atomic<bool> cancel{true};
    QVERIFY(!ZQTimelinethread::compute(1, video, {}, &cancel));
    // Camera -1 takes the first camera met.
    QCOMPARE(ZQTimelinethread::compute(-1, video, {}, nullptr)->camera, 1);
}

void TestWidgetPlayerParts::filler_reports_unreadable_seek_index_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QStringList>("warnings");
    const QString prefix = QStringLiteral("[WARN] ZQTimelinethread :: seek last frame :: ");
    // The seek index is gone, or a folder stands in its place: it cannot be opened.
    QTest::newRow("missing") << "missing" << QStringList{prefix + "Error Opening Seek File <seek>"};
    QTest::newRow("folder") << "folder" << QStringList{prefix + "Error Opening Seek File <seek>"};
    // A pipe is not opened at all: opening it would wait for a writer for good.
    QTest::newRow("pipe") << "pipe" << QStringList{prefix + "Error Opening Seek File <seek>"};
    // It is there but empty: a recording whose index is not written yet.
    QTest::newRow("empty") << "empty"
                           << QStringList{prefix + "read return value  :: 0", prefix + "buffer check       :: 1",
                                          prefix + "return empty frame"};
}

void TestWidgetPlayerParts::filler_reports_unreadable_seek_index()
{
    // Two generated one-minute recordings of camera 1 at 08:00 and 08:01 (one
    // minute apart, so a last frame gives the minutes a recording covers).
    // The first one's seek index cannot be read: the filler says why, and
    // takes the estimate from the second one. The first one gives no picture
    // (a click passes over it): it is not marked.
    QFETCH(QString, damage);
    QFETCH(QStringList, warnings);
    QTemporaryDir dir;
    ZQFixture::Options o;
    o.output_parent = dir.path();
    o.recordings_per_camera = 2;
    o.size = QSize(64, 48);
    o.fps = 5;
    o.gop = 5;
    const ZQFixture::Result written = ZQFixture::write(o);
    QVERIFY2(written.ok, qPrintable(written.error));
    QCOMPARE(written.files.size(), 2);
    const QString seek = written.files[0].seek_path;
    if (damage == QLatin1String("empty")) {
        QFile f(seek);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    } else {
        QVERIFY(QFile::remove(seek));
        if (damage == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(seek));
        if (damage == QLatin1String("pipe"))
            QCOMPARE(mkfifo(QFile::encodeName(seek).constData(), 0600), 0);
    }
    for (QString& w : warnings)
        w.replace(QStringLiteral("<seek>"), seek);
    QFileInfoList video;
    for (const ZQFixture::WrittenFile& f : written.files)
        video.append(QFileInfo(f.data_path));

    LogCapture log;
    ZQTimelinethread filler(1, video, {});
    QSharedPointer<TimelineFill> fill;
    QObject scope;
    connect(&filler, &ZQTimelinethread::filled, &scope, [&](QSharedPointer<TimelineFill> r) { fill = r; },
            Qt::DirectConnection);
    filler.start();
    QVERIFY(filler.wait(60000));
    QStringList reported;
    for (QString line : log.lines()) {
        if (!line.contains(QLatin1String("ZQTimelinethread :: seek last frame")))
            continue;
        if (line.startsWith(QLatin1Char('"')) && line.endsWith(QLatin1Char('"'))) // the log quotes its texts
            line = line.mid(1, line.size() - 2);
        reported << line;
    }
    QCOMPARE(reported, warnings);
    QVERIFY(fill);
    QCOMPARE(fill->minutes_per_file, 1.0);
    QCOMPARE(fill->gives_pictures.value(written.files[0].data_path, true), false);
    QCOMPARE(fill->rows[8][0], quint8(0));
    QCOMPARE(fill->rows[8][1], quint8(1));
}

void TestWidgetPlayerParts::day_ends_read_what_a_question_needs_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<int>("reads"); // seek indexes read to answer
    const qint64 last = hms(0, 0, 59) + 800; // after its start
    // Its own last picture, whatever the camera's other recordings are: one index read.
    QTest::newRow("camera 1, 10:04") << 1 << QTime(10, 4, 0) << hms(10, 4, 0) + last + 1 << 1;
    QTest::newRow("camera 2, 10:00") << 2 << QTime(10, 0, 0) << hms(10, 0, 0) + last + 1 << 1;
    // No last picture: the camera's estimate, from its first recording's last
    // picture (one minute), up to the next recording.
    QTest::newRow("camera 3, empty index") << 3 << QTime(10, 1, 0) << hms(10, 2, 0) << 2;
}

void TestWidgetPlayerParts::day_ends_read_what_a_question_needs()
{
    // The lists and look-ups of a camera the rows do not show read only the
    // seek indexes their rows need, on the GUI thread; the next question
    // about the same recording reads nothing.
    QFETCH(int, camera);
    QFETCH(QTime, start);
    QFETCH(qint64, end);
    QFETCH(int, reads);
    QTemporaryDir dir;
    const QFileInfoList video = three_patterns(dir.path());
    QCOMPARE(video.size(), 7);
    const QVector<Entry> day = DayMedia::entries_of(video);
    DayEnds ends;
    ends.reset(day);
    const auto asked = std::find_if(day.cbegin(), day.cend(), [&](const Entry& e) {
        return e.camera == camera && e.start_ms == start.msecsSinceStartOfDay();
    });
    QVERIFY(asked != day.cend());
    QCOMPARE(ends.end_of(*asked, 60), end);
    QCOMPARE(ends.reads(), reads);
    QCOMPARE(ends.end_of(*asked, 60), end);
    QCOMPARE(ends.reads(), reads);
}

void TestWidgetPlayerParts::day_ends_agree_with_the_filler()
{
    // For every camera, the look-ups bound each recording where the filler
    // marks it, and once the filler's last pictures are handed over they
    // read no index again.
    QTemporaryDir dir;
    const QFileInfoList video = three_patterns(dir.path());
    QCOMPARE(video.size(), 7);
    const QVector<Entry> day = DayMedia::entries_of(video);
    for (int camera : {1, 2, 3}) {
        const auto fill = ZQTimelinethread::compute(camera, video, {}, nullptr);
        QVERIFY(fill);
        DayEnds read_here;
        read_here.reset(day);
        DayEnds handed;
        handed.reset(day);
        handed.add_last_pictures(fill->lasts);
        std::array<quint8, 1440> marked{};
        for (const Entry& e : day) {
            // One that gives no picture is not marked (it is a time without recordings).
            if (e.camera != camera || !fill->gives_pictures.value(e.path, true))
                continue;
            const qint64 end = read_here.end_of(e, 60);
            QCOMPARE(handed.end_of(e, 60), end);
            for (qint64 m = e.start_ms / 60000; m <= (end - 1) / 60000; ++m)
                marked[m] = 1;
        }
        QCOMPARE(handed.reads(), 0);
        QVERIFY2(marked == fill->day, qPrintable(QString::number(camera)));
    }
    // Camera 3's 10:01 recording, its seek index empty, gives no picture: it is
    // told as such and not marked; each of the camera's recordings is told, as
    // the window's lists and searches ask them.
    const auto fill = ZQTimelinethread::compute(3, video, {}, nullptr);
    QVERIFY(fill);
    QStringList told;
    for (auto it = fill->gives_pictures.cbegin(); it != fill->gives_pictures.cend(); ++it)
        told << QFileInfo(it.key()).fileName() + (it.value() ? QStringLiteral(" gives") : QStringLiteral(" none"));
    told.sort();
    QCOMPARE(told, (QStringList{QStringLiteral("3_20240101_100000.zqvideo gives"),
                                QStringLiteral("3_20240101_100100.zqvideo none"),
                                QStringLiteral("3_20240101_100200.zqvideo gives")}));
    for (int m = 0; m < 5; ++m)
        QVERIFY2(bool(fill->day[10 * 60 + m]) == (m == 0 || m == 2), qPrintable(QString::number(m)));
}

void TestWidgetPlayerParts::day_ends_of_lying_clocks_data()
{
    QTest::addColumn<int>("days"); // how far the clock of 08:00's camera is off
    QTest::newRow("2000-01-01") << int(QDate(2024, 1, 1).daysTo(QDate(2000, 1, 1)));
    QTest::newRow("a day ahead") << 1;
    QTest::newRow("a day behind") << -1;
    QTest::newRow("honest") << 0;
}

namespace {

// Camera 1's 30 s recording at 08:00 and its minute at 08:05, small pictures at 5 fps: the 08:00
// one handed back in `first`, for the test to damage.
void write_half_minute_and_minute(const QString& parent, QFileInfoList* video, ZQFixture::WrittenFile* first)
{
    for (const auto& [start, seconds] : {std::pair{QTime(8, 0, 0), 30}, std::pair{QTime(8, 5, 0), 60}}) {
        ZQFixture::Options o;
        o.output_parent = parent;
        o.start_time = start;
        o.seconds_per_recording = seconds;
        o.size = QSize(64, 48);
        o.fps = 5;
        o.gop = 5;
        const ZQFixture::Result written = ZQFixture::write(o);
        QVERIFY2(written.ok && written.files.size() == 1, qPrintable(written.error));
        video->append(QFileInfo(written.files.first().data_path));
        if (start == QTime(8, 0, 0))
            *first = written.files.first();
    }
}

} // namespace

void TestWidgetPlayerParts::day_ends_of_lying_clocks()
{
    // Camera 1 records 30 s at 08:00 (its stamps moved by whole days) and a minute at 08:05. The
    // 08:00 recording ends after its last picture as the players place it (its start plus how
    // far into it it is), whatever day its stamps name: the look-ups and the filler bound it at
    // 08:00:29.8, and mark its one minute. (Its stamps of another day gave it no last picture:
    // it ran on for the minutes per file the 5 min gap suggested, to 08:05, a click at 08:03
    // found it and the rows showed 08:00-08:04 recorded.)
    QFETCH(int, days);
    QTemporaryDir dir;
    QFileInfoList video;
    ZQFixture::WrittenFile lying;
    write_half_minute_and_minute(dir.path(), &video, &lying);
    if (QTest::currentTestFailed())
        return;
    QString error;
    QVERIFY2(ZQFixture::restamp_recording(lying, qint64(days) * 86400000, &error), qPrintable(error));
    const QVector<Entry> day = DayMedia::entries_of(video);
    const qint64 end = hms(8, 0, 29) + 800 + 1;
    DayEnds ends;
    ends.reset(day);
    QCOMPARE(ends.end_of(day.first(), 60), end);
    const auto fill = ZQTimelinethread::compute(1, video, {}, nullptr);
    QVERIFY(fill);
    DayEnds handed;
    handed.reset(day);
    handed.add_last_pictures(fill->lasts);
    QCOMPARE(handed.end_of(day.first(), 60), end);
    for (int m = 0; m < 7; ++m)
        QVERIFY2(bool(fill->day[8 * 60 + m]) == (m == 0 || m == 5), qPrintable(QString::number(m)));
    auto at = [&](qint64 t) { return DayMedia::search_time(day, t, 1, 0, [&](int i) { return ends.end_of(day[i], 60); }).index; };
    QCOMPARE(at(hms(8, 0, 20)), 0);
    QCOMPARE(at(hms(8, 3, 0)), -1);
}

void TestWidgetPlayerParts::day_ends_of_stamps_run_backward_data()
{
    QTest::addColumn<QString>("damage"); // the fixture's damage of the 08:00 recording, as the recorder wrote it
    QTest::addColumn<qint64>("furthest"); // where its furthest picture stands on the day
    QTest::newRow("honest") << QString() << hms(8, 0, 29) + 800;
    QTest::newRow("stamps reversed") << QStringLiteral("stamps reversed") << hms(8, 0, 29) + 800;
    // From 08:00:01 on stamped a second earlier: the last line still the furthest.
    QTest::newRow("clock stepped back") << QStringLiteral("clock stepped back") << hms(8, 0, 28) + 800;
}

void TestWidgetPlayerParts::day_ends_of_stamps_run_backward()
{
    // Camera 1 records 30 s at 08:00 (its seek index's stamps as the damage leaves them) and a
    // minute at 08:05. The 08:00 recording ends after its furthest picture as the players place it,
    // whichever line holds it: the look-ups and the filler agree, and a tag, an alarm or a click at
    // 08:00:20 is inside it. (Its stamps reversed, its last line stamped 08:00:00.0: it ended
    // there, and a tag at 08:00:20 was left out of the list, an alarm there had no recording.)
    QFETCH(QString, damage);
    QFETCH(qint64, furthest);
    QTemporaryDir dir;
    QFileInfoList video;
    ZQFixture::WrittenFile damaged;
    write_half_minute_and_minute(dir.path(), &video, &damaged);
    if (QTest::currentTestFailed())
        return;
    if (!damage.isEmpty()) {
        const ZQFixture::DamageResult d = ZQFixture::damage_recording(damaged, damage);
        QVERIFY2(d.ok, qPrintable(d.error));
    }
    const QVector<Entry> day = DayMedia::entries_of(video);
    const qint64 end = furthest + 1;
    DayEnds ends;
    ends.reset(day);
    QCOMPARE(ends.end_of(day.first(), 60), end);
    const auto fill = ZQTimelinethread::compute(1, video, {}, nullptr);
    QVERIFY(fill);
    QCOMPARE(fill->lasts.value(damaged.data_path, -1), furthest);
    DayEnds handed;
    handed.reset(day);
    handed.add_last_pictures(fill->lasts);
    QCOMPARE(handed.end_of(day.first(), 60), end);
    for (int m = 0; m < 7; ++m)
        QVERIFY2(bool(fill->day[8 * 60 + m]) == (m == 0 || m == 5), qPrintable(QString::number(m)));
    auto end_of = [&](int i) { return ends.end_of(day[i], 60); };
    QCOMPARE(DayMedia::entry_for_alarm(day, 1, QStringLiteral("20240101"), hms(8, 0, 20), end_of), 0);
    QCOMPARE(DayMedia::search_time(day, hms(8, 0, 20), 1, 0, end_of).index, 0);
    QCOMPARE(DayMedia::entry_for_alarm(day, 1, QStringLiteral("20240101"), hms(8, 3, 0), end_of), -1);
}

void TestWidgetPlayerParts::day_ends_follow_a_recording_being_written()
{
    // A recording still being written holds 30 s when its end is first read (by a look-up or the
    // filler), then 60 s: its end follows, so that a click at its 50th second finds it, and a
    // tag there is inside it. (Its first end was kept until the day's lists were read again.)
    QTemporaryDir dir;
    ZQFixture::Options o;
    o.output_parent = dir.path();
    o.start_time = QTime(8, 0, 0);
    o.size = QSize(64, 48);
    o.fps = 5;
    o.gop = 5;
    const ZQFixture::Result written = ZQFixture::write(o);
    QVERIFY2(written.ok && written.files.size() == 1, qPrintable(written.error));
    const ZQFixture::WrittenFile& f = written.files.first();
    QFile seek(f.seek_path);
    QVERIFY(seek.open(QIODevice::ReadOnly));
    const QByteArray whole = seek.readAll();
    seek.close();
    QByteArray first;
    for (const QByteArray& line : whole.split('\n'))
        if (line.size() > 17 && line.left(17) < "20240101080030000")
            first += line + '\n';
    QVERIFY(write_file(f.seek_path, first));
    const QFileInfoList video{QFileInfo(f.data_path)};
    const QVector<Entry> day = DayMedia::entries_of(video);
    DayEnds read_here;
    read_here.reset(day);
    DayEnds handed;
    handed.reset(day);
    const auto fill = ZQTimelinethread::compute(1, video, {}, nullptr);
    QVERIFY(fill);
    handed.add_last_pictures(fill->lasts, fill->seek_sizes);
    for (DayEnds* ends : {&read_here, &handed})
        QCOMPARE(ends->end_of(day.first(), 60), hms(8, 0, 29) + 801);
    QVERIFY(write_file(f.seek_path, whole));
    for (DayEnds* ends : {&read_here, &handed}) {
        QCOMPARE(ends->end_of(day.first(), 60), hms(8, 0, 59) + 801);
        QCOMPARE(DayMedia::entry_for_alarm(day, 1, QStringLiteral("20240101"), hms(8, 0, 50),
                                           [&](int i) { return ends->end_of(day[i], 60); }),
                 0);
    }
}

void TestWidgetPlayerParts::row_tags_data()
{
    QTest::addColumn<QString>("datetime");
    QTest::addColumn<int>("hour");
    QTest::newRow("05:59:59") << "20240501055959" << 5;
    QTest::newRow("06:00:00") << "20240501060000" << 6;
    QTest::newRow("23:30") << "20240501233000" << 23;
    QTest::newRow("garbage") << "2024050123300x" << -1;
}

void TestWidgetPlayerParts::row_tags()
{
    QFETCH(QString, datetime);
    QFETCH(int, hour);
    QObject owner;
    const QList<ZQTag*> tags{make_tag(QStringLiteral("1"), datetime, &owner),
                             make_tag(QStringLiteral("12"), datetime, &owner), nullptr};
    for (int h = 0; h < 24; ++h) {
        ZQTimeline row(QStringLiteral("%1:00:00 - %2:00:00").arg(h, 2, 10, QLatin1Char('0')).arg((h + 1) % 24, 2, 10,
                                                                                                 QLatin1Char('0')));
        row.insert_tags(tags, 1);
        QCOMPARE(row.tags().size(), h == hour ? 1 : 0);
    }
    ZQSlidertimeline slider;
    slider.check_and_add_tags(tags, 1);
    QCOMPARE(slider.tags().size(), hour >= 0 ? 1 : 0);
}

void TestWidgetPlayerParts::row_click_maps_and_clamps()
{
    ZQTimeline row(QStringLiteral("10:00:00 - 11:00:00"));
    QLabel label(QStringLiteral("10:00:00 - 11:00:00"));
    row.set_label(&label);
    row.set_camera_id(3);
    row.resize(600, 25);
    QSignalSpy clicked(&row, &ZQTimeline::clicked);
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(300, 12));
    QTest::mouseClick(&row, Qt::RightButton, {}, QPoint(300, 12));
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked[0][0].toString(), QStringLiteral("10:30:00"));
    QCOMPARE(clicked[0][1].toInt(), 3);
    // Beyond the right edge: the hour's last second, never the next hour.
    QCOMPARE(row.time_at(900, 600), QTime(10, 59, 54));
    QCOMPARE(row.time_at(-5, 600), QTime(10, 0, 0));
    row.add_minutes(58, 5);
    QVERIFY(row.minute(58) && row.minute(59) && !row.minute(57));
    // A row narrower than 60 px still paints each minute at least 1 px wide.
    QCOMPARE(ZQTimeline::minute_width(30), 1);
}

void TestWidgetPlayerParts::slider_values_and_press()
{
    QCOMPARE(ZQSlidertimeline::time_text_of_value(0), QStringLiteral("00:00:00"));
    QCOMPARE(ZQSlidertimeline::time_text_of_value(75), QStringLiteral("01:15:00"));
    QCOMPARE(ZQSlidertimeline::time_text_of_value(1439), QStringLiteral("23:59:00"));
    ZQSlidertimeline slider;
    QCOMPARE(slider.maximum(), 1439);
    slider.setValue(0, QString());
    QCOMPARE(slider.value(), 0);
    slider.setValue(0, QStringLiteral("20240501101530123"));
    QCOMPARE(slider.value(), 615);
    QCOMPARE(slider.current_time_text(), QStringLiteral("10:15:00"));
    // One mapping for paint and press, on a groove 1464 px wide.
    const QRect groove(0, 0, 1464, 10);
    QCOMPARE(ZQSlidertimeline::minute_width(groove), 2);
    QCOMPARE(ZQSlidertimeline::minute_x(720, groove), 12 + 720);
    for (int m : {0, 1, 719, 720, 1439})
        QCOMPARE(ZQSlidertimeline::minute_at(ZQSlidertimeline::minute_x(m, groove), groove), m);
    QCOMPARE(ZQSlidertimeline::minute_at(-100, groove), 0);
    QCOMPARE(ZQSlidertimeline::minute_at(5000, groove), 1439);
    // A press jumps the handle to the minute under the pointer.
    slider.resize(1488, 30);
    const QRect g = slider.groove_rect();
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(ZQSlidertimeline::minute_x(600, g), 15));
    QCOMPARE(slider.value(), 600);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(ZQSlidertimeline::minute_x(600, g), 15));
}

void TestWidgetPlayerParts::slider_press_seeks_the_minute_pressed_data()
{
    // The slider in the window's form (its style sheet: a narrow handle over a groove with a
    // margin at each end) of that width, or alone (the platform's style) that wide.
    QTest::addColumn<bool>("in_form");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("from");  // the minute shown before the press
    // The minute pressed (the pixel nearest it: a narrow slider has fewer pixels than minutes);
    // -1: the groove's first pixel, -2: its last.
    QTest::addColumn<int>("press");
    QTest::addColumn<int>("drag"); // the minute the pointer is dragged to before the release; -1: none
    for (const auto& [in_form, width] : {std::pair{true, 1920}, std::pair{true, 1280}, std::pair{false, 1488},
                                         std::pair{false, 400}}) {
        const char* as = in_form ? "form" : "alone";
        for (const int from : {0, 720, 1439}) {
            for (const int press : {0, 1, 600, 1438, 1439})
                QTest::addRow("%s %d px, from %d, press %d", as, width, from, press) << in_form << width << from << press << -1;
            QTest::addRow("%s %d px, from %d, groove's first pixel", as, width, from) << in_form << width << from << -1 << -1;
            QTest::addRow("%s %d px, from %d, groove's last pixel", as, width, from) << in_form << width << from << -2 << -1;
        }
        QTest::addRow("%s %d px, press 600, dragged to 1439", as, width) << in_form << width << 720 << 600 << 1439;
        QTest::addRow("%s %d px, press 1439, dragged to 0", as, width) << in_form << width << 720 << 1439 << 0;
    }
}

void TestWidgetPlayerParts::slider_press_seeks_the_minute_pressed()
{
    // A press anywhere on the day slider, its first and last minutes included, and its release
    // seek the minute under the pointer (the painted mapping): one sliderPressed, one
    // sliderReleased, one change_value with that minute's text and the slider's camera; a drag
    // follows the pointer by the same mapping. (A press on 23:59 while the handle stood elsewhere
    // was taken by the style as a page step beside the handle: no release, no seek; a press on
    // 00:00 while it showed 00:00 sought an empty time; a drag used the style's mapping.)
    QFETCH(bool, in_form);
    QFETCH(int, width);
    QFETCH(int, from);
    QFETCH(int, press);
    QFETCH(int, drag);
    QWidget form;
    Ui_ZQ_Player_presentation ui;
    std::unique_ptr<ZQSlidertimeline> alone;
    if (in_form) {
        ui.setupUi(&form);
        form.resize(width, 900);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
    } else {
        alone = std::make_unique<ZQSlidertimeline>();
        alone->resize(width, 30);
        alone->show();
        QVERIFY(QTest::qWaitForWindowExposed(alone.get()));
    }
    ZQSlidertimeline& slider = in_form ? *ui.slider : *alone;
    slider.set_camera_id(3);
    slider.setValue(0, TimeText::make_yyyymmddhhmmss(QDate(2024, 1, 1), qint64(from) * 60000) + QStringLiteral("000"));
    QCOMPARE(slider.value(), from);
    const QRect g = slider.groove_rect();
    auto x_of = [&](int m) {
        if (m == -1)
            return g.left();
        if (m == -2)
            return g.right();
        int best = g.left();
        for (int x = g.left(); x <= g.right(); ++x)
            if (qAbs(ZQSlidertimeline::minute_at(x, g) - m) < qAbs(ZQSlidertimeline::minute_at(best, g) - m))
                best = x;
        return best;
    };
    const int y = slider.height() / 2;
    int at = x_of(press);
    QSignalSpy pressed(&slider, &QSlider::sliderPressed);
    QSignalSpy released(&slider, &QSlider::sliderReleased);
    QSignalSpy seeks(&slider, &ZQSlidertimeline::change_value);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(at, y));
    QCOMPARE(pressed.size(), 1);
    QCOMPARE(slider.value(), ZQSlidertimeline::minute_at(at, g));
    if (press >= 0)
        QVERIFY2(qAbs(slider.value() - press) * (g.width() - 2 * ZQSlidertimeline::kMargin) <= ZQSlidertimeline::kMinutes,
                 qPrintable(QString::number(slider.value())));
    if (drag >= 0) {
        at = x_of(drag);
        QMouseEvent move(QEvent::MouseMove, QPointF(at, y), slider.mapToGlobal(QPointF(at, y)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slider, &move);
        QCOMPARE(slider.value(), ZQSlidertimeline::minute_at(at, g));
        QVERIFY(seeks.isEmpty()); // the seek waits for the release
    }
    const int minute = ZQSlidertimeline::minute_at(at, g);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(at, y));
    QCOMPARE(released.size(), 1);
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks.first().at(0).toString(), ZQSlidertimeline::time_text_of_value(minute));
    QCOMPARE(seeks.first().at(1).toInt(), 3);
    QCOMPARE(slider.value(), minute);
}

void TestWidgetPlayerParts::delegate_hit_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<bool>("corner");
    QTest::newRow("inside the square") << QPoint(190, 12) << true;
    QTest::newRow("left edge of the square") << QPoint(175, 12) << false;
    QTest::newRow("top edge") << QPoint(190, 10) << false;
    QTest::newRow("below the square") << QPoint(190, 35) << false;
    QTest::newRow("elsewhere") << QPoint(20, 50) << false;
}

void TestWidgetPlayerParts::delegate_hit()
{
    QFETCH(QPoint, press);
    QFETCH(bool, corner);
    const QRect item(0, 10, 200, 100);
    QCOMPARE(delegate_corner_hit(item, press), corner);
    // The delegate turns it into exactly one of its two signals.
    AlarmItemDelegate delegate;
    QSignalSpy download(&delegate, &AlarmItemDelegate::cellDownloadButtonClicked);
    QSignalSpy click(&delegate, &AlarmItemDelegate::cellButtonClicked);
    QStyleOptionViewItem option;
    option.rect = item;
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(press), QPointF(press), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    AlarmModel model({Vignette()});
    delegate.editorEvent(&event, &model, option, model.index(0, 0));
    QCOMPARE(download.size(), corner ? 1 : 0);
    QCOMPARE(click.size(), corner ? 0 : 1);
}

void TestWidgetPlayerParts::alarm_model_texts()
{
    QTemporaryDir dir;
    const QString broken = dir.filePath(QStringLiteral("12_845_20240501_101530-thumb.jpg"));
    QVERIFY(write_file(broken, "not a jpeg"));
    AlarmModel model({Vignette(QStringLiteral("12_845_20240501_101530.jpg"), broken, QString(), QString(), QString(),
                               QString()),
                      Vignette(QStringLiteral("x.jpg"), QString(), QString(), QString(), QString(), QString())});
    QCOMPARE(model.data(model.index(0, 0)).toString(), QStringLiteral("2024-05-01 10:15:30"));
    QCOMPARE(model.data(model.index(1, 0)).toString(), QString());
    QCOMPARE(model.data(model.index(0, 0), Qt::BackgroundRole).toString(), broken);
    QVERIFY(!model.data(model.index(2, 0)).isValid());
    // A broken picture decodes to nothing, once.
    QVERIFY(model.data(model.index(0, 0), AlarmModel::PictureRole).value<QImage>().isNull());
    TagsModel tags({Vignette(QStringLiteral("1_20240501_101530.zqtag"), QString(), QFileInfo(), QStringLiteral("c"),
                             QStringLiteral("20240501101530"), QStringLiteral("name"), QStringLiteral("desc"),
                             QString(), QString())});
    QCOMPARE(tags.data(tags.index(0, 0)).toStringList(),
             (QStringList{"2024-05-01 10:15:30", "name", "desc"}));
}

void TestWidgetPlayerParts::file_model_texts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("short_text");
    QTest::addColumn<QString>("long_text");
    QTest::addColumn<bool>("coloured");
    QTest::newRow("recording") << "12_20240501_101530.zqvideo" << "10:15:30" << "2024-05-01 10:15:30" << false;
    QTest::newRow("two parts") << "12_20240501.zqvideo" << "12_20240501.zqvideo" << "12_20240501.zqvideo" << false;
    QTest::newRow("bad time") << "12_20240501_106030.zqvideo" << "12_20240501_106030.zqvideo"
                              << "12_20240501_106030.zqvideo" << false;
    QTest::newRow("day folder") << "2024-05-01" << "2024-05-01" << "2024-05-01" << true;
    QTest::newRow("root folder") << "zqcore_0a1b-2c3d-4e5f-6789" << "zqcore_0a1b-2c3d-4e5f-6789"
                                 << "zqcore_0a1b-2c3d-4e5f-6789" << false;
}

void TestWidgetPlayerParts::file_model_texts()
{
    QFETCH(QString, name);
    QFETCH(QString, short_text);
    QFETCH(QString, long_text);
    QFETCH(bool, coloured);
    QCOMPARE(ZQVideoFileSystemModel::recording_text(name, false), short_text);
    QCOMPARE(ZQVideoFileSystemModel::recording_text(name, true), long_text);
    QCOMPARE(ZQVideoFileSystemModel::is_coloured_name(name), coloured);
}

void TestWidgetPlayerParts::duplicate_rows_hidden()
{
    // Directly under a day folder, two entries shown with the same text are
    // both hidden; the model shows the day folder on a magenta bar with a
    // name that reads on it.
    QTemporaryDir dir;
    const QString day = dir.filePath(QStringLiteral("2024-05-01"));
    QVERIFY(QDir().mkpath(day + "/080000"));
    QVERIFY(write_file(day + "/1_20240501_080000.zqvideo", "x"));
    QVERIFY(write_file(day + "/2_20240501_080000.zqvideo", "x"));
    QVERIFY(write_file(day + "/3_20240501_090000.zqvideo", "x"));
    ZQVideoFileSystemModel files(nullptr);
    files.setNameFilters({QStringLiteral("*.zqvideo")});
    files.setNameFilterDisables(false);
    QSignalSpy loaded(&files, &QFileSystemModel::directoryLoaded);
    files.setRootPath(dir.path());
    const QModelIndex day_index = files.index(day);
    files.fetchMore(day_index);
    QTRY_COMPARE(files.rowCount(day_index), 4);
    QCOMPARE(files.data(day_index, Qt::BackgroundRole).value<QColor>(), QColor(Qt::magenta));
    const QColor text = files.data(day_index, Qt::ForegroundRole).value<QColor>();
    QVERIFY2(contrast_ratio(text, QColor(Qt::magenta)) >= 4.5, qPrintable(text.name()));
    QVERIFY(files.setData(day_index, Qt::Checked, Qt::CheckStateRole));
    TreeProxyModel proxy;
    proxy.setSourceModel(&files);
    const QModelIndex proxy_day = proxy.mapFromSource(day_index);
    QStringList shown;
    for (int r = 0; r < proxy.rowCount(proxy_day); ++r)
        shown << proxy.index(r, 0, proxy_day).data().toString();
    shown.sort();
    QCOMPARE(shown, (QStringList{"080000", "09:00:00"}));
}

void TestWidgetPlayerParts::tab_bar_icons()
{
    ZQPlayer_TabWidget tabs;
    for (int i = 0; i < 5; ++i)
        tabs.addTab(new QWidget, QString());
    tabs.resize(300, 300);
    // Our four pictures are compiled in; a fifth tab has none and paints none.
    const QHash<int, QPixmap> icons = tabs.icon_bar()->icons();
    for (int i = 0; i < 4; ++i)
        QVERIFY2(!icons.value(i).isNull(), qPrintable(QString::number(i)));
    QVERIFY(icons.value(4).isNull());
    const QImage picture = tabs.grab().toImage();
    QVERIFY(!picture.isNull());
}

using CameraTable = QHash<int, QString>;

void TestWidgetPlayerParts::day_cameras_data()
{
    QTest::addColumn<CameraTable>("index");       // empty: no index.zqnfo
    QTest::addColumn<CameraTable>("per_camera");  // one "<id>_20240501_080000.zqnfo" each
    QTest::addColumn<bool>("garbage");            // an undecryptable index.zqnfo
    QTest::addColumn<CameraTable>("expected");
    QTest::addColumn<bool>("index_written");
    QTest::addColumn<bool>("older_asked");
    const CameraTable ab{{1, "A"}, {2, "B"}};
    QTest::newRow("index matching the per-camera files: read alone, kept")
        << ab << CameraTable{{1, "A2"}, {2, "B2"}} << false << ab << false << false;
    QTest::newRow("per-camera files only: merged, index written")
        << CameraTable{} << ab << false << ab << true << false;
    QTest::newRow("index short of a camera: merged, index rewritten")
        << CameraTable{{1, "A"}} << ab << false << ab << true << false;
    QTest::newRow("index alone: kept as it is") << ab << CameraTable{} << false << ab << false << false;
    QTest::newRow("garbage: nothing, older form asked")
        << CameraTable{} << CameraTable{} << true << CameraTable{} << false << true;
}

void TestWidgetPlayerParts::day_cameras()
{
    QFETCH(CameraTable, index);
    QFETCH(CameraTable, per_camera);
    QFETCH(bool, garbage);
    QFETCH(CameraTable, expected);
    QFETCH(bool, index_written);
    QFETCH(bool, older_asked);
    QTemporaryDir dir;
    const QString index_path = dir.filePath(QStringLiteral("index.zqnfo"));
    if (!index.isEmpty())
        QVERIFY(ZQFile::create_zqnfo_index_file(QFileInfo(index_path), index));
    if (garbage)
        QVERIFY(write_file(index_path, QByteArray(100, '\x5a')));
    for (auto it = per_camera.cbegin(); it != per_camera.cend(); ++it) {
        const QJsonObject o{{"cam_id", it.key()}, {"cam_name", it.value()}};
        QCOMPARE(Encrypt::encrypt_to_file(QJsonDocument(o).toJson(QJsonDocument::Compact),
                                          dir.filePath(QStringLiteral("%1_20240501_080000.zqnfo").arg(it.key()))),
                 1);
    }
    QFile before(index_path);
    const QByteArray old_bytes = before.open(QIODevice::ReadOnly) ? before.readAll() : QByteArray();
    before.close();
    bool asked = false;
    const CameraTable table = ZQ_Player_presentation::read_day_cameras(dir.path(), [&] {
        asked = true;
        return QFileInfoList();
    });
    QCOMPARE(table, expected);
    QCOMPARE(asked, older_asked);
    QFile after(index_path);
    const QByteArray new_bytes = after.open(QIODevice::ReadOnly) ? after.readAll() : QByteArray();
    QCOMPARE(new_bytes != old_bytes, index_written);
    if (index_written)
        QCOMPARE(ZQFile::check_and_parse_nfo_file(QFileInfo(index_path), {}), expected);
}

QTEST_MAIN(TestWidgetPlayerParts)
#include "test_widgetplayer_parts.moc"

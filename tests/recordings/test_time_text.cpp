#include "recordings/recording_places.h"
#include "recordings/time_text.h"
#include "recordings/zq_frame.h"

#include <QTest>

// Times of file names are read from their digits: a local-time parse would refuse the hour
// skipped at a daylight-saving change and accept digits of other scripts.
class TestTimeText : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void make_round_trip();
    void with_milliseconds_data();
    void with_milliseconds();
    void on_day_data();
    void on_day();
    void export_time_data();
    void export_time();
    void recording_places_data();
    void recording_places();
};

void TestTimeText::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<qint64>("ms");

    QTest::newRow("plain") << QStringLiteral("20240115083005") << true << QDate(2024, 1, 15)
                           << qint64((8 * 3600 + 30 * 60 + 5) * 1000);
    // 02:30 does not exist in Paris on that night; it is still a valid recording time.
    QTest::newRow("dst gap") << QStringLiteral("20240331023000") << true << QDate(2024, 3, 31)
                             << qint64((2 * 3600 + 30 * 60) * 1000);
    QTest::newRow("leap day") << QStringLiteral("20240229000000") << true << QDate(2024, 2, 29) << qint64(0);
    QTest::newRow("last second") << QStringLiteral("20231231235959") << true << QDate(2023, 12, 31)
                                 << qint64(86399000);
    QTest::newRow("no leap day") << QStringLiteral("20230229000000") << false << QDate() << qint64(-1);
    QTest::newRow("month 13") << QStringLiteral("20231301000000") << false << QDate() << qint64(-1);
    QTest::newRow("hour 24") << QStringLiteral("20230101240000") << false << QDate() << qint64(-1);
    QTest::newRow("second 60") << QStringLiteral("20230101000060") << false << QDate() << qint64(-1);
    QTest::newRow("too short") << QStringLiteral("2023010100000") << false << QDate() << qint64(-1);
    QTest::newRow("too long") << QStringLiteral("202301010000000") << false << QDate() << qint64(-1);
    QTest::newRow("sign") << QStringLiteral("2023010100-000") << false << QDate() << qint64(-1);
    QTest::newRow("space") << QStringLiteral("20230101 00000") << false << QDate() << qint64(-1);
    // Arabic-Indic digits: numbers to Unicode, not to a file name.
    QTest::newRow("other digits") << (QStringLiteral("2023010100000") + QChar(0x0661)) << false << QDate()
                                  << qint64(-1);
}

void TestTimeText::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QDate, date);
    QFETCH(qint64, ms);

    QDate gotDate(1999, 9, 9);
    qint64 gotMs = 42;
    QCOMPARE(TimeText::parse_yyyymmddhhmmss(text, &gotDate, &gotMs), valid);
    if (valid) {
        QCOMPARE(gotDate, date);
        QCOMPARE(gotMs, ms);
        QCOMPARE(TimeText::yyyymmdd_to_date(QStringView(text).left(8)), date);
        QCOMPARE(TimeText::hhmmss_to_ms(QStringView(text).mid(8)), ms);
    } else {
        // A refused text leaves the outputs alone.
        QCOMPARE(gotDate, QDate(1999, 9, 9));
        QCOMPARE(gotMs, qint64(42));
        QVERIFY(!TimeText::yyyymmdd_to_date(QStringView(text).left(8)).isValid()
                || TimeText::hhmmss_to_ms(QStringView(text).mid(8)) < 0);
    }
}

void TestTimeText::make_round_trip()
{
    const QDate day(2024, 3, 31);
    const qint64 ms = (2 * 3600 + 30 * 60 + 7) * 1000 + 999;
    const QString text = TimeText::make_yyyymmddhhmmss(day, ms);
    QCOMPARE(text, QStringLiteral("20240331023007"));
    QDate d;
    qint64 back = -1;
    QVERIFY(TimeText::parse_yyyymmddhhmmss(text, &d, &back));
    QCOMPARE(d, day);
    QCOMPARE(back, ms - 999);
}

// The 17-digit form of seek indexes and stream headers, and the form frames carry their time in.
void TestTimeText::with_milliseconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("display"); // which reader the text is for
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("ms");

    const qint64 t = (8 * 3600 + 30 * 60 + 5) * 1000 + 42;
    QTest::newRow("17 digits") << QStringLiteral("20240115083005042") << false << true << t;
    QTest::newRow("17 digits, bad ms") << QStringLiteral("2024011508300504x") << false << false << qint64(-1);
    QTest::newRow("16 digits") << QStringLiteral("2024011508300504") << false << false << qint64(-1);
    QTest::newRow("17 digits, hour 25") << QStringLiteral("20240115253005042") << false << false << qint64(-1);
    QTest::newRow("display dot") << QStringLiteral("2024-01-15 08:30:05.042") << true << true << t;
    QTest::newRow("display colon") << QStringLiteral("2024-01-15 08:30:05:042") << true << true << t;
    QTest::newRow("display no ms") << QStringLiteral("2024-01-15 08:30:05") << true << false << qint64(-1);
    QTest::newRow("display T") << QStringLiteral("2024-01-15T08:30:05.042") << true << false << qint64(-1);
    QTest::newRow("display Feb 30") << QStringLiteral("2024-02-30 08:30:05.042") << true << false << qint64(-1);
    QTest::newRow("display other digits")
        << (QStringLiteral("2024-01-15 08:30:05.04") + QChar(0x0662)) << true << false << qint64(-1);
}

void TestTimeText::with_milliseconds()
{
    QFETCH(QString, text);
    QFETCH(bool, display);
    QFETCH(bool, valid);
    QFETCH(qint64, ms);

    QDate d(1999, 9, 9);
    qint64 got = 7;
    const bool ok = display ? TimeText::parse_display_time(text, &d, &got)
                            : TimeText::parse_yyyymmddhhmmsszzz(text, &d, &got);
    QCOMPARE(ok, valid);
    if (!valid) {
        QCOMPARE(got, qint64(7));
        return;
    }
    QCOMPARE(d, QDate(2024, 1, 15));
    QCOMPARE(got, ms);
    QCOMPARE(TimeText::make_yyyymmddhhmmsszzz(d, got), QStringLiteral("20240115083005042"));
    QCOMPARE(TimeText::make_display_time(d, got), QStringLiteral("2024-01-15 08:30:05.042"));
}

// A picture the reader shows past midnight (a recording of the day that runs into the next day)
// stands at the end of the day shown, never at its start. A picture whose stamps lie about the day
// (a camera clock a day ahead or behind, or years off) stands inside its recording's own span of
// the day: the start its name gives plus how far into the recording it is. Any other stays where
// its time puts it.
void TestTimeText::on_day_data()
{
    QTest::addColumn<QTime>("reported");
    QTest::addColumn<QString>("stamp");   // of the picture the reader showed last
    QTest::addColumn<QString>("first");   // the first stamp of its recording
    QTest::addColumn<qint64>("start");    // its recording's start, as its name gives it
    QTest::addColumn<QDate>("day");       // the day shown
    QTest::addColumn<QTime>("time");      // where the picture stands
    QTest::addColumn<QString>("placed");  // the stamp as the day's slider places it

    const QDate day(2024, 3, 6);
    const QTime end(23, 59, 59, 999);
    const qint64 late = QTime(23, 59, 30).msecsSinceStartOfDay();
    const qint64 noon = QTime(12, 1, 0).msecsSinceStartOfDay();
    QTest::newRow("the day's own") << QTime(23, 59, 58, 500) << "20240306235958500" << "20240306235930000" << late
                                   << day << QTime(23, 59, 58, 500) << "20240306235958500";
    QTest::newRow("next day") << QTime(0, 0, 5) << "20240307000005000" << "20240306235930000" << late << day << end
                              << "20240306235959999";
    // The recording's first picture came later than its name says: still the end of the day.
    QTest::newRow("next day, first stamp late") << QTime(0, 0, 1) << "20240307000001000" << "20240306235945000"
                                                << late << day << end << "20240306235959999";
    // A camera clock a day ahead: a 12:01 recording of the day stamped the next day. (It stood at
    // the day's end, where nothing is.)
    QTest::newRow("a day ahead") << QTime(12, 1, 9, 400) << "20240307120109400" << "20240307120100000" << noon << day
                                 << QTime(12, 1, 9, 400) << "20240306120109400";
    // ...and a few minutes slow too: its time of day is before the recording's start.
    QTest::newRow("a day ahead, minutes behind") << QTime(11, 55, 9) << "20240307115509000" << "20240307115500000"
                                                 << noon << day << QTime(12, 1, 9) << "20240306120109000";
    QTest::newRow("a day behind") << QTime(12, 1, 9) << "20240305120109000" << "20240305120100000" << noon << day
                                  << QTime(12, 1, 9) << "20240306120109000";
    QTest::newRow("years ahead") << QTime(3, 0, 9) << "20270101030009000" << "20270101030000000" << noon << day
                                 << QTime(12, 1, 9) << "20240306120109000";
    QTest::newRow("years behind") << QTime(0, 0, 9) << "20000101000009000" << "20000101000000000" << noon << day
                                  << QTime(12, 1, 9) << "20240306120109000";
    // A stamp that ran back before its recording's first: the recording's start.
    QTest::newRow("a day ahead, before the first stamp") << QTime(12, 0, 50) << "20240307120050000"
                                                         << "20240307120100000" << noon << day << QTime(12, 1, 0)
                                                         << "20240306120100000";
    QTest::newRow("runs back before the day") << QTime(23, 59, 59) << "20240305235959000" << "20240306000000000"
                                              << qint64(0) << day << QTime(0, 0, 0) << "20240306000000000";
    // A lying recording that starts late in the day holds at its end.
    QTest::newRow("a day ahead, past the day's end") << QTime(0, 0, 10) << "20240308000010000" << "20240307235950000"
                                                     << qint64(QTime(23, 59, 50).msecsSinceStartOfDay()) << day << end
                                                     << "20240306235959999";
    QTest::newRow("first stamp unreadable") << QTime(12, 1, 9) << "20240307120109000" << "" << noon << day
                                            << QTime(12, 1, 0) << "20240306120100000";
    // No start from the name: the first stamp of the day gives it; nothing else does.
    QTest::newRow("no start, next day") << QTime(0, 0, 5) << "20240307000005000" << "20240306235930000" << qint64(-1)
                                        << day << end << "20240306235959999";
    QTest::newRow("no start, a day ahead") << QTime(12, 1, 9) << "20240307120109000" << "20240307120100000"
                                           << qint64(-1) << day << QTime(12, 1, 9) << "20240307120109000";
    // The time came from elsewhere (a slider drag), not from that picture.
    QTest::newRow("another time") << QTime(0, 1, 0) << "20240307000005000" << "20240306235930000" << late << day
                                  << QTime(0, 1, 0) << "";
    QTest::newRow("no day shown") << QTime(0, 0, 5) << "20240307000005000" << "20240306235930000" << late << QDate()
                                  << QTime(0, 0, 5) << "20240307000005000";
    QTest::newRow("unreadable stamp") << QTime(0, 0, 5) << "2024030700000x000" << "20240306235930000" << late << day
                                      << QTime(0, 0, 5) << "2024030700000x000";
}

void TestTimeText::on_day()
{
    QFETCH(QTime, reported);
    QFETCH(QString, stamp);
    QFETCH(QString, first);
    QFETCH(qint64, start);
    QFETCH(QDate, day);
    QFETCH(QTime, time);
    QFETCH(QString, placed);
    const TimeText::ShownPicture shown{stamp, first, start};
    QCOMPARE(TimeText::time_on_day(reported, shown, day), time);
    if (!placed.isEmpty())
        QCOMPARE(TimeText::stamp_on_day(shown, day), placed);
}

void TestTimeText::export_time_data()
{
    QTest::addColumn<QString>("on_screen");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QDate>("day");
    QTest::addColumn<qint64>("read");
    QTest::addColumn<QString>("offered");
    const QDate day(2024, 3, 5);
    const qint64 read = (10 * 3600 + 15 * 60 + 2) * 1000;
    QTest::newRow("the picture of the second read") << "2024-03-05 10:15:02.400" << true << day << read << "2024-03-05 10:15:02.400";
    QTest::newRow("nothing read yet") << "2024-03-05 10:15:02.400" << true << day << qint64(-1) << "2024-03-05 10:15:02.400";
    QTest::newRow("an older picture") << "2024-03-05 10:14:58.000" << true << day << read << "2024-03-05 10:15:02.000";
    QTest::newRow("no longer on screen") << "2024-03-05 10:15:02.400" << false << day << read << "2024-03-05 10:15:02.000";
    QTest::newRow("the day left behind") << "2024-03-07 14:00:02.400" << true << day << read << "2024-03-05 10:15:02.000";
    QTest::newRow("stamped past midnight") << "2024-03-06 00:00:04.000" << true << day << qint64(86399999) << "2024-03-05 23:59:59.999";
    QTest::newRow("a clock years off") << "2000-03-05 10:15:02.000" << true << day << read << "2024-03-05 10:15:02.000";
    QTest::newRow("another day, nothing read") << "2024-03-07 14:00:02.400" << true << day << qint64(-1) << "";
    QTest::newRow("no picture, nothing read") << "" << false << day << qint64(-1) << "";
    QTest::newRow("no day") << "2024-03-05 10:15:02.400" << true << QDate() << read << "";
}

void TestTimeText::export_time()
{
    QFETCH(QString, on_screen);
    QFETCH(bool, shown);
    QFETCH(QDate, day);
    QFETCH(qint64, read);
    QFETCH(QString, offered);
    QCOMPARE(TimeText::export_time_on_day(on_screen, shown, day, read), offered);
}

// Every entry of a recording placed on its day by the rule the players show its pictures with: the
// seeks, searches and exports that place a time in a recording from these places find the picture
// the display names. A rule that took lying stamps as they are would put a recording stamped
// 2000-01-01 before the day (or a day ahead after it) and its seeks on its first or last picture.
void TestTimeText::recording_places_data()
{
    QTest::addColumn<QStringList>("stamps");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QList<qint64>>("places");
    const qint64 at8 = 8 * 3600000LL;
    QTest::newRow("honest") << QStringList{"20240101080000000", "20240101080000040", "20240101080001000"} << at8
                            << QList<qint64>{at8, at8 + 40, at8 + 1000};
    QTest::newRow("clock reset to 2000-01-01")
        << QStringList{"20000101000000000", "20000101000000040", "20000101000001000"} << at8
        << QList<qint64>{at8, at8 + 40, at8 + 1000};
    QTest::newRow("same times, a day ahead") << QStringList{"20240102080000000", "20240102080000500"} << at8
                                             << QList<qint64>{at8, at8 + 500};
    // A step that is no time (a jump, a step back, a pause) is one picture's time, the recording's
    // typical step: the picture after it stands on a place of its own, not on the one before it.
    QTest::newRow("years off halfway: the jump is one picture")
        << QStringList{"20240101080000000", "20240101080000040", "99990101000000000", "99990101000000040"} << at8
        << QList<qint64>{at8, at8 + 40, at8 + 80, at8 + 120};
    QTest::newRow("lying stamps that run back or stall past a pause are one picture each")
        << QStringList{"20000101000010000", "20000101000009000", "20000101000009040", "20000101000019040"} << at8
        << QList<qint64>{at8, at8 + 40, at8 + 80, at8 + 120};
    // A video and an audio entry share each stamp: the steps of nothing between them are not the
    // recording's period, else the picture after the jump would stand nearly on the one before.
    QTest::newRow("years off halfway, video and audio stamped alike")
        << QStringList{"20240101080000000", "20240101080000000", "20240101080000040", "20240101080000040",
                       "99990101000000000", "99990101000000000", "99990101000000040"}
        << at8 << QList<qint64>{at8, at8, at8 + 40, at8 + 40, at8 + 80, at8 + 80, at8 + 120};
    // Each step between neighbours a jump of years, forward or back: a lying picture goes on into
    // the recording from the lying one before it, as its honest neighbours do; the first stands
    // one picture past the start, as nothing before it is in order with it, the period coming
    // from the steps over two pictures.
    QTest::newRow("every other stamp years off")
        << QStringList{"20240101080000000", "99990101080000100", "20240101080000200", "99990101080000300",
                       "20240101080000400", "99990101080000500"}
        << at8 << QList<qint64>{at8, at8 + 100, at8 + 200, at8 + 300, at8 + 400, at8 + 500};
    // Stamps that run in order around a pause, and a picture stamped ahead of its neighbours: the
    // pause and the jump are a picture each, and the entry after the one ahead goes on from the
    // one before that one.
    QTest::newRow("a day ahead, a pause inside, one stamp years off")
        << QStringList{"20240102080000000", "20240102080000040", "20240102080010040", "99990101000000000",
                       "20240102080010120"}
        << at8 << QList<qint64>{at8, at8 + 40, at8 + 80, at8 + 120, at8 + 160};
    // No step tells a period: the commonest camera rate's, each picture at a place of its own (they
    // all stood at the start: a time code frozen over the recording, its pictures out of reach).
    QTest::newRow("every stamp years off from the one before")
        << QStringList{"20000101000000000", "99990101000000000", "20000101000009000"} << at8
        << QList<qint64>{at8, at8 + 40, at8 + 80};
    QTest::newRow("each stamp a day after the one before")
        << QStringList{"20240102080000000", "20240103080000040", "20240104080000080", "20240105080000120"} << at8
        << QList<qint64>{at8, at8 + 40, at8 + 80, at8 + 120};
    // Stamps of another day that all run back: the steps back give the period.
    QTest::newRow("every stamp of another day stepped back")
        << QStringList{"20000101000010000", "20000101000009900", "20000101000009800"} << at8
        << QList<qint64>{at8, at8 + 100, at8 + 200};
    const qint64 late = 23 * 3600000LL + 59 * 60000LL + 30000;
    QTest::newRow("past midnight") << QStringList{"20240101235930000", "20240102000005000"} << late
                                   << QList<qint64>{late, 86399999};
    QTest::newRow("unreadable stamp of the day") << QStringList{"20240101080000000", "2024010108000x000"} << at8
                                                 << QList<qint64>{at8, -1};
}

void TestTimeText::recording_places()
{
    QFETCH(QStringList, stamps);
    QFETCH(qint64, start);
    QFETCH(QList<qint64>, places);
    QList<ZQFrame> frames;
    for (const QString& stamp : stamps) {
        ZQFrame f;
        f.set_timestamp(stamp);
        frames << f;
    }
    QCOMPARE(RecordingPlaces::on_day(frames, start, QDate(2024, 1, 1)), places);
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "test_time_text.moc"

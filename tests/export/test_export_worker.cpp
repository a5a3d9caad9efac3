#include "export/export_format.h"
#include "export/ff_export.h"
#include "media_probe.h"
#include "range_pictures.h"
#include "playback/media_frame_queue.h"
#include "playback/zq_audio_video_file_reader.h"
#include "recordings/recording_places.h"
#include "recordings/seek_index.h"
#include "recordings/zq_frame.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_pattern.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include "../recordings/log_capture.h"
#include "tests/support/failing_calls.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QList<QFileInfo> data_files(const QList<ZQFixture::WrittenFile>& files)
{
    QList<QFileInfo> r;
    for (const ZQFixture::WrittenFile& f : files)
        r << QFileInfo(f.data_path);
    return r;
}

// What the export must hold: the entries from the first keyframe at or after
// the begin up to the first entry at or after the end.
struct Expected
{
    int frames = 0;
    qint64 firstMs = -1;
    qint64 lastMs = -1;
};

Expected expected(const QList<ZQFixture::WrittenFile>& files, qint64 beginMs, qint64 endMs)
{
    const QHash<QPair<qint64, int>, qint64> pictures = range_pictures(files, beginMs, endMs);
    Expected e;
    e.frames = int(pictures.size());
    if (!pictures.isEmpty()) {
        e.firstMs = *std::min_element(pictures.cbegin(), pictures.cend());
        e.lastMs = *std::max_element(pictures.cbegin(), pictures.cend());
    }
    return e;
}

qint64 hms(int h, int m, int s)
{
    return (h * 3600LL + m * 60 + s) * 1000;
}

// Recordings of fps pictures a second (a keyframe each second), seconds long,
// the first from start, into folder.
ZQFixture::Options recordings(const QString& folder, int fps, int seconds, QTime start = QTime(8, 0, 0))
{
    ZQFixture::Options o;
    o.output_parent = folder;
    o.fps = fps;
    o.gop = fps;
    o.seconds_per_recording = seconds;
    o.start_time = start;
    return o;
}


struct Run
{
    int ending = 0;
    QList<int> errors;
};

Run run_export(ff_export& job, int timeoutMs = 60000)
{
    QSignalSpy end(&job, &ff_export::endingsignal);
    QSignalSpy err(&job, &ff_export::error);
    QSignalSpy done(&job, &QThread::finished);
    job.start();
    if (!done.wait(timeoutMs))
        qWarning("export did not finish");
    Run r;
    r.ending = int(end.count());
    for (const auto& a : err)
        r.errors << a.first().toInt();
    return r;
}

// Sets the job up for begin..end ("HHmmss") of stream 1 of the files, without the band.
void set_up(ff_export& job, const QString& path, const QString& codec, const QList<QFileInfo>& files,
            const QString& begin, const QString& end)
{
    job.init(path, codec, 0, -1, -1, false, "normal");
    job.set_files(files);
    job.set_begin(begin);
    job.set_end(end);
    job.set_stream_id("1");
}

// Exports begin..end ("HHmmss") of stream 1 of the files into path, without
// the band; the job must end cleanly (one endingsignal, no error). Its file,
// read back, into probe.
void export_clean(ff_export& job, const QString& path, const QString& codec, const QList<QFileInfo>& files,
                  const QString& begin, const QString& end, MediaProbe* probe)
{
    set_up(job, path, codec, files, begin, end);
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    *probe = probe_media(job.output_path());
    QVERIFY(probe->ok);
}

// The re-encoded formats, as rows of codec and extension.
void add_format_rows()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    QTest::newRow("H.264") << "libx264" << ".mp4";
    QTest::newRow("H.265") << "hevc" << ".mp4";
    QTest::newRow("MJPEG") << "mjpeg" << ".avi";
    QTest::newRow("VP9") << "vp9" << ".webm";
    QTest::newRow("AV1") << "av1" << ".mkv";
}


} // namespace

class TestExportWorker : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void range_across_files_data();
    void range_across_files();
    void codec_and_size_change();
    void range_ending_after_a_gap_data();
    void range_ending_after_a_gap();
    void rate_change_keeps_the_clock_data();
    void rate_change_keeps_the_clock();
    void every_picture_at_its_time_data();
    void every_picture_at_its_time();
    void long_gap_data();
    void long_gap();
    void lying_stamps_keep_the_clock_data();
    void lying_stamps_keep_the_clock();
    void stamps_years_off_keep_every_picture_data();
    void stamps_years_off_keep_every_picture();
    void damaged_stamps_between_gaps_data();
    void damaged_stamps_between_gaps();
    void bare_stream_holds_no_longer_than_the_range();
    void outage_keeps_the_rate();
    void damaged_recording_data();
    void damaged_recording();
    void undecodable_pictures_left_out_and_named_data();
    void undecodable_pictures_left_out_and_named();
    void empty_range_is_minus_10();
    void undecodable_range_is_a_decoding_error();
    void missing_recording_is_minus_14_data();
    void missing_recording_is_minus_14();
    void export_drive_refuses_the_file_data();
    void export_drive_refuses_the_file();
    void stop_midway_keeps_a_valid_file();
    void stop_before_first_frame_is_a_stop();
    void destruction_while_running();
    void reader_waits_at_the_limit();

private:
    QTemporaryDir m_dir;
    ZQFixture::Result m_contiguous; // GOP 15: a begin on a whole second falls mid-GOP
    ZQFixture::Result m_gap;        // 3 s between the recordings
    QList<QFileInfo> m_mixedRates;  // 2 s at 10 fps, 2 s at 25 fps, 2 s at 10 fps from 08:00:00
    // 3 s from 08:00:00 and 3 s from 08:00:05 at each rate of the name ("5-25": 5 fps, then 25
    // fps), one recording of 4 s at 25 fps stamped 1 ms late, early or on time in turn
    // ("jitter"), 19 ms so ("jitter 19"), one whose rate rises from 15 to 30 fps inside it
    // ("15-30 inside"), or "5-cut-25" (below).
    QHash<QString, QList<ZQFixture::WrittenFile>> m_rates;
};

void TestExportWorker::initTestCase()
{
    ZQFixture::Options o;
    o.output_parent = m_dir.filePath("a");
    o.fps = 10;
    o.gop = 15;
    o.recordings_per_camera = 2;
    o.seconds_per_recording = 4;
    m_contiguous = ZQFixture::write(o);
    QVERIFY2(m_contiguous.ok, qPrintable(m_contiguous.error));
    o.output_parent = m_dir.filePath("b");
    o.gop = 10;
    o.gap_seconds = 3;
    m_gap = ZQFixture::write(o);
    QVERIFY2(m_gap.ok, qPrintable(m_gap.error));

    ZQFixture::Options m;
    m.output_parent = m_dir.filePath("c");
    m.seconds_per_recording = 2;
    const int rates[] = {10, 25, 10};
    for (int i = 0; i < 3; ++i) {
        m.fps = rates[i];
        m.gop = rates[i];
        m.start_time = QTime(8, 0, 2 * i);
        const ZQFixture::Result r = ZQFixture::write(m);
        QVERIFY2(r.ok, qPrintable(r.error));
        m_mixedRates << QFileInfo(r.files.first().data_path);
    }

    for (const QList<int>& pair : {QList<int>{5, 25}, QList<int>{25, 5}}) {
        const QString name = QString("%1-%2").arg(pair.first()).arg(pair.last());
        for (int i = 0; i < 2; ++i) {
            const ZQFixture::Result r = ZQFixture::write(recordings(m_dir.filePath(name), pair.at(i), 3, QTime(8, 0, 5 * i)));
            QVERIFY2(r.ok, qPrintable(r.error));
            m_rates[name] << r.files.first();
        }
    }
    // 5 fps, then a recording cut off by a power cut (its seek index empty), then 25 fps.
    for (int i = 0; i < 3; ++i) {
        const ZQFixture::Result r = ZQFixture::write(recordings(m_dir.filePath("5-cut-25"), i == 0 ? 5 : 25, 2, QTime(8, 0, 3 * i)));
        QVERIFY2(r.ok, qPrintable(r.error));
        ZQFixture::WrittenFile file = r.files.first();
        if (i == 1) {
            QFile seek(file.seek_path);
            QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.frames.clear();
        }
        m_rates["5-cut-25"] << file;
    }
    ZQFixture::Options j;
    j.output_parent = m_dir.filePath("jitter");
    j.seconds_per_recording = 4;
    j.stamp_jitter_ms = 1;
    const ZQFixture::Result jittered = ZQFixture::write(j);
    QVERIFY2(jittered.ok, qPrintable(jittered.error));
    m_rates["jitter"] = jittered.files;
    // Stamped on arrival by a server: each picture up to 19 ms (almost half a period) off.
    j.output_parent = m_dir.filePath("jitter 19");
    j.stamp_jitter_ms = 19;
    const ZQFixture::Result jittered19 = ZQFixture::write(j);
    QVERIFY2(jittered19.ok, qPrintable(jittered19.error));
    m_rates["jitter 19"] = jittered19.files;
    // A camera that goes from 15 to 30 fps without a new recording: 8 s at 15
    // fps, then 2 s at 30 fps, in one recording of 08:00:00.
    const ZQFixture::Result rising = ZQFixture::write(recordings(m_dir.filePath("15-30 inside"), 30, 6));
    QVERIFY2(rising.ok, qPrintable(rising.error));
    ZQFixture::WrittenFile risingFile = rising.files.first();
    const qint64 start = hms(8, 0, 0);
    QVERIFY(restamp(&risingFile, [start](int i, qint64) {
        return i < 120 ? start + (i * 1000 + 7) / 15 : start + 8000 + ((i - 120) * 1000 + 15) / 30;
    }));
    m_rates["15-30 inside"] << risingFile;
}

void TestExportWorker::range_across_files_data()
{
    QTest::addColumn<bool>("gap");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    QTest::newRow("mid-GOP begin, two files") << false << "080001" << "080006" << "libx264" << ".mp4";
    QTest::newRow("whole files") << false << "080000" << "080008" << "mjpeg" << ".avi";
    QTest::newRow("gap kept as time") << true << "080002" << "080009" << "mjpeg" << ".avi";
}

void TestExportWorker::range_across_files()
{
    QFETCH(bool, gap);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    const ZQFixture::Result& r = gap ? m_gap : m_contiguous;
    QTemporaryDir out;
    const QString path = out.filePath("clip" + ext);
    ff_export job;
    job.init(path, codec, 2048, -1, -1, true, "normal");
    job.set_files(data_files(r.files));
    job.set_begin(begin);
    job.set_end(end);
    job.set_stream_id("1");
    QSignalSpy progress(&job, &ff_export::valueChanged);
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const qint64 b = hms(begin.left(2).toInt(), begin.mid(2, 2).toInt(), begin.right(2).toInt());
    const qint64 e = hms(end.left(2).toInt(), end.mid(2, 2).toInt(), end.right(2).toInt());
    const Expected want = expected(r.files, b, e);
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QCOMPARE(p.frames, want.frames);
    QCOMPARE(job.frames_encoded(), want.frames);
    QVERIFY(qAbs(p.start) < 1e-6);
    // The file's span is the range from the first keyframe, one frame period
    // longer than the distance between the first and the last picture.
    const double span = (want.lastMs - want.firstMs) / 1000.0;
    QVERIFY2(qAbs(p.duration - span) <= 0.1 + 1e-3, qPrintable(QString("%1 vs %2").arg(p.duration).arg(span)));
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().first().toInt(), 100);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"clip" + ext});
}

void TestExportWorker::codec_and_size_change()
{
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 10, 2);
    const ZQFixture::Result first = ZQFixture::write(o);
    QVERIFY(first.ok);
    o.start_time = QTime(8, 0, 2);
    o.codec = ZQFixture::Codec::MJPEG;
    o.size = QSize(160, 120);
    const ZQFixture::Result second = ZQFixture::write(o);
    QVERIFY(second.ok);
    const QString path = dir.filePath("mixed.mp4");
    ff_export job;
    job.init(path, "libx264", 0, -1, -1, true, "small");
    job.set_files({QFileInfo(first.files.first().data_path), QFileInfo(second.files.first().data_path)});
    job.set_begin("080000");
    job.set_end("080005");
    job.set_stream_id("1");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const MediaProbe p = probe_media(path);
    QCOMPARE(p.width, 320);
    QCOMPARE(p.frames, first.files.first().frame_count + second.files.first().frame_count);
}

void TestExportWorker::range_ending_after_a_gap_data()
{
    add_format_rows();
}

// A range that ends on the first picture after a gap (the picture that
// reaches the end belongs to the range): the file and its stream end one
// frame period after that picture, not one gap later (the last picture took
// the interval before it as its span), nor where the encoder's decoding
// times lag (MP4 takes the stream's length from them). The gap inside stays
// time in the file.
void TestExportWorker::range_ending_after_a_gap()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QTemporaryDir out;
    const QString path = out.filePath("gap" + ext);
    ff_export job;
    // 08:00:04 to 08:00:07 is the gap; 08:00:07.000 starts the second recording.
    set_up(job, path, codec, data_files(m_gap.files), "080002", "080007");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const Expected want = expected(m_gap.files, hms(8, 0, 2), hms(8, 0, 7));
    QCOMPARE(want.lastMs, hms(8, 0, 7));
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QCOMPARE(p.frames, want.frames);
    const double content = (want.lastMs - want.firstMs) / 1000.0 + 0.1;
    const auto close = [content](double d) { return qAbs(d - content) <= 0.01 + 1e-3; };
    QVERIFY2(close(p.file_duration), qPrintable(QString("file %1 s for %2 s").arg(p.file_duration).arg(content)));
    QVERIFY(p.stream_duration >= 0);
    QVERIFY2(close(p.stream_duration), qPrintable(QString("stream %1 s for %2 s").arg(p.stream_duration).arg(content)));
    const QList<DecodedPicture> pictures = decode_pictures(path);
    QVERIFY(!pictures.isEmpty());
    QVERIFY2(qAbs(pictures.last().time - (want.lastMs - want.firstMs) / 1000.0) <= 0.1 + 1e-3,
             qPrintable(QString::number(pictures.last().time)));
}

void TestExportWorker::rate_change_keeps_the_clock_data()
{
    add_format_rows();
}

// A range whose recordings go from 10 to 25 fps and back keeps the
// recordings' clock in every format: the file lasts as long as the range and
// every picture (read back from its pattern) is shown at its own time within
// one frame period. AVI has one rate, the fastest recording's: the slower
// parts hold each picture over several periods.
void TestExportWorker::rate_change_keeps_the_clock()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    const bool fixedRate = ext == ".avi";
    QTemporaryDir out;
    const QString path = out.filePath("rates" + ext);
    ff_export job;
    set_up(job, path, codec, m_mixedRates, "080000", "080006");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    QCOMPARE(job.missing_text(), QString());

    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QVERIFY2(qAbs(p.file_duration - 6.0) <= 0.1 + 1e-3, qPrintable(QString::number(p.file_duration)));

    if (fixedRate)
        QVERIFY2(qAbs(p.rate - 25.0) < 1e-6, qPrintable(QString::number(p.rate)));

    const QList<DecodedPicture> pictures = decode_pictures(path);
    QCOMPARE(pictures.size(), 20 + 50 + 20);
    QSet<qint64> recordingsSeen;
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const double own = (v.time_ms() - hms(8, 0, 0)) / 1000.0;
        const double period = fixedRate ? 1.0 / 25 : 1.0 / v.fps;
        QVERIFY2(qAbs(d.time - own) <= period + 1e-3,
                 qPrintable(QString("picture of %1 s shown at %2 s").arg(own).arg(d.time)));
        if (v.frame_index == 0) {
            recordingsSeen << v.recording_start_ms;
            QVERIFY2(qAbs(d.time - own) <= 1e-3, qPrintable(QString("first picture of %1 s at %2 s").arg(own).arg(d.time)));
        }
    }
    QCOMPARE(recordingsSeen.size(), 3);
}

void TestExportWorker::every_picture_at_its_time_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("recordings");
    QTest::addColumn<QString>("end");
    QTest::addColumn<double>("minRate"); // of the AVI
    QTest::addColumn<double>("maxRate");
    const QList<QStringList> formats = {{"H.264", "libx264", ".mp4"}, {"H.265", "hevc", ".mp4"},
                                        {"MJPEG", "mjpeg", ".avi"},   {"VP9", "vp9", ".webm"},
                                        {"AV1", "av1", ".mkv"}};
    // Measured from the stamps: jittered ones give 25 within a few hundredths of a per cent,
    // a rise to 30 fps for 2 s a little less than 30, jitter by almost half a period more.
    for (const QStringList& f : formats) {
        QTest::addRow("%s, 5 then 25 fps", qPrintable(f[0])) << f[1] << f[2] << "5-25" << "080008" << 24.975 << 25.025;
        QTest::addRow("%s, 25 then 5 fps", qPrintable(f[0])) << f[1] << f[2] << "25-5" << "080008" << 24.975 << 25.025;
        QTest::addRow("%s, 25 fps stamped 1 ms off", qPrintable(f[0]))
            << f[1] << f[2] << "jitter" << "080004" << 24.975 << 25.025;
        QTest::addRow("%s, 15 then 30 fps inside one recording", qPrintable(f[0]))
            << f[1] << f[2] << "15-30 inside" << "080010" << 29.5 << 30.1;
        QTest::addRow("%s, 25 fps stamped up to 19 ms off", qPrintable(f[0]))
            << f[1] << f[2] << "jitter 19" << "080004" << 25.0 << 120.0;
    }
    QTest::newRow("MJPEG, 5 fps, a recording with an empty seek index, 25 fps")
        << "mjpeg" << ".avi" << "5-cut-25" << "080008" << 24.975 << 25.025;
}

// Every picture of a range is in the file at its own time within one period,
// whichever recording is the faster, however the stamps jitter around their
// period and wherever the rate rises. AVI has one rate, one that gives every
// picture a period of its own: the fastest part's, more where stamps jitter
// by more than a quarter period; the slower parts hold each picture over
// several periods, and a stamp a millisecond early or late still takes its
// own period.
void TestExportWorker::every_picture_at_its_time()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QFETCH(QString, recordings);
    QFETCH(QString, end);
    QFETCH(double, minRate);
    QFETCH(double, maxRate);
    const QList<ZQFixture::WrittenFile>& files = m_rates.value(recordings);
    QTemporaryDir out;
    const QString path = out.filePath("range" + ext);
    ff_export job;
    set_up(job, path, codec, data_files(files), "080000", end);
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const qint64 endMs = hms(8, 0, end.right(2).toInt());
    QCOMPARE(job.frames_encoded(), range_pictures(files, hms(8, 0, 0), endMs).size());
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    check_every_picture(path, files, hms(8, 0, 0), endMs, ext == ".avi" ? p.rate : 25.0);
    if (QTest::currentTestFailed())
        return;
    if (ext == ".avi")
        QVERIFY2(p.rate >= minRate && p.rate <= maxRate, qPrintable(QString::number(p.rate)));
}

void TestExportWorker::long_gap_data()
{
    QTest::addColumn<int>("firstFps");
    QTest::addColumn<int>("secondFps");
    QTest::addColumn<QTime>("secondStart");
    QTest::newRow("25 fps, 45 min apart") << 25 << 25 << QTime(8, 45, 2);
    QTest::newRow("5 fps, then 30 fps 36 min later") << 5 << 30 << QTime(8, 36, 0);
}

// Two recordings far apart in one AVI: the gap holds more empty periods than
// the muxer takes in a row (60,000), yet the export ends with every picture
// at its time, the picture before the gap held over it.
void TestExportWorker::long_gap()
{
    QFETCH(int, firstFps);
    QFETCH(int, secondFps);
    QFETCH(QTime, secondStart);
    QTemporaryDir dir;
    QList<ZQFixture::WrittenFile> files;
    for (int i = 0; i < 2; ++i) {
        const ZQFixture::Result r = ZQFixture::write(
            recordings(dir.filePath("storage"), i == 0 ? firstFps : secondFps, 2, i == 0 ? QTime(8, 0, 0) : secondStart));
        QVERIFY2(r.ok, qPrintable(r.error));
        files << r.files.first();
    }
    const QTime end = secondStart.addSecs(2);
    const QString path = dir.filePath("gap.avi");
    ff_export job;
    MediaProbe p;
    export_clean(job, path, "mjpeg", data_files(files), "080000", end.toString("HHmmss"), &p);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(qAbs(p.rate - secondFps) < 0.05, qPrintable(QString::number(p.rate)));
    const double span = (end.msecsSinceStartOfDay() - hms(8, 0, 0)) / 1000.0;
    QVERIFY2(qAbs(p.file_duration - span) <= 1.0 / secondFps + 1e-3,
             qPrintable(QString("%1 s for %2 s").arg(p.file_duration).arg(span)));
    check_every_picture(path, files, hms(8, 0, 0), end.msecsSinceStartOfDay(), p.rate);
}

void TestExportWorker::lying_stamps_keep_the_clock_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<int>("minMissing");
    QTest::addColumn<int>("maxMissing");
    QTest::addColumn<qint64>("stepMs"); // how far a picture may be placed after its stamp
    QTest::addColumn<double>("rate");   // of the AVI
    // Pictures 100 to 119 of the first recording, stamped in reverse order: the players show them
    // over the span of their stamps, the last recorded first; the file shows them over that span
    // in the order recorded, each at the time it was recorded, at the recording's own rate.
    QTest::newRow("stamps run back") << "back" << 0 << 0 << qint64(0) << 25.0;
    // Picture 100 alone, 5 s later than it is: it can stand nowhere near its stamp.
    QTest::newRow("one stamp 5 s ahead") << "ahead" << 1 << 1 << qint64(0) << 25.0;
    // Picture 100 alone a day later: a stamp of another day stands where the players show it, one
    // period past the picture before it, a place of its own: the file keeps the recording's rate.
    QTest::newRow("one stamp a day ahead") << "day" << 0 << 0 << qint64(0) << 25.0;
    // Pictures 101 to 119 carry the stamp of picture 100: the periods around it take a few.
    QTest::newRow("one stamp twenty times") << "twice" << 1 << 19 << qint64(0) << 50.0;
    // The first recording's pictures from 2 s on stamped 3 s later, into the second recording's
    // (which starts at 4 s): the second's go to the next free periods until they catch up.
    QTest::newRow("an outage running into the next recording") << "outage" << 0 << 0 << qint64(3000) << 120.0;
}

// Stamps that lie (repeat, run back, jump ahead) in an AVI: each picture the
// file holds is within its recording's period of its own stamp, or after a
// step back later than its stamp by no more than the step, in the order
// recorded, and the file keeps the recordings' clock; a picture that finds no
// free period within its period otherwise is left out, and the log says how
// many, once. One stamp far ahead costs that picture only, not the pictures
// after it.
void TestExportWorker::lying_stamps_keep_the_clock()
{
    QFETCH(QString, damage);
    QFETCH(int, minMissing);
    QFETCH(int, maxMissing);
    QFETCH(qint64, stepMs);
    QFETCH(double, rate);
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 25, damage == "outage" ? 4 : 8);
    o.recordings_per_camera = 2;
    if (damage == "outage") {
        o.outage_frame = 50;
        o.outage_seconds = 3;
    }
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QList<ZQFixture::WrittenFile> files = r.files;
    const qint64 start = hms(8, 0, 0);
    const auto own = [start](int i) { return start + i * 40; };
    std::function<qint64(int, qint64)> at;
    if (damage == "back")
        at = [own](int i, qint64 t) { return i >= 100 && i < 120 ? own(219 - i) : t; };
    else if (damage == "ahead")
        at = [](int i, qint64 t) { return i == 100 ? t + 5000 : t; };
    else if (damage == "day")
        at = [](int i, qint64 t) { return i == 100 ? t + 86400000 : t; };
    else if (damage == "twice")
        at = [own](int i, qint64 t) { return i > 100 && i < 120 ? own(100) : t; };
    if (at)
        QVERIFY(restamp(&files[0], at));

    LogCapture log;
    const QString path = dir.filePath("lying.avi");
    ff_export job;
    MediaProbe p;
    export_clean(job, path, "mjpeg", data_files(files), "080000", "080020", &p);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(qAbs(p.rate - rate) < 0.01, qPrintable(QString::number(p.rate)));
    QHash<QPair<qint64, int>, qint64> stamps;
    for (const ZQFixture::WrittenFile& f : std::as_const(files))
        for (const ZQFixture::FrameEntry& x : f.frames)
            if (x.stream == 1)
                stamps.insert(qMakePair(qint64(f.start.msecsSinceStartOfDay()), x.index), x.time_ms);
    // Where the players show the picture stamped a day ahead: one period past the one before it.
    if (damage == "day")
        stamps[qMakePair(start, 100)] = own(99) + 40;
    // Where the file shows a stretch of stamps that run backward: over its span, in the order recorded.
    if (damage == "back")
        for (int i = 100; i < 120; ++i)
            stamps[qMakePair(start, i)] = own(i);
    int missing = -1;
    check_placed_pictures(path, stamps, 40.0, stepMs, &missing);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(missing >= minMissing && missing <= maxMissing, qPrintable(QString::number(missing)));
    QCOMPARE(job.frames_dropped(), missing);
    QCOMPARE(log.count("picture(s) dropped"), missing > 0 ? 1 : 0);
    if (missing > 0)
        QCOMPARE(log.count(QString(":: %1 picture(s) dropped").arg(missing)), 1);
}

void TestExportWorker::stamps_years_off_keep_every_picture_data()
{
    add_format_rows();
}

// A recording whose every other stamp is years off (a camera clock that jumps back and forth)
// between two honest ones: its pictures stand where the players show them, each on a place of its
// own, and every picture of the range is in the file once, in every format, up to the range's last one
// after it (the honest recording's picture just before the range's end) and the picture that closes it.
void TestExportWorker::stamps_years_off_keep_every_picture()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QTemporaryDir dir;
    QList<ZQFixture::WrittenFile> files;
    const QList<QPair<QTime, int>> recorded = {{QTime(8, 0, 0), 2}, {QTime(8, 1, 0), 3}, {QTime(8, 2, 0), 2}};
    for (const auto& [start, seconds] : recorded) {
        ZQFixture::Options o = recordings(dir.path(), 10, seconds, start);
        o.gop = 5;
        o.size = QSize(160, 96);
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        files << r.files.first();
    }
    const ZQFixture::DamageResult damaged = ZQFixture::damage_recording(files.at(1), "half the stamps years off");
    QVERIFY2(damaged.ok, qPrintable(damaged.error));

    const QString path = dir.filePath("years" + ext);
    ff_export job;
    MediaProbe p;
    export_clean(job, path, codec, data_files(files), "080001", "080201", &p);
    if (QTest::currentTestFailed())
        return;
    // From 08:00:01 to 08:02:01: the second half of the first recording, all of the damaged one,
    // the honest one's pictures up to 08:02:00.900; its picture at 08:02:01.000 closes the range.
    QSet<QPair<qint64, int>> want;
    for (int i = 10; i < 20; ++i)
        want.insert({hms(8, 0, 0), i});
    for (int i = 0; i < 30; ++i)
        want.insert({hms(8, 1, 0), i});
    for (int i = 0; i < 10; ++i)
        want.insert({hms(8, 2, 0), i});
    const QPair<qint64, int> closing(hms(8, 2, 0), 10);
    QSet<QPair<qint64, int>> seen;
    QPair<qint64, int> held(-1, -1);
    double previous = -1.0;
    for (const DecodedPicture& d : decode_pictures(path)) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        const QString name = QString("picture %1 of the recording at %2 ms").arg(v.frame_index).arg(v.recording_start_ms);
        // A file of one rate holds the picture before over a long gap now and then.
        if (id == held && d.time - previous >= 1.0) {
            previous = d.time;
            continue;
        }
        held = id;
        previous = d.time;
        QVERIFY2(want.contains(id) || id == closing, qPrintable(name + " is not in the range"));
        QVERIFY2(!seen.contains(id), qPrintable(name + " is there twice"));
        seen.insert(id);
    }
    QStringList missing;
    for (const auto& id : std::as_const(want))
        if (!seen.contains(id))
            missing << QString("%1#%2").arg(QTime::fromMSecsSinceStartOfDay(int(id.first)).toString("HHmmss")).arg(id.second);
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable("not in the file: " + missing.join(", ")));
}

void TestExportWorker::damaged_stamps_between_gaps_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("damage");
    for (const char* damage : {"stamps reversed", "half the stamps years off", "entry size garbled"}) {
        QTest::newRow(qPrintable(QString("H.264, %1").arg(damage))) << "libx264" << ".mp4" << damage;
        QTest::newRow(qPrintable(QString("MJPEG, %1").arg(damage))) << "mjpeg" << ".avi" << damage;
        QTest::newRow(qPrintable(QString("VP9, %1").arg(damage))) << "vp9" << ".webm" << damage;
    }
}

// Three recordings of 20 s with 10 s between them, the middle one damaged: the file holds every
// picture the players show inside the range, shows a picture past every one before it at its place
// on the day (where the players show it), nothing past the range, and the end note names no time
// as empty where the players show a picture, and names the gaps there are.
void TestExportWorker::damaged_stamps_between_gaps()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QFETCH(QString, damage);
    QTemporaryDir dir;
    QList<ZQFixture::WrittenFile> files;
    for (const QTime& start : {QTime(8, 0, 0), QTime(8, 0, 30), QTime(8, 1, 0)}) {
        ZQFixture::Options o = recordings(dir.path(), 10, 20, start);
        o.gop = 10;
        o.size = QSize(160, 96);
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        files << r.files.first();
    }
    const ZQFixture::DamageResult damaged = ZQFixture::damage_recording(files.at(1), damage);
    QVERIFY2(damaged.ok, qPrintable(damaged.error));
    // Each picture's place, by the players' rule, from the seek indexes as they are now.
    QHash<QPair<qint64, int>, qint64> placeOf;
    for (const ZQFixture::WrittenFile& f : std::as_const(files)) {
        SeekIndexOptions options;
        options.stream = QStringLiteral("1");
        const QList<ZQFrame> frames = parse_seek_index(f.seek_path, options);
        const qint64 start = f.start.msecsSinceStartOfDay();
        const QList<qint64> places = RecordingPlaces::on_day(frames, start, f.date);
        for (int i = 0; i < places.size(); ++i)
            placeOf.insert({start, i}, places.at(i));
    }
    // Stamps that run backward through the whole recording: the players show it over its own
    // span; the file shows it there too, in the order recorded, each picture at its recorded time.
    QHash<QPair<qint64, int>, qint64> fileAt = placeOf;
    if (damage == "stamps reversed")
        for (const ZQFixture::FrameEntry& x : files.at(1).frames)
            if (x.stream == 1)
                fileAt.insert({files.at(1).start.msecsSinceStartOfDay(), x.index}, x.time_ms);
    const qint64 begin = hms(8, 0, 10);
    const qint64 end = hms(8, 1, 10);

    const QString path = dir.filePath("gaps" + ext);
    ff_export job;
    MediaProbe p;
    export_clean(job, path, codec, data_files(files), "080010", "080110", &p);
    if (QTest::currentTestFailed())
        return;
    const QString notes = job.notes_text();
    const auto text = [](qint64 ms) { return QTime::fromMSecsSinceStartOfDay(int(ms)).toString("HH:mm:ss.zzz"); };
    qint64 firstPlace = -1;
    double firstTime = 0;
    qint64 highest = -1;
    QPair<qint64, int> held(-1, -1);
    double previous = -1.0;
    QStringList faults;
    QSet<QPair<qint64, int>> seen;
    for (const DecodedPicture& d : decode_pictures(path)) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const QPair<qint64, int> id(v.recording_start_ms, v.frame_index);
        if (id == held && d.time - previous >= 1.0) {
            previous = d.time;
            continue;
        }
        held = id;
        previous = d.time;
        seen.insert(id);
        const qint64 place = fileAt.value(id, -1);
        QVERIFY(place >= 0);
        if (firstPlace < 0) {
            firstPlace = place;
            firstTime = d.time;
        }
        const qint64 shown = firstPlace + std::llround((d.time - firstTime) * 1000.0);
        const QString name = QString("picture %1 of the recording at %2 (placed %3)")
                                 .arg(v.frame_index).arg(text(v.recording_start_ms), text(place));
        if (place > highest && qAbs(shown - place) > 150 && faults.size() < 6)
            faults << name + " shown at " + text(shown);
        if (shown > end + 1000 && faults.size() < 6)
            faults << name + " shown at " + text(shown) + ", past the range";
        highest = qMax(highest, place);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
    // Every picture the players show inside the range is in the file.
    QStringList missing;
    for (auto p = placeOf.cbegin(); p != placeOf.cend(); ++p)
        if (p.value() >= begin && p.value() < end && !seen.contains(p.key()))
            missing << QString("%1#%2").arg(text(p.key().first)).arg(p.key().second, 3, 10, QLatin1Char('0'));
    missing.sort();
    QVERIFY2(missing.isEmpty(), qPrintable(QString("%1 picture(s) not in the file: %2 (\"%3\")")
                                               .arg(missing.size()).arg(missing.mid(0, 12).join(", "), notes)));
    // The times the note says are empty hold no place of a picture of the range.
    static const QRegularExpression span("de (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d) à (\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d)");
    const QString empty = notes.section(QStringLiteral(" ; "), 0, 0);
    for (auto it = span.globalMatch(empty.startsWith("Aucune image") ? empty : QString()); it.hasNext();) {
        const auto m = it.next();
        const qint64 from = QTime::fromString(m.captured(1), "HH:mm:ss.zzz").msecsSinceStartOfDay();
        const qint64 to = QTime::fromString(m.captured(2), "HH:mm:ss.zzz").msecsSinceStartOfDay();
        for (auto p = placeOf.cbegin(); p != placeOf.cend(); ++p)
            QVERIFY2(!(p.value() > from + 100 && p.value() < to - 100 && p.value() >= begin && p.value() < end),
                     qPrintable(QString("\"%1\", yet picture %2 of the recording at %3 stands at %4")
                                    .arg(notes).arg(p.key().second).arg(text(p.key().first), text(p.value()))));
    }
    // An entry of the seek index whose size does not read leaves the pictures after it out (where
    // their bytes lie is not known), and the row says so.
    if (damage == "entry size garbled")
        QVERIFY2(notes.contains("Index de lecture illisible à une ligne (enregistrement(s) 1_20240101_080030.zqvideo)"),
                 qPrintable(notes));
    // The gaps between the recordings are named.
    for (const QString& gap : {QString("de 08:00:20.000 à 08:00:30.000"), QString("à 08:01:00.000")})
        QVERIFY2(notes.contains(gap), qPrintable(QString("\"%1\" does not name the gap %2").arg(notes, gap)));
}

// A bare stream has no times: each period between two pictures holds the
// one before, sent again. A stamp far past the range (the last picture's,
// here 5 min on, a recording of 4 s) is no time of the export: the stream
// holds no more periods than the range is long.
void TestExportWorker::bare_stream_holds_no_longer_than_the_range()
{
    QTemporaryDir dir;
    const ZQFixture::Result r = ZQFixture::write(recordings(dir.path(), 10, 4));
    QVERIFY2(r.ok, qPrintable(r.error));
    QList<ZQFixture::WrittenFile> files = r.files;
    QVERIFY(restamp(&files[0], [](int i, qint64 t) { return i == 39 ? t + 300000 : t; }));
    const QString path = dir.filePath("range");
    ff_export job;
    MediaProbe p;
    export_clean(job, path, "mjpeg", data_files(files), "080000", "080004", &p);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(p.codec, QStringLiteral("mjpeg"));
    QVERIFY2(p.frames >= 39 && p.frames <= 40, qPrintable(QString::number(p.frames)));
}

// A recording at 10 fps whose entries from 30 on are 5 s later (the camera
// stopped sending): AVI, which has one rate, is written at the recording's
// 10 fps, not at entries over the time they span (6.1), and each picture
// keeps its time, the outage held by the picture before it.
void TestExportWorker::outage_keeps_the_rate()
{
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 10, 8);
    o.outage_frame = 30;
    o.outage_seconds = 5;
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    const QString path = dir.filePath("outage.avi");
    ff_export job;
    set_up(job, path, "mjpeg", data_files(r.files), "080000", "080014");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QVERIFY2(qAbs(p.rate - 10.0) < 1e-6, qPrintable(QString::number(p.rate)));
    QVERIFY2(qAbs(p.file_duration - 13.0) <= 0.1 + 1e-3, qPrintable(QString::number(p.file_duration)));
    const QList<DecodedPicture> pictures = decode_pictures(path);
    QCOMPARE(pictures.size(), 80);
    for (const DecodedPicture& d : pictures) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY(v.valid);
        const double own = (v.time_ms() - hms(8, 0, 0)) / 1000.0 + (v.frame_index >= 30 ? 5.0 : 0.0);
        QVERIFY2(qAbs(d.time - own) <= 0.1 + 1e-3, qPrintable(QString("picture of %1 s shown at %2 s").arg(own).arg(d.time)));
    }
}

void TestExportWorker::damaged_recording_data()
{
    QTest::addColumn<int>("corrupt");
    QTest::addColumn<bool>("truncate");
    QTest::newRow("noise in a frame") << 13 << false;
    QTest::newRow("noise in the first keyframe") << 0 << false;
    QTest::newRow("data file cut in its last frame") << -1 << true;
}

// Damaged frames are skipped or decoded as they come: the export still ends
// cleanly with a readable file.
void TestExportWorker::damaged_recording()
{
    QFETCH(int, corrupt);
    QFETCH(bool, truncate);
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 10, 3);
    o.corrupt_frame = corrupt;
    o.truncate = truncate;
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY(r.ok);
    const QString path = dir.filePath("damaged.avi");
    ff_export job;
    job.init(path, "mjpeg", 0, -1, -1, true, "normal");
    job.set_files(data_files(r.files));
    job.set_begin("080000");
    job.set_end("080003");
    job.set_stream_id("1");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QVERIFY(p.frames >= 20);
    QVERIFY(p.frames <= 30);
}

void TestExportWorker::undecodable_pictures_left_out_and_named_data()
{
    QTest::addColumn<int>("zeroed");  // the picture whose bytes read 0 (a failing disk)
    QTest::addColumn<int>("flagged"); // a picture after it whose seek line says keyframe (-1: none)
    QTest::addColumn<QString>("named");
    // 25 pictures a second, a keyframe each second, from 08:00:00.
    QTest::newRow("a picture inside a group") << 33 << -1 << "de 08:00:01.320 à 08:00:02.000";
    QTest::newRow("a keyframe") << 25 << -1 << "de 08:00:01.000 à 08:00:02.000";
    QTest::newRow("a keyframe, a picture after it flagged as one") << 25 << 35 << "de 08:00:01.000 à 08:00:02.000";
    QTest::newRow("the last picture of a group") << 49 << -1 << "de 08:00:01.960 à 08:00:02.000";
}

// Pictures that do not decode, and those coded after them up to the next keyframe that decodes,
// are left out of the file, as the players pass them, and named however short the part they
// leave. (Decoded against what the codec held before, they showed an older scene under their own
// time; a part shorter than a second went unnamed.)
void TestExportWorker::undecodable_pictures_left_out_and_named()
{
    QFETCH(int, zeroed);
    QFETCH(int, flagged);
    QFETCH(QString, named);
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 25, 3);
    o.size = QSize(320, 180);
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY(r.ok);
    const ZQFixture::WrittenFile& f = r.files.first();
    {
        // A keyframe's first half (its head: what follows it no longer decodes), any other picture whole.
        const ZQFixture::FrameEntry& e = f.frames.at(zeroed);
        const int n = e.key ? e.size / 2 : e.size;
        QFile data(f.data_path);
        QVERIFY(data.open(QIODevice::ReadWrite) && data.seek(e.offset));
        QVERIFY(data.write(QByteArray(n, '\0')) == n);
    }
    if (flagged >= 0) {
        QFile seek(f.seek_path);
        QVERIFY(seek.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = seek.readAll().split('\n');
        seek.close();
        QList<QByteArray> fields = lines[flagged].split(':');
        QVERIFY(fields.size() > 4 && fields[4] == "0");
        fields[4] = "1";
        lines[flagged] = fields.join(':');
        QVERIFY(seek.open(QIODevice::WriteOnly | QIODevice::Truncate));
        seek.write(lines.join('\n'));
    }
    const int firstOut = zeroed;
    const int lastOut = 49;
    QTemporaryDir out;
    const QString path = out.filePath("damaged.mp4");
    ff_export job;
    MediaProbe p;
    export_clean(job, path, "libx264", data_files(r.files), "080000", "080003", &p);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(job.missing_text(), QStringLiteral("Aucune image ") + named);
    QSet<int> seen;
    for (const DecodedPicture& d : decode_pictures(path)) {
        const ZQFixture::PatternValue v = ZQFixture::read_pattern(d.image);
        QVERIFY2(v.valid, qPrintable(QString("a picture of no recording at %1 s").arg(d.time)));
        const double own = (v.time_ms() - hms(8, 0, 0)) / 1000.0;
        QVERIFY2(qAbs(d.time - own) <= 0.001, qPrintable(QString("picture of %1 s at %2 s").arg(own).arg(d.time)));
        seen.insert(v.frame_index);
    }
    for (int i = 0; i < 75; ++i)
        QVERIFY2(seen.contains(i) == (i < firstOut || i > lastOut), qPrintable(QString("picture %1").arg(i)));
}

void TestExportWorker::empty_range_is_minus_10()
{
    QTemporaryDir out;
    const QString path = out.filePath("none.avi");
    ff_export job;
    job.init(path, "mjpeg", 0, -1, -1, false, "normal");
    job.set_files(data_files(m_gap.files));
    // Inside the gap between the two recordings.
    job.set_begin("080005");
    job.set_end("080006");
    job.set_stream_id("1");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>{-10});
    QCOMPARE(run.ending, 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A range whose recording is there but none of whose pictures decodes (its data reads as zeros):
// a decoding error that names the part, never "no video in the range"; no file.
void TestExportWorker::undecodable_range_is_a_decoding_error()
{
    QTemporaryDir dir;
    const ZQFixture::Result r = ZQFixture::write(recordings(dir.path(), 10, 2));
    QVERIFY(r.ok);
    const ZQFixture::DamageResult d = ZQFixture::damage_recording(r.files.first(), QStringLiteral("data zeros"));
    QVERIFY2(d.ok, qPrintable(d.error));
    QTemporaryDir out;
    ff_export job;
    set_up(job, out.filePath("zeros.mp4"), "libx264", data_files(r.files), "080000", "080002");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>{-30});
    QCOMPARE(run.ending, 0);
    QCOMPARE(job.missing_text(), QStringLiteral("Aucune image de 08:00:00.000 à 08:00:02.000"));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestExportWorker::missing_recording_is_minus_14_data()
{
    QTest::addColumn<bool>("seek");
    QTest::newRow("seek index missing mid-range") << true;
    QTest::newRow("data file missing mid-range") << false;
}

// A hole in the middle of the range is not exported as if the range were
// shorter: the job fails and leaves no file.
void TestExportWorker::missing_recording_is_minus_14()
{
    QFETCH(bool, seek);
    QTemporaryDir dir;
    ZQFixture::Options o = recordings(dir.path(), 10, 2);
    o.recordings_per_camera = 2;
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY(r.ok);
    QVERIFY(QFile::remove(seek ? r.files.at(1).seek_path : r.files.at(1).data_path));
    const QString path = dir.filePath("broken.avi");
    ff_export job;
    job.init(path, "mjpeg", 0, -1, -1, false, "normal");
    job.set_files(data_files(r.files));
    job.set_begin("080000");
    job.set_end("080004");
    job.set_stream_id("1");
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>{-14});
    QCOMPARE(run.ending, 0);
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestExportWorker::export_drive_refuses_the_file_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<double>("room"); // of the file's whole size, what the drive still takes; -1: no end
    QTest::addColumn<int>("err");     // what a write past the room fails with
    QTest::addColumn<int>("syncErr"); // what syncing the file fails with (0: it syncs)
    QTest::addColumn<QString>("why");
    QTest::newRow("H.264, drive full from the start") << "libx264" << ".mp4" << 0.0 << ENOSPC << 0 << "support plein";
    QTest::newRow("H.264, drive full midway") << "libx264" << ".mp4" << 0.5 << ENOSPC << 0 << "support plein";
    QTest::newRow("H.264, drive full by the trailer") << "libx264" << ".mp4" << 0.999 << ENOSPC << 0 << "support plein";
    QTest::newRow("MJPEG, write error midway") << "mjpeg" << ".avi" << 0.5 << EIO << 0 << "erreur d'écriture du support";
    QTest::newRow("VP9, drive full midway") << "vp9" << ".webm" << 0.5 << ENOSPC << 0 << "support plein";
    QTest::newRow("AV1, written but lost on the drive") << "av1" << ".mkv" << -1.0 << ENOSPC << EIO
                                                        << "erreur d'écriture du support";
}

// An export drive that refuses the file (full, failing its writes, losing them when asked to sync)
// ends the export with the export file's write error (-9), never as a format error (-4), and the
// row's notes name the file and why; nothing is left under the final name, nor a temporary file.
void TestExportWorker::export_drive_refuses_the_file()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QFETCH(double, room);
    QFETCH(int, err);
    QFETCH(int, syncErr);
    QFETCH(QString, why);
    qint64 whole = 0;
    if (room > 0) {
        // What the whole file takes on a drive with room enough.
        QTemporaryDir first;
        const QString path = first.filePath("whole" + ext);
        ff_export job;
        MediaProbe p;
        export_clean(job, path, codec, data_files(m_contiguous.files), "080000", "080008", &p);
        if (QTest::currentTestFailed())
            return;
        whole = QFileInfo(path).size();
        QVERIFY(whole > 0);
    }
    QTemporaryDir out;
    const QString path = out.filePath("full" + ext);
    ff_export job;
    set_up(job, path, codec, data_files(m_contiguous.files), "080000", "080008");
    zqtest::FailingCalls::Settings drive;
    drive.room = room < 0 ? -1 : qint64(room * double(whole));
    drive.roomErrno = err;
    drive.syncErrno = syncErr;
    LogCapture log;
    Run run;
    {
        zqtest::FailingCalls calls(drive);
        run = run_export(job);
    }
    QCOMPARE(run.errors, QList<int>{-9});
    QCOMPARE(run.ending, 0);
    QCOMPARE(export_error::error_text(-9), QStringLiteral("Le fichier d'export n'a pas pu être ouvert."));
    const QString said = job.notes_text();
    QVERIFY2(said.contains(path) && said.contains(why), qPrintable(said));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QCOMPARE(log.count("export failed -4"), 0);
}

void TestExportWorker::stop_midway_keeps_a_valid_file()
{
    QTemporaryDir out;
    const QString path = out.filePath("stopped.mp4");
    ff_export job;
    job.init(path, "libx264", 0, -1, -1, true, "normal");
    job.set_files(data_files(m_contiguous.files));
    job.set_begin("080000");
    job.set_end("080008");
    job.set_stream_id("1");
    QSignalSpy end(&job, &ff_export::endingsignal);
    QSignalSpy err(&job, &ff_export::error);
    QSignalSpy done(&job, &QThread::finished);
    // Stopped from the worker's own progress, so a fast machine cannot finish the range first.
    connect(&job, &ff_export::valueChanged, &job, [&job](int) {
        if (job.frames_encoded() >= 5)
            job.set_stop();
    }, Qt::DirectConnection);
    job.start();
    QVERIFY(done.wait(60000));
    QCOMPARE(err.count(), 0);
    QCOMPARE(end.count(), 1);
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    QVERIFY(p.frames >= 5);
    QVERIFY(p.frames < 80);
}

// A stop that comes before the first encoded picture ends the job as a stop
// (endingsignal, no file), never as a range without video (-10).
void TestExportWorker::stop_before_first_frame_is_a_stop()
{
    QTemporaryDir out;
    const QString path = out.filePath("never.mp4");
    ff_export job;
    job.init(path, "libx264", 0, -1, -1, true, "normal");
    job.set_files(data_files(m_contiguous.files));
    job.set_begin("080000");
    job.set_end("080008");
    job.set_stream_id("1");
    job.set_stop();
    const Run run = run_export(job);
    QCOMPARE(run.errors, QList<int>());
    QCOMPARE(run.ending, 1);
    QVERIFY(job.stopped());
    QCOMPARE(job.frames_encoded(), 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Deleting a running worker stops it, waits for its run and frees its queue
// (the sanitizers see a use after free or a leak otherwise).
void TestExportWorker::destruction_while_running()
{
    QTemporaryDir out;
    auto* job = new ff_export;
    job->init(out.filePath("gone.avi"), "mjpeg", 0, -1, -1, true, "normal");
    job->set_files(data_files(m_contiguous.files));
    job->set_begin("080000");
    job->set_end("080008");
    job->set_stream_id("1");
    job->start();
    QTRY_VERIFY_WITH_TIMEOUT(job->frames_encoded() >= 1, 60000);
    delete job;
    QVERIFY(true);
}

// The reader never holds more pictures in the queue than the limit.
void TestExportWorker::reader_waits_at_the_limit()
{
    MediaFrameQueue queue;
    ZQAudioVideoFileReader reader(data_files(m_contiguous.files), "1", "080000", "080008");
    reader.set_buffer(&queue);
    reader.set_queue_limit(5);
    reader.start();
    QTRY_COMPARE_WITH_TIMEOUT(int(queue.frames.size()), 5, 30000);
    QTest::qWait(400);
    {
        QMutexLocker lock(&queue.mutex);
        QCOMPARE(int(queue.frames.size()), 5);
        QVERIFY(queue.frames.front()->is_keyframe());
        QCOMPARE(QString(queue.frames.front()->get_draw_overlay()), QStringLiteral("CAMERA 1"));
        QCOMPARE(queue.frames.front()->get_width(), 320);
        QVERIFY(qAbs(queue.frames.front()->get_fps() - 10.0) < 0.01);
    }
    QCOMPARE(reader.get_frame_count(), 40);
    reader.stop();
    QVERIFY(reader.wait(10000));
    QCOMPARE(reader.failure(), 0);
}

QTEST_MAIN(TestExportWorker)
#include "test_export_worker.moc"

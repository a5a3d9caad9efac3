#include "../recordings/log_capture.h"
#include "export/popup_export.h"
#include "export/raw_export.h"
#include "fake_dialogs.h"
#include "range_pictures.h"
#include "tests/support/failing_calls.h"
#include "tests/support/storage_tree.h"
#include "playback/zq_stream_read_and_control.h"
#include "tools/zqfixture/lib/fixture_damage.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>
#include <sys/stat.h>

namespace {

void touch(const QString& path, const QByteArray& bytes = QByteArray())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QList<QFileInfo> videos(const ZQFixture::Result& r)
{
    QList<QFileInfo> l;
    for (const auto& f : r.files)
        l << QFileInfo(f.data_path);
    return l;
}

void set_times(PopupExport& d, QTime b, QTime e)
{
    d.findChild<QTimeEdit*>("beginTime")->setTime(b);
    d.findChild<QTimeEdit*>("endTime")->setTime(e);
}

} // namespace

class TestPopupExport : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void find_file_for_time_data();
    void find_file_for_time();
    void names_data();
    void names();
    void end_preset_data();
    void end_preset();
    void relative_name_uses_last_folder();
    void camera_ids_not_names();
    void range_errors_data();
    void range_errors();
    void overwrite_asks_first();
    void busy_target_refused();
    void reencode_handed_over();
    void reencode_keeps_every_picture_data();
    void reencode_keeps_every_picture();
    void reencode_names_recording_without_usable_seek_index_data();
    void reencode_names_recording_without_usable_seek_index();
    void destination_not_utf8_data();
    void destination_not_utf8();
    void opened_root_data();
    void opened_root();
    void raw_copy_onto_a_drive_without_links();

private:
    QTemporaryDir m_dir;
    QString m_partDay; // the files of the worked example
    QList<QFileInfo> m_partFiles;
    ZQFixture::StorageResult m_storage;
};

void TestPopupExport::initTestCase()
{
    m_partDay = m_dir.filePath("zqcore_0a1b-2c3d-4e5f-6789/2024-03-05");
    for (const char* t : {"100200", "100000", "100100"}) {
        const QString path = m_partDay + "/" + t + "/3_20240305_" + t + ".zqvideo";
        touch(path);
        m_partFiles << QFileInfo(path);
    }
    touch(m_partDay + "/100200/3_20240305_100200.zqseek",
          "20240305100200000:video1:frame/h264:320x240:1:100\n20240305100259123:video1:frame/h264:320x240:0:50\n");
    // A camera 4 file in between: not part of camera 3's list.
    touch(m_partDay + "/100130/4_20240305_100130.zqvideo");
    m_partFiles.insert(1, QFileInfo(m_partDay + "/100130/4_20240305_100130.zqvideo"));

    ZQFixture::Options o;
    o.output_parent = m_dir.filePath("store");
    o.cameras = {1, 2};
    o.fps = 10;
    o.gop = 10;
    o.recordings_per_camera = 2;
    o.seconds_per_recording = 3;
    o.start_time = QTime(9, 0, 0);
    ZQFixture::MetadataOptions m;
    m.camera_names = {{1, "Hall"}, {2, "Hall"}};
    m.tags_per_camera = 0;
    m.alarms = false;
    m.previews = false;
    m.hash_list = false;
    m_storage = ZQFixture::write_storage(o, m);
    QVERIFY2(m_storage.ok, qPrintable(m_storage.error));
}

void TestPopupExport::find_file_for_time_data()
{
    QTest::addColumn<QString>("time");
    QTest::addColumn<bool>("begin");
    QTest::addColumn<QString>("file");
    QTest::newRow("begin at the second file's start") << "100100" << true << "3_20240305_100100";
    QTest::newRow("begin before it") << "100059" << true << "3_20240305_100000";
    QTest::newRow("begin inside the last file") << "100258" << true << "3_20240305_100200";
    QTest::newRow("begin at the last file's end") << "100259" << true << "";
    QTest::newRow("begin before the first file") << "095959" << true << "";
    QTest::newRow("end after the last file") << "100300" << false << "3_20240305_100200";
}

// The worked example, with the files given out of order and another
// camera's file among them.
void TestPopupExport::find_file_for_time()
{
    QFETCH(QString, time);
    QFETCH(bool, begin);
    QFETCH(QString, file);
    PopupExport d(m_partFiles, 3, "1", {}, m_partDay, "2024-03-05 10:01:30.000");
    d.select_camera_files(3);
    QCOMPARE(d.camera_files().size(), 3);
    QCOMPARE(d.camera_files().first().completeBaseName(), QStringLiteral("3_20240305_100000"));
    QCOMPARE(d.find_file_for_time(time, begin), file);
}

void TestPopupExport::names_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("tag replaced") << 2 << "/x/clip_h264.avi" << "/x/clip_MJPEG.avi";
    QTest::newRow("format changes the extension") << 3 << "/x/CAMERA12_2024-03-05_101500_H264.mp4"
                                                  << "/x/CAMERA12_2024-03-05_101500_VP9.webm";
    QTest::newRow("raw") << 5 << "/x/a.mp4" << "/x/a_RAW.zqcore";
}

void TestPopupExport::names()
{
    QFETCH(int, format);
    QFETCH(QString, typed);
    QFETCH(QString, normalised);
    PopupExport d(m_partFiles, 3, "1", {}, m_partDay, "2024-03-05 10:15:00.000");
    d.findChild<QComboBox*>("formatList")->setCurrentIndex(format);
    QCOMPARE(d.normalise_export_filename(typed), normalised);
    const QString def = d.default_export_filename("/docs");
    QVERIFY2(def.startsWith("/docs/CAMERA3_2024-03-05_101500_"), qPrintable(def));
    QVERIFY(d.findChild<QPushButton*>("exportButton")->isEnabled());
}

// The end is preset a minute after the read time, within the day: late in the day it stops at the
// day's last second (it wrapped to the next day's 00:00:xx, before the begin, and "Exporter" was
// disabled).
void TestPopupExport::end_preset_data()
{
    QTest::addColumn<QString>("read");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("a minute later") << "2024-03-05 10:15:00.000" << QTime(10, 16, 0) << true;
    QTest::newRow("ends on the day's last second") << "2024-03-05 23:58:59.500" << QTime(23, 59, 59) << true;
    QTest::newRow("a minute before midnight") << "2024-03-05 23:59:00.000" << QTime(23, 59, 59) << true;
    QTest::newRow("half a minute before midnight") << "2024-03-05 23:59:30.000" << QTime(23, 59, 59) << true;
    // Nothing of the day is left after the begin.
    QTest::newRow("the day's last second") << "2024-03-05 23:59:59.999" << QTime(23, 59, 59) << false;
}

void TestPopupExport::end_preset()
{
    QFETCH(QString, read);
    QFETCH(QTime, end);
    QFETCH(bool, enabled);
    PopupExport d(m_partFiles, 3, "1", {}, m_partDay, read);
    const QTime shown = d.findChild<QTimeEdit*>("endTime")->time();
    QCOMPARE(QTime(shown.hour(), shown.minute(), shown.second()), end);
    QCOMPARE(d.findChild<QPushButton*>("exportButton")->isEnabled(), enabled);
}

void TestPopupExport::relative_name_uses_last_folder()
{
    QSettings("ZQCore", "ZQPlayer").setValue("export/lastDir", m_dir.filePath("out"));
    PopupExport d(m_partFiles, 3, "1", {}, m_partDay, "2024-03-05 10:15:00.000");
    QCOMPARE(d.normalise_export_filename("clip.mp4"), m_dir.filePath("out") + "/clip_H264.mp4");
    QVERIFY(d.findChild<QLineEdit*>("fileNameEdit")->text().startsWith(m_dir.filePath("out") + "/"));
    QSettings("ZQCore", "ZQPlayer").remove("export/lastDir");
}

// Two cameras of one name are two entries; the chosen one's files are exported.
void TestPopupExport::camera_ids_not_names()
{
    FakeDialogs dialogs;
    FakeHost host;
    const QString day = m_storage.storage.day_folders.first();
    PopupExport d(videos(m_storage.storage), 2, "1", {}, day, "2024-01-01 09:00:01.000");
    d.set_job_host(&host);
    auto* cams = d.findChild<QComboBox*>("cameraList");
    QCOMPARE(cams->count(), 2);
    QCOMPARE(cams->itemText(0), QStringLiteral("Hall"));
    QCOMPARE(cams->itemText(1), QStringLiteral("Hall"));
    QCOMPARE(cams->currentData().toInt(), 2);
    set_times(d, QTime(9, 0, 1), QTime(9, 0, 4));
    d.findChild<QLineEdit*>("fileNameEdit")->setText(m_dir.filePath("cams/hall.mp4"));
    QVERIFY(d.start_export());
    QCOMPARE(host.workers.size(), 1);
    QCOMPARE(host.paths.first(), m_dir.filePath("cams/hall_H264.mp4"));
    for (const QFileInfo& f : d.camera_files())
        QVERIFY(f.fileName().startsWith("2_"));
    QCOMPARE(d.camera_files().size(), 2);
}

void TestPopupExport::range_errors_data()
{
    QTest::addColumn<QTime>("begin");
    QTest::addColumn<QTime>("end");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::newRow("empty period") << QTime(9, 0, 1) << QTime(9, 0, 1) << "x.mp4" << -13;
    QTest::newRow("end before begin") << QTime(9, 0, 3) << QTime(9, 0, 1) << "x.mp4" << -13;
    QTest::newRow("begin before the recordings") << QTime(8, 0, 0) << QTime(9, 0, 1) << "x.mp4" << -1;
    QTest::newRow("begin after the recordings") << QTime(10, 0, 0) << QTime(10, 1, 0) << "x.mp4" << -1;
    QTest::newRow("empty file name") << QTime(9, 0, 1) << QTime(9, 0, 3) << "" << -9;
}

// Each refused press shows one box with the code's sentence; nothing starts.
void TestPopupExport::range_errors()
{
    QFETCH(QTime, begin);
    QFETCH(QTime, end);
    QFETCH(QString, name);
    QFETCH(int, code);
    FakeDialogs dialogs;
    FakeHost host;
    PopupExport d(videos(m_storage.storage), 1, "1", {}, m_storage.storage.day_folders.first(),
                  "2024-01-01 09:00:01.000");
    d.set_job_host(&host);
    set_times(d, begin, end);
    d.findChild<QLineEdit*>("fileNameEdit")->setText(name.isEmpty() ? QString() : m_dir.filePath(name));
    QSignalSpy spy(&d, &PopupExport::error);
    d.doExport();
    d.doExport();
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.first().first().toInt(), code);
    QCOMPARE(dialogs.infos.size(), 2);
    QCOMPARE(dialogs.infos.first(), "Erreur de paramétrage|" + export_error::error_text(code));
    QVERIFY(host.workers.isEmpty());
    QVERIFY(!d.export_started());
}

void TestPopupExport::overwrite_asks_first()
{
    FakeDialogs dialogs;
    FakeHost host;
    const QString target = m_dir.filePath("over/clip_H264.mp4");
    touch(target, "old");
    PopupExport d(videos(m_storage.storage), 1, "1", {}, m_storage.storage.day_folders.first(),
                  "2024-01-01 09:00:01.000");
    d.set_job_host(&host);
    d.findChild<QLineEdit*>("fileNameEdit")->setText(target);
    dialogs.answer = false;
    QVERIFY(!d.start_export());
    QCOMPARE(dialogs.questions.size(), 1);
    QVERIFY(dialogs.questions.first().startsWith("Le fichier existe déjà. Voulez-vous le remplacer ?|"));
    QVERIFY(host.workers.isEmpty());
    dialogs.answer = true;
    QVERIFY(d.start_export());
    QCOMPARE(host.workers.size(), 1);
}

// A file that a running export writes is not given to a second one.
void TestPopupExport::busy_target_refused()
{
    FakeDialogs dialogs;
    FakeHost host;
    const QString target = m_dir.filePath("busy/clip_H264.mp4");
    ff_export running;
    running.init(target, "libx264", 0, -1, -1, false, "normal");
    PopupExport d(videos(m_storage.storage), 1, "1", {}, m_storage.storage.day_folders.first(),
                  "2024-01-01 09:00:01.000");
    d.set_job_host(&host);
    d.findChild<QLineEdit*>("fileNameEdit")->setText(target);
    QSignalSpy spy(&d, &PopupExport::error);
    QVERIFY(!d.start_export());
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), -9);
    QVERIFY(host.workers.isEmpty());
}

// The worker handed over reads the chosen camera's files from the begin file
// to the end file and writes the normalised path; the dialog is disposed of.
void TestPopupExport::reencode_handed_over()
{
    FakeDialogs dialogs;
    FakeHost host;
    QPointer<PopupExport> d = new PopupExport(videos(m_storage.storage), 1, "1", {},
                                              m_storage.storage.day_folders.first(), "2024-01-01 09:00:01.000");
    d->set_job_host(&host);
    d->findChild<QComboBox*>("formatList")->setCurrentIndex(2);
    d->findChild<QLineEdit*>("fileNameEdit")->setText(m_dir.filePath("handed/x"));
    set_times(*d, QTime(9, 0, 1), QTime(9, 0, 5));
    QVERIFY(d->start_export());
    QCOMPARE(host.paths, QStringList{m_dir.filePath("handed/x_MJPEG.avi")});
    QVERIFY(QFileInfo(m_dir.filePath("handed")).isDir());
    QTRY_VERIFY(d.isNull());
}

void TestPopupExport::reencode_keeps_every_picture_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<int>("jitter");
    QTest::newRow("MJPEG, 5 then 25 fps") << 2 << QList<int>{5, 25} << 0;
    QTest::newRow("MJPEG, 25 then 5 fps") << 2 << QList<int>{25, 5} << 0;
    QTest::newRow("MJPEG, 25 fps stamped 1 ms off") << 2 << QList<int>{25} << 1;
    QTest::newRow("H.264, 5 then 25 fps") << 0 << QList<int>{5, 25} << 0;
}

// An export started from the dialog, as both players start it, holds every
// picture of the range at its own time within one period, whichever of a
// camera's recordings is the faster and however the server's stamps jitter;
// AVI gets the rate of the fastest.
void TestPopupExport::reencode_keeps_every_picture()
{
    QFETCH(int, format);
    QFETCH(QList<int>, rates);
    QFETCH(int, jitter);
    QTemporaryDir dir;
    // 3 s recordings 5 s apart (a gap between them) in one day folder.
    QList<ZQFixture::WrittenFile> files;
    QString day;
    for (int i = 0; i < rates.size(); ++i) {
        ZQFixture::Options o;
        o.output_parent = dir.path();
        o.fps = rates.at(i);
        o.gop = rates.at(i);
        o.seconds_per_recording = 3;
        o.start_time = QTime(8, 0, 5 * i);
        o.stamp_jitter_ms = jitter;
        const ZQFixture::Result r = ZQFixture::write(o);
        QVERIFY2(r.ok, qPrintable(r.error));
        files << r.files;
        day = r.day_folders.first();
    }
    QList<QFileInfo> recordings;
    for (const ZQFixture::WrittenFile& f : std::as_const(files))
        recordings << QFileInfo(f.data_path);
    FakeDialogs dialogs;
    FakeHost host;
    QPointer<PopupExport> d = new PopupExport(recordings, 1, "1", {}, day, "2024-01-01 08:00:01.000");
    d->set_job_host(&host);
    d->findChild<QComboBox*>("formatList")->setCurrentIndex(format);
    d->findChild<QCheckBox*>("bandCheck")->setChecked(false);
    // The times first: a new begin names the file anew.
    set_times(*d, QTime(8, 0, 0), QTime(8, 0, 8));
    d->findChild<QLineEdit*>("fileNameEdit")->setText(dir.filePath("out/range"));
    QVERIFY(d->start_export());
    QCOMPARE(host.workers.size(), 1);
    ff_export* worker = host.workers.first();
    QSignalSpy ending(worker, &ff_export::endingsignal);
    QSignalSpy errors(worker, &ff_export::error);
    QSignalSpy done(worker, &QThread::finished);
    worker->start();
    QVERIFY(done.wait(120000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ending.count(), 1);
    const QString path = host.paths.first();
    QCOMPARE(path, dir.filePath(format == 2 ? "out/range_MJPEG.avi" : "out/range_H264.mp4"));
    const MediaProbe p = probe_media(path);
    QVERIFY(p.ok);
    // Measured from the stamps: jittered ones give it within a few hundredths of a per cent.
    if (path.endsWith(".avi"))
        QVERIFY2(qAbs(p.rate - 25.0) < 0.025, qPrintable(QString::number(p.rate)));
    check_every_picture(path, files, 8 * 3600000LL, 8 * 3600000LL + 8000, 25.0);
}

void TestPopupExport::reencode_names_recording_without_usable_seek_index_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("notRead"); // none of its pictures can be placed
    // Which of the three recordings is damaged: the first lies where the range begins.
    QTest::addColumn<int>("damaged");
    const QString none = QStringLiteral("Index de lecture absent, vide ou illisible (enregistrement(s) ");
    const QString cut = QStringLiteral("Index de lecture coupé en cours de ligne (enregistrement(s) ");
    const QString dataCut = QStringLiteral("Fichier de données coupé (enregistrement(s) ");
    const QString dataGone = QStringLiteral("Fichier de données absent (enregistrement(s) ");
    QTest::newRow("seek index 0 bytes, MJPEG") << 2 << "seek index empty" << none << true << 1;
    QTest::newRow("seek index 0 bytes, H.264") << 0 << "seek index empty" << none << true << 1;
    QTest::newRow("seek index missing, MJPEG") << 2 << "seek index missing" << none << true << 1;
    QTest::newRow("seek index missing, VP9") << 3 << "seek index missing" << none << true << 1;
    QTest::newRow("seek index cut mid-line, MJPEG") << 2 << "seek index cut mid-line" << cut << false << 1;
    QTest::newRow("seek index cut mid-line, H.265") << 1 << "seek index cut mid-line" << cut << false << 1;
    QTest::newRow("seek index missing where the range begins, MJPEG") << 2 << "seek index missing" << none << true << 0;
    QTest::newRow("seek index 0 bytes where the range begins, H.264") << 0 << "seek index empty" << none << true << 0;
    QTest::newRow("data file cut halfway, MJPEG") << 2 << "data cut halfway" << dataCut << false << 1;
    QTest::newRow("data file cut halfway, H.264") << 0 << "data cut halfway" << dataCut << false << 1;
    QTest::newRow("data file 0 bytes, MJPEG") << 2 << "data empty" << dataCut << false << 1;
    QTest::newRow("data file missing, MJPEG") << 2 << "data missing" << dataGone << true << 1;
    QTest::newRow("data file missing, VP9") << 3 << "data missing" << dataGone << true << 1;
}

// A re-encode started from the dialog over a recording whose seek index is lost, empty or cut
// inside a line (its data file whole), or whose data file is cut short or gone, names that
// recording after the run, as the raw copy names it, beside the times it has no pictures for: the
// operator learns which recording the export could not read whole (before, it was left out or read
// without a word; and one lying where the range begins, left out of the day's list, made the
// export fail as a range outside the recordings).
void TestPopupExport::reencode_names_recording_without_usable_seek_index()
{
    QFETCH(int, format);
    QFETCH(QString, damage);
    QFETCH(QString, note);
    QFETCH(bool, notRead);
    QFETCH(int, damaged);
    QTemporaryDir dir;
    ZQFixture::Options o;
    o.output_parent = dir.path();
    o.fps = 10;
    o.gop = 5;
    o.recordings_per_camera = 3;
    o.seconds_per_recording = 3;
    o.gap_seconds = 2;
    o.start_time = QTime(8, 0, 0);
    const ZQFixture::Result r = ZQFixture::write(o);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.files.size(), 3);
    const ZQFixture::DamageResult result = ZQFixture::damage_recording(r.files.at(damaged), damage);
    QVERIFY2(result.ok, qPrintable(result.error));
    const QString dName = QFileInfo(r.files.at(damaged).data_path).fileName();
    // The day's list as the players make it: the recordings that give a picture to play.
    QList<QFileInfo> listed;
    for (const ZQFixture::WrittenFile& f : r.files)
        if (zq_recording_yields_entries(f.data_path))
            listed << QFileInfo(f.data_path);
    FakeDialogs dialogs;
    FakeHost host;
    QPointer<PopupExport> d = new PopupExport(listed, 1, "1", {}, r.day_folders.first(), "2024-01-01 08:00:01.000");
    d->set_job_host(&host);
    d->findChild<QComboBox*>("formatList")->setCurrentIndex(format);
    set_times(*d, QTime(8, 0, 1), QTime(8, 0, 12));
    d->findChild<QLineEdit*>("fileNameEdit")->setText(dir.filePath("out/range"));
    QVERIFY(d->start_export());
    QCOMPARE(host.workers.size(), 1);
    ff_export* worker = host.workers.first();
    QSignalSpy ending(worker, &ff_export::endingsignal);
    QSignalSpy errors(worker, &ff_export::error);
    QSignalSpy done(worker, &QThread::finished);
    worker->start();
    QVERIFY(done.wait(120000));
    QCOMPARE(errors.count(), 0);
    QCOMPARE(ending.count(), 1);
    // What the job row shows on its line when the export ends.
    const QString notes = worker->notes_text();
    QVERIFY2(notes.contains(note + dName + QStringLiteral(")")), qPrintable(notes));
    QVERIFY2(notes.count(dName) == 1, qPrintable(notes));
    // The times without pictures are said as well: the whole recording, or what follows the cut.
    QVERIFY2(notes.contains(QStringLiteral("Aucune image de ")), qPrintable(notes));
    if (notRead)
        QVERIFY2(notes.contains(QStringLiteral("images non exportées")), qPrintable(notes));
    // The honest recordings are not named.
    for (int i = 0; i < r.files.size(); ++i)
        if (i != damaged)
            QVERIFY2(!notes.contains(QFileInfo(r.files.at(i).data_path).completeBaseName()), qPrintable(notes));
}

void TestPopupExport::destination_not_utf8_data()
{
    QTest::addColumn<int>("format");
    // The folder's text: false, a folder named with a Latin-1 byte, as decoded; true, a name
    // holding half of a surrogate pair, which no bytes stand for.
    QTest::addColumn<bool>("surrogate");
    QTest::newRow("raw copy") << 5 << false;
    QTest::newRow("re-encode") << 0 << false;
    QTest::newRow("raw copy, half a surrogate pair") << 5 << true;
    QTest::newRow("re-encode, half a surrogate pair") << 0 << true;
}

// A folder whose name is not UTF-8 comes to the dialog decoded, with a replacement character: no
// path names it again. Exporting there is refused as a destination that cannot be written, and
// nothing is made (before, a new folder named with the replacement character's bytes was made
// beside it, the export went there and was reported done).
void TestPopupExport::destination_not_utf8()
{
    QFETCH(int, format);
    QFETCH(bool, surrogate);
    FakeDialogs dialogs;
    FakeHost host;
    QTemporaryDir base;
    const QByteArray base8 = QFile::encodeName(base.path());
    QCOMPARE(::mkdir((base8 + "/Vid\xe9o").constData(), 0755), 0);
    const QString folder = surrogate ? base.path() + "/Vid" + QChar(0xd800) + "o"
                                     : QFile::decodeName(base8 + "/Vid\xe9o");
    QVERIFY(surrogate || folder.contains(QChar::ReplacementCharacter));
    PopupExport d(videos(m_storage.storage), 1, "1", {}, m_storage.storage.day_folders.first(),
                  "2024-01-01 09:00:01.000");
    d.set_job_host(&host);
    d.findChild<QComboBox*>("formatList")->setCurrentIndex(format);
    set_times(d, QTime(9, 0, 1), QTime(9, 0, 4));
    d.findChild<QLineEdit*>("fileNameEdit")->setText(folder + "/clip");
    QSignalSpy spy(&d, &PopupExport::error);
    LogCapture log;
    d.doExport();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().first().toInt(), -9);
    QCOMPARE(dialogs.infos, QStringList{"Erreur de paramétrage|" + export_error::error_text(-9)});
    QVERIFY(!d.export_started());
    QVERIFY(!d.raw_worker());
    QVERIFY(host.workers.isEmpty());
    QVERIFY(log.has("[ERROR] ZQPlayer Popup Export :: destination folder not named by its bytes "));
    QCOMPARE(zqtest::entry_names(base8), QByteArrayList{"Vid\xe9o"});
    QCOMPARE(zqtest::entry_names(base8 + "/Vid\xe9o"), QByteArrayList());
}

void TestPopupExport::opened_root_data()
{
    // The day folder the player gives the dialog, and the root the raw copy is to place its files
    // below, both from the temporary folder on: "<root>" the storage root written there, "<nested>"
    // a storage kept in a folder of another storage's root; "@" before the expected root: the real
    // path of that folder.
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("root");
    QTest::newRow("the root by its own path") << "<root>/2024-01-01" << "<root>";
    QTest::newRow("through a link named as the root") << "via/zqcore_0a1b-2c3d-4e5f-6789/2024-01-01"
                                                       << "via/zqcore_0a1b-2c3d-4e5f-6789";
    QTest::newRow("the root in a linked folder") << "mounted/zqcore_0a1b-2c3d-4e5f-6789/2024-01-01"
                                                 << "mounted/zqcore_0a1b-2c3d-4e5f-6789";
    QTest::newRow("through a link to the root named otherwise") << "camera_disk/2024-01-01" << "camera_disk";
    QTest::newRow("the day linked alone") << "desk/2024-01-01" << "@<root>";
    QTest::newRow("a root kept below another root-named folder") << "<nested>/2024-01-01" << "<nested>";
    QTest::newRow("a root-named folder kept below a linked day's real root")
        << "desk_nested/2024-01-01" << "@<nested>";
    QTest::newRow("no root") << "plain/2024-01-01" << "";
    QTest::newRow("a root-named folder that is no day's parent") << "<root>/2024-01-01/080000" << "";
}

// The storage root a raw copy started from the dialog is placed below: the one the operator
// opened, named as it was reached, never a root-named folder further up (a storage kept in
// another's folder) nor what a link named otherwise hides.
void TestPopupExport::opened_root()
{
    QFETCH(QString, day);
    QFETCH(QString, root);
    QTemporaryDir dir;
    const QString real = dir.filePath("store/zqcore_0a1b-2c3d-4e5f-6789");
    const QString nested = dir.filePath("store/zqcore_1111-2222-3333-4444/backup/zqcore_0a1b-2c3d-4e5f-6789");
    for (const QString& folder : {real, nested})
        QVERIFY(QDir().mkpath(folder + "/2024-01-01/080000"));
    QVERIFY(QDir().mkpath(dir.filePath("via")) && QDir().mkpath(dir.filePath("plain/2024-01-01")));
    QVERIFY(QFile::link(real, dir.filePath("via/zqcore_0a1b-2c3d-4e5f-6789")));
    QVERIFY(QFile::link(dir.filePath("store"), dir.filePath("mounted")));
    QVERIFY(QFile::link(real, dir.filePath("camera_disk")));
    QVERIFY(QDir().mkpath(dir.filePath("desk")) && QDir().mkpath(dir.filePath("desk_nested")));
    QVERIFY(QFile::link(real + "/2024-01-01", dir.filePath("desk/2024-01-01")));
    QVERIFY(QFile::link(nested + "/2024-01-01", dir.filePath("desk_nested/2024-01-01")));
    auto path = [&](QString text) {
        const bool resolved = text.startsWith('@');
        if (resolved)
            text = text.mid(1);
        if (text.startsWith("<root>"))
            text = real + text.mid(6);
        else if (text.startsWith("<nested>"))
            text = nested + text.mid(8);
        else if (!text.isEmpty())
            text = dir.filePath(text);
        return resolved ? QFileInfo(text).canonicalFilePath() : text;
    };
    const PopupExport d({}, 1, "1", {}, path(day), "2024-01-01 08:00:01.000");
    QCOMPARE(d.opened_root(), path(root));
}

// A raw copy started from the dialog onto a FAT or exFAT stick mounted through FUSE (no file
// without a name, no rename flag, no hard link), here mounted for another account (no file times
// either): every file of the range with its camera-information file, and the day's camera list,
// lands byte for byte, each written once under a hidden name and renamed once whole, and the
// dialog tells the end, not -9.
void TestPopupExport::raw_copy_onto_a_drive_without_links()
{
    FakeDialogs dialogs;
    zqtest::FailingCalls::Settings stick = zqtest::FailingCalls::fat_through_fuse();
    stick.noFileTimes = true;
    zqtest::FailingCalls calls(stick);
    QTemporaryDir out;
    PopupExport d(videos(m_storage.storage), 1, "1", {}, m_storage.storage.day_folders.first(),
                  "2024-01-01 09:00:01.000");
    d.findChild<QComboBox*>("formatList")->setCurrentIndex(5);
    set_times(d, QTime(9, 0, 0), QTime(9, 0, 5));
    d.findChild<QLineEdit*>("fileNameEdit")->setText(out.filePath("clip"));
    QSignalSpy ended(&d, &PopupExport::endingsignal);
    QSignalSpy failed(&d, &PopupExport::error);
    QVERIFY(d.start_export());
    QPointer<RawExport> raw = d.raw_worker();
    QVERIFY(raw);
    QTRY_VERIFY_WITH_TIMEOUT(ended.count() + failed.count() > 0, 60000);
    QTRY_VERIFY(raw.isNull());
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ended.count(), 1);

    const QString root = m_storage.storage.root_path;
    const QString parent = QFileInfo(root).absolutePath();
    QStringList expected{m_storage.storage.day_folders.first().mid(parent.size() + 1) + "/index.zqnfo"};
    for (const auto& f : m_storage.storage.files)
        if (f.camera == 1)
            expected << f.data_path.mid(parent.size() + 1) << f.seek_path.mid(parent.size() + 1)
                     << f.data_path.mid(parent.size() + 1).replace(".zqvideo", ".zqnfo");
    expected.sort();
    QCOMPARE(zqtest::files_below(out.path()), expected);
    qint64 bytes = 0;
    for (const QString& rel : std::as_const(expected)) {
        QFile a(out.filePath(rel)), b(parent + "/" + rel);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY2(a.readAll() == b.readAll(), qPrintable(rel));
        bytes += b.size();
    }
    QCOMPARE(calls.exclusive.load(), 0);
    QCOMPARE(calls.plainRenames.load(), int(expected.size()));
    // Each file written once: the drive's ways were tried before the first file's bytes.
    QCOMPARE(calls.written.load(), bytes);
}

QTEST_MAIN(TestPopupExport)
#include "test_popup_export.moc"

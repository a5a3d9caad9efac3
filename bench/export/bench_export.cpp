// Export benchmark (Release build, run with nice):
//   bench_export [--minutes N] [--raw-minutes N] [--raw-rounds N] [--formats h264,hevc,mjpeg,vp9,av1]
//                [--scale-days D] [--scale-cameras C] [--scale-minutes M] [--work DIR]
//
// 1. Re-encode of an N-minute (default 5) 1080p 25 fps H.264 range, band off,
//    per format: our export (start to its terminal signal) against
//    `ffmpeg -f h264 -i <the range's data files concatenated>` with the same
//    encoder, options and threads, in frames per second.
// 2. The same H.264 export with the band on (only its rows are painted and
//    converted), the queue's peak and the row text's update rate.
// 3. Raw copy of a 1080p hour (the generated minute repeated as sixty
//    recordings) in a storage root that also holds the camera-information
//    files of a month of days, into a folder not there yet, against
//    `cp --parents` of the same files (the recordings, their camera files and
//    the day's camera list) on the same file system, warm cache, in N rounds
//    (default 5), each going first in every other round and each after a sync:
//    the best and the median round of each. The copy is on the drive when it
//    says it is done (each file synced before it is named, the folders before
//    the end), which cp is not: it is also measured against `cp && sync`.
//    Both copies are checked to hold the same files and sizes; a failed run
//    prints no ratio.
// 4. Raw copy at a recording server's scale (--scale-days D, --scale-cameras C,
//    --scale-minutes M per camera and day, one camera-information file beside
//    each recording and a camera list per day; defaults 30 x 16 x 60): one
//    minute of one camera, and one camera's whole day, each against
//    `cp --parents` of the same files, with the files and bytes each wrote: the
//    copy's size and time follow the range, not the storage (and against
//    `cp && sync`). The same on a storage of one day shows that the storage's
//    age adds nothing.

#include "../bench_report.h"
#include "export/ff_export.h"
#include "export/raw_export.h"
#include "tools/zqfixture/lib/fixture_writer.h"

#include <QGuiApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTextStream>
#include <algorithm>
#include <tuple>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QTextStream out(stdout);

double run_process(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    p.waitForFinished(-1);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (p.exitCode() != 0)
        out << "  " << program << " failed: " << args.join(' ') << Qt::endl;
    return ms;
}

// Our figure beside the reference's, or only the failure: a run that did not
// do the work has no speed to compare.
void print_result(const QString& what, bool ok, double ours, double reference, const QString& unit,
                  const QString& referenceName)
{
    if (ok)
        zq::bench::print_ratio(out, what, ours, reference, unit, referenceName);
    else
        out << what.leftJustified(28) << "  FAILED (no figure)" << Qt::endl;
}

// The files below a folder, by path from it, with their sizes.
QMap<QString, qint64> tree(const QString& folder)
{
    QMap<QString, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size() + 1), QFileInfo(path).size());
    }
    return files;
}

// `cp --parents` of files (paths relative to `from`) into `into`, in one or a few runs (the
// command line has a length limit); its time in ms, or -1 when it failed.
double run_cp_parents(const QString& from, const QStringList& files, const QString& into)
{
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < files.size(); at += 2000) {
        QProcess p;
        p.setWorkingDirectory(from);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start("cp", QStringList{"--parents"} + files.mid(at, 2000) + QStringList{into});
        p.waitForFinished(-1);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            out << "  cp --parents failed" << Qt::endl;
            return -1;
        }
    }
    return double(t.nsecsElapsed()) / 1e6;
}

// `cp --parents` as above, then `sync`: what cp takes to be on the drive, as the raw copy is when
// it says it is done.
double run_cp_parents_sync(const QString& from, const QStringList& files, const QString& into)
{
    QElapsedTimer t;
    t.start();
    if (run_cp_parents(from, files, into) < 0)
        return -1;
    run_process("sync", {});
    return double(t.nsecsElapsed()) / 1e6;
}

// One raw copy as the players start it (with the storage root they opened); its time in ms, or
// -1 when it did not end well.
double run_raw(const QString& root, const QList<QFileInfo>& files, const QString& exportFile)
{
    RawExport raw;
    raw.set_target(QFileInfo(exportFile));
    raw.set_files(files);
    raw.set_storage_root(root);
    QSignalSpy ending(&raw, &RawExport::endingsignal);
    QElapsedTimer t;
    t.start();
    raw.start();
    raw.wait();
    const double ms = double(t.nsecsElapsed()) / 1e6;
    return ending.count() == 1 ? ms : -1;
}

qint64 bytes_of(const QMap<QString, qint64>& files)
{
    qint64 bytes = 0;
    for (qint64 size : files)
        bytes += size;
    return bytes;
}

// Section 4: a storage of `days` x `cameras` x `minutes` placeholder recordings (a small data file,
// a one-line seek index, a camera file each, and a camera list per day), and the raw copy of one
// minute and of one camera's day against `cp --parents` of the same files.
bool bench_scale(const QString& work, int days, int cameras, int minutes, int rounds)
{
    const QString parent = QDir(work).filePath(QString("scale_%1").arg(days));
    const QString root = parent + "/zqcore_1a2b-3c4d-5e6f-7a8b";
    const QByteArray data(16 * 1024, '\x11');
    const QByteArray nfo(112, '\x5a');
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    QElapsedTimer made;
    made.start();
    QList<QFileInfo> minute, day; // camera 1 of the last day: its first minute, its whole day
    QStringList minuteRel, dayRel;
    for (int d = 0; d < days; ++d) {
        const QDate date = QDate(2024, 1, 1).addDays(d);
        const QString dayFolder = root + "/" + date.toString("yyyy-MM-dd");
        for (int m = 0; m < minutes; ++m) {
            const QString t = QTime(0, 0).addSecs(60 * m).toString("HHmmss");
            const QString folder = dayFolder + "/" + t;
            if (!QDir().mkpath(folder))
                return false;
            for (int c = 1; c <= cameras; ++c) {
                const QString base = folder + "/" + QString::number(c) + "_" + date.toString("yyyyMMdd") + "_" + t;
                const QByteArray seek = date.toString("yyyyMMdd").toLatin1() + t.toLatin1()
                                        + "000:video1:frame/h264:1920x1080:1:16384\n";
                if (!write(base + ".zqvideo", data) || !write(base + ".zqseek", seek) || !write(base + ".zqnfo", nfo))
                    return false;
                if (d == days - 1 && c == 1) {
                    const QString rel = base.mid(parent.size() + 1);
                    const QStringList three{rel + ".zqvideo", rel + ".zqseek", rel + ".zqnfo"};
                    day << QFileInfo(base + ".zqvideo");
                    dayRel << three;
                    if (m == 0) {
                        minute << QFileInfo(base + ".zqvideo");
                        minuteRel << three;
                    }
                }
            }
        }
        if (!write(dayFolder + "/index.zqnfo", nfo))
            return false;
        if (d == days - 1) {
            minuteRel << dayFolder.mid(parent.size() + 1) + "/index.zqnfo";
            dayRel << dayFolder.mid(parent.size() + 1) + "/index.zqnfo";
        }
    }
    const qint64 stored = qint64(days) * (qint64(minutes) * cameras * 3 + 1);
    out << "  storage: " << days << " day(s) x " << cameras << " cameras x " << minutes << " recordings, " << stored
        << " files (made in " << made.elapsed() / 1000 << " s)" << Qt::endl;
    bool ok = true;
    for (const auto& [what, files, rels] : {std::tuple{QString("one minute"), minute, minuteRel},
                                            std::tuple{QString("one camera's day"), day, dayRel}}) {
        QList<double> ours, cps, cpSyncs;
        QMap<QString, qint64> ourTree, cpTree;
        for (int round = 0; round < rounds; ++round) {
            const QString rawOut = QDir(work).filePath("scale_raw");
            const QString cpOut = QDir(work).filePath("scale_cp");
            const QString cpSyncOut = QDir(work).filePath("scale_cp_sync");
            QDir(rawOut).removeRecursively();
            QDir(cpOut).removeRecursively();
            QDir(cpSyncOut).removeRecursively();
            QDir().mkpath(cpOut);
            QDir().mkpath(cpSyncOut);
            run_process("sync", {});
            const double o = run_raw(root, files, rawOut + "/x_RAW.zqcore");
            run_process("sync", {});
            const double c = run_cp_parents(parent, rels, cpOut);
            run_process("sync", {});
            const double cs = run_cp_parents_sync(parent, rels, cpSyncOut);
            ok = ok && o >= 0 && c >= 0 && cs >= 0;
            ours << o;
            cps << c;
            cpSyncs << cs;
            ourTree = tree(rawOut);
            cpTree = tree(cpOut);
        }
        ok = ok && ourTree == cpTree;
        std::sort(ours.begin(), ours.end());
        std::sort(cps.begin(), cps.end());
        std::sort(cpSyncs.begin(), cpSyncs.end());
        out << "  " << what << ": ours wrote " << ourTree.size() << " files, " << bytes_of(ourTree) << " bytes; cp "
            << cpTree.size() << " files, " << bytes_of(cpTree) << " bytes" << Qt::endl;
        print_result(QString("%1 (%2 days), best").arg(what).arg(days), ok, ours.first(), cps.first(), "ms", "cp");
        print_result(QString("%1 (%2 days), median").arg(what).arg(days), ok, ours.at(rounds / 2), cps.at(rounds / 2),
                     "ms", "cp");
        print_result(QString("%1 (%2 days), median").arg(what).arg(days), ok, ours.at(rounds / 2),
                     cpSyncs.at(rounds / 2), "ms", "cp && sync");
    }
    QDir(parent).removeRecursively();
    return ok;
}

struct Format
{
    QString name;
    QString codec;     // our codec name
    QString extension;
    QStringList ffmpegArgs;
};

QList<Format> formats()
{
    const QStringList common = {"-threads", "0", "-g", "25"};
    return {
        {"h264", "libx264", ".mp4", QStringList{"-c:v", "libx264", "-preset", "veryfast", "-crf", "10", "-pix_fmt", "yuv420p"} + common},
        {"hevc", "hevc", ".mp4", QStringList{"-c:v", "libx265", "-preset", "superfast", "-crf", "10", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error"} + common},
        {"mjpeg", "mjpeg", ".avi", QStringList{"-c:v", "mjpeg", "-q:v", "3", "-qmin", "2", "-qmax", "31", "-pix_fmt", "yuvj420p"} + common},
        {"vp9", "vp9", ".webm", QStringList{"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-crf", "10", "-b:v", "0", "-pix_fmt", "yuv420p"} + common},
        {"av1", "av1", ".mkv", QStringList{"-c:v", "libsvtav1", "-preset", "10", "-pix_fmt", "yuv420p"} + common},
    };
}

struct Ours
{
    double ms = 0;
    int frames = 0;
    int peakQueue = 0;
    int rowUpdates = 0;
    bool ok = false;
};

Ours run_ours(const QList<QFileInfo>& files, const QString& codec, const QString& output, bool band,
              const QString& begin, const QString& end)
{
    ff_export job;
    job.init(output, codec, 2048, -1, -1, band, "normal");
    job.set_files(files);
    job.set_begin(begin);
    job.set_end(end);
    job.set_stream_id("1");
    QSignalSpy ending(&job, &ff_export::endingsignal);
    QSignalSpy rows(&job, &ff_export::frame_downloaded_encoded);
    QElapsedTimer t;
    t.start();
    job.start();
    job.wait();
    Ours r;
    r.ms = double(t.nsecsElapsed()) / 1e6;
    r.frames = job.frames_encoded();
    r.peakQueue = job.peak_queue();
    r.rowUpdates = int(rows.count());
    r.ok = ending.count() == 1;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    // The band's text needs the font database of a GUI application.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    int minutes = 5;
    int rawMinutes = 60;
    int rawRounds = 5;
    int scaleDays = 30;
    int scaleCameras = 16;
    int scaleMinutes = 60;
    QStringList wanted = {"h264", "hevc", "mjpeg", "vp9", "av1"};
    QString work = QDir::temp().filePath("zq_bench_export");
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == "--minutes")
            minutes = args.at(++i).toInt();
        else if (args.at(i) == "--raw-minutes")
            rawMinutes = args.at(++i).toInt();
        else if (args.at(i) == "--raw-rounds")
            rawRounds = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == "--scale-days")
            scaleDays = args.at(++i).toInt();
        else if (args.at(i) == "--scale-cameras")
            scaleCameras = qMax(1, args.at(++i).toInt());
        else if (args.at(i) == "--scale-minutes")
            scaleMinutes = qBound(1, args.at(++i).toInt(), 1440);
        else if (args.at(i) == "--formats")
            wanted = args.at(++i).split(',');
        else if (args.at(i) == "--work")
            work = args.at(++i);
    }
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    out << "Generating " << minutes << " minute(s) of 1080p 25 fps H.264..." << Qt::endl;
    ZQFixture::Options o;
    o.output_parent = QDir(work).filePath("store");
    o.size = QSize(1920, 1080);
    o.fps = 25;
    o.gop = 25;
    o.recordings_per_camera = minutes;
    o.seconds_per_recording = 60;
    const ZQFixture::Result r = ZQFixture::write(o);
    if (!r.ok) {
        out << "fixture: " << r.error << Qt::endl;
        return 1;
    }
    QList<QFileInfo> files;
    const QString concat = QDir(work).filePath("range.h264");
    {
        QFile all(concat);
        all.open(QIODevice::WriteOnly);
        for (const auto& f : r.files) {
            files << QFileInfo(f.data_path);
            QFile in(f.data_path);
            in.open(QIODevice::ReadOnly);
            all.write(in.readAll());
        }
    }
    const QString begin = "080000";
    const QString end = QTime(8, 0).addSecs(60 * minutes).toString("HHmmss");
    int frames = 0;
    for (const auto& f : r.files)
        frames += f.frame_count;
    out << "Range: " << files.size() << " recording(s), " << frames << " frames" << Qt::endl;

    out << "\n1. Re-encode, band off (frames per second, higher is better)" << Qt::endl;
    for (const Format& f : formats()) {
        if (!wanted.contains(f.name))
            continue;
        const Ours ours = run_ours(files, f.codec, QDir(work).filePath("ours" + f.extension), false, begin, end);
        const double ref = run_process("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-y", "-threads", "0",
                                                             "-f", "h264", "-r", "25", "-i", concat}
                                                     + f.ffmpegArgs + QStringList{QDir(work).filePath("ref" + f.extension)});
        print_result(f.name, ours.ok, ours.frames * 1000.0 / ours.ms, frames * 1000.0 / ref, "fps", "ffmpeg");
        if (f.name == "h264") {
            out << "  queue peak " << ours.peakQueue << " pictures (limit 30), row text "
                << QString::number(ours.rowUpdates * 1000.0 / ours.ms, 'f', 1) << " updates/s" << Qt::endl;
            const Ours banded = run_ours(files, f.codec, QDir(work).filePath("band" + f.extension), true, begin, end);
            print_result("h264 band on vs off", banded.ok && ours.ok, banded.frames * 1000.0 / banded.ms,
                         ours.frames * 1000.0 / ours.ms, "fps", "band off");
        }
    }

    if (rawMinutes > 0) {
        out << "\n2. Raw copy of " << rawMinutes << " minute(s) of 1080p (MB/s, higher is better)" << Qt::endl;
        // The first minute repeated as one recording per minute of the hour, each with its
        // camera-information file, and a month of other days that hold only theirs (the raw copy
        // takes the camera files of what it copies: the recordings' own and the day's list).
        const QString storeParent = QDir(work).filePath("rawstore");
        const QString rootPath = storeParent + "/zqcore_0a1b-2c3d-4e5f-6789";
        const QByteArray nfoBytes(112, '\x5a');
        auto write_nfo = [&](const QString& path) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(nfoBytes) == nfoBytes.size();
        };
        QList<QFileInfo> rawFiles;
        QStringList carried; // what the copy carries, by its path from the root's parent
        for (int d = 1; d <= 30; ++d) {
            const QString day = rootPath + "/" + QDate(2024, 1, d).toString("yyyy-MM-dd");
            for (int m = 0; m < (d == 1 ? rawMinutes : 60); ++m) {
                const QString t = QTime(9, 0).addSecs(60 * m).toString("HHmmss");
                const QString base = day + "/" + t + "/1_" + QDate(2024, 1, d).toString("yyyyMMdd") + "_" + t;
                QDir().mkpath(QFileInfo(base).path());
                if (!write_nfo(base + ".zqnfo")) {
                    out << "cannot write " << base << ".zqnfo" << Qt::endl;
                    return 1;
                }
                if (d == 1) {
                    if (!QFile::copy(r.files.first().data_path, base + ".zqvideo")
                        || !QFile::copy(r.files.first().seek_path, base + ".zqseek")) {
                        out << "cannot write " << base << Qt::endl;
                        return 1;
                    }
                    rawFiles << QFileInfo(base + ".zqvideo");
                    const QString rel = base.mid(storeParent.size() + 1);
                    carried << rel + ".zqvideo" << rel + ".zqseek" << rel + ".zqnfo";
                }
            }
            write_nfo(day + "/index.zqnfo");
            if (d == 1)
                carried << day.mid(storeParent.size() + 1) + "/index.zqnfo";
        }
        qint64 bytes = 0;
        for (const QString& rel : std::as_const(carried))
            bytes += QFileInfo(storeParent + "/" + rel).size();
        // Warm cache: read everything once.
        run_process("cat", [&] {
            QStringList l;
            for (const QFileInfo& f : rawFiles)
                l << f.absoluteFilePath() << f.absoluteFilePath().replace(".zqvideo", ".zqseek");
            return l;
        }());
        // Rounds of cp, then ours, each into a folder not there yet, after a sync so that neither
        // pays for the other's writes; the best and the median round of each are compared.
        QList<double> cpRuns, cpSyncRuns, ourRuns;
        bool ok = true;
        for (int round = 0; round < rawRounds; ++round) {
            const QString cpTarget = QDir(work).filePath("cp_out");
            const QString rawFolder = QDir(work).filePath("raw_out");
            QDir(cpTarget).removeRecursively();
            QDir(rawFolder).removeRecursively();
            QDir().mkpath(cpTarget);
            // Into a folder that is not there yet, as an operator's new export folder.
            const QString rawTarget = rawFolder + "/new/x_RAW.zqcore";
            auto copy_cp = [&] {
                run_process("sync", {});
                const double ms = run_cp_parents(storeParent, carried, cpTarget);
                ok = ok && ms >= 0;
                cpRuns << ms;
                // Then cp && sync, into a folder of its own.
                const QString cpSyncTarget = QDir(work).filePath("cp_sync_out");
                QDir(cpSyncTarget).removeRecursively();
                QDir().mkpath(cpSyncTarget);
                run_process("sync", {});
                const double synced = run_cp_parents_sync(storeParent, carried, cpSyncTarget);
                ok = ok && synced >= 0;
                cpSyncRuns << synced;
                QDir(cpSyncTarget).removeRecursively();
            };
            auto copy_ours = [&] {
                run_process("sync", {});
                const double ms = run_raw(rootPath, rawFiles, rawTarget);
                ok = ok && ms >= 0;
                ourRuns << ms;
            };
            // Each goes first in every other round.
            if (round % 2 == 0) {
                copy_cp();
                copy_ours();
            } else {
                copy_ours();
                copy_cp();
            }
            const QMap<QString, qint64> ours = tree(QFileInfo(rawTarget).absolutePath());
            ok = ok && ours == tree(cpTarget) && ours.size() == carried.size();
        }
        std::sort(cpRuns.begin(), cpRuns.end());
        std::sort(cpSyncRuns.begin(), cpSyncRuns.end());
        std::sort(ourRuns.begin(), ourRuns.end());
        const double mb = double(bytes) / (1024.0 * 1024.0);
        out << "  " << carried.size() << " files: " << rawFiles.size() * 2 << " of the recordings, "
            << carried.size() - rawFiles.size() * 2 << " camera-information files (the storage holds "
            << tree(rootPath).size() << " files); " << rawRounds << " rounds" << Qt::endl;
        print_result(QString("raw copy %1 MiB, best").arg(int(mb)), ok, mb * 1000.0 / ourRuns.first(),
                     mb * 1000.0 / cpRuns.first(), "MB/s", "cp");
        print_result(QString("raw copy %1 MiB, median").arg(int(mb)), ok, mb * 1000.0 / ourRuns.at(rawRounds / 2),
                     mb * 1000.0 / cpRuns.at(rawRounds / 2), "MB/s", "cp");
        print_result(QString("raw copy %1 MiB, best").arg(int(mb)), ok, mb * 1000.0 / ourRuns.first(),
                     mb * 1000.0 / cpSyncRuns.first(), "MB/s", "cp && sync");
        print_result(QString("raw copy %1 MiB, median").arg(int(mb)), ok, mb * 1000.0 / ourRuns.at(rawRounds / 2),
                     mb * 1000.0 / cpSyncRuns.at(rawRounds / 2), "MB/s", "cp && sync");
    }
    if (scaleDays > 0) {
        out << "\n3. Raw copy on a storage of a recording server's size (ms, lower is better)" << Qt::endl;
        const int rounds = qMin(rawRounds, 3);
        const bool big = bench_scale(work, scaleDays, scaleCameras, scaleMinutes, rounds);
        const bool small = scaleDays == 1 || bench_scale(work, 1, scaleCameras, scaleMinutes, rounds);
        if (!big || !small)
            out << "  FAILED" << Qt::endl;
    }
    QDir(work).removeRecursively();
    return 0;
}

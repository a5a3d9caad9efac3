#include "export/raw_export.h"

#include "export/export_jobs.h"
#include "export/raw_export_copier.h"
#include "export/raw_export_log.h"
#include "export/raw_export_publish.h"
#include "export/raw_export_root.h"
#include "export/seek_index_use.h"
#include "playback/zq_stream_read_and_control.h"
#include "recordings/file_calls.h"
#include "recordings/seek_index.h"
#include "recordings/storage_layout.h"

#include <QDir>
#include <cerrno>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace RawCopy;

RawExport::RawExport()
    : QThread(nullptr)
{
    ExportJobs::add(this, [this] { set_stop(); });
}

RawExport::~RawExport()
{
    set_stop();
    wait();
    ExportJobs::remove(this);
}

QString RawExport::storage_root(const QString& source)
{
    return RawCopy::storage_root(source);
}

QString RawExport::target_path(const QString& exportFolder, const QString& source)
{
    return target_path(exportFolder, QString(), source);
}

QString RawExport::target_path(const QString& exportFolder, const QString& root, const QString& source)
{
    const QString storage = copy_root(root, {QFileInfo(source)});
    const QStringList parts = storage.isEmpty() ? QStringList() : parts_below_root(storage, source);
    if (parts.isEmpty())
        return QString();
    return QDir(exportFolder).filePath(export_root_name(storage) + QLatin1Char('/') + parts.join(QLatin1Char('/')));
}

void RawExport::Copier::note(int code, const QString& path)
{
    if (code == 0)
        return;
    const QString named = path.isEmpty() ? m_lastFailed : path;
    if (failure == 0) {
        failure = code;
        failedPath = named;
    }
    notCopied << named;
}

QString RawExport::Source::shown() const
{
    return folder.isEmpty() ? QFile::decodeName(name) : folder + QLatin1Char('/') + QFile::decodeName(name);
}

int RawExport::copy_file(const QString& source, const QString& target)
{
    const QString prefix = m_exportFolder.endsWith(QLatin1Char('/')) ? m_exportFolder
                                                                     : m_exportFolder + QLatin1Char('/');
    QByteArrayList parts;
    if (m_exportFd >= 0 && target.startsWith(prefix))
        parts = encoded(target.mid(prefix.size()).split(QLatin1Char('/')));
    Copier copier(*this);
    return copier.copy_to({AT_FDCWD, QFile::encodeName(source), QString()}, parts);
}

int RawExport::Copier::copy_to(const Source& source, const QByteArrayList& parts)
{
    const std::atomic<bool>& stop = m_job.m_stop;
    // How the log names the target (made when needed: a copy goes through many small files).
    auto target = [&] { return m_job.m_exportFolder + QLatin1Char('/') + QFile::decodeName(parts.join('/')); };
    log_info([&] { return QStringLiteral("copy File ") + source.shown() + QStringLiteral(" to ") + target(); });
    m_lastFailed.clear();
    auto failed = [&](const QString& path, int code) {
        m_lastFailed = path;
        return code;
    };
    // With why, where a call told it.
    auto copy_failed = [&](int err) {
        log_error(QStringLiteral("copy File :: failed to copy ") + source.shown() + QStringLiteral(" to ") + target()
                  + (err != 0 ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(err)) : QString()));
        return failed(target(), -9);
    };
    // Only a file that is not there is called missing.
    auto source_failed = [&](int err) {
        QString why;
        if (err == ENOENT || err == ENOTDIR)
            why = QStringLiteral(" missing.");
        else if (err == ELOOP)
            why = QStringLiteral(" is a link: not copied.");
        else if (err == 0)
            why = QStringLiteral(" is not a regular file: not copied.");
        else
            why = QStringLiteral(" unreadable: ") + QString::fromLocal8Bit(std::strerror(err));
        log_error(QStringLiteral("copy File :: ") + source.shown() + why);
        return failed(source.shown(), -14);
    };
    // The source by the name it was listed under; a link in the storage folder is not followed,
    // and nothing but a regular file is opened (opening a device can act on it).
    if (source.name.isEmpty() || source.name.contains('\0'))
        return source_failed(ENOENT);
    if (!source.listedAsFile) {
        struct stat ss{};
        if (::fstatat(source.dir, source.name.constData(), &ss, AT_SYMLINK_NOFOLLOW) != 0)
            return source_failed(errno);
        if (S_ISLNK(ss.st_mode))
            return source_failed(ELOOP);
        if (!S_ISREG(ss.st_mode))
            return source_failed(0);
    }

    // The target's place below the export folder.
    bool plain = m_job.m_exportFd >= 0 && !parts.isEmpty();
    for (const QByteArray& part : parts)
        plain = plain && plain_name(part);
    if (!plain) {
        log_error(QStringLiteral("copy File :: not below the export folder ") + target());
        return copy_failed(0);
    }

    // The source is opened before any folder is made for it: a file that is not there leaves no
    // empty folder in the export.
    const int in = ::openat(source.dir, source.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return source_failed(errno);
    struct InCloser
    {
        int fd;
        ~InCloser() { ::close(fd); }
    } inCloser{in};
    struct stat is{};
    if (::fstat(in, &is) != 0)
        return source_failed(errno);
    if (!S_ISREG(is.st_mode))
        return source_failed(0);

    // Its folders below the export folder, one at a time.
    const QByteArray& name8 = parts.last();
    const QByteArrayList folders = parts.mid(0, parts.size() - 1);
    bool fresh = false;
    const int dir = m_targets.open(folders, &fresh);
    if (dir < 0) {
        log_error(QStringLiteral("copy File :: failed to create ") + m_job.m_exportFolder + QLatin1Char('/')
                  + QFile::decodeName(folders.join('/')));
        return failed(target(), -9);
    }

    // Nothing under the target's name is ever replaced: the rule and the ways a copy is published
    // by are the publishing's own.
    int err = 0;
    const Published published = publish(dir, name8, fresh, in, is, m_job.m_drive, stop, &err);
    if (published == Published::Copied)
        m_targets.named();
    if (published == Published::Copied || published == Published::Kept) {
        // A temporary file of this name that a killed copy left beside it goes now.
        if (QByteArrayList& hidden = m_targets.hidden_entries(); !hidden.isEmpty())
            remove_stale_temporaries(dir, name8, hidden);
    } else {
        // A file that could not be copied leaves no folder made for it alone.
        m_targets.remove_empty_made();
    }
    switch (published) {
    case Published::Copied:
        m_job.tell_times_refused();
        return 0;
    case Published::Stopped:
        return 0;
    case Published::Kept:
        log_info([&] { return QStringLiteral("copy File :: already there ") + target(); });
        return 0;
    case Published::Itself:
        log_error(QStringLiteral("copy File :: target is its source ") + target());
        return failed(target(), -9);
    case Published::Other:
        log_error(QStringLiteral("copy File :: target exists with other content ") + target());
        return copy_failed(err);
    case Published::Unreadable:
        // The storage's fault (a failing disk), not the export drive's.
        return source_failed(err != 0 ? err : EIO);
    case Published::Failed:
        break;
    }
    return copy_failed(err);
}

void RawExport::tell_times_refused()
{
    // Once per copy: on such a drive every file would say the same.
    const int err = m_drive.timesRefused.load();
    if (err != 0 && !m_timesTold.exchange(true))
        log_warning(QStringLiteral("copy File :: file times not kept on ") + m_exportFolder + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(err)));
}

namespace {

// Whether something is under a path, links not followed: a companion file that is not there is
// simply not copied.
bool present(const QString& path, bool* regular)
{
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    *regular = S_ISREG(st.st_mode);
    return true;
}

} // namespace

void RawExport::run()
{
    const QString exportFolder = QDir::cleanPath(m_target.absolutePath());
    ZQLog::log(QStringLiteral("[INFO] ") + log_name() + QStringLiteral("export path ") + exportFolder);
    // The export folder is resolved once; every folder and file below it is reached from here.
    m_exportFolder = exportFolder;
    m_exportFd = open_export_folder(exportFolder, [&] {
        ZQLog::log(QStringLiteral("[INFO] ") + log_name() + QStringLiteral("copy File :: create dir ") + exportFolder);
    });
    struct Closer
    {
        int& fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    } closer{m_exportFd};
    if (m_exportFd < 0) {
        log_error(QStringLiteral("copy File :: failed to create ") + exportFolder);
        emit failed_file(exportFolder);
        emit error(-9);
        return;
    }
    // One root for the whole copy, named as the operator reached it; every file is placed by its
    // path from there on, and the export holds that root's name.
    const QString root = copy_root(m_root, m_files);
    const QByteArray rootName8 = QFile::encodeName(export_root_name(root));
    auto place = [&](const QString& source) -> QByteArrayList {
        const QStringList parts = root.isEmpty() ? QStringList() : parts_below_root(root, source);
        if (parts.isEmpty()) {
            log_error((root.isEmpty() ? QStringLiteral("no storage root in ")
                                      : QStringLiteral("not in the storage root ") + root + QStringLiteral(" :: "))
                      + source);
            return QByteArrayList();
        }
        return QByteArrayList{rootName8} + encoded(parts);
    };
    // A failed file does not end the copy: every other file is copied first, and the job then
    // ends with the first failure's code and file (each failure has its own log line).
    std::optional<Copier> copier(std::in_place, *this);
    // A folder of the storage whose listing failed may hold recordings of the range: the copy
    // cannot say it holds them all.
    for (const QString& folder : std::as_const(m_unlisted)) {
        log_error(QStringLiteral("copy File :: cannot list ") + folder
                  + QStringLiteral(": the recordings in it are not copied"));
        copier->note(-14, folder);
    }
    // A file of the range copied to its place: whether it was copied (or was there already).
    auto copy_placed = [&](const QString& path) {
        const QByteArrayList target = place(path);
        if (target.isEmpty()) {
            copier->note(-14, path);
            return false;
        }
        const int result = copier->copy_to({AT_FDCWD, QFile::encodeName(path), QString()}, target);
        copier->note(result);
        return result == 0;
    };
    // A camera-information file beside what is copied, when the storage has one there: one that is
    // no regular file (a link, a pipe) is no camera file of the storage's, and is left where it is.
    auto copy_camera_file = [&](const QString& path) {
        bool regular = false;
        if (!present(path, &regular))
            return;
        if (!regular) {
            log_warning(QStringLiteral("copy File :: not a regular file, not copied: ") + path);
            return;
        }
        copy_placed(path);
    };
    // The day folders the recordings come from, as the operator named them, each once, with whether
    // any file of a recording of it reached the export: only those get their day's camera list.
    struct Day
    {
        QString source;
        bool copied = false;
    };
    QList<Day> days;
    QHash<QString, qsizetype> dayAt;
    // Recordings whose data file was copied (or was there already), and the first one found gone:
    // a copy that carried no data file of the range carried no picture, however many seek indexes.
    int dataFilesCopied = 0;
    QString firstGone;
    const int n = int(m_files.size());
    for (int k = 1; k <= n; ++k) {
        if (m_stop.load())
            return;
        const QString source = m_files.at(k - 1).absoluteFilePath();
        const QByteArrayList target = place(source);
        bool copied = false;
        // A recording known by its seek index alone: its data file is gone from the storage. The
        // copy carries what is left of it, its index, and names it at the end; there is nothing of
        // it to read, so this is no read error.
        // What the recording lacks is judged as the re-encode judges it: both name the same ones.
        const RecordingDamage damage = target.isEmpty() ? RecordingDamage() : recording_damage(source);
        const bool dataGone = damage.dataGone;
        if (target.isEmpty()) {
            copier->note(-14, source);
        } else if (dataGone) {
            log_warning(QStringLiteral("recording without its data file, its seek index copied :: ") + source);
            emit without_data(source);
            if (firstGone.isEmpty())
                firstGone = source;
        } else {
            const int result = copier->copy_to({AT_FDCWD, QFile::encodeName(source), QString()}, target);
            copier->note(result);
            copied = result == 0;
        }
        const bool dataCopied = copied;
        if (dataCopied)
            ++dataFilesCopied;
        emit valueChanged((200 * k - 100) / (2 * n));
        if (!target.isEmpty()) {
            // The seek index, also an empty or unreadable one: the export holds what the storage
            // holds. A recording without a usable one (the one being written at a power cut, or one
            // whose index was lost) is carried all the same and named at the end; one whose data
            // file could not be copied is named as such, not as copied.
            const SeekCompanions companions = seek_index_companions(source);
            const QString seek = companions.valid() ? companions.seekPath : replace_suffix(source, QStringLiteral("zqseek"));
            // A data file that could not be copied takes its companions with it: its seek index
            // alone in the export would name pictures the export does not hold (and, beside an
            // earlier export's other data file kept there, pictures of another recording).
            if (dataCopied || dataGone) {
                if (damage.use.why != QLatin1String("missing"))
                    copied = copy_placed(seek) || copied;
                if (dataCopied && damage.seekless) {
                    log_warning(QStringLiteral("recording copied without a usable seek index (") + damage.use.why
                                + QStringLiteral(") :: ") + source);
                    emit without_seek_index(source);
                }
                if (dataCopied && damage.seekCut) {
                    log_warning(QStringLiteral("recording copied with a seek index cut mid-line :: ") + source);
                    emit seek_index_cut(source);
                }
                if (dataCopied && damage.sizeLost) {
                    log_warning(QStringLiteral("recording copied with a seek index entry without a readable size :: ")
                                + source);
                    emit seek_index_size_lost(source);
                }
                if (dataCopied && damage.dataCut) {
                    log_warning(QStringLiteral("recording copied with a data file shorter than its seek index says :: ")
                                + source);
                    emit data_cut(source);
                }
                // The recording's own camera-information file.
                copy_camera_file(replace_suffix(source, QStringLiteral("zqnfo")));
            }
            // Its day: the nearest folder above it named as a day, below the root (a start-time
            // folder, or any folder in the day, may lie between), read by the name the operator
            // reached the recording by.
            qsizetype up = 0;
            qsizetype at = target.size() - 2;
            while (at >= 1 && !StorageLayout::is_day_folder_name(QFile::decodeName(target.at(at)))) {
                --at;
                ++up;
            }
            if (at >= 1) {
                QString dayFolder = QFileInfo(source).absolutePath();
                for (; up > 0; --up)
                    dayFolder = QFileInfo(dayFolder).path();
                qsizetype index = dayAt.value(dayFolder, -1);
                if (index < 0) {
                    index = days.size();
                    dayAt.insert(dayFolder, index);
                    days.append({dayFolder, false});
                }
                days[index].copied = days.at(index).copied || copied;
            }
        }
        emit valueChanged((200 * k) / (2 * n));
    }
    // The camera list of each day a recording was copied from, so that the export, opened again,
    // names its cameras as the storage does; no other day's folder is made.
    for (const Day& day : std::as_const(days)) {
        if (m_stop.load())
            return;
        if (day.copied)
            copy_camera_file(day.source + QStringLiteral("/index.zqnfo"));
    }
    if (m_stop.load())
        return;
    // Every folder given a name onto the drive, and closed, before the end is told: the operator
    // pulls the stick when the copy says it is done.
    QString syncFailed;
    if (copier->finish(&syncFailed) != 0)
        copier->note(-9, syncFailed);
    // Every data file of the range gone from the storage: the export holds no picture, only what
    // is left of the recordings' indexes. That is no finished export.
    if (dataFilesCopied == 0 && !firstGone.isEmpty() && copier->failure == 0) {
        log_error(QStringLiteral("no data file of the range in the storage, no picture copied :: ") + firstGone);
        copier->failure = -27;
        copier->failedPath = firstGone;
    }
    const int failure = copier->failure;
    const QString failedPath = copier->failedPath;
    const QStringList notCopied = copier->notCopied;
    copier.reset();
    if (failure != 0) {
        for (const QString& path : notCopied)
            emit not_copied(path);
        if (!failedPath.isEmpty())
            emit failed_file(failedPath);
        emit error(failure);
        return;
    }
    emit endingsignal();
}

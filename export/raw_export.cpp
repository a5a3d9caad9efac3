#include "export/raw_export.h"

#include "export/export_jobs.h"
#include "export/raw_export_copier.h"
#include "export/raw_export_log.h"
#include "export/raw_export_publish.h"
#include "export/raw_export_root.h"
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
    if (code != 0 && failure == 0) {
        failure = code;
        failedPath = path.isEmpty() ? m_lastFailed : path;
    }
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

    // The target's place below the export folder, one folder at a time.
    bool plain = m_job.m_exportFd >= 0 && !parts.isEmpty();
    for (const QByteArray& part : parts)
        plain = plain && plain_name(part);
    if (!plain) {
        log_error(QStringLiteral("copy File :: not below the export folder ") + target());
        return copy_failed(0);
    }
    const QByteArray& name8 = parts.last();
    const QByteArrayList folders = parts.mid(0, parts.size() - 1);
    bool fresh = false;
    const int dir = m_targets.open(folders, &fresh);
    if (dir < 0) {
        log_error(QStringLiteral("copy File :: failed to create ") + m_job.m_exportFolder + QLatin1Char('/')
                  + QFile::decodeName(folders.join('/')));
        return failed(target(), -9);
    }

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

    // Nothing under the target's name is ever replaced: the rule and the ways a copy is published
    // by are the publishing's own.
    int err = 0;
    switch (publish(dir, name8, fresh, in, is, m_job.m_drive, stop, &err)) {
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
    // A file of the range copied to its place; where it goes below the export folder (empty when
    // it has none).
    auto copy_placed = [&](const QString& path) {
        const QByteArrayList target = place(path);
        if (target.isEmpty())
            copier->note(-14, path);
        else
            copier->note(copier->copy_to({AT_FDCWD, QFile::encodeName(path), QString()}, target));
        return target;
    };
    QList<QByteArrayList> days; // the day folders the recordings come from, each once
    const int n = int(m_files.size());
    for (int k = 1; k <= n; ++k) {
        if (m_stop.load())
            return;
        const QString source = m_files.at(k - 1).absoluteFilePath();
        const QByteArrayList target = copy_placed(source);
        if (!target.isEmpty()) {
            const QByteArrayList day = day_of(target.mid(1));
            if (!day.isEmpty() && !days.contains(day))
                days << day;
        }
        emit valueChanged((200 * k - 100) / (2 * n));
        if (!target.isEmpty()) {
            const SeekCompanions companions = seek_index_companions(source);
            copy_placed(companions.valid() ? companions.seekPath : replace_suffix(source, QStringLiteral("zqseek")));
        }
        emit valueChanged((200 * k) / (2 * n));
    }
    if (m_stop.load())
        return;
    // Every camera-information file of the storage root, whatever day it lies in, so that the
    // export names its cameras as the storage folder does. The root is opened as the operator
    // reached it (its own path or a folder above it may be a link, and a case-sensitive file
    // system finds nothing under another case); below it nothing is followed, but for the day
    // folders the recordings come from: the operator opened each as it is named, and an old day
    // moved to another disk and linked back keeps its cameras' names only through this.
    if (!root.isEmpty()) {
        const int rootFd = FileCalls::open_folder(AT_FDCWD, QFile::encodeName(root).constData(), true);
        const int dayBase = rootFd < 0 ? -1 : ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
        if (rootFd < 0 || dayBase < 0) {
            const int err = errno;
            log_error(QStringLiteral("cannot read folder ") + root + QStringLiteral(": ")
                      + QString::fromLocal8Bit(std::strerror(err)));
            copier->note(-14, root);
            if (rootFd >= 0)
                ::close(rootFd);
        } else {
            // A linked day whose real folder lies in the root too is reached by the root's walk
            // under that folder's name: its files are carried once, under the day's name the
            // operator opened (the export's copy of the day names its cameras only so).
            std::vector<std::pair<int, QByteArrayList>> linkedDays;
            m_walkedAsDays.clear();
            for (const QByteArrayList& day : std::as_const(days)) {
                QByteArrayList inRoot;
                QString failed;
                const int dayFd = open_linked_day(dayBase, root, day, &inRoot, &failed);
                if (dayFd < 0) {
                    if (!failed.isEmpty())
                        copier->note(-14, failed);
                    continue;
                }
                linkedDays.emplace_back(dayFd, day);
                if (!inRoot.isEmpty())
                    m_walkedAsDays.insert((QByteArrayList{rootName8} + inRoot).join('/'));
            }
            ::close(dayBase);
            copier->copy_camera_information(rootFd, {rootName8}, root, 0);
            for (const auto& [dayFd, day] : linkedDays) {
                if (m_stop.load()) {
                    ::close(dayFd);
                    continue;
                }
                QString shown = root;
                for (const QByteArray& part : day)
                    shown += QLatin1Char('/') + QFile::decodeName(part);
                // Its files keep the day's name as the operator opened it, below the export's
                // copy of the root.
                copier->copy_camera_information(dayFd, QByteArrayList{rootName8} + day, shown, int(day.size()));
            }
        }
    }
    if (m_stop.load())
        return;
    const int failure = copier->failure;
    const QString failedPath = copier->failedPath;
    copier.reset(); // its folders closed before the end is told
    if (failure != 0) {
        if (!failedPath.isEmpty())
            emit failed_file(failedPath);
        emit error(failure);
        return;
    }
    emit endingsignal();
}

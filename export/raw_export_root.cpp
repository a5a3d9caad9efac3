#include "export/raw_export_root.h"

#include "export/raw_export_log.h"
#include "recordings/file_calls.h"
#include "recordings/storage_layout.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RawCopy {

namespace {

// The parts of `path` below `folder` (both clean and absolute); empty when it is not below it.
QStringList parts_below_name(const QString& folder, const QString& path)
{
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (folder.isEmpty() || !path.startsWith(prefix) || path.size() == prefix.size())
        return QStringList();
    return path.mid(prefix.size()).split(QLatin1Char('/'));
}

// Whether a folder, as named, is a storage root: by its own name, or by its real folder's when a
// link named otherwise leads to it (a drive mounted under another name).
bool is_storage_root(const QString& folder)
{
    if (StorageLayout::is_root_folder_name(QFileInfo(folder).fileName()))
        return true;
    const QString real = QFileInfo(folder).canonicalFilePath();
    return !real.isEmpty() && StorageLayout::is_root_folder_name(QFileInfo(real).fileName());
}

} // namespace

// A name that can stand for one folder or file below an open folder.
bool plain_name(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

QByteArrayList encoded(const QStringList& parts)
{
    QByteArrayList r;
    r.reserve(parts.size());
    for (const QString& part : parts)
        r << QFile::encodeName(part);
    return r;
}

QString clean_absolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The parts of a file's path below the storage root: by the names as given, or, when one of the
// two is named through a link and the other is not, by where their folders really are (the file
// itself is not resolved: a link there stays a link, and is not copied). Empty when the file does
// not lie below the root.
QStringList parts_below_root(const QString& root, const QString& source)
{
    const QString file = clean_absolute(source);
    QStringList parts = parts_below_name(root, file);
    if (parts.isEmpty()) {
        const QString realRoot = QFileInfo(root).canonicalFilePath();
        const QString realFolder = QFileInfo(QFileInfo(file).path()).canonicalFilePath();
        if (!realRoot.isEmpty() && !realFolder.isEmpty()) {
            if (realFolder != realRoot)
                parts = parts_below_name(realRoot, realFolder);
            if (realFolder == realRoot || !parts.isEmpty())
                parts << QFileInfo(file).fileName();
        }
    }
    for (const QString& part : std::as_const(parts))
        if (!plain_name(QFile::encodeName(part)))
            return QStringList();
    return parts;
}

// The name the export gives its copy of the root: the root's own, read from its real folder when
// it was reached through a link named otherwise.
QString export_root_name(const QString& root)
{
    const QString name = QFileInfo(root).fileName();
    if (StorageLayout::is_root_folder_name(name))
        return name;
    const QString real = QFileInfo(root).canonicalFilePath();
    return real.isEmpty() ? name : QFileInfo(real).fileName();
}

QString storage_root(const QString& source)
{
    const QStringList parts = clean_absolute(source).split(QLatin1Char('/'));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        if (StorageLayout::is_root_folder_name(parts.at(i)))
            return parts.mid(0, i + 1).join(QLatin1Char('/'));
    return QString();
}

// The storage root a copy places its files below, as named: the one its caller opened when it is
// a storage root, else the first folder named as one in a file's path.
QString copy_root(const QString& given, const QList<QFileInfo>& files)
{
    if (!given.isEmpty()) {
        const QString root = clean_absolute(given);
        if (is_storage_root(root))
            return root;
        ZQLog::log(QStringLiteral("[WARN] ") + log_name() + QStringLiteral("not a storage root folder, ignored :: ") + given);
    }
    for (const QFileInfo& file : files) {
        const QString root = storage_root(file.absoluteFilePath());
        if (!root.isEmpty())
            return root;
    }
    // Named through a link that hides the root. A root reached through a link named otherwise (a
    // mount point): the first folder of the path, from the left, whose real folder is a root,
    // by its names, so that a day linked below it keeps its own name in the export.
    for (const QFileInfo& file : files) {
        const QStringList parts = clean_absolute(file.absolutePath()).split(QLatin1Char('/'));
        for (qsizetype i = 2; i <= parts.size(); ++i) {
            const QString folder = parts.mid(0, i).join(QLatin1Char('/'));
            const QString real = QFileInfo(folder).canonicalFilePath();
            if (!real.isEmpty() && StorageLayout::is_root_folder_name(QFileInfo(real).fileName()))
                return folder;
        }
    }
    // A day linked alone, outside any root: the player plays it all the same, so the root is
    // taken from where the file's folder really is; the files are placed by it as below.
    for (const QFileInfo& file : files) {
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        const QString root =
            folder.isEmpty() ? QString() : storage_root(folder + QLatin1Char('/') + file.fileName());
        if (!root.isEmpty())
            return root;
    }
    return QString();
}

} // namespace RawCopy

/*
 * File-system models for the recordings tree, and a proxy that hides repeated entries under day
 * folders. Both models share one icon provider that types entries only by folder or file and by
 * suffix. Their data goes through file_model_data: display text is rewritten from recording file
 * names to start times, and only ZQVideoFileSystemModel colours day folders and time-named
 * entries. TreeProxyModel counts the display texts under each day folder, caches the counts per
 * day until the source changes, and filters out every row whose text repeats.
 */
#include "widgetplayer/zq_video_file_system_model.h"

#include "app/zq_log.h"
#include "recordings/storage_layout.h"
#include "recordings/time_text.h"

#include <QDirIterator>
#include <QFileIconProvider>

namespace {

// The tree's icons and type texts from what a listing already knows (folder or file, and the
// name), never from a file's content. Qt's own provider sniffs the content of every file whose
// name it cannot type, on the window's thread, each time a watched folder changes: a folder of
// recordings, one of them still being written or on a disk that answers its reads slowly, held
// the window.
class ListingIcons : public QFileIconProvider
{
public:
    ListingIcons()
    {
        // The four icons are fetched once, here, and served from the cache afterwards.
        for (IconType t : {Computer, Drive, Folder, File})
            m_icons[t] = QFileIconProvider::icon(t);
    }
    QIcon icon(IconType type) const override { return m_icons.value(type); }
    QIcon icon(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return m_icons.value(Drive);
        return m_icons.value(info.isDir() ? Folder : File);
    }
    QString type(const QFileInfo& info) const override
    {
        if (info.isRoot())
            return QStringLiteral("Drive");
        if (info.isDir())
            return QStringLiteral("Folder");
        const QString suffix = info.suffix();
        // A suffix "mp4" gives "mp4 File", and an empty suffix gives "File".
        return suffix.isEmpty() ? QStringLiteral("File") : suffix + QStringLiteral(" File");
    }

private:
    QHash<int, QIcon> m_icons;
};

// A file model does not own its provider: one serves every tree for the life of the program.
QFileIconProvider* listing_icons()
{
    // Created on first use and never deleted, so every model can point at it for as long as the
    // program runs.
    static QFileIconProvider* const icons = new ListingIcons;
    return icons;
}

// A custom role asking for the date as well as the time of a recording name.
constexpr int kRawNameRole = 15;

QVariant file_model_data(const QFileSystemModel* m, const QModelIndex& index, int role, bool colours)
{
    // Indexes of another model, or invalid ones, give an empty QVariant.
    if (!index.isValid() || index.row() < 0 || index.column() < 0 || index.model() != m)
        return QVariant();
    if (role == Qt::DisplayRole || role == kRawNameRole) {
        const QString text = m->QFileSystemModel::data(index, Qt::DisplayRole).toString();
        return ZQVideoFileSystemModel::recording_text(text, role == kRawNameRole);
    }
    // Day folders stand out on a magenta bar, their name in black on it:
    // magenta on magenta would leave only the selected row readable.
    if (colours && (role == Qt::BackgroundRole || role == Qt::ForegroundRole)) {
        if (ZQVideoFileSystemModel::is_coloured_name(m->fileName(index)))
            return QColor(role == Qt::BackgroundRole ? Qt::magenta : Qt::black);
    }
    return m->QFileSystemModel::data(index, role);
}

} // namespace

ZQVideoFileSystemModel::ZQVideoFileSystemModel(QObject* parent) : QFileSystemModel(parent)
{
    setIconProvider(listing_icons());
}

ZQVideoFileSystemModel::~ZQVideoFileSystemModel() = default;

QString ZQVideoFileSystemModel::recording_text(const QString& name, bool full)
{
    if (!name.contains(QLatin1String(".zqvideo")))
        return name;
    // Splits off the last suffix, then reads fields 1 and 2 of the underscore-separated base as
    // the date and the time; for example, name_DDDDDDDD_TTTTTT.zqvideo shows as HH:mm:ss. Names
    // with fewer than three fields, or fields that do not parse, are shown unchanged.
    const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
    const QStringList parts = base.split(QLatin1Char('_'), Qt::KeepEmptyParts);
    if (parts.size() < 3)
        return name;
    QDate date;
    qint64 ms = -1;
    if (!TimeText::parse_yyyymmddhhmmss(QString(parts.at(1) + parts.at(2)), &date, &ms))
        return name;
    const QTime t = QTime::fromMSecsSinceStartOfDay(int(ms));
    return full ? date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char(' ') + t.toString(QStringLiteral("HH:mm:ss"))
                : t.toString(QStringLiteral("HH:mm:ss"));
}

bool ZQVideoFileSystemModel::is_coloured_name(const QString& name)
{
    if (StorageLayout::is_day_folder_name(name))
        return true;
    // Besides day folders, only 8-character texts shaped like HH:mm:ss whose digits parse as a
    // time are coloured.
    if (name.size() != 8 || name.at(2) != QLatin1Char(':') || name.at(5) != QLatin1Char(':'))
        return false;
    return TimeText::hhmmss_to_ms(QString(name).remove(QLatin1Char(':'))) >= 0;
}

QVariant ZQVideoFileSystemModel::data(const QModelIndex& index, int role) const
{
    return file_model_data(this, index, role, true);
}

bool ZQVideoFileSystemModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    ZQLog::log(QStringLiteral("ZQVideoFileSystemModel:: Set data ") + value.toString());
    // A check-state change stores nothing: it only signals the row and reports success.
    if (role == Qt::CheckStateRole) {
        ZQLog::log(QStringLiteral("ZQVideoFileSystemModel:: Set data ") + value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return QFileSystemModel::setData(index, value, role);
}

void ZQVideoFileSystemModel::identifyPathsOfSize(int)
{
    const QString root = rootPath();
    // The file-size map is built once by walking the whole tree under the root, and later calls
    // reuse it even if files have changed.
    if (m_sizes.isEmpty()) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QFileInfo fi = it.fileInfo();
            ZQLog::log(QStringLiteral("ZQVideoFileSystemModel:: + populateFileToSizeHash :: ") + fi.absolutePath());
            m_sizes.insert(fi.filePath(), fi.size());
        }
    }
    m_large_paths.clear();
    for (auto it = m_sizes.cbegin(); it != m_sizes.cend(); ++it) {
        // Only files over 51200 bytes count.
        if (it.value() <= 51200)
            continue;
        QString p = it.key();
        // Marks the file and each folder above it up to the root. The climb stops at the first
        // path already marked, since its ancestors were marked with it.
        while (!p.isEmpty() && p != root && !m_large_paths.contains(p)) {
            m_large_paths.insert(p);
            const int slash = p.lastIndexOf(QLatin1Char('/'));
            p = slash < 0 ? QString() : p.left(slash);
        }
    }
    emit dataChanged(QModelIndex(), QModelIndex());
}

TreeProxyModel::TreeProxyModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    // Any change of the source may change which texts repeat.
    auto forget = [this] { m_duplicates.clear(); };
    // The cache is keyed by source indexes, so a new source clears it and its change signals are
    // connected so that any change clears it again.
    connect(this, &QSortFilterProxyModel::sourceModelChanged, this, [this, forget] {
        forget();
        if (!sourceModel())
            return;
        connect(sourceModel(), &QAbstractItemModel::rowsInserted, this, forget);
        connect(sourceModel(), &QAbstractItemModel::rowsRemoved, this, forget);
        connect(sourceModel(), &QAbstractItemModel::dataChanged, this, forget);
        connect(sourceModel(), &QAbstractItemModel::modelReset, this, forget);
        connect(sourceModel(), &QAbstractItemModel::layoutChanged, this, forget);
    });
}

TreeProxyModel::~TreeProxyModel() = default;

const QSet<QString>& TreeProxyModel::duplicates_of(const QModelIndex& day) const
{
    auto it = m_duplicates.find(QPersistentModelIndex(day));
    if (it != m_duplicates.end())
        return it.value();
    // Every text shown under the day, at any depth below it.
    QHash<QString, int> counts;
    const QAbstractItemModel* m = sourceModel();
    QList<QModelIndex> pending{day};
    // Depth-first walk without recursion, counting every display text below the day.
    while (!pending.isEmpty()) {
        const QModelIndex parent = pending.takeLast();
        const int rows = m->rowCount(parent);
        for (int r = 0; r < rows; ++r) {
            const QModelIndex child = m->index(r, 0, parent);
            counts[m->data(child, Qt::DisplayRole).toString()] += 1;
            if (m->hasChildren(child))
                pending.append(child);
        }
    }
    QSet<QString> dups;
    for (auto c = counts.cbegin(); c != counts.cend(); ++c)
        if (c.value() > 1)
            dups.insert(c.key());
    // The result is cached per day until the next source change clears it.
    return m_duplicates.insert(QPersistentModelIndex(day), dups).value();
}

bool TreeProxyModel::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const
{
    const QAbstractItemModel* m = sourceModel();
    if (m && source_parent.isValid()) {
        const QString parent_text = m->data(source_parent, Qt::DisplayRole).toString();
        if (StorageLayout::is_day_folder_name(parent_text)) {
            const QString text = m->data(m->index(source_row, 0, source_parent), Qt::DisplayRole).toString();
            // All copies of a repeated text are hidden, not just the later ones; two children both
            // showing "12:00:00" both disappear. Only direct children of a day folder are tested,
            // though the counting covers every depth.
            if (duplicates_of(source_parent).contains(text))
                return false;
        }
    }
    return QSortFilterProxyModel::filterAcceptsRow(source_row, source_parent);
}

model::model(QObject* parent) : QFileSystemModel(parent)
{
    setIconProvider(listing_icons());
}

model::~model() = default;

int model::rowCount(const QModelIndex& parent) const
{
    return QFileSystemModel::rowCount(parent);
}

QVariant model::data(const QModelIndex& index, int role) const
{
    // The same text rewriting as the video model, but without the colours.
    return file_model_data(this, index, role, false);
}

bool model::setData(const QModelIndex& index, const QVariant& value, int role)
{
    ZQLog::log(QStringLiteral("Model:: Set data ") + value.toString());
    // As in the video model, a check-state change only signals the row.
    if (role == Qt::CheckStateRole) {
        ZQLog::log(QStringLiteral("Model:: Set data ") + value.toString());
        emit dataChanged(index, index);
        return true;
    }
    return QFileSystemModel::setData(index, value, role);
}

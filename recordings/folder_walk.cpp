#include "recordings/folder_walk.h"

#include "recordings/file_calls.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One thread's walk: the buffer every folder's listing is read into.
class Walker
{
public:
    Walker(FolderWalk::Visitor& visitor, const FolderWalk::Options& options) : m_visitor(visitor), m_options(options) {}

    void walk(int fd, const QByteArrayList& parts, const QString& shown, int depth)
    {
        struct Closer
        {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // The whole listing first, then each entry in name order: the folders below are walked
        // with this one still open, and the same buffer serves them.
        const std::vector<FolderWalk::Entry> entries = list(fd, shown);
        const FolderWalk::Folder folder{fd, parts, shown, depth};
        if (depth == 0 && m_options.threads > 1 && entries.size() >= std::max<size_t>(m_options.parallelFrom, 2)) {
            if (std::unique_ptr<FolderWalk::Visitor> probe = m_visitor.part()) {
                walk_in_parallel(folder, entries, std::move(probe));
                return;
            }
        }
        for (const FolderWalk::Entry& e : entries) {
            if (stopped())
                break;
            entry(folder, e);
        }
    }

    void entry(const FolderWalk::Folder& folder, FolderWalk::Entry e)
    {
        int statError = 0;
        if (e.type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(folder.fd, e.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                e.type = IFTODT(st.st_mode);
            else
                statError = errno;
        }
        if (e.type != DT_DIR) {
            m_visitor.file(folder, e, statError);
            return;
        }
        if (!m_visitor.enter(folder, e))
            return;
        const QString shown = folder.shown_entry(e.name);
        if (folder.depth + 1 > m_options.maxDepth) {
            m_visitor.too_deep(shown);
            return;
        }
        const int child = FileCalls::open_folder(folder.fd, e.name.constData(), false);
        if (child < 0) {
            // Gone, or a link or a file put in its place since the listing: nothing to walk.
            const int err = errno;
            if (err != ENOENT && err != ELOOP && err != ENOTDIR)
                m_visitor.unreadable(shown, err);
            return;
        }
        walk(child, QByteArrayList(folder.parts) << e.name, shown, folder.depth + 1);
    }

private:
    bool stopped() const { return m_options.stop && m_options.stop->load(); }

    std::vector<FolderWalk::Entry> list(int fd, const QString& shown)
    {
        std::vector<FolderWalk::Entry> entries;
        if (m_listing.empty())
            m_listing.resize(64 * 1024);
        for (;;) {
            const ssize_t n = FileCalls::get().getdents64(fd, m_listing.data(), m_listing.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_visitor.unreadable(shown, errno);
                break;
            }
            if (n == 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct dirent64*>(m_listing.data() + at);
                at += e->d_reclen;
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    entries.push_back({QByteArray(e->d_name), e->d_type});
            }
        }
        std::sort(entries.begin(), entries.end(),
                  [](const FolderWalk::Entry& a, const FolderWalk::Entry& b) { return a.name < b.name; });
        return entries;
    }

    // Each entry of the start folder by a part of the visitor on a thread of its own; the parts'
    // findings joined in name order, as a walk one entry after the other finds them.
    void walk_in_parallel(const FolderWalk::Folder& folder, const std::vector<FolderWalk::Entry>& entries,
                          std::unique_ptr<FolderWalk::Visitor> first)
    {
        struct Task
        {
            const FolderWalk::Entry* entry;
            std::unique_ptr<FolderWalk::Visitor> part;
        };
        std::vector<Task> tasks;
        tasks.reserve(entries.size());
        for (const FolderWalk::Entry& e : entries)
            tasks.push_back({&e, tasks.empty() ? std::move(first) : m_visitor.part()});
        QThreadPool pool;
        pool.setMaxThreadCount(qBound(1, std::min(QThread::idealThreadCount(), m_options.threads), 64));
        QtConcurrent::blockingMap(&pool, tasks, [&](Task& task) {
            if (stopped())
                return;
            Walker walker(*task.part, m_options);
            walker.entry(folder, *task.entry);
        });
        for (Task& task : tasks)
            m_visitor.join(*task.part);
    }

    FolderWalk::Visitor& m_visitor;
    const FolderWalk::Options& m_options;
    std::vector<char> m_listing;
};

} // namespace

QString FolderWalk::Folder::shown_entry(const QByteArray& name) const
{
    return shown + QLatin1Char('/') + QFile::decodeName(name);
}

void FolderWalk::walk(int fd, const QByteArrayList& parts, const QString& shown, int depth, Visitor& visitor,
                      const Options& options)
{
    Walker(visitor, options).walk(fd, parts, shown, depth);
}

void FolderWalk::walk_path(const QString& path, const QByteArrayList& parts, Visitor& visitor, const Options& options)
{
    const int fd = FileCalls::open_folder(AT_FDCWD, QFile::encodeName(path).constData(), true);
    if (fd < 0) {
        visitor.unreadable(path, errno);
        return;
    }
    walk(fd, parts, path, 0, visitor, options);
}

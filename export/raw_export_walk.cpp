#include "export/raw_export_copier.h"
#include "export/raw_export_log.h"
#include "recordings/folder_walk.h"
#include "recordings/storage_layout.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <memory>
#include <dirent.h>

namespace {

// Deeper than any storage: a folder below this many levels is not walked (and the copy says so).
constexpr int kMaxDepth = 64;

bool ends_with_ci(const QByteArray& name, const char* suffix)
{
    const qsizetype n = qsizetype(std::strlen(suffix));
    return name.size() >= n && qstrnicmp(name.constData() + name.size() - n, suffix, n) == 0;
}

QString reason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

void RawExport::Copier::copy_camera_information(int dir, const QByteArrayList& parts, const QString& shown, int depth)
{
    using RawCopy::log_error;
    // Camera-information files are copied, folders walked; links and other kinds of files are left
    // where they are. The root's folders (its days) are walked by copiers of their own at once,
    // their first failures taken in name order.
    class CameraFiles final : public FolderWalk::Visitor
    {
    public:
        CameraFiles(RawExport& job, Copier& copier) : m_job(job), m_copier(copier) {}
        explicit CameraFiles(RawExport& job)
            : m_job(job), m_own(std::make_unique<Copier>(job)), m_copier(*m_own)
        {
        }

        void file(const FolderWalk::Folder& folder, const FolderWalk::Entry& e, int statError) override
        {
            const bool nfo = ends_with_ci(e.name, ".zqnfo");
            if (!nfo)
                return;
            if (e.type == DT_UNKNOWN && statError != 0 && statError != ENOENT) {
                // Not even its kind could be read: a camera file the copy cannot carry.
                log_error(QStringLiteral("copy File :: ") + folder.shown_entry(e.name) + QStringLiteral(" unreadable: ")
                          + reason(statError));
                m_copier.note(-14, folder.shown_entry(e.name));
            } else if (e.type == DT_REG) {
                m_copier.note(m_copier.copy_to({folder.fd, e.name, folder.shown, true},
                                               QByteArrayList(folder.parts) << e.name));
            }
        }
        bool enter(const FolderWalk::Folder& folder, const FolderWalk::Entry& e) override
        {
            // What an export writes (a copy of this storage or of another one) or a folder named
            // as a root inside a day: never the storage's own camera files.
            if (qstrnicmp(e.name.constData(), "zqcore_", 7) == 0
                && StorageLayout::is_root_folder_name(QFile::decodeName(e.name)))
                return false;
            // The real folder of a linked day of the range: its files come along under the day's
            // name.
            return m_job.m_walkedAsDays.isEmpty()
                   || !m_job.m_walkedAsDays.contains((QByteArrayList(folder.parts) << e.name).join('/'));
        }
        void unreadable(const QString& shown, int error) override
        {
            log_error(QStringLiteral("cannot read folder ") + shown + QStringLiteral(": ") + reason(error));
            m_copier.note(-14, shown);
        }
        void too_deep(const QString& shown) override
        {
            log_error(QStringLiteral("folder too deep, not walked ") + shown);
            m_copier.note(-14, shown);
        }
        std::unique_ptr<FolderWalk::Visitor> part() override { return std::make_unique<CameraFiles>(m_job); }
        void join(FolderWalk::Visitor& part) override
        {
            const Copier& done = static_cast<CameraFiles&>(part).m_copier;
            m_copier.note(done.failure, done.failedPath);
        }

    private:
        RawExport& m_job;
        std::unique_ptr<Copier> m_own;
        Copier& m_copier;
    };

    CameraFiles visitor(m_job, *this);
    FolderWalk::Options options;
    options.maxDepth = kMaxDepth;
    options.threads = 4;
    options.stop = &m_job.m_stop;
    FolderWalk::walk(dir, parts, shown, depth, visitor, options);
}

#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <functional>
#include <vector>

// Making the folders of a raw copy. Each folder below the export folder is opened inside the one
// above it without following a link, and made there when it is missing: a link or a file planted
// where a folder goes is refused, never followed, so the copy cannot be sent elsewhere.
namespace RawCopy {

// Opens the export folder, making it and its missing parents first (`on_create` runs before the
// first one is made): the nearest folder that exists is opened as it is named (links there are
// the operator's own), and each new folder is made inside the one above it without following a
// link; each folder a new one was made in is synced (the export folder itself is synced with what
// the copy puts in it). `made`: whether the export folder itself was made. -1 on failure.
int open_export_folder(const QString& folder, const std::function<void()>& on_create, bool* made = nullptr);

// Brings a folder's entries onto its drive (fsync); 0, or the errno of a failure that may have
// lost them. A drive or file system that cannot sync a folder (EINVAL, EROFS, ...) keeps nothing
// back to lose: that is no failure.
int sync_folder(int fd);

// The target folders one thread of a copy has open, one descriptor per level below the export
// folder: a copy fills one folder after the other, so the folders of the next file are mostly
// those of the last one. Each folder given a name (a file published in it, a folder made in it)
// is synced before it is closed, so that a copy said to be done is on the drive, names included.
class TargetFolders
{
public:
    // `exportFd`: the open export folder (not taken); `exportFolder` names it in logs.
    TargetFolders(int exportFd, const QString& exportFolder) : m_exportFd(exportFd), m_exportFolder(exportFolder) {}
    ~TargetFolders() { close(); }
    TargetFolders(const TargetFolders&) = delete;
    TargetFolders& operator=(const TargetFolders&) = delete;

    // The folder `folders` names below the export folder, made when missing; -1 on failure. It
    // stays open until another folder is asked for. `fresh`: this copy made it, so it holds
    // nothing the copy did not put there.
    int open(const QByteArrayList& folders, bool* fresh);
    // A name was given in the folder open() returned last.
    void named();
    // The hidden entries of the folder open() returned last that may be temporary files a copy
    // left (listed once per visit, and only in a folder this copy did not make).
    QByteArrayList& hidden_entries();
    // Removes the folders this copy made, from the last one open() returned up, while they are
    // empty (a file that could not be copied leaves no empty folder).
    void remove_empty_made();
    // Syncs every folder given a name, closes them; the export folder too when it was given one.
    // 0, or the errno of the first folder that failed (`failed` names it).
    int close(QString* failed = nullptr);

private:
    int close_last();

    int m_exportFd;
    const QString& m_exportFolder;
    bool m_exportNamed = false;
    QByteArrayList m_parts;
    std::vector<int> m_fds;
    std::vector<bool> m_fresh;
    std::vector<bool> m_named;
    bool m_hiddenListed = false;
    QByteArrayList m_hidden;
    int m_syncError = 0;
    QString m_syncFailed;
};

} // namespace RawCopy

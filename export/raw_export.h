#pragma once

#include "export/raw_export_publish.h"

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>

// Copies the recording files of a range into the export folder, each under its path from the
// storage root folder on, so that the export folder holds a smaller storage folder the player can
// open again: each data file with its seek index (also an empty or unreadable one: the export holds
// what the storage holds), the recording's own camera-information file and the camera list
// ("index.zqnfo") of each day a recording is copied from, and nothing else: no other day's folder,
// no other camera's files, so that the copy's size and time follow the range, not the storage. A
// recording without a usable seek index (the one being written at a power cut, or one whose index
// was lost) is copied all the same, logged, and named by without_seek_index() before the job ends
// (one whose index stops inside a line by seek_index_cut(), one whose index holds an entry whose
// size does not read by seek_index_size_lost(), one whose data file is shorter than its index says
// by data_cut(), each by the rule recording_damage() gives the re-encode too); the files copied are
// the storage's bytes all the same;
// one whose data file is gone has its seek index copied and is named by without_data().
// The export folder and its missing parents are made when they are not there yet; a folder is made
// only for a file that is copied into it.
//
// One storage root per copy: the one the operator opened, as the caller names it (set_storage_root),
// or else the first folder named as a storage root in the first file's path, or, where links hide
// it there, the first folder of that path whose real folder is one (a root reached through a link
// named otherwise, the export's copy taking the real root's name), or else the root of the real path
// of that file's folder (a day linked alone). Every file is placed by its path from that root on,
// so a folder named as a root further down (inside a day, or a copy an export wrote) is a folder
// like any other. The files are read by the names the operator reached them by (a day moved to
// another disk and linked back is read through its link); the file itself is never a link that is
// followed, nor anything but a regular file.
//
// Every file is published under its own name only when it is whole and nothing is there yet
// (written first without a name or under a hidden temporary name, see raw_export_publish.h): a
// target with the same content as its source is kept, one with other content is never replaced (an
// earlier export is evidence), and that file's copy fails. A drive that sets no file times (mounted
// for another account) gets whole copies all the same, and one log line says so. The folders from
// the export folder down to each file are opened one by one without following links, and the files
// are created relative to them: a link planted in the export folder cannot send the copy elsewhere.
// A failed file is logged and the copy goes on with the next one. Each file's bytes are on the
// drive before it is given its name, and the folders given names are synced before the end is
// told: a stick pulled when the copy says it is done holds it. One terminal signal:
// endingsignal() when everything was copied, or else, once every other file was copied, error()
// with the first failure's code, -14 (a source missing, unreadable, a storage read error such as a
// failing disk's EIO, a storage folder that could not be listed, or outside the storage root) or -9
// (a target that cannot be written or synced, exists with other content, or is its own source), or
// -27 when not one data file of the range is left in the storage (each recording known by its seek
// index alone: the copy holds no picture; failed_file() names the first),
// not_copied() for each file that could not be copied and failed_file() naming the first, just
// before it. A file that could not be copied leaves no folder made for it alone.
class RawExport : public QThread
{
    Q_OBJECT
public:
    RawExport();
    ~RawExport() override;

    void set_target(const QFileInfo& target) { m_target = target; }
    void set_files(const QList<QFileInfo>& files) { m_files = files; }
    // The storage root folder the operator opened, as the player names it (a link or a path
    // through one is fine). Ignored unless its own name is a storage root folder's.
    void set_storage_root(const QString& root) { m_root = root; }
    // Folders of the storage that may hold recordings of the range but could not be listed: the
    // copy carries the rest and ends -14 naming the first.
    void set_unlisted_folders(const QStringList& folders) { m_unlisted = folders; }
    // Any thread: the copy stops at its next check (no terminal signal then).
    void set_stop() { m_stop.store(true); }

    // The export path of a source: the export folder followed by the source's path from the
    // storage root folder on; empty when it lies below none. Without a root (or with one that is
    // not named as a storage root), the first folder of the source's path named as one.
    static QString target_path(const QString& exportFolder, const QString& source);
    static QString target_path(const QString& exportFolder, const QString& root, const QString& source);
    // The first folder of a source path named as a storage root, as the path names it; empty when
    // it holds none.
    static QString storage_root(const QString& source);
    // Copies source to target (a path below the export folder of the running
    // copy) through a temporary file; -14 (source), -9 (target) or 0. A target
    // with the source's content is kept; any other one fails.
    int copy_file(const QString& source, const QString& target);

signals:
    void valueChanged(int percent);
    void endingsignal();
    void error(int code);
    // The first file whose copy failed, emitted just before error().
    void failed_file(const QString& path);
    // Each file (or folder of the storage) that could not be copied, in order, before
    // failed_file() and error().
    void not_copied(const QString& path);
    // A recording copied without a usable seek index (missing, empty or without a readable entry),
    // by its data file; before the terminal signal.
    void without_seek_index(const QString& dataPath);
    // A recording copied whose seek index stops inside a line: the data file after its last whole
    // line is placed by no entry; by its data file, before the terminal signal.
    void seek_index_cut(const QString& dataPath);
    // A recording copied whose seek index holds an entry whose size does not read: the entries from
    // it on are placed by none (where their bytes lie is not known); before the terminal signal.
    void seek_index_size_lost(const QString& dataPath);
    // A recording copied whose data file is shorter than its seek index says (a power cut): the
    // pictures its index places past the data file's end are not in it; before the terminal signal.
    void data_cut(const QString& dataPath);
    // A recording of the range whose data file is gone, only its seek index left: the index is
    // copied and the recording named by the data file it names; before the terminal signal.
    void without_data(const QString& dataPath);

protected:
    void run() override;

private:
    class Copier;
    // Logs, the first time only, that the export drive keeps no file times.
    void tell_times_refused();
    // A file below a folder that is open: the folder, the file's name in it, how the log names
    // that folder (empty when the name is a whole path), and whether the walk just listed it as a
    // regular file.
    struct Source
    {
        int dir;
        QByteArray name;
        QString folder;
        bool listedAsFile = false;
        QString shown() const;
    };

    QFileInfo m_target;
    QList<QFileInfo> m_files;
    QStringList m_unlisted;
    QString m_root;
    std::atomic<bool> m_stop{false};
    // The export folder during run(): its path and an open descriptor of it.
    QString m_exportFolder;
    int m_exportFd = -1;
    // What the copy learnt of the export drive: the way it takes files, whether it keeps times.
    RawCopy::Drive m_drive;
    std::atomic<bool> m_timesTold{false}; // the drive's refusal to keep times was logged
};

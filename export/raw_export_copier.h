#pragma once

#include "export/raw_export.h"
#include "export/raw_export_folders.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>

// What one thread of a raw copy keeps: the target folders it has open and its first failure.
class RawExport::Copier
{
public:
    explicit Copier(RawExport& job) : m_job(job), m_targets(job.m_exportFd, job.m_exportFolder) {}
    Copier(const Copier&) = delete;
    Copier& operator=(const Copier&) = delete;

    // Copies a source to the file `parts` names below the export folder (its folders, then its
    // name); -14, -9 or 0.
    int copy_to(const Source& source, const QByteArrayList& parts);
    // Records a failure: the first one names the copier's; each is kept in notCopied.
    void note(int code, const QString& path = QString());
    // Brings the folders given a name onto the drive and closes them: 0, or the errno of the first
    // that failed (`failed` names it).
    int finish(QString* failed) { return m_targets.close(failed); }

    int failure = 0;
    QString failedPath;
    // Every file (or folder of the storage) that could not be copied, in order.
    QStringList notCopied;

private:
    RawExport& m_job;
    RawCopy::TargetFolders m_targets;
    QString m_lastFailed; // what the last failing copy_to() could not copy
};

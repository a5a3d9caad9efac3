#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

// Finding the storage root of a raw copy and each file's place below it.
//
// One storage root per copy: the one the operator opened, as the caller names it, or else the
// first folder named as a storage root in the first file's path, or, where links hide it there,
// the first folder of that path whose real folder is one (a root reached through a link named
// otherwise, the export's copy taking the real root's name), or else the root of the real path of
// that file's folder (a day linked alone). Every file is placed by its path from that root on.
namespace RawCopy {

// A name that can stand for one folder or file below an open folder.
bool plain_name(const QByteArray& name);
QByteArrayList encoded(const QStringList& parts);
QString clean_absolute(const QString& path);

// The first folder of a source path named as a storage root, as the path names it; empty when it
// holds none.
QString storage_root(const QString& source);
// The storage root a copy places its files below, as named: the one its caller opened when it is
// a storage root, else the first folder named as one in a file's path.
QString copy_root(const QString& given, const QList<QFileInfo>& files);
// The name the export gives its copy of the root: the root's own, read from its real folder when
// it was reached through a link named otherwise.
QString export_root_name(const QString& root);
// The parts of a file's path below the storage root: by the names as given, or, when one of the
// two is named through a link and the other is not, by where their folders really are. Empty when
// the file does not lie below the root.
QStringList parts_below_root(const QString& root, const QString& source);

} // namespace RawCopy

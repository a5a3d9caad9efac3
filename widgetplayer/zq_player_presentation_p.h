#pragma once

// Shared by the sources of ZQ_Player_presentation (not part of its interface).

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace zq_widget_detail {

inline const QString kPrefix = QStringLiteral("[INFO] Zqplayer Display :: ");

// Whether two recording paths name the same file: the same text, the same absolute path once
// cleaned, or the same file once links are followed (a day opened through a link to its root
// names its recordings by the link, the reader may name them by their folder).
inline bool same_file(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    // A recording's name is its camera and start: two names differ, two files do.
    if (a.isEmpty() || b.isEmpty()
        || QStringView(a).mid(a.lastIndexOf(QLatin1Char('/')) + 1) != QStringView(b).mid(b.lastIndexOf(QLatin1Char('/')) + 1))
        return false;
    const QFileInfo fa(a);
    const QFileInfo fb(b);
    if (QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath()))
        return true;
    const QString ca = fa.canonicalFilePath();
    return !ca.isEmpty() && ca == fb.canonicalFilePath();
}

} // namespace zq_widget_detail

using zq_widget_detail::kPrefix;
using zq_widget_detail::same_file;

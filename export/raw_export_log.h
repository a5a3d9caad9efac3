#pragma once

#include "app/zq_log.h"

#include <QString>

// The raw copy's log lines, all under one name.
namespace RawCopy {

inline QString log_name()
{
    return QStringLiteral("ZQPlayer Raw Exporter :: ");
}

inline void log_error(const QString& text)
{
    ZQLog::log(QStringLiteral("[ERROR] ") + log_name() + text);
}

inline void log_warning(const QString& text)
{
    ZQLog::log(QStringLiteral("[WARN] ") + log_name() + text);
}

// A line made only when the log is on: a copy logs every file it copies.
template <typename Text>
void log_info(Text text)
{
    if (get_log_level() > 0)
        ZQLog::log(QStringLiteral("[INFO] ") + log_name() + text());
}

} // namespace RawCopy

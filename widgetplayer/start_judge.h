#pragma once

// Whether the reader starts a recording (gives a picture from any of its keyframes), tried on a
// reader of its own on a thread of its own: the widget window asks, goes on, and hears the
// verdict through a queued signal. The trial holds copies only; a verdict that comes once its
// asker is gone is dropped.

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>
#include <QThreadPool>

class StartJudge : public QObject
{
    Q_OBJECT

public:
    explicit StartJudge(QObject* parent = nullptr);
    // Waits for the trials still running (each bounded by its budget).
    ~StartJudge() override;

    // Starts a trial of the recording whose seek index is `seek_path`, read for `stream`, its
    // keyframes tried for at most `budget_ns`: judged() follows with `path`. False (and nothing
    // started) when a trial of `path` is running already: its verdict comes.
    bool judge(const QString& path, const QString& seek_path, const QString& stream,
               const QHash<int, QString>& cameras, qint64 budget_ns);
    bool judging(const QString& path) const { return m_running.contains(path); }

    // The trial itself, on any thread: false only when the reader cannot take the recording or
    // none of its keyframes gives a picture; a recording whose keyframes fail too slowly to tell
    // within the budget is not known, and is read (true).
    static bool reader_starts(const QString& seek_path, const QString& stream, const QHash<int, QString>& cameras,
                              qint64 budget_ns);

signals:
    void judged(const QString& path, bool starts);

private:
    QThreadPool m_pool;
    QSet<QString> m_running;
};

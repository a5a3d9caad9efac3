#include "widgetplayer/start_judge.h"

#include "playback/zq_stream_read_and_control.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

StartJudge::StartJudge(QObject* parent) : QObject(parent)
{
    // Two at most: a click meets one recording at a time, and the reader's own prefetches share
    // the machine.
    m_pool.setMaxThreadCount(2);
}

StartJudge::~StartJudge()
{
    // No verdict reaches a window being torn down; the trials end within their budget.
    for (QFutureWatcher<bool>* w : findChildren<QFutureWatcher<bool>*>())
        w->disconnect(this);
    m_pool.waitForDone();
}

bool StartJudge::judge(const QString& path, const QString& seek_path, const QString& stream,
                       const QHash<int, QString>& cameras, qint64 budget_ns)
{
    if (m_running.contains(path))
        return false;
    m_running.insert(path);
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, path] {
        const bool starts = watcher->result();
        watcher->deleteLater();
        m_running.remove(path);
        emit judged(path, starts);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [seek_path, stream, cameras, budget_ns] {
        return reader_starts(seek_path, stream, cameras, budget_ns);
    }));
    return true;
}

bool StartJudge::reader_starts(const QString& seek_path, const QString& stream, const QHash<int, QString>& cameras,
                               qint64 budget_ns)
{
    ZQStreamReadAndControl trial;
    trial.set_camera_table(cameras);
    bool started = trial.init_displayer_for_stream(QFileInfo(seek_path), stream, {});
    if (started)
        started = trial.gives_pictures(budget_ns) != ZQStreamReadAndControl::Pictures::No;
    trial.stop();
    trial.wait_for_prefetches();
    return started;
}

/*
 * Keeps a window of download and export jobs in three lists (running, succeeded and failed), each
 * shown through a DownloadPresentationModel that picks its list by role and an EditTableView whose
 * cells hold the row widgets themselves. add_item queues a row and ties its statusChanged signal
 * to update. On each change, update turns a finished row into a fresh copy in the success or
 * failure list, deletes the old row later, and starts queued rows two at a time unless the start
 * is explicit. A failed multi or encode copy can send tryAgainFromError, and updateFromError
 * rebuilds it as a new running row. Closing while jobs run stops them, hides the window and defers
 * its deletion until no started job is still running.
 */
#include "download/download_presentation.h"

#include "app/zq_log.h"
#include "download/download_encode_item_presentation.h"
#include "download/download_item_presentation.h"
#include "download/download_multi_items_presentation.h"
#include "download/encode_item_presentation.h"
#include "download/zq_download_encode_data.h"
#include "download/presentation_interface.h"
#include "download/squeeze_label.h"
#include "export/export_dialogs.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>

namespace {

// Prefixes every message with this window's tag before logging it.
void info(const QString& text)
{
    ZQLog::log(QStringLiteral("[INFO] Download Presentation :: ") + text);
}

// Applied by add_item to each new row's progress bar: a translucent white track with white,
// centred text.
const char* const kProgressStyle =
    "QProgressBar {    border: 1px solid grey; border-radius: 5px; text-align: center;color:white; font: 14px;"
    "background-color: rgba(255,255,255,0.2);padding-top:3px;padding-bottom:3px;}";

// Row height in pixels for all three tables; the literal 100 in update_multi matches it.
constexpr int kLineHeight = 100;

// Sets up a table whose single column holds a whole row widget. Headers are hidden, the only
// column stretches to the view's width, rows have a fixed height, and selection covers whole rows
// so Delete acts on the current row.
void set_up_view(EditTableView* view, DownloadPresentationModel* model)
{
    view->setShowGrid(true);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setAlternatingRowColors(false);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setModel(model);
    view->setStyleSheet(QStringLiteral("EditTableView::item {border: 0px;border-bottom: 1px solid gray;}"));
    view->verticalHeader()->setDefaultSectionSize(kLineHeight);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
}

} // namespace

// The role string decides which of the window's lists the model reads; the model is a child of the
// window, so it goes with it.
DownloadPresentationModel::DownloadPresentationModel(Download_presentation* window, QString role)
    : QAbstractListModel(window)
    , m_window(window)
    , m_role(std::move(role))
{
}

// Any role other than "success" or "error" falls through to the running list, which is how the
// constructor's "download" role reaches running_list. A reference is returned so removeRows edits
// the window's list in place.
QList<Presentation_Interface*>& DownloadPresentationModel::list() const
{
    if (m_role == QLatin1String("success"))
        return m_window->success_list;
    if (m_role == QLatin1String("error"))
        return m_window->failure_list;
    return m_window->running_list;
}

// A flat list: only the invisible root has rows.
int DownloadPresentationModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(list().size());
}

// Only tool tips are served, because everything visible is drawn by the row widget in the cell. A
// row that succeeded has no tip; otherwise its info text is HTML-escaped so markup-like characters
// in a message show literally.
QVariant DownloadPresentationModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::ToolTipRole || !index.isValid() || index.row() >= list().size())
        return QVariant();
    ZQLog::log("[INFO] DownloadPresentationModel::Data -- ToolTipRole");
    Presentation_Interface* row = list().at(index.row());
    if (row->downloadedSuccessfully())
        return QVariant();
    return row->downloadInfoLabel->text().toHtmlEscaped();
}

// Removes only rows that downloaded successfully or offer a retry. Other rows in the range are
// silently kept, and the call still returns true once the arguments pass.
bool DownloadPresentationModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (parent.isValid() || row < 0 || count <= 0)
        return false;
    QList<Presentation_Interface*>& rows = list();
    if (m_role == QLatin1String("download"))
        ZQLog::log(QStringLiteral("[INFO] DownloadPresentationModel::removeRows -- download + ")
                   + QString::number(rows.size()));
    else if (m_role == QLatin1String("success"))
        ZQLog::log("[INFO] DownloadPresentationModel::removeRows -- success");
    // Walks from the last row down, so each removal leaves the lower indices valid: row 1 with
    // count 3 visits 3, 2, 1. Indices past the end of the list are skipped.
    for (int i = row + count - 1; i >= row; --i) {
        if (i >= rows.size())
            continue;
        Presentation_Interface* r = rows.at(i);
        if (!r->downloadedSuccessfully() && !r->tryAgainOffered())
            continue;
        // Rows are announced and removed one at a time because kept rows may split the range.
        beginRemoveRows(QModelIndex(), i, i);
        rows.removeAt(i);
        endRemoveRows();
        // Deferred so the widget is not destroyed while the view or a pending signal still refers
        // to it.
        r->deleteLater();
    }
    return true;
}

EditTableView::EditTableView(QWidget* parent)
    : QTableView(parent)
{
}

// Delete and Backspace remove the current row and do not reach the base class; other keys keep the
// default handling.
void EditTableView::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && model() && selectionModel()) {
        removeOne();
        return;
    }
    QTableView::keyPressEvent(event);
}

// Afterwards the row now at the same index is selected, or the last row if the removed one was
// last. Removing row 3 of 4 leaves 3 rows, so next is 2; removing row 1 of 4 selects the new row
// 1. If the model kept the row, the count is unchanged and that row stays selected.
void EditTableView::removeOne()
{
    if (!model() || !selectionModel())
        return;
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    model()->removeRows(row, 1);
    const int count = model()->rowCount();
    if (count == 0)
        return;
    const int next = row < count ? row : count - 1;
    selectionModel()->setCurrentIndex(model()->index(next, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Asks for every row; the model's own filter decides which ones actually go.
void EditTableView::removeAll()
{
    if (model())
        model()->removeRows(0, model()->rowCount());
}

// A top-level window without a parent. set_up_view runs after setupUi because the views exist only
// once setupUi has built them.
Download_presentation::Download_presentation()
    : QWidget(nullptr)
{
    m_runningModel = new DownloadPresentationModel(this, QStringLiteral("download"));
    m_successModel = new DownloadPresentationModel(this, QStringLiteral("success"));
    m_failureModel = new DownloadPresentationModel(this, QStringLiteral("error"));

    setupUi(this);
    // A row's note shows whole only in its tool tip; Qt shows tool tips only over the active
    // window, and the operator reads this one beside the player, which keeps the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    set_up_view(downloadsView, m_runningModel);
    set_up_view(finished_downloadsView, m_successModel);
    set_up_view(failure_downloadsView, m_failureModel);
}

Download_presentation::~Download_presentation()
{
    info(QStringLiteral("destruct"));
}

// Counts rows that are actually downloading. Queued and stopped rows do not count against the
// limit in start_next.
int Download_presentation::running_count() const
{
    int n = 0;
    for (Presentation_Interface* r : running_list) {
        if (!r->isFinished() && r->isStarted() && !r->isStopped())
            ++n;
    }
    return n;
}

// Queues a row at the end of the running list; UniqueConnection avoids a duplicate connection to
// update if the same row is added again.
void Download_presentation::add_item(Presentation_Interface* row)
{
    info(QStringLiteral("add item"));
    connect(row, &Presentation_Interface::statusChanged, this, &Download_presentation::update, Qt::UniqueConnection);
    const bool wasEmpty = running_list.isEmpty();
    const int line = int(running_list.size());
    // The model is told before and after the list changes so the view learns of the new row.
    m_runningModel->announce_insert(line);
    running_list.append(row);
    m_runningModel->insert_done();
    // The window appears on its own when the first job is queued into an empty list.
    if (wasEmpty)
        show();
    // The row widget fills the cell; the model supplies only the row count and the tip.
    downloadsView->setIndexWidget(m_runningModel->index(line, 0), row);
    row->fileIcon->setPixmap(style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
    downloadsView->setRowHeight(line, kLineHeight);
    row->fileNameLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setStyleSheet(QStringLiteral("color: white;"));
    row->downloadInfoLabel->setText(QStringLiteral("En attente..."));
    row->downloadInfoLabel->show();
    row->progressBar->setStyleSheet(QString::fromLatin1(kProgressStyle));
    // Runs update with this row as sender, which starts the row if fewer than two jobs are running
    // and refreshes the counters.
    emit row->statusChanged();
    downloadsView->viewport()->update();
}

// Rows not in the list are ignored. Deletion is deferred, so callers may still read the row during
// the current slot, as update_encode does when it takes the worker after removal.
void Download_presentation::remove_running(Presentation_Interface* row)
{
    const int line = int(running_list.indexOf(row));
    if (line < 0)
        return;
    m_runningModel->announce_remove(line);
    running_list.removeAt(line);
    m_runningModel->remove_done();
    row->deleteLater();
}

// The copy is a new widget because the running row it replaces is deleted.
void Download_presentation::append_copy(Presentation_Interface* copy, bool success)
{
    QList<Presentation_Interface*>& list = success ? success_list : failure_list;
    DownloadPresentationModel* model = success ? m_successModel : m_failureModel;
    EditTableView* view = success ? finished_downloadsView : failure_downloadsView;
    const int line = int(list.size());
    model->announce_insert(line);
    list.append(copy);
    model->insert_done();
    view->setIndexWidget(model->index(line, 0), copy);
    view->setRowHeight(line, kLineHeight);
    downloadsView->viewport()->update();
    view->viewport()->update();
}

// Starts at most one row per call: the first that is neither started nor finished. An automatic
// call does nothing once two rows are running, while an explicit call ignores that cap. Nothing
// starts while the window is closing.
void Download_presentation::start_next(const QString& prefix, bool explicitStart)
{
    if (m_closing)
        return;
    if (explicitStart) {
        ZQLog::log(prefix + QStringLiteral("  "));
    } else if (running_count() >= 2) {
        return;
    }
    for (int i = 0; i < running_list.size(); ++i) {
        Presentation_Interface* r = running_list.at(i);
        if (!r->isFinished() && !r->isStarted()) {
            if (explicitStart)
                ZQLog::log(prefix + QStringLiteral(" ") + QString::number(i));
            else
                info(QStringLiteral("global start new download ") + QString::number(i));
            // Records the steady-clock time of the most recent start; update_multi logs elapsed
            // time against it.
            m_startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
            r->start_downloading_item();
            return;
        }
    }
}

// Slot for every row's statusChanged. With no running rows, it only checks whether a pending close
// can finish.
void Download_presentation::update()
{
    if (running_list.isEmpty()) {
        info(QStringLiteral("no download to update"));
        if (m_closing)
            finish_closing();
        return;
    }
    // sender() is null when update is called directly, and then only the start and refresh steps
    // below run.
    auto* sender_row = qobject_cast<Presentation_Interface*>(sender());
    // A row that already left the running list (its copy is made) changes nothing.
    if (sender_row && running_list.contains(sender_row)) {
        // Routing depends on the item type text: a type containing neither "multi" nor "encode" is
        // a plain item handled here.
        const QString type = sender_row->itemType();
        if (!type.contains(QStringLiteral("multi")) && !type.contains(QStringLiteral("encode"))) {
            if (sender_row->downloadedSuccessfully()) {
                info(QStringLiteral("item downloaded Successfully"));
                auto* copy = new DownloadItem_Presentation(this, sender_row->fileName());
                copy->downloadInfoLabel->setText(sender_row->downloadInfoLabel->text());
                // An export stopped before it wrote anything ends well but leaves no file to open.
                if (qobject_cast<EncodeItem_Presentation*>(sender_row) && !QFileInfo(sender_row->fileName()).isFile())
                    copy->setOpenButtons(false);
                // The copy has already taken the text, so the original can now be queued for
                // deletion.
                remove_running(sender_row);
                append_copy(copy, true);
                ZQLog::log(QStringLiteral("[INFO] Download Presentation ::STOPPED FILE        ") + copy->fileName());
                // Starts the next queued row without the two-job check; the automatic start_next
                // below then applies the cap.
                start_next(QStringLiteral("[INFO] Download Presentation ::START NEW DOWNLOAD"), true);
            } else if (sender_row->hasError()) {
                info(QStringLiteral("item in error"));
                const QString text = sender_row->downloadInfoLabel->text();
                auto* copy = new DownloadItem_Presentation(this, sender_row->fileName());
                // A failed job offers to open only what its row offered: a file it did not write is
                // not there, or is another one of that name.
                copy->setOpenButtons(sender_row->openOffered());
                remove_running(sender_row);
                copy->downloadInfoLabel->setText(text);
                append_copy(copy, false);
            }
        } else if (type.contains(QStringLiteral("encode"))) {
            update_encode(sender_row);
        } else {
            update_multi(sender_row);
        }
    }
    // Runs after every change, so a row that stopped or failed frees its slot for the next queued
    // one.
    start_next(QString(), false);
    refresh_texts();
    // During a close, each status change rechecks whether every started job has ended.
    if (m_closing)
        finish_closing();
}

// Only DownloadEncodeItem_Presentation rows are handled; any other sender is ignored. On success
// the worker taken from the row is told to stop and quit.
void Download_presentation::update_encode(Presentation_Interface* sender_row)
{
    auto* row = qobject_cast<DownloadEncodeItem_Presentation*>(sender_row);
    if (!row)
        return;
    if (row->downloadedSuccessfully()) {
        info(QStringLiteral("encode type :: item downloaded Successfully"));
        auto* copy = new DownloadEncodeItem_Presentation(this, row->fileName());
        copy->downloadInfoLabel->setText(row->downloadInfoLabel->text());
        copy->setItemType(QStringLiteral("encode"));
        remove_running(row);
        append_copy(copy, true);
        ZQLog::log(QStringLiteral("[INFO] Download Presentation :: encode type :: STOPPED FILE        ") + copy->fileName());
        if (ZQDownload_encode_data* job = row->take_worker()) {
            // The job has ended: deleted once its thread has (never while it runs).
            job->set_stop();
            job->quit();
            if (job->isRunning()) {
                ZQLog::log("[WARN] Download Presentation :: encode type :: failed to delete download / encode object");
                connect(job, &QThread::finished, job, &QObject::deleteLater);
            } else {
                job->deleteLater();
            }
        }
        start_next(QStringLiteral("[INFO] Download Presentation :: encode type :: START NEW DOWNLOAD"), true);
    } else if (row->hasError()) {
        info(QStringLiteral("encode type :: item in error"));
        const QString text = row->downloadInfoLabel->text();
        auto* copy = new DownloadEncodeItem_Presentation(this, row->fileName());
        connect(copy, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
        connect(copy, &DownloadEncodeItem_Presentation::tryAgainFromError, this, &Download_presentation::updateFromError);
        copy->setItemType(QStringLiteral("encode"));
        copy->setError(true);
        // On error the worker moves to the failure copy instead of being stopped, so
        // updateFromError can pass it on to the retried row.
        copy->set_worker(row->take_worker());
        remove_running(row);
        copy->downloadInfoLabel->setText(text);
        append_copy(copy, false);
    }
}

// Acts once a batch is no longer started. Both branches can fire in one call: a batch where some
// files succeed and some fail yields a success copy of the downloaded files and a failure copy of
// the failed ones.
void Download_presentation::update_multi(Presentation_Interface* sender_row)
{
    auto* row = qobject_cast<DownloadMultiItems_Presentation*>(sender_row);
    if (!row)
        return;
    const QString prefix = QStringLiteral("[INFO] Download Presentation :: multi type :: update :: ");
    if (!row->isStarted() && row->downloadedSuccessfully() && !row->files_downloaded().isEmpty()) {
        ZQLog::log(prefix + QStringLiteral("downloadedSuccessfully"));
        auto* copy = new DownloadMultiItems_Presentation(row->files_to_download(), row->files_downloaded(),
                                                         row->destination());
        remove_running(row);
        append_copy(copy, true);
        ZQLog::log(prefix + QStringLiteral("STOPPED FILE        ") + copy->fileName());
        start_next(prefix + QStringLiteral("START NEW DOWNLOAD"), true);
        ZQLog::log(prefix + QStringLiteral("update views "));
        ZQLog::log(prefix + QStringLiteral("downloadedSuccessfully done"));
        const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
        // Converts nanoseconds to seconds with six significant digits, so a difference of
        // 2,500,000,000 ns logs "2.5 s". The start time is that of whichever row started last, not
        // necessarily this batch.
        ZQLog::log(prefix + QStringLiteral("files downloaded in ") + QString::number(double(now - m_startNs) / 1e9, 'g', 6)
                   + QStringLiteral(" s"));
    }
    if (!row->isStarted() && (row->hasError() || !row->files_failed().isEmpty())) {
        ZQLog::log(prefix + QStringLiteral("error detected"));
        // Only the failed files are listed to download and none as downloaded, so a retry fetches
        // just those.
        auto* copy = new DownloadMultiItems_Presentation(row->files_failed(), {}, row->destination());
        connect(copy, &Presentation_Interface::statusChanged, this, &Download_presentation::update);
        connect(copy, &DownloadMultiItems_Presentation::tryAgainFromError, this, &Download_presentation::updateFromError);
        copy->setItemType(QStringLiteral("multi"));
        copy->setErrorFlag(true);
        // The success branch above may already have removed the row.
        if (running_list.contains(row))
            remove_running(row);
        append_copy(copy, false);
    }
    // A batch that is still running keeps at least the standard row height.
    if (row->isStarted() && running_list.contains(row)) {
        const int line = int(running_list.indexOf(row));
        if (downloadsView->rowHeight(line) < 100)
            downloadsView->setRowHeight(line, 100);
    }
}

// Slot for tryAgainFromError from a failure copy, which must still be in the failure list. A multi
// retry is rebuilt from the copy's file lists and an encode retry takes over its worker; any other
// itemType is logged and refused. The type tested is the signal's argument, not the row's own.
void Download_presentation::updateFromError(QString itemType)
{
    info(QStringLiteral("updateFromError"));
    if (failure_list.isEmpty()) {
        info(QStringLiteral("no download error to update"));
        return;
    }
    auto* sender_row = qobject_cast<Presentation_Interface*>(sender());
    const qsizetype line = sender_row ? failure_list.indexOf(sender_row) : -1;
    info(QStringLiteral("updateFromError :: row ") + QString::number(line));
    info(QStringLiteral("updateFromError :: error type ") + itemType);
    if (line < 0)
        return;
    Presentation_Interface* fresh = nullptr;
    if (itemType.contains(QStringLiteral("multi"))) {
        auto* row = qobject_cast<DownloadMultiItems_Presentation*>(sender_row);
        if (!row)
            return;
        fresh = new DownloadMultiItems_Presentation(row->files_to_download(), row->files_downloaded(), row->destination());
        fresh->setItemType(QStringLiteral("multi"));
    } else if (itemType.contains(QStringLiteral("encode"))) {
        auto* row = qobject_cast<DownloadEncodeItem_Presentation*>(sender_row);
        if (!row)
            return;
        auto* copy = new DownloadEncodeItem_Presentation(this, row->fileName());
        copy->setItemType(QStringLiteral("encode"));
        copy->set_worker(row->take_worker());
        fresh = copy;
    } else {
        ZQLog::log(QStringLiteral("[ERROR] Download Presentation :: update From Error :: unknown type ") + itemType);
        return;
    }
    fresh->clearFlags();
    // The failed copy leaves the failure list before the fresh row is queued; add_item then starts
    // it through update if a slot is free.
    m_failureModel->announce_remove(int(line));
    failure_list.removeAt(line);
    m_failureModel->remove_done();
    sender_row->deleteLater();
    failure_downloadsView->viewport()->update();
    add_item(fresh);
}

// With 3 running, 1 succeeded and 0 failed, the texts read "En cours (3)", "Réussis (1)" and
// "Echoués (0)".
void Download_presentation::refresh_texts()
{
    label_current_download->setText(QStringLiteral("En cours (") + QString::number(running_list.size())
                                    + QStringLiteral(")"));
    tabWidget->setTabText(0, QStringLiteral("Réussis (") + QString::number(success_list.size()) + QStringLiteral(")"));
    tabWidget->setTabText(1, QStringLiteral("Echoués (") + QString::number(failure_list.size()) + QStringLiteral(")"));
    // The colour check keeps the style-sheet rule from being appended more than once.
    if (!failure_list.isEmpty() && tabWidget->tabBar()->tabTextColor(1) != QColor(Qt::red)) {
        tabWidget->tabBar()->setTabTextColor(1, Qt::red);
        // The tabs' style sheet sets their text colour, which would hide the one above.
        tabWidget->setStyleSheet(tabWidget->styleSheet() + QStringLiteral(" QTabBar::tab:last { color: red; }"));
    }
}

// A close is ignored while one is already under way. It is accepted at once when no running row
// can be stopped; otherwise the user is asked, and a no keeps the window open.
void Download_presentation::closeEvent(QCloseEvent* event)
{
    info(QStringLiteral("closeEvent"));
    if (m_closing) {
        event->ignore();
        return;
    }
    QList<Presentation_Interface*> active;
    // A row counts as active when its stop action is enabled.
    for (Presentation_Interface* r : std::as_const(running_list)) {
        if (r->stopEnabled())
            active << r;
    }
    if (active.isEmpty()) {
        event->accept();
        return;
    }
    if (!ExportDialogs::instance()->question(this, QStringLiteral("Téléchargements actifs"),
                                             QStringLiteral("Souhaitez-vous annuler les téléchargements actifs ?"))) {
        event->ignore();
        return;
    }
    // The rows' workers end in their own time: the window goes away with its
    // rows only once every one of them has ended.
    event->ignore();
    // Setting m_closing blocks start_next, so queued rows never start during the close.
    m_closing = true;
    hide();
    for (Presentation_Interface* r : std::as_const(active))
        r->stop();
    finish_closing();
}

// Returns while any started row is unfinished, and update calls it again on each status change
// until none remains. Rows that never started do not hold up the close.
void Download_presentation::finish_closing()
{
    for (Presentation_Interface* r : std::as_const(running_list)) {
        if (r->isStarted() && !r->isFinished())
            return;
    }
    info(QStringLiteral("closed, every job has ended"));
    deleteLater();
}

// The integrity button of both players (the QML player's through its controller, the widget
// player's in its window) on a day whose list "hash.json" vouches for every file, once an entry of
// any other type is added to the day: a link to a folder inside or outside the day, a dangling
// link, a pipe, a device node, a socket. The dialog must not say valid (before, it did for all of
// them: only regular files and links to files were counted), and the check never opens or follows
// such an entry. Likewise for a file whose name merely holds "hash.json", "index.zqnfo" or
// "zqvideoindex.json", or one of those names below the day's top level, and for a file added while
// the check reads the day.

#include "integrity/integrity_check.h"
#include "integrity/integrity_dialog.h"
#include "integrity/integrity_run.h"
#include "player/zq_player_controller_ui.h"
#include "player/zq_player_inferface_controller.h"
#include "tests/player/open_day.h"
#include "tests/support/failing_calls.h"
#include "tools/zqfixture/lib/fixture_metadata.h"
#include "tools/zqfixture/lib/fixture_writer.h"
#include "view/canvas.h"
#include "widgetplayer/ui_zq_player_presentation.h"
#include "widgetplayer/widget_player_ui.h"
#include "widgetplayer/zq_player_presentation.h"

#include "../recordings/log_capture.h"

#include <QDir>
#include <QDirIterator>
#include <QMutex>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString kDay = QStringLiteral("2024-01-01");

struct QuietUi : WidgetPlayerUi
{
    void warning(const QString&, const QString&) override {}
    void information(const QString&, const QString&) override {}
    void open_alarm_viewer(const QString&, const QString&) override {}
    void open_snapshot_viewer(const QImage&, const QString&) override {}
    void open_alarm_record(const Vignette&) override {}
};

bool copy_tree(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir() ? !QDir().mkpath(target) : !QFile::copy(path, target))
            return false;
    }
    return true;
}

// A socket bound at `path` (left there when the descriptor is closed).
bool make_socket(const QByteArray& path)
{
    sockaddr_un address{};
    if (size_t(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The folders the walks opened, by name (any thread).
struct OpenedFolders
{
    QMutex mutex;
    QStringList names;
    void add(const char* name)
    {
        QMutexLocker lock(&mutex);
        names << QString::fromLocal8Bit(name);
    }
};

} // namespace

class TestIntegrityEntries : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home{QDir::tempPath() + QStringLiteral("/ie-XXXXXX")};
    QString m_pristine; // a storage root whose day the list vouches for whole
    int m_rows = 0;

    // The dialog of the player's integrity button on the day of `root`, once the check has ended:
    // its bar's text and its lines.
    void check(const QString& player, const QString& root, QString* bar, QStringList* lines)
    {
        QPointer<IntegrityRun> run;
        std::unique_ptr<ZQPlayerInferfaceController> controller;
        std::unique_ptr<Canvas> canvas;
        std::unique_ptr<ZQ_Player_presentation> window;
        if (player == QLatin1String("qml")) {
            canvas = std::make_unique<Canvas>();
            controller = std::make_unique<ZQPlayerInferfaceController>();
            controller->set_ui(std::make_unique<QuietUi>());
            controller->set_canvas(canvas.get());
            QVERIFY(!controller->get_available_days(root).isEmpty());
            controller->set_selected_date(kDay);
            zqtest::open_day(*controller, kDay);
            controller->check_integrity();
            run = controller->integrity_run();
        } else {
            window = std::make_unique<ZQ_Player_presentation>(nullptr);
            window->set_ui(std::make_unique<QuietUi>());
            window->resize(1600, 900);
            window->show();
            const QString day = root + QLatin1Char('/') + kDay;
            QVERIFY(QTest::qWaitFor([&] { return window->tree_index_of(day).isValid(); }, 20000));
            QSignalSpy filled(window.get(), &ZQ_Player_presentation::timelines_filled);
            window->tree_entered(window->tree_index_of(day));
            QVERIFY(filled.wait(60000));
            QVERIFY(window->form()->integrityButton->isEnabled());
            window->form()->integrityButton->click();
            run = window->integrity_run();
        }
        QVERIFY(run);
        QPointer<IntegrityDialog> dialog = run->dialog();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->status_label() && !dialog->is_running(), 60000);
        *bar = dialog->progress_bar()->format();
        *lines = dialog->result_lines();
        QTest::mouseClick(dialog->button(), Qt::LeftButton);
        QTRY_VERIFY(dialog.isNull());
        QTRY_VERIFY(run.isNull());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        ZQFixture::Options o;
        o.output_parent = m_home.filePath(QStringLiteral("pristine"));
        o.dates = {QDate(2024, 1, 1)};
        o.cameras = {1};
        o.recordings_per_camera = 2;
        o.seconds_per_recording = 2;
        o.size = QSize(64, 48);
        o.fps = 5;
        o.gop = 5;
        ZQFixture::MetadataOptions m;
        m.alarms = false;
        m.previews = false;
        const ZQFixture::StorageResult r = ZQFixture::write_storage(o, m);
        QVERIFY2(r.ok, qPrintable(r.error));
        m_pristine = r.storage.root_path;
        QVERIFY(QFileInfo::exists(m_pristine + QLatin1Char('/') + kDay + QStringLiteral("/hash.json")));
    }

    void name_like_the_day_s_own_files_data()
    {
        QTest::addColumn<QString>("player");
        // A file added to the day (a regular file), by its path from the day folder, and whether
        // the check still says valid: only the day's own list, index and camera list, by their
        // exact names at the day's top level, are left out of the count.
        QTest::addColumn<QString>("added");
        QTest::addColumn<bool>("valid");
        for (const char* player : {"qml", "widget"}) {
            const QString p = QString::fromLatin1(player);
            auto row = [&](const char* added, bool valid) {
                QTest::newRow(qPrintable(QStringLiteral("%1 player, %2")
                                             .arg(p == QLatin1String("qml") ? QStringLiteral("QML") : p, QLatin1String(added))))
                    << p << added << valid;
            };
            row("zqvideoindex.json", true);
            row("tool_hash.json.exe", false);
            row("hash.json.old", false);
            row("old-index.zqnfo", false);
            row("080000/readme-zqvideoindex.json.txt", false);
            row("080000/hash.json", false);
            row("080000/zqvideoindex.json", false);
            row("080000/index.zqnfo", false);
        }
    }

    // Before, any name holding one of the three, at any depth, was left out of the count and the
    // day said valid.
    void name_like_the_day_s_own_files()
    {
        QFETCH(QString, player);
        QFETCH(QString, added);
        QFETCH(bool, valid);
        const QString root = m_home.filePath(QStringLiteral("r%1/").arg(++m_rows) + QFileInfo(m_pristine).fileName());
        QVERIFY(copy_tree(m_pristine, root));
        {
            QFile f(root + QLatin1Char('/') + kDay + QLatin1Char('/') + added);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not listed");
        }
        LogCapture log;
        QString bar;
        QStringList lines;
        check(player, root, &bar, &lines);
        if (QTest::currentTestFailed())
            return;
        if (valid) {
            QCOMPARE(bar, QStringLiteral("Intégrité validée"));
            return;
        }
        QCOMPARE(bar, QStringLiteral("Intégrité non valide"));
        QVERIFY2(lines.contains(QStringLiteral("Intégrité du compte de fichiers : ERREUR")), qPrintable(lines.join('\n')));
        const QString line = QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file added :: ") + added;
        QVERIFY2(log.has(line), qPrintable(line));
    }

    void entry_added_during_the_check_data()
    {
        QTest::addColumn<QString>("player");
        QTest::newRow("QML player") << "qml";
        QTest::newRow("widget player") << "widget";
    }

    // A recording written into the day once the check has counted its files (while it reads them):
    // the day it vouched for is no longer the day on disk, and the check must not say valid
    // (before, it did: the day was counted once, before the files were read).
    void entry_added_during_the_check()
    {
        QFETCH(QString, player);
        const QString root = m_home.filePath(QStringLiteral("r%1/").arg(++m_rows) + QFileInfo(m_pristine).fileName());
        QVERIFY(copy_tree(m_pristine, root));
        const QString day = root + QLatin1Char('/') + kDay;
        const QStringList folders = QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(folders.size(), 2);
        const QString added = folders.first() + QStringLiteral("/1_20240101_080059.zqvideo");
        // The count reads the first start-time folder whole before it opens the last one: a file
        // written into the first then is not counted.
        std::atomic<bool> written{false};
        zqtest::FailingCalls::Settings s;
        const QByteArray last = QFile::encodeName(folders.last());
        s.beforeFolder = [&](const char* name) {
            if (last == name && !written.exchange(true)) {
                QFile f(day + QLatin1Char('/') + added);
                if (f.open(QIODevice::WriteOnly))
                    f.write("written meanwhile");
            }
        };
        zqtest::FailingCalls calls(s);
        LogCapture log;
        QString bar;
        QStringList lines;
        check(player, root, &bar, &lines);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(written.load());
        // The count itself held: the file came after it.
        QVERIFY2(lines.contains(QStringLiteral("Intégrité du compte de fichiers : OK")), qPrintable(lines.join('\n')));
        QCOMPARE(bar, QStringLiteral("Intégrité non valide"));
        const QString line = QStringLiteral("[ERROR] Integrity check :: check integrity :: added during the check :: ") + added;
        QVERIFY2(log.has(line), qPrintable(line + QLatin1Char('\n') + log.lines().join('\n')));
    }

    void entry_the_list_does_not_vouch_for_data()
    {
        QTest::addColumn<QString>("player");
        // What is added to the day, named like a recording: "nothing", "link inside" (a link to a
        // start-time folder of the day), "link outside" (to a folder outside holding a file),
        // "dangling link", "fifo", "device" (a character device), "socket".
        QTest::addColumn<QString>("entry");
        for (const char* player : {"qml", "widget"}) {
            for (const char* entry : {"nothing", "link inside", "link outside", "dangling link", "fifo", "device", "socket"})
                QTest::newRow(qPrintable(QStringLiteral("%1 player, %2").arg(QLatin1String(player), QLatin1String(entry))))
                    << player << entry;
        }
    }

    void entry_the_list_does_not_vouch_for()
    {
        QFETCH(QString, player);
        QFETCH(QString, entry);
        const QString root = m_home.filePath(QStringLiteral("r%1/").arg(++m_rows) + QFileInfo(m_pristine).fileName());
        QVERIFY(copy_tree(m_pristine, root));
        const QString day = root + QLatin1Char('/') + kDay;
        const QString name = QStringLiteral("1_20240101_090000.zqvideo");
        const QByteArray path = QFile::encodeName(day + QLatin1Char('/') + name);
        const QString outside = m_home.filePath(QStringLiteral("outside%1").arg(m_rows));
        QVERIFY(QDir().mkpath(outside));
        {
            QFile f(outside + QStringLiteral("/1_20240101_090000.zqvideo"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not of this day");
        }
        if (entry == QLatin1String("link inside")) {
            const QStringList folders = QDir(day).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
            QVERIFY(!folders.isEmpty());
            QCOMPARE(::symlink(QFile::encodeName(folders.first()).constData(), path.constData()), 0);
        } else if (entry == QLatin1String("link outside")) {
            QCOMPARE(::symlink(QFile::encodeName(outside).constData(), path.constData()), 0);
        } else if (entry == QLatin1String("dangling link")) {
            QCOMPARE(::symlink("nowhere/1_20240101_090000.zqvideo", path.constData()), 0);
        } else if (entry == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        } else if (entry == QLatin1String("device")) {
            if (::mknod(path.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
                QSKIP(qPrintable(QStringLiteral("no device node can be made here: ") + QString::fromLocal8Bit(std::strerror(errno))));
        } else if (entry == QLatin1String("socket")) {
            QVERIFY2(make_socket(path), std::strerror(errno));
        } else {
            QCOMPARE(entry, QStringLiteral("nothing"));
        }

        OpenedFolders opened;
        zqtest::FailingCalls::Settings s;
        s.beforeFolder = [&opened](const char* folder) { opened.add(folder); };
        zqtest::FailingCalls calls(s);
        LogCapture log;
        QString bar;
        QStringList lines;
        check(player, root, &bar, &lines);
        if (QTest::currentTestFailed())
            return;
        if (entry == QLatin1String("nothing")) {
            QCOMPARE(bar, QStringLiteral("Intégrité validée"));
            return;
        }
        QCOMPARE(bar, QStringLiteral("Intégrité non valide"));
        QVERIFY2(lines.contains(QStringLiteral("Intégrité du compte de fichiers : ERREUR")), qPrintable(lines.join('\n')));
        const QString added = QStringLiteral("[ERROR] Integrity check :: invalid integrity :: file added :: ") + name;
        QVERIFY2(log.has(added), qPrintable(added + QLatin1Char('\n') + log.lines().join('\n')));
        // Never opened as a folder, nor followed to one.
        QVERIFY2(!opened.names.filter(name).size() && !opened.names.filter(outside).size(),
                 qPrintable(opened.names.join('\n')));
    }
};

QTEST_MAIN(TestIntegrityEntries)
#include "test_integrity_entries.moc"

// The crash form: what check() offers, the two refusals, the details, and the
// disabled "Envoyer" without an endpoint.
#include "app/zq_log.h"
#include "crash/crash_file_checker.h"
#include "crash/dump_sender.h"
#include "crash/reporter_widget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <curl/curl.h>

namespace {
struct FakeUi : ReporterWidgetUi
{
    QStringList titles;
    // Records the title of each warning the form raises through setUi and shows nothing, so a test
    // can compare the list of titles after a click.
    void warn(QWidget*, const QString& title, const QString&) override { titles << title; }
};

// Writes a 12-byte dump ("MDMP-fixture"), creating missing folders, then dates its modification
// time ageSeconds in the past so check() can rank dumps by age; a failed open ends the calling
// test through QVERIFY.
void writeDump(const QString& path, int ageSeconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("MDMP-fixture");
    // Flushed before the time is set: bytes still buffered would be written at close and move the
    // modification time back to now.
    f.flush();
    f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
}
} // namespace

class TestCrashForm : public QObject
{
    Q_OBJECT
private slots:
    // As the program does at start-up: the upload thread uses libcurl, whose global set-up (and
    // OpenSSL's with it) is not safe to run on a thread while another one starts using OpenSSL.
    void initTestCase() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    // Each test starts with no report endpoint and no reports folder, so dumps left by one test
    // never reach check() in the next.
    void init()
    {
        qunsetenv("ZQPLAYER_CRASH_REPORT_URL");
        QDir(CrashFileChecker::reportsFolder()).removeRecursively();
    }

    // Three dumps in two subfolders, 300, 10 and 100 seconds old: check() keeps only the newest
    // (b/two.dmp), removes the other two across folders, and shows its form on top.
    void checkOffersTheNewestOnTop()
    {
        const QDir reports(CrashFileChecker::reportsFolder());
        writeDump(reports.filePath("a/one.dmp"), 300);
        writeDump(reports.filePath("b/two.dmp"), 10);
        writeDump(reports.filePath("b/three.dmp"), 100);
        // QPointer turns null when the form is deleted, which lets the end of the test wait for
        // the deletion that closing triggers.
        QPointer<ReporterWidget> form = CrashFileChecker::check();
        QVERIFY(form);
        QCOMPARE(form->windowTitle(), QStringLiteral("Rapport de plantage"));
        QCOMPARE(form->size(), QSize(422, 510));
        QVERIFY(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(form->isVisible());
        QVERIFY(QFile::exists(reports.filePath("b/two.dmp")));
        QVERIFY(!QFile::exists(reports.filePath("a/one.dmp")));
        QVERIFY(!QFile::exists(reports.filePath("b/three.dmp")));
        QVERIFY(form->findChild<QLabel*>("crashdateLabel")->text().startsWith("Date de génération du fichier dump : "));
        form->close();
        QTRY_VERIFY(form.isNull()); // deleted on close
    }

    // With the folder removed by init there is nothing to offer, and check() returns a null
    // pointer.
    void noDumpNoForm() { QVERIFY(!CrashFileChecker::check()); }

    void descriptionStartsEmptyAndUntouched()
    {
        // Sending needs a change of the description: building the form is none.
        qputenv("ZQPLAYER_CRASH_REPORT_URL", "https://127.0.0.1:1/traitement");
        ReporterWidget form("x.dmp", "/nonexistent/x.dmp");
        FakeUi ui;
        form.setUi(&ui);
        auto* comment = form.findChild<QTextEdit*>("commentTextEdit");
        QVERIFY(comment->toPlainText().isEmpty());
        QVERIFY(comment->placeholderText().endsWith("cliquer sur \"Quitter\"."));
        form.findChild<QLineEdit*>("emailLineEdit")->setText("a@b.c");
        QTest::mouseClick(form.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        // The e-mail was given, so the only refusal is the one for the untouched description.
        QCOMPARE(ui.titles, QStringList{"Détails non fournis"});
        // One letter typed and erased counts as a description.
        comment->setPlainText("x");
        comment->clear();
        bool created = false;
        // The connection ends with scope, so a signal emitted after this test returns cannot reach
        // the captured locals.
        QObject scope;
        connect(&form, &ReporterWidget::senderCreated, &scope, [&](DumpSender* sender) {
            created = true;
            QVERIFY(sender->endpoint().isValid());
        });
        QTest::mouseClick(form.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QVERIFY(created);
        // Unset here as well as in init so the next test sees no endpoint even if it skips init's
        // path.
        qunsetenv("ZQPLAYER_CRASH_REPORT_URL");
    }

    // With no endpoint variable (cleared by init) the send button is disabled, explained by its
    // tooltip, and DumpSender reports an empty configured endpoint.
    void withoutEndpointSendIsDisabled()
    {
        ReporterWidget form("x.dmp", "/nonexistent/x.dmp");
        auto* send = form.findChild<QPushButton*>("restartButton");
        QVERIFY(!send->isEnabled());
        QCOMPARE(send->toolTip(), QStringLiteral("Serveur de rapports non configuré."));
        QVERIFY(DumpSender::configuredEndpoint().isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no description") << QString() << "a@b.c" << "Détails non fournis";
        QTest::newRow("no e-mail") << "it froze" << QString() << "Adresse e-mail non fournis";
    }
    // An endpoint is set so the send button is enabled; each row misses one field and must get
    // exactly its own warning, no sender, and a form still open.
    void refusals()
    {
        QFETCH(QString, description);
        QFETCH(QString, email);
        QFETCH(QString, warning);
        qputenv("ZQPLAYER_CRASH_REPORT_URL", "https://127.0.0.1:1/traitement");
        ReporterWidget form("x.dmp", "/nonexistent/x.dmp");
        FakeUi ui;
        form.setUi(&ui);
        // The row without a description leaves the text edit untouched, because any edit, even one
        // that leaves it empty, counts as a description.
        if (!description.isEmpty())
            form.findChild<QTextEdit*>("commentTextEdit")->setPlainText(description);
        form.findChild<QLineEdit*>("emailLineEdit")->setText(email);
        bool created = false;
        QObject scope;
        connect(&form, &ReporterWidget::senderCreated, &scope, [&] { created = true; });
        form.show();
        QTest::mouseClick(form.findChild<QPushButton*>("restartButton"), Qt::LeftButton);
        QCOMPARE(ui.titles, QStringList{warning});
        QVERIFY(!created);
        QVERIFY(form.isVisible());
    }

    // The details text is rebuilt at each click: the second click reuses the single DetailDialog
    // and shows the new e-mail and the comment that was empty the first time.
    void detailsAreComposedAtEachOpening()
    {
        const QString dump = QDir(CrashFileChecker::reportsFolder()).filePath("crash.2024.dmp");
        writeDump(dump, 5);
        ReporterWidget form("crash.2024.dmp", dump);
        form.findChild<QLineEdit*>("emailLineEdit")->setText("first@x");
        QTest::mouseClick(form.findChild<QPushButton*>("detailButton"), Qt::LeftButton);
        auto* dialog = form.findChild<DetailDialog*>();
        QVERIFY(dialog);
        QVERIFY(dialog->text().contains("Email: first@x"));
        // The dump is named crash.dmp in the details whatever its file name, with the 12 bytes
        // writeDump wrote.
        QVERIFY(dialog->text().contains("Fichier dump : crash.dmp (12 octets)"));
        QVERIFY(dialog->text().contains("Fichier journal : zqlogfile.log"));
        QVERIFY(!dialog->text().contains("Commentaires"));
        form.findChild<QLineEdit*>("emailLineEdit")->setText("second@x");
        form.findChild<QTextEdit*>("commentTextEdit")->setPlainText("boom");
        QTest::mouseClick(form.findChild<QPushButton*>("detailButton"), Qt::LeftButton);
        QCOMPARE(form.findChildren<DetailDialog*>().size(), 1);
        QVERIFY(dialog->text().contains("Email: second@x"));
        QVERIFY(dialog->text().contains("Commentaires: boom"));
    }

    // Quitting deletes the dump and truncates the log to zero bytes; the form is on the heap with
    // delete-on-close so it is freed if the button closes it.
    void quitRemovesTheDumpAndEmptiesTheLog()
    {
        const QString dump = QDir(CrashFileChecker::reportsFolder()).filePath("q.dmp");
        writeDump(dump, 5);
        // The log's folder may not exist yet in a fresh home, so it is created before the log is
        // written.
        QDir().mkpath(QFileInfo(ZQLog::logFilePath()).absolutePath());
        QFile log(ZQLog::logFilePath());
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("old lines\n");
        log.close();
        auto* form = new ReporterWidget("q.dmp", dump);
        form->setAttribute(Qt::WA_DeleteOnClose);
        form->show();
        QTest::mouseClick(form->findChild<QPushButton*>("quitButton"), Qt::LeftButton);
        QVERIFY(!QFile::exists(dump));
        QCOMPARE(QFileInfo(ZQLog::logFilePath()).size(), 0);
    }
};

QTEST_MAIN(TestCrashForm)
#include "test_crash_form.moc"

// A restore and a snapshot as a person runs them from the utility window,
// offscreen: typed and clicked, their counts shown while they run, stopped
// by Cancel or Quit after a question, what they ended with said in the window
// and in the notification, and the stopped restore offered by "Resume from:".
// Real servers (two Dovecots), a private keyring, real files.
#include <QAction>
#include <QApplication>
#include <QColumnView>
#include <QComboBox>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QtTest>

#include "app/AppDelegate.h"
#include "core/AccountList.h"
#include "core/FolderList.h"
#include "core/Names.h"
#include "engine/FolderMetadata.h"
#include "tests/engine/RestoreHarness.h"
#include "utility/UtilityViewController.h"
#include "utility/UtilityWindowController.h"

using namespace mk;
using mk::test::DovecotServer;
using Kind = RestoreOutcome::Kind;

namespace {

constexpr int kMessages = 30;

QList<DovecotServer::Message> messages(int count, int size) {
    QList<DovecotServer::Message> list;
    for (int n = 1; n <= count; ++n) list << DovecotServer::message(n, 0, size);
    return list;
}

void click(QWidget* widget) {
    QVERIFY2(widget->isVisible() && widget->isEnabled(), qPrintable(widget->objectName()));
    QTest::mouseClick(widget, Qt::LeftButton);
}

// "INBOX: 12 of 30 ..." with a count between `low` and `high`.
bool showsCount(const QLabel* label, const QString& folder, int low, int high, int total) {
    static const QRegularExpression pattern(QStringLiteral("^(.+): (\\d+) of (\\d+)"));
    const QRegularExpressionMatch m = pattern.match(label->text());
    if (!m.hasMatch() || m.captured(1) != folder || m.captured(3).toInt() != total) return false;
    const int done = m.captured(2).toInt();
    return done >= low && done <= high;
}

QStringList sortedIds(const DovecotServer& server, const QString& folder, QObject* context) {
    QStringList ids = test::heldIn(server, folder, context).keys();
    ids.sort();
    return ids;
}

QStringList expectedIds(int count) {
    QStringList ids;
    for (int n = 1; n <= count; ++n) ids << DovecotServer::messageId(n);
    ids.sort();
    return ids;
}

}  // namespace

class RunProgressTest : public QObject {
    Q_OBJECT
  private slots:
    void stoppingARestoreAsks_data();
    void stoppingARestoreAsks();
    void failedRestoreSaysWhyInTheNotification();
    void cancelledSnapshotKeepsWholeFiles_data();
    void cancelledSnapshotKeepsWholeFiles();
};

void RunProgressTest::stoppingARestoreAsks_data() {
    QTest::addColumn<bool>("byQuit");  // Quit in the tray menu rather than the Cancel button
    QTest::addColumn<bool>("yes");     // the question is answered to stop
    QTest::addColumn<int>("kind");
    QTest::addRow("cancel, answered No") << false << false << int(Kind::Completed);
    QTest::addRow("cancel, answered Yes") << false << true << int(Kind::Cancelled);
    QTest::addRow("quit, answered Cancel") << true << false << int(Kind::Completed);
    QTest::addRow("quit, answered Quit") << true << true << int(Kind::Interrupted);
}

// The restore stalls on a paused server after a few uploads, is asked to
// stop, and either goes on to its end or stops, recorded for Resume, which
// the keyboard then starts: every message ends up in the account once.
void RunProgressTest::stoppingARestoreAsks() {
    QFETCH(bool, byQuit);
    QFETCH(bool, yes);
    QFETCH(int, kind);
    test::RestoreHarnessWith<DovecotServer> h;
    h.source.seed("INBOX", messages(kMessages, 8 * 1024));
    QVERIFY(h.snapshot({"INBOX"}));
    h.restore.reset();  // the application's engine is the process's one
    SettingsStore::standard().setInteger(keys::NotificationEnabled, 1);
    AppDelegate delegate(nullptr, h.presenter, h.notifier);
    RestoreController& restore = delegate.restoreController();
    QCOMPARE(RestoreController::processInstance(), &restore);
    restore.setIndexPath(h.indexPath());
    restore.setUploadsInFlight(1);
    UtilityWindowController window(nullptr, &h.presenter);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    UtilityViewController* view = window.contentViewController();
    QVERIFY(!view->btnAccountSelectionPopup()->isEnabled());  // nothing to resume yet
    QSignalSpy finished(&restore, &RestoreController::finished);
    bool paused = false;  // once: a resumed run goes on to its end
    QObject::connect(&restore, &RestoreController::status, &h.context, [&](const RunStatus& s) {
        if (s.phase != RunPhase::Progress || restore.counts().uploaded < 3 || paused) return;
        paused = true;
        h.target.pause();
    });

    QTest::keyClicks(view->txtEmailId(), h.source.user());
    QTest::keyClicks(view->txtPassword(), h.source.password());
    click(view->btnRestoreNow());
    QTRY_VERIFY_WITH_TIMEOUT(restore.counts().uploaded >= 3, 30000);
    QTRY_VERIFY(showsCount(view->lblRestoreProgress(), "INBOX", 3, 4, kMessages));
    QVERIFY(view->lblRestoreProgress()->text().endsWith(" of 30 messages)"));
    QCOMPARE(view->restoreIndicator()->maximum(), kMessages);
    QVERIFY(!view->btnRestoreNow()->isEnabled());
    // The pictures of a restore in progress (docs/images) are taken here, of this very window.
    if (const QString dir = qEnvironmentVariable("MORROWKEEP_SCREENSHOT_DIR");
        !dir.isEmpty() && !byQuit && !yes) {
        const bool doubled = window.window()->devicePixelRatioF() > 1.5;
        QVERIFY(window.window()->grab().save(
            dir + (doubled ? "/restore-in-progress@2x.png" : "/restore-in-progress.png")));
    }

    h.presenter.answer(yes ? kAlertFirstButtonReturn : kAlertFirstButtonReturn + 1);
    if (byQuit) {
        QAction* quit = delegate.mainMenu()->findChild<QAction*>("quitMorrowkeep");
        QVERIFY(quit);
        quit->trigger();
    } else {
        click(view->btnCancelRestore());
    }
    QCOMPARE(h.presenter.shown.size(), 1);
    const Alert question = h.presenter.shown.first();
    QCOMPARE(
        question.informativeText,
        byQuit ? QStringLiteral("A restore is in progress; quitting stops it. Are you sure you want to quit?")
               : QStringLiteral("Are you sure you want to cancel the restore?"));
    QCOMPARE(question.buttons, byQuit ? QStringList({"Quit", "Cancel"}) : QStringList({"Yes", "No"}));
    QCOMPARE(finished.size(), yes ? 1 : 0);
    h.target.resume();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    const auto outcome = finished.first().at(0).value<RestoreOutcome>();
    QCOMPARE(int(outcome.kind), kind);
    const QString status = view->txtRestoreStatus()->toPlainText();
    const QString notified = h.notifier.texts.last();
    QVERIFY(view->btnCancelRestore()->isHidden());
    QVERIFY(view->lblRestoreProgress()->isHidden());
    QComboBox* resumeFrom = view->btnAccountSelectionPopup();
    if (!yes) {
        QCOMPARE(status, "Finished restore...\n30 of 30 messages (30 uploaded, 0 already there, 0 failed)");
        QCOMPARE(notified, "Restore completed: 30 of 30 messages (30 uploaded, 0 already there, 0 failed)");
        QVERIFY(!resumeFrom->isEnabled());
        QCOMPARE(sortedIds(h.target, "INBOX", &h.context), expectedIds(kMessages));
        return;
    }

    // Stopped: the window and the notification say so, with the count; Resume offers it.
    const QString counted = QStringLiteral("%1 of 30 messages (%1 uploaded, 0 already there, 0 failed)")
                                .arg(outcome.counts.uploaded);
    if (byQuit) {
        QVERIFY2(status.contains(counted) && status.contains("quit"), qPrintable(status));
        QVERIFY2(notified.startsWith("Restore interrupted: " + counted), qPrintable(notified));
    } else {
        QCOMPARE(status, "Restore cancelled: " + counted + ". Resume continues where it stopped.");
        QCOMPARE(notified, status);
        QVERIFY(!status.contains("done"));
    }
    QVERIFY(resumeFrom->isEnabled());
    QCOMPARE(resumeFrom->count(), 1);
    QCOMPARE(resumeFrom->currentIndex(), 0);
    const QString offered = resumeFrom->currentText();
    QVERIFY2(offered.startsWith(h.source.user() + " \u2014 snapshot ") &&
                 offered.contains(" \u2014 stopped ") &&
                 offered.endsWith(QStringLiteral(", %1 of 30").arg(outcome.counts.uploaded)),
             qPrintable(offered));

    // Resumed from the keyboard: the rest goes up, nothing twice.
    view->btnResumeNow()->setFocus();
    QTest::keyClick(view->btnResumeNow(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);
    QVERIFY(finished.last().at(0).value<RestoreOutcome>().succeeded());
    QVERIFY(view->txtRestoreStatus()->toPlainText().startsWith("Finished restore...\n30 of 30 messages"));
    QVERIFY(!resumeFrom->isEnabled());
    QCOMPARE(sortedIds(h.target, "INBOX", &h.context), expectedIds(kMessages));
}

// A wrong password: the window and the notification both say why.
void RunProgressTest::failedRestoreSaysWhyInTheNotification() {
    test::RestoreHarnessWith<DovecotServer> h;
    h.source.seed("INBOX", messages(2, 1024));
    QVERIFY(h.snapshot({"INBOX"}));
    SettingsStore::standard().setInteger(keys::NotificationEnabled, 1);
    UtilityViewController view(nullptr, &h.presenter);
    QSignalSpy finished(h.restore.get(), &RestoreController::finished);
    QTest::keyClicks(view.txtEmailId(), h.source.user());
    QTest::keyClicks(view.txtPassword(), "not the password");
    view.show();
    click(view.btnRestoreNow());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const auto outcome = finished.first().at(0).value<RestoreOutcome>();
    QCOMPARE(outcome.kind, Kind::Failed);
    QVERIFY(!outcome.cause.isEmpty());
    QVERIFY2(view.txtRestoreStatus()->toPlainText().contains(outcome.cause),
             qPrintable(view.txtRestoreStatus()->toPlainText()));
    QCOMPARE(h.notifier.texts.last(),
             "Restore failed: 0 of 2 messages (0 uploaded, 0 already there, 0 failed) " + outcome.cause);
}

void RunProgressTest::cancelledSnapshotKeepsWholeFiles_data() {
    QTest::addColumn<bool>("yes");
    QTest::addRow("cancel, answered No") << false;
    QTest::addRow("cancel, answered Yes") << true;
}

// A snapshot stalled mid-folder and cancelled keeps only whole files, each
// the server's message, and says "cancelled" with its count; answered No, it
// goes on to its end.
void RunProgressTest::cancelledSnapshotKeepsWholeFiles() {
    QFETCH(bool, yes);
    // More than the connection and the writer hold in hand at once, so a cancel comes mid-folder.
    constexpr int count = 300;
    test::TempHome home;
    SettingsStore::resetStandard();
    SharedIndex::resetSharedInstance();
    EventBus::defaultCenter().reset();
    DovecotServer server;
    const QList<DovecotServer::Message> seeded = messages(count, 32 * 1024);
    server.seed("INBOX", seeded);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    qputenv("MORROWKEEP_IMAP_HOST", server.hostAndPort().toUtf8());
    QVERIFY(account_list::writeArrayToPlist({{server.user(), true, server.password(), {}}}).written);
    FolderListState state;
    QVERIFY(folder_list::storeFetchedFolders(state, server.user(),
                                             QList<folder_list::ServerFolder>{{"INBOX", {"INBOX"}}}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QVERIFY(backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backups)}));
    SettingsStore::standard().setString(keys::BackUpFilePath, backups);
    SettingsStore::standard().setInteger(keys::NotificationEnabled, 1);
    test::ScriptedPresenter presenter;
    test::RecordingNotifier notifier;
    setNotifier(&notifier);

    UtilityWindowController window(nullptr, &presenter);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(window.window()));
    UtilityViewController* view = window.contentViewController();
    window.snapShotToolbarItem()->trigger();
    QColumnView* browser = view->snapShotBrowse();
    const QModelIndex inbox = browser->model()->index(0, 0);
    QCOMPARE(inbox.data().toString(), QStringLiteral("INBOX"));
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, browser->visualRect(inbox).center());
    QCOMPARE(view->selectedFolder(), QStringLiteral("INBOX"));
    // Cancel is clicked while the fifth message is shown, the job mid-folder.
    bool clicked = false;
    qint64 doneThen = 0;
    QString shown;
    int maximum = 0;
    QObject context;
    QObject::connect(&view->snapshot(), &SnapshotController::status, &context, [&](const RunStatus& s) {
        if (s.phase != RunPhase::Progress || s.folderDone < 5 || clicked) return;
        clicked = true;
        doneThen = s.folderDone;
        shown = view->lblSnapshotProgress()->text();
        maximum = view->loadingIndicator()->maximum();
        presenter.answer(yes ? kAlertFirstButtonReturn : kAlertFirstButtonReturn + 1);
        click(view->btnCancelSnapshot());
    });
    QSignalSpy ended(&view->snapshot(), &SnapshotController::ended);
    click(view->btnSnapShot());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QVERIFY(clicked);
    QCOMPARE(shown, QStringLiteral("INBOX: %1 of %2").arg(doneThen).arg(count));
    QCOMPARE(maximum, count);
    QCOMPARE(presenter.shown.size(), 1);
    QCOMPARE(presenter.shown.first().informativeText,
             QStringLiteral("Are you sure you want to cancel the snapshot?"));
    setNotifier(nullptr);
    QCOMPARE(ended.first().at(0).toBool(), !yes);
    QVERIFY(view->btnCancelSnapshot()->isHidden());
    QVERIFY(view->btnSnapShot()->isEnabled());

    // Every file is whole: one of the server's messages, byte for byte; nothing else is left.
    QSet<QByteArray> served;
    for (const DovecotServer::Message& m : seeded) served.insert(m.bytes);
    int files = 0;
    QDirIterator it(backups + "/SnapShot", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (it.fileName() == folder_metadata::kFileName) continue;
        QVERIFY2(it.fileName().endsWith(".eml"), qPrintable(it.filePath()));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY2(served.contains(f.readAll()), qPrintable(it.filePath()));
        ++files;
    }
    const QString label = view->lblSnapShotStatus()->text();
    QCOMPARE(notifier.texts.last(), label);
    if (yes) {
        QVERIFY2(files >= doneThen && files < count, qPrintable(QString::number(files)));
        QCOMPARE(
            label,
            QStringLiteral("Snapshot of INBOX cancelled: %1 new message(s), 0 already there").arg(files));
    } else {
        QCOMPARE(files, count);
        QCOMPARE(label,
                 QStringLiteral("Finished snapshot of INBOX: %1 new message(s), 0 already there").arg(count));
    }
}

QTEST_MAIN(RunProgressTest)
#include "tst_run_progress.moc"

// The accounts pane offscreen: the add button and the address check, a
// successful add, the duplicate refusal, re-checks, delete with its
// confirmation, and the backup status label. Real files, a private keyring,
// a private Dovecot.
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/EventBus.h"
#include "core/FolderList.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/RunStatus.h"
#include "mail/AccountCheck.h"
#include "platform/CredentialStore.h"
#include "preferences/AccountsViewController.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "tests/preferences/AccountsFixture.h"

using namespace mk;
using mk::test::DovecotServer;

// Drives a real AccountsViewController with simulated typing, clicks and bus events, then checks
// its widgets, the stored account list, the credential store and the alerts handed to the
// presenter. One Dovecot server and one presenter serve the whole run, while init() clears the
// accounts before each test row, so a test stores the accounts it needs before it builds its pane.
// Results from the server arrive as signals of the pane's AccountCheck, and the spies are attached
// before the action that starts a check. Alerts and list changes may arrive later through the
// event loop, which is why several checks poll.
class TestAccountsPane : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void addButtonFollowsFieldsAndAddressCheck_data();
    void addButtonFollowsFieldsAndAddressCheck();
    void successfulAddListsAccountAndEmptiesFields_data();
    void successfulAddListsAccountAndEmptiesFields();
    void listedAddressRefusedWithoutConnecting();
    void recheckStoresStatusSilently_data();
    void recheckStoresStatusSilently();
    void refreshWithoutSelectionDoesNothing();
    void deleteConfirmationResetsRestoreState_data();
    void deleteConfirmationResetsRestoreState();
    void statusLabelFollowsBackupStatus();
    void appInfoLine();

  private:
    void storeAccount(const QString& address, const QString& password, bool status);

    // Declared first, so it is constructed before the server and the presenter and destroyed after
    // them.
    test::TempHome home_;
    std::unique_ptr<DovecotServer> server_;
    test::ScriptedPresenter presenter_;
};

void TestAccountsPane::initTestCase() {
    server_ = std::make_unique<DovecotServer>();
    QVERIFY2(server_->start(), qPrintable(server_->errorString()));
    // Reached only when the server started: QVERIFY2 returns from the function on failure, and Qt
    // Test then runs none of the test functions.
    test::pointSessionsAt(*server_);
    setPresenter(&presenter_);
}

// Withdraws the pointer before presenter_ is destroyed together with the test object, so no
// dangling address stays installed.
void TestAccountsPane::cleanupTestCase() { setPresenter(nullptr); }

// Qt Test calls this before each data row as well as before each plain test. The presenter is
// passed along because it is shared by the whole run, while the tests expect exactly one alert, or
// none, per row.
void TestAccountsPane::init() { test::forgetAccounts(presenter_); }

// Appends one account by reading the whole list and writing it back. The order of calls therefore
// sets the table row: the first account stored after init() is row 0, the next row 1. A failed
// QVERIFY returns from this helper only; the calling test is marked as failed but runs on.
void TestAccountsPane::storeAccount(const QString& address, const QString& password, bool status) {
    QList<AccountRecord> list = account_list::getAccountArray();
    AccountRecord record;
    record.emailid = address;
    record.status = status;
    record.password = password;
    list << record;
    QVERIFY(account_list::writeArrayToPlist(list).written);
}

void TestAccountsPane::addButtonFollowsFieldsAndAddressCheck_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("enabled");
    // One character is enough for the password, so in the rows that use it the address alone
    // decides the outcome.
    const QString pw = QStringLiteral("x");
    QTest::addRow("valid address, one character of password") << "jane@gmail.com" << pw << true;
    QTest::addRow("valid address, no password") << "jane@gmail.com" << QString() << false;
    QTest::addRow("no address") << QString() << pw << false;
    QTest::addRow("last label of one letter") << "jane@gmail.c" << pw << false;
    QTest::addRow("two-letter last label") << "a@b.co" << pw << true;
    QTest::addRow("hyphens and several labels") << "first.last+tag@mail-relay.example.org" << pw << true;
    QTest::addRow("anything before the at sign") << "a b@example.com" << pw << true;
    QTest::addRow("nothing before the at sign") << "@example.com" << pw << false;
    QTest::addRow("no dot after the at sign") << "jane@localhost" << pw << false;
    QTest::addRow("underscore in a label") << "jane@ex_ample.com" << pw << false;
    QTest::addRow("digit in the last label") << "jane@example.c0m" << pw << false;
    QTest::addRow("trailing blank") << "jane@example.com " << pw << false;
    QTest::addRow("no at sign") << "jane.example.com" << pw << false;
}

void TestAccountsPane::addButtonFollowsFieldsAndAddressCheck() {
    QFETCH(QString, address);
    QFETCH(QString, password);
    QFETCH(bool, enabled);
    AccountsViewController pane;
    pane.show();
    QVERIFY(!pane.btnCheckAvailability()->isEnabled());  // disabled when the pane loads
    // An empty string sends no key at all, so the rows without an address or a password leave that
    // field untouched.
    QTest::keyClicks(pane.txtEmailid(), address);
    QTest::keyClicks(pane.txtPassword(), password);
    QCOMPARE(pane.btnCheckAvailability()->isEnabled(), enabled);
    // Emptying either field disables it again.
    pane.txtPassword()->clear();
    // clear() emits textChanged but not textEdited, so the button has to follow changes made by
    // code as well as typing. The step tells something new in the rows where the button was
    // enabled before.
    QVERIFY(!pane.btnCheckAvailability()->isEnabled());
}

void TestAccountsPane::successfulAddListsAccountAndEmptiesFields_data() {
    QTest::addColumn<bool>("byEnter");
    QTest::addRow("the add button") << false;
    QTest::addRow("Enter in the password field") << true;
}

// Follows one add from the typed fields to everything it leaves behind: emptied fields, the list
// on disk, the credential, the table row, the welcome alert and the folder list fetched
// afterwards.
void TestAccountsPane::successfulAddListsAccountAndEmptiesFields() {
    QFETCH(bool, byEnter);
    AccountsViewController pane;
    pane.show();
    pane.activateWindow();
    // Keyboard focus needs an active window. Without this wait the Tab key and the focusWidget()
    // check below could run before the pane holds the focus.
    QVERIFY(QTest::qWaitForWindowActive(&pane));
    QCOMPARE(pane.window()->windowTitle(), QStringLiteral("Accounts"));
    // Both spies are attached before the submit, since a spy does not see signals emitted earlier.
    // The folder list is reported by a signal of its own, apart from the end of the add.
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
    QSignalSpy fetched(&pane.check(), &mail::AccountCheck::folderListFetched);
    pane.txtEmailid()->setFocus();
    QTest::keyClicks(pane.txtEmailid(), server_->user());
    // Checks the tab order on the way: Tab has to lead from the address straight to the password
    // field.
    QTest::keyClick(pane.txtEmailid(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), pane.txtPassword());
    QTest::keyClicks(pane.txtPassword(), server_->password());
    if (byEnter)
        QTest::keyClick(pane.txtPassword(), Qt::Key_Return);
    else
        QTest::mouseClick(pane.btnCheckAvailability(), Qt::LeftButton);
    // The sign-in goes to a real server, so its result needs a running event loop. wait() returns
    // false when no signal comes within 30 seconds.
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().at(0).toBool(), true);

    // Follows from the emptied fields: without an address and a password the button is disabled,
    // as in the address check test.
    QVERIFY(!pane.btnCheckAvailability()->isEnabled());
    QCOMPARE(pane.txtEmailid()->text(), QString());
    QCOMPARE(pane.txtPassword()->text(), QString());
    QVERIFY(!pane.loadingIndicator()->isVisible());

    // Read back from the stored list, not from the pane, so an account that was merely displayed
    // would not pass.
    const QList<AccountRecord> accounts = account_list::getAccountArray();
    QCOMPARE(accounts.size(), 1);
    QCOMPARE(accounts.first().emailid, server_->user());
    QCOMPARE(accounts.first().status, true);
    // Compared as an optional, so a missing credential differs from one that holds an empty
    // password.
    QCOMPARE(CredentialStore::password(server_->user()).password,
             std::optional<QString>(server_->password()));

    // The table: address, one bullet per character, the available image.
    QCOMPARE(pane.accountTable()->rowCount(), 1);
    QCOMPARE(pane.accountTable()->item(0, 0)->text(), server_->user());
    QCOMPARE(pane.accountTable()->item(0, 1)->text(), QString(server_->password().size(), QChar(0x2022)));
    // The cell keeps the name of its image under UserRole, which compares as plain text where a
    // drawn icon would not. The header item below keeps its column identifier under the same role.
    QCOMPARE(pane.accountTable()->item(0, 2)->data(Qt::UserRole).toString(),
             QStringLiteral("NSStatusAvailable"));
    QCOMPARE(pane.accountTable()->item(0, 2)->text(), QStringLiteral("Signed in"));
    QCOMPARE(pane.accountTable()->horizontalHeaderItem(1)->data(Qt::UserRole).toString(),
             AccountsViewController::PasswordColumn);

    // The alert may be shown only after addEnded, so it is polled for instead of being expected at
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(presenter_.shown.size(), 1, 10000);
    QCOMPARE(presenter_.shown.first().messageText, QStringLiteral("Welcome to Morrowkeep"));
    QCOMPARE(presenter_.shown.first().informativeText, QStringLiteral("You have logged in successfully!"));
    QCOMPARE(presenter_.shown.first().style, AlertStyle::Informational);  // good news

    // Polls the count instead of calling wait(), because the signal may already have arrived
    // during the steps above, and wait() would then hold out for a second one.
    QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
    // The outcome is the second argument here, while addEnded carries it as the first.
    QCOMPARE(fetched.first().at(1).toBool(), true);
    // This list is limited in depth, while getAllFolderPaths() below returns the paths without a
    // depth argument; both are read for the address that was just added.
    const QStringList paths =
        folder_list::getFolderArray(server_->user(), folder_list::Depth::BackupThreeLevels);
    QVERIFY2(paths.contains(QStringLiteral("INBOX")), qPrintable(paths.join(", ")));
    QVERIFY2(paths.contains(QStringLiteral("[Gmail]/Sent Mail")), qPrintable(paths.join(", ")));
    // What the backup takes: every folder the server listed, each once.
    QStringList all = folder_list::getAllFolderPaths(server_->user());
    for (const char* path : {"INBOX", "[Gmail]/All Mail", "[Gmail]/Sent Mail"})
        QVERIFY2(all.contains(QLatin1String(path)), qPrintable(all.join(", ")));
    // removeDuplicates() returns how many entries it took out, so 0 means that no path was listed
    // twice. It changes the list, which is why all is not const.
    QCOMPARE(all.removeDuplicates(), 0);
}

// The refusal rests on the address alone: the typed password differs from the stored one, and the
// add is turned down all the same.
void TestAccountsPane::listedAddressRefusedWithoutConnecting() {
    storeAccount(server_->user(), server_->password(), true);
    AccountsViewController pane;
    pane.show();
    QTest::keyClicks(pane.txtEmailid(), server_->user());
    QTest::keyClicks(pane.txtPassword(), QStringLiteral("anything"));
    // Attached before the click, so that an addEnded from a wrongly started check would be
    // counted.
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
    QTest::mouseClick(pane.btnCheckAvailability(), Qt::LeftButton);
    // No session was made: nothing is waiting for a server.
    QVERIFY(!pane.check().isChecking());
    QVERIFY(!pane.loadingIndicator()->isVisible());
    // The alert can come from the event loop after the click returns, hence the polling. The
    // checks after it also cover whatever happened in that time.
    QTRY_COMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().messageText, QStringLiteral("The account was not added"));
    QCOMPARE(presenter_.shown.first().informativeText, QStringLiteral("This account already exists"));
    QCOMPARE(presenter_.shown.first().buttons, QStringList{QStringLiteral("OK")});
    // A refusal does not count as an ended add, so code that waits for addEnded gets no signal in
    // this case.
    QCOMPARE(ended.size(), 0);
    QCOMPARE(account_list::getAccountArray().size(), 1);
}

// In each row the stored status is the opposite of the expected one, so a re-check that stored
// nothing would fail. The rows can use server_ because Qt Test runs initTestCase() before the data
// functions.
void TestAccountsPane::recheckStoresStatusSilently_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    QTest::addRow("password now wrong") << QStringLiteral("no longer right") << true << false;
    QTest::addRow("password right again") << server_->password() << false << true;
}

void TestAccountsPane::recheckStoresStatusSilently() {
    QFETCH(QString, password);
    QFETCH(bool, before);
    QFETCH(bool, after);
    // Stored first to take row 0, which puts the account under test in row 1.
    storeAccount(QStringLiteral("other@example.com"), QStringLiteral("other"), true);
    storeAccount(server_->user(), password, before);
    AccountsViewController pane;
    pane.show();
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::recheckEnded);
    // The payload is the table row to check again, so 1 picks the server's account. The post is
    // delivered before it returns, and the check is already running on the next line.
    EventBus::defaultCenter().post(events::RefreshAccountTableview, 1);
    QVERIFY(pane.check().isChecking());
    QVERIFY(!pane.loadingIndicator()->isVisible());  // a re-check shows no progress
    QVERIFY(ended.wait(30000));
    // The first argument of recheckEnded is the address, not a result; the result is read from the
    // stored list below.
    QCOMPARE(ended.first().at(0).toString(), server_->user());

    const QList<AccountRecord> accounts = account_list::getAccountArray();
    QCOMPARE(accounts.size(), 2);
    QCOMPARE(accounts.at(0).status, true);  // the other account is untouched
    QCOMPARE(accounts.at(1).emailid, server_->user());
    QCOMPARE(accounts.at(1).status, after);
    // A password that the server rejects is still kept as it was; the re-check changes only the
    // status.
    QCOMPARE(accounts.at(1).password, password);
    QCOMPARE(pane.accountTable()->item(1, 2)->data(Qt::UserRole).toString(),
             after ? QStringLiteral("NSStatusAvailable") : QStringLiteral("NSStatusUnavailable"));
    // The state in words beside the coloured image, for the eye and the screen reader alike.
    const QString state = after ? QStringLiteral("Signed in") : QStringLiteral("Cannot sign in");
    QCOMPARE(pane.accountTable()->item(1, 2)->text(), state);
    QCOMPARE(pane.accountTable()->item(1, 2)->toolTip(), state);
    // Gives an alert that is still queued the chance to appear before the test claims that there
    // was none.
    QCoreApplication::processEvents();
    QVERIFY(presenter_.shown.isEmpty());
}

void TestAccountsPane::refreshWithoutSelectionDoesNothing() {
    // Stored as not signed in although the password is right. A re-check that ran by mistake would
    // store true and so change the file compared below.
    storeAccount(server_->user(), server_->password(), false);
    const QByteArray before = [] {
        QFile file(account_list::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    AccountsViewController pane;
    pane.show();
    // The observer below writes to this list by reference. The listener is declared after it and
    // is therefore destroyed first.
    QVariantList posted;
    QObject listener;
    EventBus::defaultCenter().observe(events::RefreshAccountTableview, &listener,
                                      [&posted](const QVariant& payload) { posted << payload; });
    pane.accountTable()->clearSelection();
    pane.accountTable()->reloadTable();  // the context menu's "Refresh"
    // With no selection the table posts -1 as the row, exactly once, and the pane has to ignore
    // it.
    QCOMPARE(posted, QVariantList{-1});
    QVERIFY(!pane.check().isChecking());
    QCoreApplication::processEvents();
    QFile file(account_list::filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QVERIFY(presenter_.shown.isEmpty());
}

// The row names give the answers their meaning: 1000 is OK and 1001 is Cancel. Each way of asking
// for the deletion has to end in the same alert.
void TestAccountsPane::deleteConfirmationResetsRestoreState_data() {
    QTest::addColumn<QString>("via");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("deleted");
    QTest::addRow("Delete key, OK deletes") << "key" << 1000 << true;
    QTest::addRow("Delete key, Cancel keeps the account") << "key" << 1001 << false;
    QTest::addRow("button, OK deletes") << "button" << 1000 << true;
    QTest::addRow("button, Cancel keeps the account") << "button" << 1001 << false;
    QTest::addRow("context menu, OK deletes") << "menu" << 1000 << true;
}

// Row 0, the server's account, is the one to delete, and bob in row 1 has to survive. Both restore
// settings start at values other than their reset state, so that the reset can be seen.
void TestAccountsPane::deleteConfirmationResetsRestoreState() {
    QFETCH(QString, via);
    QFETCH(int, answer);
    QFETCH(bool, deleted);
    storeAccount(server_->user(), server_->password(), true);
    storeAccount(QStringLiteral("bob@example.com"), QStringLiteral("bobs"), true);
    SettingsStore& settings = SettingsStore::standard();
    settings.setBool(keys::Interrupted, true);
    settings.setInteger(keys::RestoringMessageCount, 42);
    // Scripted before the deletion is asked for, because the presenter needs the answer once the
    // alert is shown.
    presenter_.answer(answer);

    AccountsViewController pane;
    pane.show();
    // The row's position is taken from the table's layout, so the window has to be exposed before
    // the coordinates are used.
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(!pane.btnDeleteAccount()->isEnabled());  // nothing selected yet
    CustomTableView* table = pane.accountTable();
    // visualRect() works in viewport coordinates, which is why the mouse and context menu events
    // below go to the viewport and not to the table itself.
    const QPoint firstRow = table->visualRect(table->model()->index(0, 0)).center();
    if (via == "menu") {
        // A right click on the row selects it; the menu's item acts on it.
        table->selectRow(1);
        QContextMenuEvent click(QContextMenuEvent::Mouse, firstRow, table->viewport()->mapToGlobal(firstRow));
        QApplication::sendEvent(table->viewport(), &click);
        // Row 1 was selected just before, so 0 shows that the right click moved the selection.
        // Without that, the menu would act on bob.
        QCOMPARE(table->selectedRow(), 0);
        // sendEvent() has returned with the menu still present as a child of the table, so the
        // test can look up its action by object name.
        QMenu* menu = table->findChild<QMenu*>();
        QVERIFY(menu);
        QAction* remove = menu->findChild<QAction*>(QStringLiteral("Delete"));
        QVERIFY(remove && remove->isEnabled());
        // trigger() runs the action without a mouse click and leaves the popup open, so the menu
        // is closed by hand afterwards.
        remove->trigger();
        menu->close();
    } else {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, firstRow);
        QCOMPARE(pane.arrSelectedRow(), QList<int>{0});
        QVERIFY(pane.btnDeleteAccount()->isEnabled());
        if (via == "key") {
            // Delete is sent to the table, as it would be for a user who has just clicked the row.
            table->setFocus();
            QTest::keyClick(table, Qt::Key_Delete);  // forward delete asks the pane
        } else {
            QTest::mouseClick(pane.btnDeleteAccount(), Qt::LeftButton);
        }
    }
    // Reset before the answer arrives.
    QCOMPARE(settings.boolForKey(keys::Interrupted), false);
    QCOMPARE(settings.integerForKey(keys::RestoringMessageCount), 0);
    QCOMPARE(presenter_.shown.size(), 1);
    QCOMPARE(presenter_.shown.first().messageText, QStringLiteral("Delete Account"));
    QCOMPARE(presenter_.shown.first().informativeText,
             QStringLiteral("Are you sure you want to delete the selected account?"));
    QCOMPARE(presenter_.shown.first().buttons, (QStringList{QStringLiteral("OK"), QStringLiteral("Cancel")}));

    const QStringList remaining = deleted ? QStringList{QStringLiteral("bob@example.com")}
                                          : QStringList{server_->user(), QStringLiteral("bob@example.com")};
    // Reads the stored list anew on each call, so QTRY_COMPARE sees a deletion that happens while
    // it polls.
    auto listed = [] {
        QStringList out;
        for (const AccountRecord& record : account_list::getAccountArray()) out << record.emailid;
        return out;
    };
    QTRY_COMPARE(listed(), remaining);
    QCOMPARE(pane.accountTable()->rowCount(), int(remaining.size()));
    // The credential shares the fate of the account: gone after OK, still present after Cancel.
    QCOMPARE(CredentialStore::password(server_->user()).password.has_value(), !deleted);
    // The stored values stay reset whatever the answer was.
    SettingsStore::resetStandard();
    // Fetched through standard() again, because the settings reference above was taken before the
    // reset.
    QCOMPARE(SettingsStore::standard().boolForKey(keys::Interrupted), false);
    QCOMPARE(SettingsStore::standard().integerForKey(keys::RestoringMessageCount), 0);
}

// The pane is not shown here; its labels have to follow events from the moment it is built. Two
// sources feed two labels: the named bus event sets the status text, and the run status channel
// sets the progress text.
void TestAccountsPane::statusLabelFollowsBackupStatus() {
    AccountsViewController pane;
    EventBus& bus = EventBus::defaultCenter();
    for (const QString& text :
         {QStringLiteral("Connecting..."), QStringLiteral("Downloading 3 of 10 messages"),
          QStringLiteral("Last backup: today")}) {
        // The label is compared right after the post, so the pane has to update it before post()
        // returns.
        bus.post(events::BackupStatusChange, EventBus::actionPayload(text));
        QCOMPARE(pane.lblBackupoStatus()->text(), text);
    }
    // A payload without an "action" text leaves the label as it is.
    bus.post(events::BackupStatusChange, 7);
    bus.post(events::BackupStatusChange, QVariantMap{{QStringLiteral("other"), QStringLiteral("x")}});
    QCOMPARE(pane.lblBackupoStatus()->text(), QStringLiteral("Last backup: today"));

    // Where the run stands goes to its own label, then how it ended; the status text stays.
    RunStatus progress;
    progress.phase = RunPhase::Progress;
    progress.folder = QStringLiteral("INBOX");
    progress.folderDone = 3;
    progress.folderTotal = 10;
    progress.runStored = 2;
    RunStatusChannel::shared().publish(progress);
    QCOMPARE(pane.lblBackupProgress()->text(), QStringLiteral("INBOX: 3 of 10, 2 new messages"));
    QCOMPARE(pane.lblBackupoStatus()->text(), QStringLiteral("Last backup: today"));
    // A restore's steps are not the backup's.
    RunStatus restore = progress;
    restore.kind = RunKind::Restore;
    // Differs from the backup's 3, so a restore that got through would show up as "9 of 10".
    restore.folderDone = 9;
    RunStatusChannel::shared().publish(restore);
    QCOMPARE(pane.lblBackupProgress()->text(), QStringLiteral("INBOX: 3 of 10, 2 new messages"));
    RunStatus cancelled;
    cancelled.phase = RunPhase::Cancelled;
    cancelled.totals.cancelled = true;
    // This longer text belongs to the status label; the progress label shows its own short wording
    // for the cancelled phase.
    cancelled.line = QStringLiteral("Last backup was unsuccessful, try again!");
    RunStatusChannel::shared().publish(cancelled);
    QCOMPARE(pane.lblBackupProgress()->text(), QStringLiteral("Backup cancelled"));
    // The status label has the cancel from the named event that the run posts with it.
    QCOMPARE(pane.lblBackupoStatus()->text(), QStringLiteral("Last backup was unsuccessful, try again!"));
}

void TestAccountsPane::appInfoLine() {
    AccountsViewController pane;
    // The expected text takes version and build from app_settings, so a new release needs no
    // change here.
    QCOMPARE(pane.lblAppInfo()->text(), QStringLiteral("Morrowkeep ver. %1 (build %2)")
                                            .arg(app_settings::versionString(), app_settings::buildNumber()));
    QCOMPARE(pane.txtEmailid()->property("tag").toInt(), 1);
    QCOMPARE(pane.txtPassword()->property("tag").toInt(), 2);
    QCOMPARE(pane.txtPassword()->echoMode(), QLineEdit::Password);
}

// Provides main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestAccountsPane)
#include "tst_accounts_pane.moc"

// The sign-in check of an added account against a private Dovecot that answers
// LOGIN with Gmail's own refusal texts, through the accounts pane (offscreen)
// and through `morrowkeep --add-account`. Real files, real keyring, the real
// transaction log.
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/AccountCheck.h"
#include "mail/SignInCheck.h"
#include "platform/CredentialStore.h"
#include "platform/widgets/Desktop.h"
#include "preferences/AccountsViewController.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "tests/preferences/AccountsFixture.h"

using namespace mk;
using mk::test::DovecotServer;

// Lets a test data column hold this enum. The macro has to stand outside any namespace and before
// the first addColumn or QFETCH that names the type.
Q_DECLARE_METATYPE(mk::mail::sign_in::Refusal)

namespace {

// The blank after the line break belongs to the text. In the log the break becomes a blank as
// well, so two blanks stand there.
const QString kPrefix = QStringLiteral("Gmail does not allow to access your account.\n ");
const QString kBrowserText = QStringLiteral(
    "[ALERT] Please log in via your web browser: https://support.google.com/mail/accounts/answer/78754 "
    "(Failure)");
const QString kImapText = QStringLiteral(
    "[ALERT] Your account is not enabled for IMAP use. Please visit your Gmail settings page and enable your "
    "account "
    "for IMAP access. (Failure)");
// The missing blanks after "Response:" and "use." are part of the alert's text. It is compared
// character by character, so do not tidy it here alone.
const QString kImapMessage = kPrefix + QStringLiteral(
                                           "Error Response:Your account is not enabled for IMAP use.Please "
                                           "visit your Gmail settings page and enable your "
                                           "account for IMAP access.");

// The users whose LOGIN Dovecot refuses, with the text it answers.
const QList<QPair<QString, QString>> kRefusals{
    {QStringLiteral("browser@example.com"), kBrowserText},
    {QStringLiteral("invalid@example.com"),
     QStringLiteral("[AUTHENTICATIONFAILED] Invalid credentials (Failure)")},
    {QStringLiteral("empty@example.com"),
     QStringLiteral("[AUTHENTICATIONFAILED] Empty username or password. (Failure)")},
    {QStringLiteral("lookup@example.com"), QStringLiteral("[AUTHENTICATIONFAILED] Lookup failed (Failure)")},
    {QStringLiteral("noimap@example.com"), kImapText},
    {QStringLiteral("twostep@example.com"),
     QStringLiteral("[ALERT] Application-specific password required: twostep@example.com (Failure)")},
};

// Turns an alert's text into the form in which the log holds it, so that a message of several
// lines can be searched for as one string.
QString logged(const QString& message) {
    // A log line is one line: line breaks become blanks.
    QString line = message;
    return line.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

}  // namespace

// One server, one presenter and one log serve all rows, since starting Dovecot for each would be
// slow. init() therefore clears accounts and opened pages before each row, and the log is read
// only from where the row began.
class TestSignIn : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void firstMatchingWordingWins_data();
    void firstMatchingWordingWins();
    void refusalRows_data();
    void refusalRows();
    void failureNoRowWordsIsShown_data();
    void failureNoRowWordsIsShown();
    void headlessAddNeverShowsThePassword_data();
    void headlessAddNeverShowsThePassword();

  private:
    // Returns nothing if the log cannot be opened or the offset cannot be reached. A check that
    // some text is absent would then pass, so it needs another check that the log was read.
    QByteArray logSince(qint64 offset) const;
    // Gives 0 while there is no log file, so a row that starts before the first line reads the log
    // from its beginning.
    qint64 logSize() const { return QFileInfo(Logger::logFilePath()).size(); }

    // The home is the first member, so it is made before the server and removed after it.
    test::TempHome home_;
    std::unique_ptr<DovecotServer> server_;
    test::ScriptedPresenter presenter_;
    // The pages the code asked to open, caught by the opener set in initTestCase() so that no
    // browser starts.
    QList<QUrl> opened_;
};

void TestSignIn::initTestCase() {
    server_ = std::make_unique<DovecotServer>();
    for (const auto& [user, text] : kRefusals) {
        // The password does not matter, because the server refuses this user's LOGIN with the
        // given text whatever is sent.
        server_->addUser(user, QStringLiteral("unused"));
        server_->addLoginRefusal(user, text);
    }
    // A server that does not start fails the setup, and QTest then runs none of the tests. The
    // server's own message says why.
    QVERIFY2(server_->start(), qPrintable(server_->errorString()));
    test::pointSessionsAt(*server_);
    // As at launch: standard error into the transaction log.
    Logger::shared().redirectStandardError();
    setPresenter(&presenter_);
    // Returning true reports the page as opened, so the caller has no failure to deal with.
    setUrlOpener([this](const QUrl& url) {
        opened_ << url;
        return true;
    });
}

// The presenter and the opener refer to this object's members, so both are taken out before the
// object is destroyed. Standard error goes back to where it was before the test.
void TestSignIn::cleanupTestCase() {
    setUrlOpener(nullptr);
    setPresenter(nullptr);
    Logger::shared().restoreStdErr();
}

// The rows count alerts, accounts and opened pages from zero, so anything left by the row before
// would make them fail.
void TestSignIn::init() {
    test::forgetAccounts(presenter_);
    opened_.clear();
}

QByteArray TestSignIn::logSince(qint64 offset) const {
    QFile file(Logger::logFilePath());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) return {};
    return file.readAll();
}

// The wording rules on their own: the server's answer as the refused
// operation's error carries it (bytes decoded as the session decodes them).
void TestSignIn::firstMatchingWordingWins_data() {
    using R = mail::sign_in::Refusal;
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<R>("refusal");
    // The browser rule needs both the phrase and this article's address. The next two rows differ
    // in the link alone, and the one pointing elsewhere is not recognised.
    const QByteArray article = "https://support.google.com/mail/accounts/answer/78754";
    QTest::addRow("browser sign-in with the known article")
        << "A2 NO [ALERT] Please log in via your web browser: " + article + " (Failure)\r\n"
        << R::BrowserSignIn;
    QTest::addRow("browser phrase pointing elsewhere")
        << QByteArray(
               "A2 NO [ALERT] Please log in via your web browser: "
               "https://example.com/ (Failure)\r\n")
        << R::None;
    // This answer contains two known wordings. The result shows the order of the rules: invalid
    // credentials is looked for before IMAP not enabled.
    QTest::addRow("invalid credentials before IMAP not enabled")
        << QByteArray("Invalid credentials; Your account is not enabled for IMAP use")
        << R::InvalidCredentials;
    // Together with the row above this fixes the order: invalid credentials, then IMAP not
    // enabled, then app password.
    QTest::addRow("IMAP not enabled before app password")
        << QByteArray("Your account is not enabled for IMAP use; Application-specific password required")
        << R::ImapNotEnabled;
    QTest::addRow("app password") << QByteArray(
                                         "A2 NO [ALERT] Application-specific password required: "
                                         "jane@gmail.com (Failure)\r\n")
                                  << R::AppPasswordRequired;
    QTest::addRow("case matters") << QByteArray("A2 NO invalid CREDENTIALS\r\n") << R::None;
    // The bytes ff and fe never occur in UTF-8, so decoding puts replacement characters in their
    // place. The known wording is still there, yet the answer as a whole counts as unreadable.
    QTest::addRow("not UTF-8: not read") << QByteArray("A2 NO Invalid credentials \xff\xfe\r\n") << R::None;
    // c3 opens a character of two bytes and the second is missing, as when an answer is cut off in
    // the middle.
    QTest::addRow("cut inside a character: not read") << QByteArray("Invalid credentials \xc3") << R::None;
}

// Builds the error by hand and calls classify() directly, so these rows need no server and can use
// answers that the test server does not give.
void TestSignIn::firstMatchingWordingWins() {
    QFETCH(QByteArray, answer);
    QFETCH(mail::sign_in::Refusal, refusal);
    mail::ImapError error;
    error.code = mail::ImapErrorCode::Authentication;
    error.text = QStringLiteral("The server refused the sign-in.");
    error.serverResponse = QString::fromUtf8(answer);
    QCOMPARE(mail::sign_in::classify(error).refusal, refusal);
    // Only the server's words count, and only when the operation failed.
    error.serverResponse.clear();
    // The same words now stand in the error's own text while the response is empty. If classify()
    // looked there too, the row's refusal would turn up again instead of None.
    error.text += QString::fromUtf8(answer);
    QCOMPARE(mail::sign_in::classify(error).refusal, mail::sign_in::Refusal::None);
}

// Each row is a user from kRefusals together with what the pane must show, list and log. The
// addresses link the two tables, so they have to match exactly.
void TestSignIn::refusalRows_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");  // the alert's text; empty: no alert
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<int>("answer");       // the answer to the "Login error" alert
    QTest::addColumn<bool>("listed");      // listed with Status false
    QTest::addColumn<QString>("logLine");  // a pattern logged whatever "LoggingMode" says
    QTest::addColumn<bool>("loggingMode");

    const QStringList ok{QStringLiteral("OK")};
    const QStringList withChange{QStringLiteral("OK"), QStringLiteral("Change Setting...")};
    // Holds what differs between the cases. The password and the logging mode are added when the
    // table is turned into test rows.
    struct Row {
        const char* name;
        QString user, message;
        QStringList buttons;
        // 1000 answers the alert with its first button, OK, and 1001 with the second, "Change
        // Setting...".
        int answer;
        bool listed;
        QString logLine;
    };
    // Two cases stand out. "Lookup failed" is reported to the user as invalid credentials, and
    // IMAP not enabled is the one refusal after which the account is listed all the same.
    const QList<Row> rows{
        {"browser sign-in, Change Setting...",
         QStringLiteral("browser@example.com"),
         kPrefix + QStringLiteral("Error response: Please log in via your web browser: "
                                  "https://support.google.com/mail/accounts/answer/78754 (Failure)"),
         withChange,
         1001,
         false,
         {}},
        {"invalid credentials",
         QStringLiteral("invalid@example.com"),
         kPrefix + QStringLiteral("Error Response: Invalid credentials (Failure)"),
         ok,
         1000,
         false,
         {}},
        {"empty username or password",
         QStringLiteral("empty@example.com"),
         kPrefix + QStringLiteral("Error Response: Empty username or password"),
         ok,
         1000,
         false,
         {}},
        {"lookup failed reads as invalid credentials",
         QStringLiteral("lookup@example.com"),
         kPrefix + QStringLiteral("Error Response: Invalid credentials (Failure)"),
         ok,
         1000,
         false,
         {}},
        {"IMAP not enabled: listed, welcome sheet, folder fetch",
         QStringLiteral("noimap@example.com"),
         kImapMessage,
         ok,
         1000,
         true,
         {}},
        {"app password required, OK",
         QStringLiteral("twostep@example.com"),
         kPrefix + QStringLiteral("Error Response: Application-specific password required"),
         withChange,
         1000,
         false,
         {}},
    };
    for (const Row& row : rows) {
        // Each case runs twice, because the alert's text must reach the log with "LoggingMode" on
        // and stay out of it with the mode off.
        for (bool logging : {true, false}) {
            QTest::addRow("%s, LoggingMode %s", row.name, logging ? "on" : "off")
                << row.user << QStringLiteral("pw-%1-secret").arg(row.user.section('@', 0, 0)) << row.message
                << row.buttons << row.answer << row.listed << row.logLine << logging;
        }
    }
}

void TestSignIn::refusalRows() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QStringList, buttons);
    QFETCH(int, answer);
    QFETCH(bool, listed);
    QFETCH(QString, logLine);
    QFETCH(bool, loggingMode);

    SettingsStore::standard().setBool(keys::LoggingMode, loggingMode);
    // The answer is set before the click, because the alert is answered by the presenter as soon
    // as it comes up.
    presenter_.answer(answer);
    // Taken before the pane exists, so whatever the pane logs from here on belongs to this row.
    const qint64 logStart = logSize();

    AccountsViewController pane;
    pane.show();
    QTest::keyClicks(pane.txtEmailid(), user);
    QTest::keyClicks(pane.txtPassword(), password);
    QVERIFY(pane.btnCheckAvailability()->isEnabled());
    // Both spies are in place before the click, so a signal sent early is not missed.
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
    QSignalSpy fetched(&pane.check(), &mail::AccountCheck::folderListFetched);
    QTest::mouseClick(pane.btnCheckAvailability(), Qt::LeftButton);
    QVERIFY(pane.loadingIndicator()->isVisible());
    QVERIFY(ended.wait(30000));

    // The titles in the order in which the alerts must appear: the refusal first, then the welcome
    // if the account was listed.
    QStringList titles;
    if (!message.isEmpty()) titles << QStringLiteral("Login error");
    if (listed) titles << QStringLiteral("Welcome to Morrowkeep");
    // The alerts may come after addEnded, so the count is waited for. The events are then run once
    // more and the count compared again, to catch an alert too many.
    QTRY_COMPARE_WITH_TIMEOUT(presenter_.shown.size(), titles.size(), 10000);
    QCoreApplication::processEvents();
    QCOMPARE(presenter_.shown.size(), titles.size());
    for (int i = 0; i < titles.size(); ++i) QCOMPARE(presenter_.shown.at(i).messageText, titles.at(i));
    if (!message.isEmpty()) {
        QCOMPARE(presenter_.shown.first().informativeText, message);
        QCOMPARE(presenter_.shown.first().buttons, buttons);
        QCOMPARE(presenter_.shown.first().style, AlertStyle::Warning);
    }
    // "Change Setting..." opens the app-password page; "OK" opens nothing.
    QCOMPARE(opened_, answer == 1001 ? QList<QUrl>{app_settings::appPasswordPage()} : QList<QUrl>{});
    // The indicator must be gone after a refusal too, or the pane would look busy for good.
    QVERIFY(!pane.loadingIndicator()->isVisible());

    const QList<AccountRecord> accounts = account_list::getAccountArray();
    if (listed) {
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().emailid, user);
        // The account is kept although the server refused it, with its password but marked as not
        // available, and the table shows the same state in its third column.
        QCOMPARE(accounts.first().status, false);
        QCOMPARE(accounts.first().password, password);
        QCOMPARE(pane.accountTable()->item(0, 2)->data(Qt::UserRole).toString(),
                 QStringLiteral("NSStatusUnavailable"));
        // The folder fetch ran (the server refuses it too, so nothing is stored).
        QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);
        // The fetch was started for this account, and its signal arrives even though the server
        // refuses that sign-in as well.
        QCOMPARE(fetched.first().at(0).toString(), user);
        QCOMPARE(pane.txtEmailid()->text(), QString());
        QCOMPARE(pane.txtPassword()->text(), QString());
    } else {
        QVERIFY(accounts.isEmpty());
        // The refused password must not stay in the keyring, where it would outlive the attempt
        // without an account to belong to.
        QVERIFY(!CredentialStore::password(user).password);
        QCOMPARE(pane.txtEmailid()->text(), user);  // the user can correct and retry
    }

    const QString log = QString::fromUtf8(logSince(logStart));
    // Shows that the log was really read from the right place. Without it, the check for the
    // password at the end would also pass on an empty text.
    QVERIFY2(log.contains(QLatin1String("connection Logger")), qPrintable(log));
    // Works in both directions: with the mode on the message has to be there, and with it off it
    // must not be.
    if (!message.isEmpty()) QCOMPARE(log.contains(logged(message)), loggingMode);
    // A listed account is logged as added even though its LOGIN was refused. This line, too,
    // depends on the logging mode.
    QCOMPARE(log.contains(user + " signed in and was added"), listed && loggingMode);
    if (!logLine.isEmpty()) QVERIFY2(log.contains(QRegularExpression(logLine)), qPrintable(log));
    // Holds for both logging modes, since turning logging on must never bring the password into
    // the file.
    QVERIFY2(!log.contains(password), "the password reached the transaction log");
}

// A sign-in that fails for a reason no row words (a refusal in other words,
// no server at all) ends with one alert that names the cause; the log keeps
// the server's answer.
void TestSignIn::failureNoRowWordsIsShown_data() {
    QTest::addColumn<QString>("host");   // empty: the test server
    QTest::addColumn<QString>("cause");  // pattern of what follows "<address> was not added: "
    QTest::addColumn<QString>("logLine");
    // The server's address can be used here because QTest calls the data functions after
    // initTestCase(), when the server is already running.
    QTest::addRow("refusal in other words")
        << QString() << QStringLiteral("the server refused the sign-in: .*Authentication failed\\.")
        << QStringLiteral("The sign-in of alice@example\\.com at %1 failed: .*Authentication failed")
               .arg(QRegularExpression::escape(server_->hostAndPort()));
    QTcpServer closed;  // a port that nothing listens on once it is closed
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The port has to be read before close(), since a server that is not listening reports port 0.
    // listen() without a port picked a free one, so nothing else should answer there.
    const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    QTest::addRow("server not reachable")
        << nowhere << QStringLiteral("Cannot connect to 127\\.0\\.0\\.1\\b.*")
        << QStringLiteral("The sign-in of alice@example\\.com at %1 failed: Cannot connect")
               .arg(QRegularExpression::escape(nowhere));
}

void TestSignIn::failureNoRowWordsIsShown() {
    QFETCH(QString, host);
    QFETCH(QString, cause);
    QFETCH(QString, logLine);
    // Overrides the server set in initTestCase(), and does so before the pane starts a sign-in
    // that would use it.
    if (!host.isEmpty()) qputenv("MORROWKEEP_IMAP_HOST", host.toUtf8());
    const qint64 logStart = logSize();
    AccountsViewController pane;
    pane.show();
    QTest::keyClicks(pane.txtEmailid(), server_->user());
    // The user exists and has no scripted refusal, so Dovecot answers the wrong password in its
    // own words, which none of the known wordings match.
    QTest::keyClicks(pane.txtPassword(), QStringLiteral("pw-not-this-one"));
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
    QTest::mouseClick(pane.btnCheckAvailability(), Qt::LeftButton);
    QVERIFY(ended.wait(30000));
    // Points the sessions back at the test server before the comparisons, because a failing one
    // leaves the function at once and later rows would inherit the unreachable host.
    test::pointSessionsAt(*server_);

    QTRY_COMPARE_WITH_TIMEOUT(presenter_.shown.size(), 1, 10000);
    QCoreApplication::processEvents();
    QCOMPARE(presenter_.shown.size(), 1);
    const Alert& alert = presenter_.shown.first();
    QCOMPARE(alert.messageText, QStringLiteral("Login error"));
    QCOMPARE(alert.buttons, QStringList{QStringLiteral("OK")});
    // The pattern has to cover the whole text, so nothing can stand before or after it. The
    // address is escaped to be taken literally, while the cause is a pattern already.
    const QRegularExpression said(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(server_->user() + QStringLiteral(" was not added: ")) + cause));
    QVERIFY2(said.match(alert.informativeText).hasMatch(), qPrintable(alert.informativeText));
    // The alert quotes the server's answer, so this makes sure that the password typed above is
    // not quoted with it.
    QVERIFY(!alert.informativeText.contains(QStringLiteral("pw-not-this-one")));
    QVERIFY(!pane.loadingIndicator()->isVisible());
    QVERIFY(account_list::getAccountArray().isEmpty());
    const QString log = QString::fromUtf8(logSince(logStart));
    QVERIFY2(log.contains(QRegularExpression(logLine)), qPrintable(log));
}

// The headless add: same check; the password comes from standard input and
// never appears on standard output, standard error or in the log.
void TestSignIn::headlessAddNeverShowsThePassword_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");  // a pattern on standard output or error
    QTest::addColumn<bool>("status");   // of the listed account

    // The one row in which the server accepts the sign-in, and so the only one with status true
    // and with folders to look for.
    QTest::addRow("accepted") << server_->user() << server_->password() << 0
                              << QStringLiteral("alice@example\\.com was added\\.") << true;
    // The address is known to the server by its refusal, and the exit code 1 goes with an account
    // that was not listed.
    QTest::addRow("invalid credentials")
        << QStringLiteral("invalid@example.com") << QStringLiteral("typed-secret-1")
        << 1
        // An error of two lines: each is marked as Morrowkeep's.
        << QRegularExpression::escape(
               QString("morrowkeep: " + kPrefix + "Error Response: Invalid credentials (Failure)")
                   .replace("\n", "\nmorrowkeep: "))
        << false;
    QTest::addRow("wrong password, unknown wording")
        << server_->user() << QStringLiteral("typed-secret-2") << 1
        << QStringLiteral("alice@example\\.com was not added: .*Authentication failed") << false;
    // The command ends with 0 although LOGIN was refused, because the account was listed. The
    // status false and the printed text tell it from a full success.
    QTest::addRow("IMAP not enabled: listed")
        << QStringLiteral("noimap@example.com") << QStringLiteral("typed-secret-3") << 0
        << QStringLiteral("Your account is not enabled for IMAP use") << false;
}

void TestSignIn::headlessAddNeverShowsThePassword() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(bool, status);

    SettingsStore::standard().setBool(keys::LoggingMode, true);  // as much logging as there is
    const qint64 logStart = logSize();
    QProcess morrowkeep;
    // MORROWKEEP_TEST_BIN names the directory of the built program. The child inherits this
    // process's environment, and the password is not among its arguments, where other processes
    // could read it.
    morrowkeep.start(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + QStringLiteral("/morrowkeep"),
                     {QStringLiteral("--add-account"), user});
    QVERIFY(morrowkeep.waitForStarted());
    // The line break ends the password, and closing the channel gives the program an end of input,
    // so it cannot wait for more.
    morrowkeep.write(password.toUtf8() + "\n");
    morrowkeep.closeWriteChannel();
    QVERIFY(morrowkeep.waitForFinished(60000));
    const QString out = QString::fromUtf8(morrowkeep.readAllStandardOutput());
    const QString err = QString::fromUtf8(morrowkeep.readAllStandardError());
    // Read after the program has ended, so that everything it logged is in the file.
    const QString log = QString::fromUtf8(logSince(logStart));

    QCOMPARE(morrowkeep.exitCode(), exitCode);
    // The text may be on either stream, so both are searched together. The password is looked for
    // in each one separately, so a failure names the stream.
    QVERIFY2((out + err).contains(QRegularExpression(said)), qPrintable(out + err));
    QVERIFY2(!out.contains(password), "the password reached standard output");
    QVERIFY2(!err.contains(password), "the password reached standard error");
    QVERIFY2(!log.contains(password), "the password reached the transaction log");

    // The list is read in this process, so it shows what the other process left on disk.
    const QList<AccountRecord> accounts = account_list::getAccountArray();
    if (exitCode == 0) {
        QCOMPARE(accounts.size(), 1);
        QCOMPARE(accounts.first().emailid, user);
        QCOMPARE(accounts.first().status, status);
        // The record has the password although the check below finds none in the list file, so it
        // has to come from elsewhere.
        QCOMPARE(accounts.first().password, password);
        QFile file(account_list::filePath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!file.readAll().contains(password.toUtf8()), "the password reached the account list");
        // The accepted account's folders are stored as the server lists them.
        const QStringList paths = folder_list::getFolderArray(user, folder_list::Depth::BackupThreeLevels);
        // A refused account is listed without a folder list to rely on, so the folders are checked
        // for the accepted one alone.
        if (status) {
            QVERIFY2(paths.contains(QStringLiteral("INBOX")), qPrintable(paths.join(", ")));
            QVERIFY2(paths.contains(QStringLiteral("[Gmail]/All Mail")), qPrintable(paths.join(", ")));
        }
    } else {
        // Exit code 1 means that nothing is left behind, neither an entry in the list nor a
        // password in the keyring.
        QVERIFY(accounts.isEmpty());
        QVERIFY(!CredentialStore::password(user).password);
    }
}

// The pane's widgets need a QApplication, which this main function makes before the tests run.
QTEST_MAIN(TestSignIn)
#include "tst_sign_in.moc"

// Signing in with Google from the command line, as a user's shell runs it:
// `morrowkeep --add-account ADDRESS --oauth` with the test playing the
// browser, then backups and a restore signed in by token, against the test
// bed's authorization server, a Dovecot that checks tokens with it and the
// real secret store.
#include <QDirIterator>
#include <QJsonArray>
#include <QProcess>
#include <QtTest>

#include "core/AccountList.h"
#include "core/Logger.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/CredentialStore.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/OAuthServer.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;
using mk::test::OAuthServer;
using Result = mk::test::ProcessResult;

namespace {

// The message files of the backup tree (the snapshot tree beside it not counted).
int emlCount(const QString& folder) {
    int count = 0;
    for (QDirIterator it(folder, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        if (!it.next().contains("/SnapShot/")) ++count;
    return count;
}

// Every file under the folder that holds one of the texts: "path: text".
QStringList filesHolding(const QString& folder, const QStringList& texts) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray bytes = f.readAll();
        for (const QString& text : texts)
            if (bytes.contains(text.toUtf8())) found << it.filePath() + ": " + text.left(8) + "...";
    }
    return found;
}

}  // namespace

class OAuthHeadlessTest : public QObject {
    Q_OBJECT
  private slots:
    void signsInWithGoogleAndBacksUpByToken();
    void importsDesktopClientFile_data();
    void importsDesktopClientFile();

  private:
    // Runs --add-account ADDRESS --oauth, following the printed address.
    Result addWithGoogle(OAuthServer& auth, const DovecotServer& imap, const QString& state = QString());
    QByteArray outputs_;  // everything every run printed
};

Result OAuthHeadlessTest::addWithGoogle(OAuthServer& auth, const DovecotServer& imap, const QString& state) {
    QProcess p;
    test::startMorrowkeep(p, imap.hostAndPort(), {"--add-account", imap.user(), "--oauth"});
    p.closeWriteChannel();
    QByteArray out;
    QUrl consent;
    // The address comes alone on a line of standard output.
    (void)QTest::qWaitFor(
        [&] {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith("http://") || line.startsWith("https://"))
                    consent = QUrl(QString::fromUtf8(line));
            return consent.isValid() || p.state() == QProcess::NotRunning;
        },
        30000);
    Result r;
    if (consent.isValid()) {
        const OAuthServer::BrowserVisit visit = auth.visit(consent, state);
        r.err += "browser: " + QByteArray::number(visit.status) + ' ' + visit.error.toUtf8() + '\n';
    }
    // It may have ended already, while the browser's requests were waited for.
    if (p.state() != QProcess::NotRunning) p.waitForFinished(60000);
    if (p.state() == QProcess::NotRunning)
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = out + p.readAllStandardOutput();
    r.err += p.readAllStandardError();
    outputs_ += r.out + r.err;
    return r;
}

void OAuthHeadlessTest::signsInWithGoogleAndBacksUpByToken() {
    test::TempHome home;
    OAuthServer auth;
    QVERIFY2(auth.start(), qPrintable(auth.errorString()));
    SettingsStore::resetStandard();
    for (const auto& [key, value] : auth.settings()) SettingsStore::standard().setString(key, value);
    DovecotServer imap;
    imap.enableOAuth(auth.url("/introspect"));
    imap.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(imap.start(), qPrintable(imap.errorString()));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    auto run = [&](const QStringList& args) {
        const Result r = test::runMorrowkeep(imap.hostAndPort(), args);
        outputs_ += r.out + r.err;
        return r;
    };
    QCOMPARE(run({"--set-backup-folder", backups}).exitCode, 0);

    // A forged state: refused, nothing listed.
    Result forged = addWithGoogle(auth, imap, "forged");
    QVERIFY2(forged.exitCode == 1, forged.all().constData());
    QVERIFY2(forged.err.contains("state does not match"), forged.err.constData());
    QVERIFY(account_list::getAccountArrayWithoutPasswords().isEmpty());

    // The whole way: consent page, redirect to the listener, tokens, sign-in check, folder list.
    Result added = addWithGoogle(auth, imap);
    QVERIFY2(added.exitCode == 0, added.all().constData());
    QVERIFY2(added.out.contains(imap.user().toUtf8() + " was added."), added.out.constData());
    QList<AccountRecord> accounts = account_list::getAccountArrayWithoutPasswords();
    QCOMPARE(accounts.size(), 1);
    QVERIFY(accounts.first().signIn == AccountRecord::SignIn::Google);
    QVERIFY(accounts.first().status);
    // The refresh token is in the secret store, under the account.
    const CredentialStore::Lookup stored = CredentialStore::password(imap.user());
    QVERIFY2(stored.status.ok, qPrintable(stored.status.error));
    QVERIFY(stored.password && auth.stats().value("issued").toArray().contains(*stored.password));

    // A backup signed in by token (a new process: the refresh token gets a new access token).
    Result backup = run({"--backup-now"});
    QVERIFY2(backup.exitCode == 0, backup.all().constData());
    QCOMPARE(emlCount(backups), 2);
    QCOMPARE(auth.stats().value("refreshes").toInt(), 1);

    // The account keeps its way of signing in across runs, and app passwords
    // are not asked for.
    imap.seed("INBOX", {DovecotServer::message(3)});
    Result again = run({"--backup-now"});
    QVERIFY2(again.exitCode == 0, again.all().constData());
    QCOMPARE(emlCount(backups), 3);

    // A snapshot and a restore sign in the account's way too.
    Result snapshot = run({"--snapshot", imap.user(), "INBOX"});
    QVERIFY2(snapshot.exitCode == 0, snapshot.all().constData());
    Result restored = run({"--restore", imap.user()});
    QVERIFY2(restored.exitCode == 0, restored.all().constData());
    QVERIFY2(restored.all().contains("3 already there"), restored.all().constData());

    // Revoked at Google: the run fails with "sign in again", the account is
    // marked failed, and the next run does not ask the token endpoint again.
    QVERIFY(auth.control({{"revoke_all", true}}));
    imap.seed("INBOX", {DovecotServer::message(4)});
    Result revoked = run({"--backup-now"});
    QCOMPARE(revoked.exitCode, 1);
    QVERIFY2(revoked.all().contains("sign in again"), revoked.all().constData());
    accounts = account_list::getAccountArrayWithoutPasswords();
    QVERIFY(!accounts.first().status);
    QVERIFY(accounts.first().signIn == AccountRecord::SignIn::Google);
    QCOMPARE(auth.stats().value("refused_refreshes").toInt(), 1);
    Result passedOver = run({"--backup-now"});
    QCOMPARE(passedOver.exitCode, 1);
    QCOMPARE(auth.stats().value("refused_refreshes").toInt(), 1);

    // Signing in again puts the account back.
    Result signedInAgain = addWithGoogle(auth, imap);
    QVERIFY2(signedInAgain.exitCode == 0, signedInAgain.all().constData());
    QVERIFY(account_list::getAccountArrayWithoutPasswords().first().status);
    QCOMPARE(account_list::getAccountArrayWithoutPasswords().size(), 1);
    Result after = run({"--backup-now"});
    QVERIFY2(after.exitCode == 0, after.all().constData());
    QCOMPARE(emlCount(backups), 4);

    // No code or token reached a file under the home folder, the log or an output.
    QStringList issued;
    for (const QJsonValue& v : auth.stats().value("issued").toArray()) issued << v.toString();
    QVERIFY(issued.size() >= 4);
    const QStringList leaks = filesHolding(home.path(), issued);
    QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join('\n')));
    for (const QString& token : std::as_const(issued)) QVERIFY(!outputs_.contains(token.toUtf8()));
    QVERIFY(QFile::exists(Logger::logFilePath()));
}

void OAuthHeadlessTest::importsDesktopClientFile_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("clientId");
    OAuthServer auth;  // not started: only its client file is used
    QTest::addRow("Desktop app client") << auth.clientFile() << 0 << auth.clientId();
    QTest::addRow("web client") << QByteArray(R"({"web":{"client_id":"x","client_secret":"y"}})") << 1 << "";
    QTest::addRow("not JSON") << QByteArray("client_id=x") << 1 << "";
}

void OAuthHeadlessTest::importsDesktopClientFile() {
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QString, clientId);
    test::TempHome home;
    const QString path = home.path() + "/client_secret.json";
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    const Result r = test::runMorrowkeep("127.0.0.1:1", {"--oauth-client", path});
    QCOMPARE(r.exitCode, exitCode);
    SettingsStore::resetStandard();
    QCOMPARE(SettingsStore::standard().stringForKey(mk::keys::OAuthClientID), clientId);
    if (exitCode != 0) QVERIFY2(r.err.contains("Desktop app"), r.err.constData());
}

QTEST_GUILESS_MAIN(OAuthHeadlessTest)
#include "tst_oauth_headless.moc"

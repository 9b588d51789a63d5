// Runs under tests/fixtures/with-keyring.sh --no-secret-service (a bus without
// the service) and --no-bus (no session bus at all).
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <cstdio>

#include "core/AccountList.h"
#include "core/PlistFile.h"
#include "platform/CredentialStore.h"
#include "tests/fixtures/TempHome.h"
#include "tests/stores/StderrCapture.h"

using namespace mk;

class UnreachableSecretServiceTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void everyCallExplainsWhy();
    void legacyPasswordStaysInTheFile();
    void silentServiceIsGivenUpOn();
};

void UnreachableSecretServiceTest::initTestCase() {
    // Well above the immediate refusal expected here; the ctest time-out catches a hang.
    CredentialStore::setTimeoutMs(15000);
}

void UnreachableSecretServiceTest::everyCallExplainsWhy() {
    const CredentialStore::Status available = CredentialStore::availability();
    QVERIFY(!available.ok);
    QVERIFY2(available.error.contains("keyring (Secret Service)"), qPrintable(available.error));
    qInfo("%s", qPrintable(available.error));

    QVERIFY(!CredentialStore::setPassword("nobody@gmail.com", "pw-unsaved").ok);
    const CredentialStore::Lookup lookup = CredentialStore::password("nobody@gmail.com");
    QVERIFY(!lookup.status.ok);
    QVERIFY(!lookup.status.error.isEmpty());
    QVERIFY(!lookup.password.has_value());
    QVERIFY(!CredentialStore::removePassword("nobody@gmail.com").ok);
}

void UnreachableSecretServiceTest::legacyPasswordStaysInTheFile() {
    test::TempHome home;
    test::StderrCapture log;
    QVERIFY(QDir().mkpath(QFileInfo(account_list::filePath()).path()));
    QVERIFY(plist::writeAtomically(
        account_list::filePath(),
        QVariantList{
            QVariantMap{{"Emailid", "old@gmail.com"}, {"Status", true}, {"Password", "pw-legacy"}}}));

    QString error;
    QList<AccountRecord> list = account_list::getAccountArray(&error);
    QVERIFY(!error.isEmpty());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.at(0).password, QStringLiteral("pw-legacy"));  // readers still get it

    // A new account's password has nowhere safe to go: it is not written to the file.
    AccountRecord added;
    added.emailid = QStringLiteral("new@gmail.com");
    added.status = true;
    added.password = QStringLiteral("pw-fresh");
    list << added;
    const AccountWriteResult written = account_list::writeArrayToPlist(list);
    QVERIFY(written.written);
    QVERIFY(!written.credentialError.isEmpty());

    const QVariantList stored = plist::read(account_list::filePath()).value.toList();
    QCOMPARE(
        stored,
        (QVariantList{QVariantMap{{"Emailid", "old@gmail.com"}, {"Status", true}, {"Password", "pw-legacy"}},
                      QVariantMap{{"Emailid", "new@gmail.com"}, {"Status", true}}}));
    QCOMPARE(account_list::getAccountArray().at(0).password, QStringLiteral("pw-legacy"));

    const QByteArray logged = log.text();
    QVERIFY(logged.contains("cannot be used"));
    QVERIFY(!logged.contains("pw-"));
}

void UnreachableSecretServiceTest::silentServiceIsGivenUpOn() {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) QSKIP("needs a session bus");
    // A second copy of this program owns the service's name, then stops: every
    // call to it stays unanswered, as with a wedged keyring daemon.
    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {"--hold-secret-service-name"});
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("holding\n"));

    CredentialStore::setTimeoutMs(300);
    const CredentialStore::Status available = CredentialStore::availability();
    QVERIFY(!available.ok);
    QVERIFY2(available.error.contains("did not answer"), qPrintable(available.error));
    // Later calls do not wait again: they repeat the refusal at once.
    QCOMPARE(CredentialStore::password("nobody@gmail.com").status.error, available.error);

    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    holder.waitForFinished();
    CredentialStore::setTimeoutMs(15000);
}

// Owns org.freedesktop.secrets and never answers (the process stops itself).
static int holdSecretServiceName(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (!QDBusConnection::sessionBus().registerService(QStringLiteral("org.freedesktop.secrets"))) return 1;
    std::fputs("holding\n", stdout);
    std::fflush(stdout);
    std::raise(SIGSTOP);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], "--hold-secret-service-name") == 0)
        return holdSecretServiceName(argc, argv);
    QCoreApplication app(argc, argv);
    UnreachableSecretServiceTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_account_list_unreachable.moc"

// "Sign in with Google" in the accounts pane and "OAuth client..." of the
// advanced pane, offscreen: the test plays the browser against the test
// bed's authorization server; a Dovecot checks the tokens; real keyring.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/AccountList.h"
#include "core/AppSettings.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "mail/AccountCheck.h"
#include "mail/OAuthTokens.h"
#include "platform/CredentialStore.h"
#include "preferences/AccountsViewController.h"
#include "preferences/GoogleSignIn.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/OAuthServer.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;
using mk::test::OAuthServer;

// The functions run in the order declared and share the servers, the home and the settings. The
// second one replaces the stored client ID, which the sign-in relies on, so it has to stay last.
class TestGoogleSignIn : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    // The presenter set in initTestCase() is a member of this object, so the global pointer is
    // cleared before the object goes.
    void cleanupTestCase() { setPresenter(nullptr); }
    void signInListsAccountAndShowsItsWay();
    void oauthClientButtonImportsDesktopClient();

  private:
    test::TempHome home_;
    OAuthServer auth_;
    // Made in initTestCase() and not with the object, because it needs the address of an
    // authorization server that is already running.
    std::unique_ptr<DovecotServer> imap_;
    test::ScriptedPresenter presenter_;
};

// The order matters: the authorization server starts first, since its settings go to the store and
// its introspection URL to Dovecot. Dovecot's own address is then passed on through the
// environment, before any pane is made.
void TestGoogleSignIn::initTestCase() {
    QVERIFY2(auth_.start(), qPrintable(auth_.errorString()));
    for (const auto& [key, value] : auth_.settings()) SettingsStore::standard().setString(key, value);
    imap_ = std::make_unique<DovecotServer>();
    imap_->enableOAuth(auth_.url("/introspect"));
    QVERIFY2(imap_->start(), qPrintable(imap_->errorString()));
    qputenv("MORROWKEEP_IMAP_HOST", imap_->hostAndPort().toUtf8());
    setPresenter(&presenter_);
}

void TestGoogleSignIn::signInListsAccountAndShowsItsWay() {
    QStringList notified;
    mail::oauth::setSignInAgainHandler([&](const QString&, const QString& text) { notified << text; });
    AccountsViewController pane;
    pane.show();
    QUrl consent;
    // The URL is only kept, so the test can check the state of the pane before it plays the user's
    // consent with visit().
    pane.googleSignIn()->setBrowser([&](const QUrl& url) { consent = url; });
    QVERIFY(!pane.btnSignInWithGoogle()->isEnabled());
    // No password needed: only the address.
    QTest::keyClicks(pane.txtEmailid(), imap_->user());
    QVERIFY(pane.btnSignInWithGoogle()->isEnabled());
    // Both spies are set up before the click, because a spy records only what is emitted after it
    // was made.
    QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
    QSignalSpy fetched(&pane.check(), &mail::AccountCheck::folderListFetched);
    QTest::mouseClick(pane.btnSignInWithGoogle(), Qt::LeftButton);
    QVERIFY(consent.isValid());
    QVERIFY(!pane.btnSignInWithGoogle()->isEnabled());  // one sign-in at a time
    QCOMPARE(auth_.visit(consent).status, 200);
    QVERIFY(ended.wait(30000));
    QCOMPARE(ended.first().at(0).toBool(), true);
    // Waits for the count and not for the next signal, as the folder list may already have come
    // while the test waited for addEnded.
    QTRY_COMPARE_WITH_TIMEOUT(fetched.size(), 1, 30000);

    const QList<AccountRecord> accounts = account_list::getAccountArrayWithoutPasswords();
    QCOMPARE(accounts.size(), 1);
    QVERIFY(accounts.first().signIn == AccountRecord::SignIn::Google);
    QCOMPARE(pane.accountTable()->item(0, 1)->text(), QStringLiteral("Google"));
    // For a Google account the keyring entry under the address holds the refresh token, in the
    // place of a password.
    const std::optional<QString> refresh = CredentialStore::password(imap_->user()).password;
    QVERIFY(refresh && !refresh->isEmpty());
    QFile list(account_list::filePath());
    QVERIFY(list.open(QIODevice::ReadOnly));
    // The token belongs in the keyring only; the account list is a plain file and must not contain
    // it.
    QVERIFY(!list.readAll().contains(refresh->toUtf8()));

    // Revoked at Google: the re-check says so in the pane and in a notification, once.
    QVERIFY(auth_.control({{"revoke_all", true}}));
    QSignalSpy rechecked(&pane.check(), &mail::AccountCheck::recheckEnded);
    pane.check().refreshAccountTable(0);
    QVERIFY(rechecked.wait(30000));
    QCOMPARE(rechecked.first().at(1).toBool(), false);
    // Retried, because the cell may be filled in after the signal has arrived.
    QTRY_COMPARE(pane.accountTable()->item(0, 1)->text(), QStringLiteral("Google: sign in again"));
    QCOMPARE(notified.size(), 1);
    QVERIFY2(notified.first().contains("sign in again"), qPrintable(notified.first()));
    // The handler refers to the local list, so it is taken out before that list is destroyed.
    mail::oauth::setSignInAgainHandler(nullptr);
}

void TestGoogleSignIn::oauthClientButtonImportsDesktopClient() {
    // A bare widget is enough as the parent, so the button is tested without the rest of the
    // advanced pane.
    QWidget pane;
    OAuthClientButton button(&presenter_, &pane);
    QCOMPARE(button.button()->text(), QStringLiteral("OAuth client..."));
    const QString path = home_.path() + "/client.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray client = auth_.clientFile();
    // An ID that nothing else here uses, so finding it in the settings proves that it came from
    // this file.
    client.replace(auth_.clientId().toUtf8(), "imported-id.apps.example.com");
    file.write(client);
    // Closing flushes the buffered bytes, so the import started by the click reads the whole file.
    file.close();
    button.setChooser([&] { return path; });
    // The presenter is shared with the sign-in test; clearing it makes the count below cover this
    // import alone.
    presenter_.shown.clear();
    QTest::mouseClick(button.button(), Qt::LeftButton);
    QCOMPARE(SettingsStore::standard().stringForKey(keys::OAuthClientID),
             QStringLiteral("imported-id.apps.example.com"));
    QCOMPARE(presenter_.shown.size(), 1);
    QVERIFY(presenter_.shown.first().informativeText.contains(path));
}

QTEST_MAIN(TestGoogleSignIn)
#include "tst_google_sign_in.moc"

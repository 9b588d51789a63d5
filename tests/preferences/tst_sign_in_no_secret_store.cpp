// Without a secret service an account cannot keep its password: the add is
// refused before any connection, with a clear message, and nothing is stored.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "core/AccountList.h"
#include "mail/AccountCheck.h"
#include "preferences/AccountsViewController.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

class TestSignInNoSecretStore : public QObject {
    Q_OBJECT

  private slots:
    void addIsRefusedAndNothingStored() {
        test::TempHome home;
        test::ScriptedPresenter presenter;
        // Nothing listens here: a connection attempt would be refused and seen.
        qputenv("MORROWKEEP_IMAP_HOST", "127.0.0.1:9");
        AccountsViewController pane(nullptr, &presenter);
        pane.show();
        QTest::keyClicks(pane.txtEmailid(), QStringLiteral("jane@gmail.com"));
        QTest::keyClicks(pane.txtPassword(), QStringLiteral("app password"));
        QSignalSpy ended(&pane.check(), &mail::AccountCheck::addEnded);
        QVERIFY(!pane.check().addAccount(pane.txtEmailid()->text(), pane.txtPassword()->text()));
        QVERIFY(!pane.check().isChecking());
        QTRY_COMPARE(presenter.shown.size(), 1);
        QCOMPARE(presenter.shown.first().messageText, QStringLiteral("The account was not added"));
        QVERIFY2(presenter.shown.first().informativeText.contains(QLatin1String("Secret Service")),
                 qPrintable(presenter.shown.first().informativeText));
        QVERIFY(
            presenter.shown.first().informativeText.endsWith(QLatin1String("The account was not added.")));
        QCOMPARE(ended.size(), 0);
        QVERIFY(!QFile::exists(account_list::filePath()));
        // The fields keep what was typed, for a retry once the keyring runs.
        QCOMPARE(pane.txtEmailid()->text(), QStringLiteral("jane@gmail.com"));
    }
};

QTEST_MAIN(TestSignInNoSecretStore)
#include "tst_sign_in_no_secret_store.moc"

// Morrowkeep Helper as the session runs it: the real launcher, copied beside
// a stand-in "morrowkeep" that only records that it was started (a real one
// would stay running after the test), with its own temporary home and
// single-instance folder. A Morrowkeep already running is asked to reopen.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

class LauncherTest : public QObject {
    Q_OBJECT
  private slots:
    void startsMorrowkeepOnlyWhenItIsNotRunning_data();
    void startsMorrowkeepOnlyWhenItIsNotRunning();
};

void LauncherTest::startsMorrowkeepOnlyWhenItIsNotRunning_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("started");
    QTest::addColumn<QString>("logged");  // in the transaction log; empty: nothing written
    QTest::addRow("not running") << "stand-in" << 0 << true << "";
    QTest::addRow("already running") << "running" << 0 << false << "";
    QTest::addRow("main program missing") << "missing" << 1 << false << "there is no such file";
    QTest::addRow("main program not executable") << "not executable" << 1 << false << "it is not executable";
}

void LauncherTest::startsMorrowkeepOnlyWhenItIsNotRunning() {
    QFETCH(QString, setup);
    QFETCH(int, exitCode);
    QFETCH(bool, started);
    QFETCH(QString, logged);
    test::TempHome home;
    QTemporaryDir sockets;  // the single-instance name lives in TMPDIR: none shared with other tests
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", sockets.path().toUtf8());

    const QString bin = home.path() + "/bin";
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::copy(qEnvironmentVariable("MORROWKEEP_TEST_BIN") + "/morrowkeep-launcher",
                        bin + "/morrowkeep-launcher"));
    const QString marker = home.path() + "/started";
    if (setup != "missing") {
        QFile main(bin + "/morrowkeep");
        QVERIFY(main.open(QIODevice::WriteOnly));
        main.write("#!/bin/sh\necho started > \"$MORROWKEEP_TEST_MARKER\"\n");
        main.close();
        if (setup != "not executable") QVERIFY(main.setPermissions(main.permissions() | QFile::ExeOwner));
    }
    SingleInstance running(QStringLiteral("org.morrowkeep.Morrowkeep"));
    if (setup == "running") QVERIFY(running.claim());
    QSignalSpy reopened(&running, &SingleInstance::reopenRequested);

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MORROWKEEP_TEST_MARKER", marker);
    launcher.setProcessEnvironment(env);
    launcher.start(bin + "/morrowkeep-launcher", {});
    QVERIFY(launcher.waitForFinished(30000));
    qputenv("TMPDIR", oldTmp);
    QCOMPARE(launcher.exitCode(), exitCode);
    if (started) QTRY_VERIFY(QFile::exists(marker));
    if (setup == "running") {
        QVERIFY(launcher.readAllStandardError().contains("already running"));
        QTRY_COMPARE(reopened.count(), 1);  // the running one brings its window back
    }
    QCOMPARE(QFile::exists(marker), started);  // what did not start never will: the launcher has ended

    QFile log(paths::transactionLogFile());
    if (logged.isEmpty()) {
        QVERIFY(!log.exists());  // the helper writes nothing when all is well
    } else {
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.contains("Morrowkeep Helper could not start " + QFile::encodeName(bin) +
                               "/morrowkeep: " + logged.toUtf8()),
                 text.constData());
        QCOMPARE(log.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    }
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"

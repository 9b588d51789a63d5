// One backup at a time: the lock conflicts within a process and across
// processes, and is free again once its holder lets go or ends.
#include <sys/stat.h>

#include <QFile>
#include <QProcess>
#include <QTest>

#include "platform/RunLock.h"
#include "tests/fixtures/TempHome.h"

using mk::RunLock;

class RunLockTest : public QObject {
    Q_OBJECT
  private slots:
    void secondAcquisitionInOneProcessIsRefused();
    void anotherProcessHoldingItIsRefused();
};

void RunLockTest::secondAcquisitionInOneProcessIsRefused() {
    mk::test::TempHome home;
    {
        RunLock first = RunLock::tryAcquire();
        QVERIFY2(first.isHeld(), qPrintable(first.reason()));
        struct stat st;
        QVERIFY(::stat(QFile::encodeName(RunLock::defaultPath()).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        const RunLock second = RunLock::tryAcquire();
        QVERIFY(!second);
        QCOMPARE(second.reason(), QStringLiteral("A backup is already running"));

        RunLock moved = std::move(first);  // still held, by its new owner
        QVERIFY(moved && !first);
        QVERIFY(!RunLock::tryAcquire());
    }
    QVERIFY(RunLock::tryAcquire());  // released on destruction
}

// flock(1) stands in for another Morrowkeep: it takes the same lock and keeps
// it while cat runs; cat echoing a line proves the lock is taken.
void RunLockTest::anotherProcessHoldingItIsRefused() {
    mk::test::TempHome home;
    {
        RunLock mine = RunLock::tryAcquire();
        QVERIFY(mine);
        QCOMPARE(QProcess::execute("flock", {"--nonblock", RunLock::defaultPath(), "true"}), 1);
    }
    QProcess other;
    other.start("flock", {"--nonblock", RunLock::defaultPath(), "cat"});
    QVERIFY(other.waitForStarted());
    other.write("locked\n");
    QVERIFY(other.waitForReadyRead());
    QCOMPARE(other.readAll(), QByteArray("locked\n"));
    const RunLock refused = RunLock::tryAcquire();
    QVERIFY(!refused);
    QCOMPARE(refused.reason(), RunLock::alreadyRunningText());

    other.closeWriteChannel();  // cat ends, and with it the other process's lock
    QVERIFY(other.waitForFinished());
    QCOMPARE(other.exitCode(), 0);
    QVERIFY(RunLock::tryAcquire());
}

QTEST_GUILESS_MAIN(RunLockTest)
#include "tst_run_lock.moc"

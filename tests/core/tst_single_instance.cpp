/*
 * Checks through real local sockets that a name has one holder at a time: the first claim()
 * succeeds, a second one fails and makes the first holder emit reopenRequested. The socket file
 * belongs in XDG_RUNTIME_DIR or, when that is unset, in the temporary folder. Both tests draw a
 * fresh UUID name, so nothing else can already hold it.
 */
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "platform/SingleInstance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void secondStartAsksTheFirstToReopen();
    void socketIsInTheRuntimeFolder();
};

void SingleInstanceTest::secondStartAsksTheFirstToReopen() {
    const QString name = "org.morrowkeep.test." + QUuid::createUuid().toString(QUuid::Id128);
    QVERIFY(!mk::SingleInstance::isRunning(name));
    mk::SingleInstance first(name);
    QVERIFY(first.claim());
    QVERIFY(mk::SingleInstance::isRunning(name));
    QSignalSpy reopened(&first, &mk::SingleInstance::reopenRequested);
    mk::SingleInstance second(name);
    QVERIFY(!second.claim());
    // wait() only sees signals emitted after it begins. One delivered during second.claim() would
    // make it time out, so the count already recorded is accepted too.
    QVERIFY(reopened.wait(5000) || reopened.count() == 1);
    QCOMPARE(reopened.count(), 1);
}

// The session's private runtime folder holds the socket; without one it is
// where QLocalServer puts a bare name.
void SingleInstanceTest::socketIsInTheRuntimeFolder() {
    const QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    QTemporaryDir runtime;
    const QString name = "org.morrowkeep.test." + QUuid::createUuid().toString(QUuid::Id128);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    {
        mk::SingleInstance instance(name);
        QVERIFY(instance.claim());
        QVERIFY(QFileInfo(runtime.path() + "/" + name).exists());
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/" + name));
        QVERIFY(mk::SingleInstance::isRunning(name));
    }
    // The first instance went out of scope with its block, so the next claim() of the same name
    // starts from nothing.
    qunsetenv("XDG_RUNTIME_DIR");
    {
        mk::SingleInstance instance(name);
        QVERIFY(instance.claim());
        QVERIFY(QFileInfo::exists(QDir::tempPath() + "/" + name));
    }
    if (!old.isEmpty()) qputenv("XDG_RUNTIME_DIR", old);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

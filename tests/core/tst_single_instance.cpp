#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include "platform/SingleInstance.h"

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void secondStartAsksTheFirstToReopen();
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
    QVERIFY(reopened.wait(5000) || reopened.count() == 1);
    QCOMPARE(reopened.count(), 1);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"

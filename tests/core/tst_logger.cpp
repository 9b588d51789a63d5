/*
 * Checks the switch that sends standard error to the log file and back again. The state goes from
 * None through True to False and stays there, and just the lines logged while it was True may end
 * up in the file.
 */
#include <unistd.h>

#include <QFile>
#include <QTest>

#include "core/Logger.h"
#include "platform/Log.h"
#include "tests/fixtures/TempHome.h"

using mk::Logger;

class LoggerTest : public QObject {
    Q_OBJECT
  private slots:
    void redirectsOnceAndRestores();
};

// One test: the redirect is a once-per-process switch.
void LoggerTest::redirectsOnceAndRestores() {
    mk::test::TempHome home;
    Logger& logger = Logger::shared();
    QCOMPARE(logger.stdErrRedirected(), Logger::Redirect::None);
    logger.redirectStandardError();
    QCOMPARE(logger.stdErrRedirected(), Logger::Redirect::True);
    const int saved = logger.savedStdErr();
    // The original standard error lives on as a duplicate, which must not be one of the three
    // standard descriptors 0 to 2.
    QVERIFY(saved > 2);
    // The break inside the text becomes a space, so one call makes one line in the file.
    mk::mkLog("first line\nwith a break");
    logger.redirectStandardError();
    // A second redirect must not save again: by now standard error is the log, and the way back to
    // the terminal would be lost.
    QCOMPARE(logger.savedStdErr(), saved);
    mk::mkLog("second line");
    logger.restoreStdErr();
    QCOMPARE(logger.stdErrRedirected(), Logger::Redirect::False);
    QCOMPARE(logger.savedStdErr(), 0);
    mk::mkLog("this goes to the terminal");
    logger.redirectStandardError();  // after a restore: no effect
    QCOMPARE(logger.stdErrRedirected(), Logger::Redirect::False);

    QFile log(Logger::logFilePath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    QCOMPARE(lines.size(), 3);  // two lines and the final empty piece
    const QRegularExpression prefix(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Morrowkeep\[\d+:\d+\] )");
    QVERIFY(prefix.match(QString::fromUtf8(lines[0])).hasMatch());
    QVERIFY(lines[0].endsWith("first line with a break"));
    QVERIFY(lines[1].endsWith("second line"));
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"

// The transaction log stays bounded: a log above the limit is moved to
// console.txt.1 at launch, and again once it grows past it while running.
// Its own executable, since the redirect happens once per process.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTest>

#include "core/Logger.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "tests/fixtures/TempHome.h"

using mk::Logger;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A file of `size` bytes that begins with `head`; sparse, so cheap.
void makeFile(const QString& path, const QByteArray& head, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(head);
    QVERIFY(file.resize(size));
}

}  // namespace

class LoggerRotationTest : public QObject {
    Q_OBJECT
  private slots:
    void rotatesAtLaunchAndWhileRunning();
};

void LoggerRotationTest::rotatesAtLaunchAndWhileRunning() {
    mk::test::TempHome home;
    QVERIFY(QDir().mkpath(mk::paths::documentsDir()));
    makeFile(Logger::logFilePath(), "big log\n", Logger::kRotateAboveBytes + 1);
    makeFile(Logger::rotatedLogFilePath(), "older log\n", 10);

    Logger& logger = Logger::shared();
    logger.redirectStandardError();
    mk::mkLog("after launch");
    // The big log replaced the older one; the new log holds only what came since.
    QVERIFY(contents(Logger::rotatedLogFilePath()).startsWith("big log\n"));
    QCOMPARE(QFileInfo(Logger::rotatedLogFilePath()).size(), Logger::kRotateAboveBytes + 1);
    QVERIFY(contents(Logger::logFilePath()).endsWith("after launch\n"));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(Logger::logFilePath()).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    // The running log reaches the limit (grown sparse, as if by many lines) ...
    const QByteArray launched = contents(Logger::logFilePath());
    QVERIFY(QFile::resize(Logger::logFilePath(), Logger::kRotateAboveBytes));
    for (unsigned i = 0; i < 2 * mk::kLinesPerGrowthCheck; ++i) mk::mkLog(QStringLiteral("line %1").arg(i));
    // ... and is moved aside within a few lines; the last lines are in the new log.
    QVERIFY(contents(Logger::rotatedLogFilePath()).startsWith(launched));
    QVERIFY(QFileInfo(Logger::rotatedLogFilePath()).size() > Logger::kRotateAboveBytes);
    QVERIFY(QFileInfo(Logger::logFilePath()).size() < Logger::kRotateAboveBytes);
    const QByteArray fresh = contents(Logger::logFilePath());
    QVERIFY(fresh.endsWith(QStringLiteral("line %1\n").arg(2 * mk::kLinesPerGrowthCheck - 1).toUtf8()));
    QVERIFY(!fresh.contains("after launch"));
    logger.restoreStdErr();
}

QTEST_GUILESS_MAIN(LoggerRotationTest)
#include "tst_logger_rotation.moc"

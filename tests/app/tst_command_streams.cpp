// Every command of `morrowkeep` says things the same way: its results on
// standard output, its errors on standard error with each line starting
// "morrowkeep: ", and an exit code that is 0 only when it did what it was
// asked. Into pipes, as here, no progress is drawn, so standard error holds
// errors alone. The rows run in order against one home and one server: each
// builds on what the rows before it set up.
#include <QDir>
#include <QRegularExpression>
#include <QTest>

#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/Paths.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

class CommandStreamsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void resultsOutErrorsPrefixed_data();
    void resultsOutErrorsPrefixed();

  private:
    std::unique_ptr<test::TempHome> home_;
    std::unique_ptr<DovecotServer> server_;
};

void CommandStreamsTest::initTestCase() {
    home_ = std::make_unique<test::TempHome>();
    server_ = std::make_unique<DovecotServer>();
    server_->seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(server_->start(), qPrintable(server_->errorString()));
    QVERIFY(QDir().mkpath(home_->path() + "/Backups"));
}

// In the arguments and the input, "@USER", "@PASSWORD" and "@HOME" stand for the server's and the test's.
void CommandStreamsTest::resultsOutErrorsPrefixed_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");  // a whole line of standard output (a pattern); none for a failure
    QTest::addColumn<QString>("error");   // a whole line of standard error after "morrowkeep: " (a pattern)

    QTest::addRow("--help") << QStringList{"--help"} << QByteArray() << 0 << "^  --backup-now .*"
                            << QString();
    QTest::addRow("unknown option") << QStringList{"--frobnicate"} << QByteArray() << 2 << QString()
                                    << "^unknown option --frobnicate$";
    QTest::addRow("--version") << QStringList{"--version"} << QByteArray() << 0
                               << "^Morrowkeep \\S+ \\(build \\d+\\)$" << QString();
    QTest::addRow("--set-backup-folder, no such folder")
        << QStringList{"--set-backup-folder", "@HOME/missing"} << QByteArray() << 1 << QString()
        << "^.*/missing is not a folder$";
    QTest::addRow("--set-backup-folder")
        << QStringList{"--set-backup-folder", "@HOME/Backups"} << QByteArray() << 0
        << "^Backups now go to .*/Backups$" << QString();
    QTest::addRow("--backup-now, no account") << QStringList{"--backup-now"} << QByteArray() << 1 << QString()
                                              << "^Backup stopped: there is no account to back up$";
    QTest::addRow("--verify, no account")
        << QStringList{"--verify"} << QByteArray() << 1 << QString() << "^there is no account to verify$";
    QTest::addRow("--add-account, wrong password")
        << QStringList{"--add-account", "@USER"} << QByteArray("not the password\n") << 1 << QString()
        << "^.+$";
    QTest::addRow("--add-account, not an address")
        << QStringList{"--add-account", "alice"} << QByteArray("x\n") << 1 << QString()
        << "^alice is not an email address$";
    QTest::addRow("--add-account") << QStringList{"--add-account", "@USER"} << QByteArray("@PASSWORD\n") << 0
                                   << "^alice@example.com was added.$" << QString();
    QTest::addRow("--add-account, listed already")
        << QStringList{"--add-account", "@USER"} << QByteArray("@PASSWORD\n") << 1 << QString()
        << "^This account already exists$";
    QTest::addRow("--backup-now") << QStringList{"--backup-now"} << QByteArray() << 0
                                  << "^alice@example.com INBOX: 2 new, 0 already there$" << QString();
    QTest::addRow("--verify") << QStringList{"--verify"} << QByteArray() << 0
                              << "^the backup agrees with the server$" << QString();
    QTest::addRow("--snapshot") << QStringList{"--snapshot", "@USER", "INBOX"} << QByteArray() << 0
                                << "^Finished snapshot of INBOX: 2 new message\\(s\\), 0 already there$"
                                << QString();
    QTest::addRow("--snapshot, no such folder")
        << QStringList{"--snapshot", "@USER", "No/Such"} << QByteArray() << 1 << QString()
        << "^Snapshot of Such failed: .+";
    QTest::addRow("--restore") << QStringList{"--restore", "@USER"} << QByteArray() << 0
                               << "^Restore of alice@example.com: 2 of 2 messages: 0 uploaded, 2 already "
                                  "there, 0 failed.$"
                               << QString();
    QTest::addRow("--restore, no snapshot")
        << QStringList{"--restore", "nobody@example.com"} << QByteArray("x\n") << 1 << QString()
        << "^the restore of nobody@example.com failed: .+";
    QTest::addRow("--schedule") << QStringList{"--schedule"} << QByteArray() << 0 << "^schedule: none$"
                                << QString();
    // Set by the row before it runs (see below): a stored time that no day has.
    QTest::addRow("--schedule, time past any day")
        << QStringList{"--schedule"} << QByteArray() << 1 << QString() << "^the stored schedule time .+";
}

void CommandStreamsTest::resultsOutErrorsPrefixed() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, error);
    if (QByteArray(QTest::currentDataTag()) == "--schedule, time past any day") {
        SettingsStore settings(paths::settingsFile());
        settings.setBool(keys::ScheduleOn, true);
        settings.setDate(keys::ScheduleStartDate, QDateTime(QDate(2060, 1, 1), QTime(0, 0, 1)));
        settings.setDouble(keys::ScheduleTime, 1e308);
        settings.setInteger(keys::ScheduleType, 0);
    }
    for (QString& a : arguments) a.replace("@USER", server_->user()).replace("@HOME", home_->path());
    input.replace("@PASSWORD", server_->password().toUtf8());

    const test::ProcessResult run = test::runMorrowkeep(server_->hostAndPort(), arguments, input);
    const QStringList out = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
    const QStringList err = QString::fromUtf8(run.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(run.exitCode == exitCode, run.all().constData());
    for (const QString& line : out) QVERIFY2(!line.startsWith("morrowkeep:"), qPrintable(line));
    for (const QString& line : err) QVERIFY2(line.startsWith("morrowkeep: "), qPrintable(line));
    // A success says nothing on standard error; a failure says why there.
    QCOMPARE(err.isEmpty(), exitCode == 0);
    if (!result.isEmpty()) QVERIFY2(out.indexOf(QRegularExpression(result)) >= 0, run.out.constData());
    if (!error.isEmpty()) {
        QStringList said;
        for (const QString& line : err) said << line.mid(12);
        QVERIFY2(said.indexOf(QRegularExpression(error)) >= 0, run.err.constData());
    }
    QVERIFY(!run.all().contains(server_->password().toUtf8()));
}

QTEST_GUILESS_MAIN(CommandStreamsTest)
#include "tst_command_streams.moc"

// `morrowkeep --backup-now` as a user runs it from a terminal or cron, with
// the stored account list, the secret store and a private Dovecot.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include "core/AccountList.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ListedAccount.h"
#include "tests/fixtures/MorrowkeepProcess.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;
using mk::test::DovecotServer;

namespace {

using Result = test::ProcessResult;

Result morrowkeep(const DovecotServer& server, const QStringList& args,
                  const QString& outputFile = QString()) {
    return test::runMorrowkeep(server.hostAndPort(), args, QByteArray(), outputFile);
}

QByteArray transactionLog() {
    QFile log(Logger::logFilePath());
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

// The .eml files under the folder, by name, with their bytes.
QMap<QString, QByteArray> stored(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        f.open(QIODevice::ReadOnly);
        files.insert(it.fileName(), f.readAll());
    }
    return files;
}

// The message files under the folder so far (temporary files are hidden, never .eml).
int emlCount(const QString& folder) {
    int count = 0;
    for (QDirIterator it(folder, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();
         it.next())
        ++count;
    return count;
}

// The name each message gets in the dated tree, with its bytes.
QMap<QString, QByteArray> expectedFiles(const QList<DovecotServer::Message>& messages) {
    QMap<QString, QByteArray> expected;
    for (const DovecotServer::Message& m : messages) {
        const QByteArray id = m.bytes.mid(m.bytes.indexOf("Message-ID: <") + 13);
        const QByteArray day = m.bytes.mid(m.bytes.indexOf("Date: Mon, ") + 11, 2);
        expected.insert("201605" + day + "-" + id.left(id.indexOf('>')) + ".eml", m.bytes);
    }
    return expected;
}

// A mailbox big enough that a run is still writing when the test steps in.
QList<DovecotServer::Message> bigMailbox() {
    QList<DovecotServer::Message> messages;
    for (int n = 1; n <= 120; ++n) messages << DovecotServer::message(n, 0, 150 * 1024, "big");
    return messages;
}

// A running server with the big mailbox in INBOX, its account listed and a
// backup folder set; the folder's path, empty when something failed.
QString setUpBigMailbox(const test::TempHome& home, DovecotServer& server) {
    server.seed("INBOX", bigMailbox());
    if (!server.start()) return {};
    server.seed("INBOX", {});  // make sure the folder is indexed before the run
    if (!test::listAccount(server, {"INBOX"})) return {};
    const QString backups = home.path() + "/Backups";
    if (!QDir().mkpath(backups) || morrowkeep(server, {"--set-backup-folder", backups}).exitCode != 0)
        return {};
    return backups;
}

}  // namespace

class BackupHeadlessTest : public QObject {
    Q_OBJECT
  private slots:
    void backsUpAndReportsOnTheTerminal();
    void refusesWithoutAccountOrFolder();
    void killedRunLeavesOnlyCompleteFiles();
    void signalledRunStopsCleanly_data();
    void signalledRunStopsCleanly();
    void signalledVerifyStopsCleanly();
    void privateFilesAndOneBackupAtATime();
    void damagedFolderListTakesTheServersFolders();
    void linkInDataFolderIsNamedNotFollowed_data();
    void linkInDataFolderIsNamedNotFollowed();
    void verifyRepairsDamagedFiles_data();
    void verifyRepairsDamagedFiles();
};

void BackupHeadlessTest::backsUpAndReportsOnTheTerminal() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    server.seed("[Gmail]/All Mail",
                {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(test::listAccount(server, {"INBOX", "[Gmail]/All Mail"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));

    Result set = morrowkeep(server, {"--set-backup-folder", backups});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(set.out, "Backups now go to " + QFileInfo(backups).absoluteFilePath().toUtf8() + "\n");
    const QString report = home.path() + "/report.txt";
    Result run = morrowkeep(server, {"--backup-now"}, report);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(stored(backups).size(), 3);
    // Into a file: the command's results, no log line, no redrawn progress,
    // nothing on standard error; the summary last.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    const QRegularExpression logLine("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} Morrowkeep\\[");
    for (const QByteArray& line : lines) {
        QVERIFY2(!QString::fromUtf8(line).contains(logLine), line.constData());
        QVERIFY2(!line.contains('\r') && !line.contains('\x1b'), line.constData());
    }
    QVERIFY2(lines.contains(server.user().toUtf8() + " INBOX: 2 new, 0 already there"), run.out.constData());
    QVERIFY2(lines.contains(server.user().toUtf8() + " [Gmail]/All Mail: 1 new, 2 already there"),
             run.out.constData());
    QVERIFY2(lines.size() >= 2 && QString::fromUtf8(lines.at(lines.size() - 2))
                                      .contains(QRegularExpression(
                                          "^Backup complete: 1 account, 3 new messages \\(\\d+ bytes\\), "
                                          "2 already there, [\\d.]+ s$")),
             run.out.constData());
    QCOMPARE(lines.last(), "Backup folder: " + QFileInfo(backups).absoluteFilePath().toUtf8());
    QVERIFY(!run.out.contains(server.password().toUtf8()));

    // Nothing new the second time: no folder is listed again, and the summary says why.
    Result again = morrowkeep(server, {"--backup-now"});
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QVERIFY2(!again.out.contains(" INBOX: "), again.out.constData());
    QVERIFY2(again.out.contains("Backup complete: 1 account, 0 new messages (0 bytes), 0 already there, "),
             again.out.constData());
    // Every folder of the server: the two stored and the three the first run found there besides.
    QVERIFY2(again.out.contains(", 5 folders unchanged\n"), again.out.constData());
    // The transaction log has what the terminal was told, and never the password.
    const QByteArray logged = transactionLog();
    QVERIFY(!logged.contains(server.password().toUtf8()));
    QVERIFY(logged.contains("Backups now go to"));
}

void BackupHeadlessTest::refusesWithoutAccountOrFolder() {
    test::TempHome home;
    DovecotServer server;
    QVERIFY(server.start());
    Result none = morrowkeep(server, {"--backup-now"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY2(none.err.endsWith("morrowkeep: Backup stopped: there is no account to back up\n"),
             none.err.constData());

    QVERIFY(test::listAccount(server, {"INBOX"}));
    // No backup folder: nobody is asked, the run fails and says why.
    Result noFolder = morrowkeep(server, {"--backup-now"});
    QCOMPARE(noFolder.exitCode, 1);
    QCOMPARE(noFolder.err, QByteArray("morrowkeep: no backup folder is set; choose one with: morrowkeep "
                                      "--set-backup-folder PATH\n"
                                      "morrowkeep: Backup stopped: no backup folder is set\n"));
    QVERIFY2(noFolder.out.startsWith("Backup failed: "), noFolder.out.constData());
    QVERIFY(noFolder.out.endsWith("\nBackup folder: none is set\n"));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", home.path() + "/missing"}).exitCode, 1);

    // An account with no folders to back up: the run ends at once, and that is a success.
    QVERIFY(QDir().mkpath(home.path() + "/Backups"));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", home.path() + "/Backups"}).exitCode, 0);
    QVERIFY(account_list::writeArrayToPlist({{"nofolders@example.com", true, "x", QString()}}).written);
    QVERIFY(folder_list::writeFolderToPlist({{"nofolders@example.com", QVariantList()}}));
    Result nothing = morrowkeep(server, {"--backup-now"});
    QVERIFY2(nothing.exitCode == 0, nothing.err.constData());

    // No folder list at all: the server's is asked for; when it cannot be had, the run fails.
    QVERIFY(QFile::remove(folder_list::filePath()));
    Result noList = morrowkeep(server, {"--backup-now"});
    QCOMPARE(noList.exitCode, 1);
    QVERIFY2(noList.err.contains("the server's could not be fetched"), noList.err.constData());
}

void BackupHeadlessTest::killedRunLeavesOnlyCompleteFiles() {
    test::TempHome home;
    DovecotServer server;
    const QList<DovecotServer::Message> messages = bigMailbox();
    const QString backups = setUpBigMailbox(home, server);
    QVERIFY2(!backups.isEmpty(), qPrintable(server.errorString()));

    QProcess victim;
    test::startMorrowkeep(victim, server.hostAndPort(), {"--backup-now"});
    QVERIFY(QTest::qWaitFor([&] { return stored(backups).size() >= 10; }, 60000));
    ::kill(pid_t(victim.processId()), SIGKILL);
    QVERIFY(victim.waitForFinished(10000));

    const QMap<QString, QByteArray> expected = expectedFiles(messages);
    auto checkComplete = [&](const QMap<QString, QByteArray>& files) {
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.key().startsWith('.')) continue;  // an unfinished temporary file is hidden, never an .eml
            QVERIFY2(expected.contains(it.key()), qPrintable(it.key()));
            QVERIFY2(it.value() == expected.value(it.key()), qPrintable(it.key()));
        }
    };
    checkComplete(stored(backups));

    Result again = morrowkeep(server, {"--backup-now"});
    QVERIFY2(again.exitCode == 0, again.err.constData());
    const QMap<QString, QByteArray> files = stored(backups);
    checkComplete(files);
    QStringList emls;
    for (const QString& name : files.keys())
        if (name.endsWith(".eml") && !name.startsWith('.')) emls << name;
    QCOMPARE(emls.size(), 120);
    QCOMPARE(files.size(), 120);  // no temporary file left behind
}

void BackupHeadlessTest::signalledRunStopsCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("twice");  // a second signal while stopping ends the process at once
    QTest::addColumn<QByteArray>("said");
    QTest::addRow("Ctrl-C") << int(SIGINT) << false << QByteArray("SIGINT");
    QTest::addRow("kill") << int(SIGTERM) << false << QByteArray("SIGTERM");
    QTest::addRow("a second signal while stopping") << int(SIGINT) << true << QByteArray();
}

// A quit signal stops the run as a cancel does: between messages, each file
// stored is complete and has its record, the run ends cancelled with the
// shell's code for the signal, and the next run fetches the rest.
void BackupHeadlessTest::signalledRunStopsCleanly() {
    QFETCH(int, signal);
    QFETCH(bool, twice);
    QFETCH(QByteArray, said);
    test::TempHome home;
    DovecotServer server;
    const QList<DovecotServer::Message> messages = bigMailbox();
    const QString backups = setUpBigMailbox(home, server);
    QVERIFY2(!backups.isEmpty(), qPrintable(server.errorString()));

    QProcess run;
    test::startMorrowkeep(run, server.hostAndPort(), {"--backup-now"});
    QVERIFY(QTest::qWaitFor([&] { return emlCount(backups) >= 10; }, 60000));
    const pid_t pid = pid_t(run.processId());
    if (twice) {
        // Stopped, the process gets both signals at once when it goes on:
        // whichever it handles second finds the first being handled.
        ::kill(pid, SIGSTOP);
        ::kill(pid, signal);
        ::kill(pid, SIGTERM);
        ::kill(pid, SIGCONT);
    } else {
        ::kill(pid, signal);
    }
    QVERIFY(run.waitForFinished(30000));
    const QByteArray out = run.readAllStandardOutput(), err = run.readAllStandardError();
    if (twice) {
        QCOMPARE(run.exitStatus(), QProcess::CrashExit);
        QVERIFY2(run.exitCode() == signal || run.exitCode() == SIGTERM,
                 qPrintable(QString::number(run.exitCode())));
    } else {
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 128 + signal,
                 (out + err).constData());
        QVERIFY2(
            err.contains("morrowkeep: Backup stopped by " + said + "; every message stored so far is kept\n"),
            err.constData());
        QVERIFY2(out.contains("\nBackup cancelled") && !out.contains("Backup complete"), out.constData());
        QVERIFY(transactionLog().contains("Backup stopped by " + said));
    }

    const QMap<QString, QByteArray> expected = expectedFiles(messages);
    QString error;
    const std::unique_ptr<MessageIndex> index =
        MessageIndex::open(home.dataHome() + "/Morrowkeep/Documents/Morrowkeep.sqlite", &error);
    QVERIFY2(index, qPrintable(error));
    QDirIterator it(backups, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int kept = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        // Ended at once, a run may leave a hidden temporary file and files
        // whose records were not committed yet; the next run settles both.
        if (twice && it.fileName().startsWith('.')) continue;
        QVERIFY2(expected.contains(it.fileName()), qPrintable(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == expected.value(it.fileName()), qPrintable(path));
        QVERIFY2(twice || index->recordOfFile(server.user(), QDir(backups).relativeFilePath(path)),
                 qPrintable(path));
        ++kept;
    }
    QVERIFY2(kept >= 10 && kept < messages.size(), qPrintable(QString::number(kept)));

    Result again = morrowkeep(server, {"--backup-now"});
    QVERIFY2(again.exitCode == 0, again.err.constData());
    const QMap<QString, QByteArray> files = stored(backups);
    QCOMPARE(files, expected);  // every message once, nothing else
}

// `--verify` stores again what is gone from the tree; a signal stops it as it stops a backup.
void BackupHeadlessTest::signalledVerifyStopsCleanly() {
    test::TempHome home;
    DovecotServer server;
    const QList<DovecotServer::Message> messages = bigMailbox();
    const QString backups = setUpBigMailbox(home, server);
    QVERIFY2(!backups.isEmpty(), qPrintable(server.errorString()));
    QCOMPARE(morrowkeep(server, {"--backup-now"}).exitCode, 0);
    for (QDirIterator it(backups, {"*.eml"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        QVERIFY(QFile::remove(it.next()));

    QProcess verify;
    test::startMorrowkeep(verify, server.hostAndPort(), {"--verify"});
    QVERIFY(QTest::qWaitFor([&] { return emlCount(backups) >= 10; }, 60000));
    ::kill(pid_t(verify.processId()), SIGINT);
    QVERIFY(verify.waitForFinished(30000));
    const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
    QVERIFY2(verify.exitStatus() == QProcess::NormalExit && verify.exitCode() == 130, said.constData());
    QVERIFY2(said.contains("Verify stopped by SIGINT; every message stored so far is kept"),
             said.constData());
    QVERIFY2(!said.contains("the backup agrees"), said.constData());

    const QMap<QString, QByteArray> expected = expectedFiles(messages);
    QString error;
    const std::unique_ptr<MessageIndex> index =
        MessageIndex::open(home.dataHome() + "/Morrowkeep/Documents/Morrowkeep.sqlite", &error);
    QVERIFY2(index, qPrintable(error));
    const QMap<QString, QByteArray> kept = stored(backups);
    QVERIFY(kept.size() >= 10 && kept.size() < messages.size());
    for (QDirIterator it(backups, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QVERIFY2(!it.fileName().startsWith('.') && kept.value(it.fileName()) == expected.value(it.fileName()),
                 qPrintable(path));
        QVERIFY2(index->recordOfFile(server.user(), QDir(backups).relativeFilePath(path)), qPrintable(path));
    }
    morrowkeep(server, {"--verify"});
    QCOMPARE(stored(backups), expected);
}

void BackupHeadlessTest::privateFilesAndOneBackupAtATime() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    server.seed("Work/Projects/2016", {DovecotServer::message(2)});
    QVERIFY(server.start());
    const mode_t oldMask = ::umask(022);
    QVERIFY(test::listAccount(server, {"INBOX", "Work/Projects/2016"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);
    Result run = morrowkeep(server, {"--backup-now"});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // Everything Morrowkeep made is its user's alone: mail, index, log, lists, settings.
    int checked = 0;
    for (const QString& top :
         {home.configHome() + "/Morrowkeep", home.dataHome() + "/Morrowkeep", backups + "/Morrowkeep"}) {
        QDirIterator it(top, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        QStringList paths{top};
        while (it.hasNext()) paths << it.next();
        for (const QString& path : paths) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
            const mode_t expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
            QVERIFY2((st.st_mode & 0777) == expected,
                     qPrintable(QStringLiteral("%1 is %2").arg(path).arg(st.st_mode & 0777, 0, 8)));
            ++checked;
        }
    }
    QVERIFY(checked > 10);
    QVERIFY(QFileInfo::exists(home.dataHome() + "/Morrowkeep/Documents/Morrowkeep.sqlite"));

    // Another backup of the same data holds the lock: this one says so and stops.
    const int held =
        ::open(QFile::encodeName(home.dataHome() + "/Morrowkeep/backup.lock").constData(), O_RDWR);
    QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    Result second = morrowkeep(server, {"--backup-now"});
    ::close(held);
    ::umask(oldMask);
    QCOMPARE(second.exitCode, 3);
    QVERIFY2(second.err.startsWith("morrowkeep: A backup is already running"), second.err.constData());
}

void BackupHeadlessTest::damagedFolderListTakesTheServersFolders() {
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    server.seed("[Gmail]/Sent Mail", {DovecotServer::message(2)});
    QVERIFY(server.start());
    QVERIFY(test::listAccount(server, {"INBOX"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);
    QFile list(folder_list::filePath());
    QVERIFY(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write("<?xml version=\"1.0\"?><plist><dict><key>");  // cut off
    list.close();

    Result run = morrowkeep(server, {"--backup-now"});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // A warning of a run that went well: in the transaction log, not on the terminal.
    QVERIFY(transactionLog().contains("is missing or damaged; this backup takes the"));
    QVERIFY2(!run.out.contains("is missing or damaged") && !run.err.contains("is missing or damaged"),
             run.out.constData());
    QCOMPARE(stored(backups).size(), 2);
    QVERIFY(list.open(QIODevice::ReadOnly));
    QCOMPARE(list.readAll(), QByteArray("<?xml version=\"1.0\"?><plist><dict><key>"));  // left as it was
}

// A link where the lock, the index or the log belongs, pointing nowhere: the
// run names it and ends instead of trying to make the file for ever. The log
// alone is not needed for a backup: its lines then stay on the terminal.
void BackupHeadlessTest::linkInDataFolderIsNamedNotFollowed_data() {
    QTest::addColumn<QString>("file");  // under the data folder
    QTest::addColumn<bool>("runs");
    QTest::addRow("backup.lock") << "backup.lock" << false;
    QTest::addRow("Documents/Morrowkeep.sqlite") << "Documents/Morrowkeep.sqlite" << false;
    QTest::addRow("Documents/console.txt") << "Documents/console.txt" << true;
}

void BackupHeadlessTest::linkInDataFolderIsNamedNotFollowed() {
    QFETCH(QString, file);
    QFETCH(bool, runs);
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1)});
    QVERIFY(server.start());
    QVERIFY(test::listAccount(server, {"INBOX"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);
    const QString path = home.dataHome() + "/Morrowkeep/" + file;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile::remove(path);
    QVERIFY(QFile::link(home.path() + "/nowhere", path));

    Result run = morrowkeep(server, {"--backup-now"});
    QVERIFY2(run.exitCode >= 0, "the run did not end");
    QCOMPARE(run.exitCode == 0, runs);
    QVERIFY2(run.all().contains(QFile::encodeName(path) + " cannot be opened: it is a symbolic link"),
             run.all().constData());
    QCOMPARE(QFileInfo(path).symLinkTarget(), home.path() + "/nowhere");
    QVERIFY(!QFileInfo::exists(home.path() + "/nowhere"));
}

// `--verify` lists every folder whole whatever the stored state says, checks
// each file against its record, stores what is gone, downloads a damaged
// file again into its place (the damaged one kept aside, an earlier kept
// copy never overwritten) and lists the files no record knows, leaving them.
// Only what it cannot repair fails it: a damaged file whose message is gone.
void BackupHeadlessTest::verifyRepairsDamagedFiles_data() {
    QTest::addColumn<bool>("truncate");  // else one byte is flipped
    QTest::addColumn<bool>("goneFromServer");
    QTest::addRow("flipped byte") << false << false;
    QTest::addRow("truncated") << true << false;
    QTest::addRow("flipped byte, message gone from the server") << false << true;
}

void BackupHeadlessTest::verifyRepairsDamagedFiles() {
    QFETCH(bool, truncate);
    QFETCH(bool, goneFromServer);
    test::TempHome home;
    DovecotServer server;
    server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2), DovecotServer::message(3)});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QVERIFY(test::listAccount(server, {"INBOX"}));
    const QString backups = home.path() + "/Backups";
    QVERIFY(QDir().mkpath(backups));
    QCOMPARE(morrowkeep(server, {"--set-backup-folder", backups}).exitCode, 0);
    QCOMPARE(morrowkeep(server, {"--backup-now"}).exitCode, 0);
    const Result clean = morrowkeep(server, {"--verify"});
    QVERIFY2(clean.exitCode == 0, clean.err.constData());

    auto fileOf = [&](int n) {
        QDirIterator it(backups, {"*-" + DovecotServer::messageId(n) + ".eml"}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? it.next() : QString();
    };
    auto bytesOf = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    };
    const QString deleted = fileOf(1), changed = fileOf(2), other = fileOf(3);
    QVERIFY(!deleted.isEmpty() && !changed.isEmpty() && !other.isEmpty());
    QVERIFY(QFile::remove(deleted));
    QByteArray damaged = DovecotServer::message(2).bytes;
    if (truncate)
        damaged.truncate(damaged.size() / 2);
    else
        damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'x' ? 'y' : 'x';
    QVERIFY(write(changed, damaged));
    QVERIFY(write(changed + ".damaged", "kept by an earlier repair\n"));
    const QString month = QFileInfo(other).absolutePath();
    const QStringList unknown{month + "/copy of " + QFileInfo(other).fileName(), month + "/hand-made.eml",
                              backups + "/Morrowkeep/" + server.user() + "/notes.txt"};
    QVERIFY(QFile::copy(other, unknown[0]));
    QVERIFY(write(unknown[1], DovecotServer::message(9).bytes));
    QVERIFY(write(unknown[2], "my notes\n"));
    if (goneFromServer) QVERIFY2(server.expunge("INBOX", 2), qPrintable(server.errorString()));

    const Result found = morrowkeep(server, {"--verify"});
    const QByteArray said = found.out + found.err;
    QVERIFY2(found.exitCode == (goneFromServer ? 1 : 0), said.constData());
    QVERIFY2(said.contains("1 of them recorded but gone from the backup"), said.constData());
    QCOMPARE(bytesOf(deleted), DovecotServer::message(1).bytes);
    for (const QString& path : unknown) {
        QVERIFY2(found.out.contains("unknown: " + path.toUtf8() + "\n"), found.out.constData());
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    }
    // A kept-aside copy is no message, and no stranger either.
    QVERIFY2(!said.contains("unknown: " + changed.toUtf8() + ".damaged"), said.constData());
    QCOMPARE(bytesOf(changed + ".damaged"), QByteArray("kept by an earlier repair\n"));
    if (goneFromServer) {
        // Nothing to repair it from: it stays as it is, named.
        QVERIFY2(found.err.contains("morrowkeep: differs: " + changed.toUtf8()), found.err.constData());
        QVERIFY2(found.err.contains("not repaired"), found.err.constData());
        QCOMPARE(bytesOf(changed), damaged);
        QVERIFY(!QFileInfo::exists(changed + ".damaged-2"));
        return;
    }
    QVERIFY2(found.out.contains("repaired: " + changed.toUtf8()), found.out.constData());
    QVERIFY2(found.err.isEmpty(), found.err.constData());
    QVERIFY2(said.contains("the damaged copy kept as " + changed.toUtf8() + ".damaged-2"), said.constData());
    QVERIFY2(!said.contains("differs:"), said.constData());
    QCOMPARE(bytesOf(changed), DovecotServer::message(2).bytes);
    QCOMPARE(bytesOf(changed + ".damaged-2"), damaged);
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(changed).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 0777, mode_t(0600));

    const Result again = morrowkeep(server, {"--verify"});
    QVERIFY2(again.exitCode == 0, (again.out + again.err).constData());
    QVERIFY2(!again.out.contains("repaired:"), again.out.constData());
}

QTEST_GUILESS_MAIN(BackupHeadlessTest)
#include "tst_backup_headless.moc"

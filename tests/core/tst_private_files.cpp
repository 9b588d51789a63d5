// Morrowkeep's folders and files are private whatever the umask, and backed-up
// messages are written whole by concurrent writers without clobbering.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <thread>
#include <vector>

#include "core/AccountList.h"
#include "core/BackupLocations.h"
#include "core/FolderList.h"
#include "core/Logger.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "platform/RunLock.h"
#include "tests/fixtures/TempHome.h"

using namespace mk;

namespace {

// Uses stat, so a link is judged by what it points to. The mask 07777 keeps the permission bits
// along with setuid, setgid and sticky, and drops the file type. A path that cannot be read gives
// mode_t(-1), which no masked value can equal, so a missing file fails a comparison with 0600
// instead of passing unnoticed.
mode_t modeOf(const QString& path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

// Sets the umask for the life of the object.
class Umask {
  public:
    // umask() can only be read by setting it, so the call that installs the new mask also yields
    // the one to restore. The mask belongs to the whole process: the destructor puts it back even
    // when a failed QVERIFY returns early, or the tests that follow would run under it.
    explicit Umask(mode_t mask) : old_(::umask(mask)) {}
    ~Umask() { ::umask(old_); }

  private:
    mode_t old_;
};

}  // namespace

Q_DECLARE_METATYPE(mode_t)

class PrivateFilesTest : public QObject {
    Q_OBJECT
  private slots:
    void storedFilesArePrivate_data();
    void storedFilesArePrivate();
    void existingFoldersKeepTheirMode();
    void concurrentWritersOfOneMessage();
    void deadWritersTemporaryFileIsRemoved();
    void wrongFileInOwnFolderIsRefused_data();
    void wrongFileInOwnFolderIsRefused();
    void danglingLinkInPlaceOfAFolderIsNamed();
};

void PrivateFilesTest::storedFilesArePrivate_data() {
    QTest::addColumn<mode_t>("umask");
    QTest::addRow("umask 000") << mode_t(0);
    QTest::addRow("umask 022") << mode_t(022);
    QTest::addRow("umask 077") << mode_t(077);
    // This mask also takes away the owner's write bit: a folder asked for with 0700 would come out
    // as 0700 & ~0277 = 0500, and a file asked for with 0600 as 0400. Passing the mode at creation
    // is therefore not enough to pass this row.
    QTest::addRow("umask 277 (owner cannot write)") << mode_t(0277);
}

void PrivateFilesTest::storedFilesArePrivate() {
    QFETCH(mode_t, umask);
    test::TempHome home;
    SettingsStore::resetStandard();
    // Declared after the TempHome, so the home is made under the normal mask, and the mask is
    // restored before the home's destructor runs.
    Umask mask(umask);

    // From here to the message write, each call creates one of the files or folders examined
    // below, all under the mask of this row.
    SettingsStore::standard().setBool(mk::keys::AlreadyRun, true);
    QVERIFY(account_list::writeArrayToPlist({}).written);
    QVERIFY(folder_list::writeFolderToPlist({{QStringLiteral("jane@gmail.com"), QVariantList{}}}));
    QVERIFY(backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(home.path())}));
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString message = home.path() + "/Backups/jane@gmail.com/INBOX/2016/12/1.eml";
    QVERIFY(private_files::makeDirs(QFileInfo(message).absolutePath()));
    QCOMPARE(writeNewFileAtomically(message, "Subject: hi\r\n\r\nbody\r\n"), NewFileResult::Written);

    const QString data = paths::applicationSupportDir();
    // The comparison is exact, so a folder that is too closed (0500 under umask 277) fails as
    // surely as one that is too open (0755 under umask 022).
    for (const QString& dir : {paths::dataHome(), data, data + "/Settings", data + "/BackupFolder",
                               paths::documentsDir(), QFileInfo(paths::settingsFile()).absolutePath(),
                               home.path() + "/Backups", QFileInfo(message).absolutePath()})
        QVERIFY2(modeOf(dir) == 0700, qPrintable(dir));
    for (const QString& file : {paths::settingsFile(), account_list::filePath(), folder_list::filePath(),
                                backup_locations::filePath(), message})
        QVERIFY2(modeOf(file) == 0600, qPrintable(file));
    SettingsStore::resetStandard();
}

void PrivateFilesTest::existingFoldersKeepTheirMode() {
    test::TempHome home;
    const QString shared = home.path() + "/shared";
    QVERIFY(QDir().mkdir(shared));
    // chmod ignores the umask, so the folder has exactly this mode on any machine. 0751 differs
    // from 0700, which makes an unwanted tightening visible.
    QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0751) == 0);
    QVERIFY(private_files::makeDirs(shared + "/a/b"));
    // Only the folders makeDirs creates itself become 0700; one that it finds on the way keeps the
    // mode its owner chose.
    QCOMPARE(modeOf(shared), mode_t(0751));
    QCOMPARE(modeOf(shared + "/a"), mode_t(0700));
    QCOMPARE(modeOf(shared + "/a/b"), mode_t(0700));
    QVERIFY(private_files::makeDirs(shared + "/a/b"));  // already there: fine

    // A file in the way is reported, not replaced.
    QFile blocker(shared + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QString error;
    QVERIFY(!private_files::makeDirs(shared + "/file/c", &error));
    QVERIFY2(error.contains(shared + "/file"), qPrintable(error));
}

// Writers of the same message (two runs, or two threads of one) each use their
// own temporary file: exactly one wins, the file is one writer's bytes whole,
// and no temporary file is left behind.
void PrivateFilesTest::concurrentWritersOfOneMessage() {
    test::TempHome home;
    const QString path = home.path() + "/1.eml";
    constexpr int kWriters = 8;
    // Sized before the threads start: each writer stores into its own element and the vector never
    // reallocates, so no lock is needed.
    std::vector<NewFileResult> results(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i)
        writers.emplace_back(
            [&, i] { results[i] = writeNewFileAtomically(path, QByteArray(256 * 1024, char('a' + i))); });
    // All writers must have ended before the results and the folder are looked at; join also makes
    // their stores visible to this thread.
    for (std::thread& writer : writers) writer.join();

    QCOMPARE(std::count(results.begin(), results.end(), NewFileResult::Written), 1);
    QCOMPARE(std::count(results.begin(), results.end(), NewFileResult::AlreadyExists), kWriters - 1);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(bytes.size(), 256 * 1024);
    // Each writer fills its 256 KiB with one letter of its own, 'a' to 'h'. If the first byte's
    // letter occurs as often as there are bytes, no second writer's data got in. The size check
    // above comes first, as at(0) needs a byte to read.
    QCOMPARE(bytes.count(bytes.at(0)), bytes.size());
    // Hidden files are listed too, because the temporary names begin with a dot and would
    // otherwise be missed.
    QCOMPARE(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"1.eml"});
}

// A killed writer's temporary file goes with the next write into its folder;
// one of a writer still running stays.
void PrivateFilesTest::deadWritersTemporaryFileIsRemoved() {
    test::TempHome home;
    QProcess gone;
    gone.start("cat");
    QVERIFY(gone.waitForStarted());
    // Read while cat still runs, since QProcess reports 0 once the process has ended. Closing its
    // input then ends cat, and waitForFinished leaves a process id that belonged to a real process
    // and is now gone.
    const qint64 pid = gone.processId();
    gone.closeWriteChannel();
    QVERIFY(gone.waitForFinished());
    const QString dead = QStringLiteral("%1/.1.eml.%2.1.part").arg(home.path()).arg(pid);
    // The parent of the test is certain to be another process than the test itself, and it is
    // normally alive for as long as the test runs.
    const QString running = QStringLiteral("%1/.1.eml.%2.1.part").arg(home.path()).arg(::getppid());
    for (const QString& path : {dead, running}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("half a mess");
    }
    // The message written is 2.eml while both leftovers belong to 1.eml: the cleaning goes by
    // folder and process id, not by the name of the message being written.
    QCOMPARE(writeNewFileAtomically(home.path() + "/2.eml", "whole\r\n"), NewFileResult::Written);
    QVERIFY(!QFile::exists(dead));
    QVERIFY(QFile::exists(running));
}

QTEST_GUILESS_MAIN(PrivateFilesTest)
// What a hostile user or a broken sync tool may leave where Morrowkeep keeps
// its lock, index and log: each is refused at once, its path named, and left
// as it was.
void PrivateFilesTest::wrongFileInOwnFolderIsRefused_data() {
    QTest::addColumn<QString>("file");  // lock, index or log
    QTest::addColumn<QString>("kind");  // what is put in its place
    QTest::addColumn<QString>("why");   // part of the error
    const QString link = "is a symbolic link; Morrowkeep does not follow links in its own folders";
    // Three files times four obstacles give twelve rows. Both kinds of link expect the same text,
    // because the link itself is the reason to refuse, whether or not its target exists.
    for (const char* file : {"lock", "index", "log"}) {
        QTest::addRow("%s: dangling link", file) << QString(file) << QString("dangling link") << link;
        QTest::addRow("%s: link to a file", file) << QString(file) << QString("link to a file") << link;
        QTest::addRow("%s: pipe", file)
            << QString(file) << QString("pipe") << QString("is not a regular file");
        QTest::addRow("%s: folder", file)
            << QString(file) << QString("folder") << QString("is a folder where a file belongs");
    }
}

void PrivateFilesTest::wrongFileInOwnFolderIsRefused() {
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(QString, why);
    test::TempHome home;
    // The folders must exist first, or placing the link, pipe or folder in them would fail.
    QVERIFY(paths::ensureDir(paths::applicationSupportDir()));
    QVERIFY(paths::ensureDir(paths::documentsDir()));
    const QString path = file == "lock"    ? RunLock::defaultPath()
                         : file == "index" ? paths::documentsDir() + "/Morrowkeep.sqlite"
                                           : Logger::logFilePath();
    const QByteArray name = QFile::encodeName(path);
    const QString target = home.path() + "/elsewhere";
    if (kind == "dangling link") {
        QVERIFY(::symlink(QFile::encodeName(target).constData(), name.constData()) == 0);
    } else if (kind == "link to a file") {
        QFile other(target);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("someone else's");
        other.close();
        QVERIFY(::symlink(QFile::encodeName(target).constData(), name.constData()) == 0);
    } else if (kind == "pipe") {
        // An ordinary blocking open of a pipe waits for its other end, and nobody opens that here;
        // code that opened it so would hang the test instead of failing it.
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
    } else {
        QVERIFY(QDir().mkdir(path));
    }
    struct stat before;
    // lstat describes the link itself; stat would follow it, and would fail for the dangling one.
    QVERIFY(::lstat(name.constData(), &before) == 0);

    QString error;
    if (file == "lock") {
        // The lock hands its error back inside the object, unlike the index and the log, which
        // fill the string passed to them.
        const RunLock lock = RunLock::tryAcquire();
        QVERIFY(!lock.isHeld());
        error = lock.reason();
    } else if (file == "index") {
        QVERIFY(!MessageIndex::open(path, &error));
    } else {
        QVERIFY(!Logger::clearLog(&error));
    }
    QVERIFY2(error.contains(path) && error.contains(why), qPrintable(error));

    struct stat after;
    QVERIFY(::lstat(name.constData(), &after) == 0);
    // The same inode means the entry was not deleted and made anew; the same st_mode means that
    // neither its type nor its permissions changed.
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    // Looks behind the link as well. The other file must still have its 14 bytes (sizeof counts
    // the closing zero, hence the - 1), and a target created through the dangling link would show
    // up here with another size, such as 0. The pipe and folder rows have no target.
    QVERIFY(!QFileInfo::exists(target) || QFileInfo(target).size() == qint64(sizeof("someone else's") - 1));
}

void PrivateFilesTest::danglingLinkInPlaceOfAFolderIsNamed() {
    test::TempHome home;
    const QString folder = home.path() + "/data/Morrowkeep";
    QVERIFY(QDir().mkpath(home.path() + "/data"));
    QVERIFY(QFile::link(home.path() + "/nowhere", folder));
    QString error;
    // The folder asked for lies below the link, yet the error has to name the link, which is what
    // the user must remove or repair.
    QVERIFY(!private_files::makeDirs(folder + "/Documents", &error));
    QVERIFY2(error.contains(folder + ": a symbolic link pointing nowhere is in its place"),
             qPrintable(error));
    // Creating the missing target would also have made the path usable, but would have put the
    // data in a place outside the folder.
    QVERIFY(!QFileInfo::exists(home.path() + "/nowhere"));
}

#include "tst_private_files.moc"

// Snapshots of one folder, a nested one and a folder's sub-folders against a
// private Dovecot, and against a server that drops the connection: what is
// written, what is indexed, what the status says.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/BackupTree.h"
#include "engine/FolderMetadata.h"
#include "engine/SnapshotController.h"
#include "tests/engine/BackupHarness.h"
#include "tests/fixtures/ScriptedImapServer.h"

using namespace mk;
using mk::test::DovecotServer;
using mk::test::rawMessage;
using mk::test::ScriptedImapServer;

namespace {

// Each expected file (relative to the account's snapshot tree) with the folder its record names.
using Expected = QMap<QString, QString>;

// One message and the server folder it is put in. A row holds a list of these, and a folder
// appears again for each further message in it, so the test collects the folder names without
// repeats.
struct Seeded {
    QString folder;
    DovecotServer::Message message;
};

// One snapshot controller with its account, a backup folder and the stored
// folder list of the seeded folders, in a temporary home.
template <class Server>
struct SnapshotHarness {
    // Members are destroyed in reverse order, so the temporary home outlives the presenter and the
    // server declared below it.
    test::TempHome home;
    Server server;
    test::ScriptedPresenter presenter;
    // A pointer, so that the controller can be made after the shared state is reset and destroyed
    // before it is reset again.
    std::unique_ptr<SnapshotController> controller;

    // Settings, message index and event centre are shared by the whole process, and the rows and
    // tests run one after another in it. Without these resets a backup folder or record count from
    // one would show up in the next.
    SnapshotHarness() {
        SettingsStore::resetStandard();
        SharedIndex::resetSharedInstance();
        EventBus::defaultCenter().reset();
        controller = std::make_unique<SnapshotController>(presenter);
        // The account is read from the server when the controller asks for it, not now, so it is
        // there even in a test that never starts the server. The lambda holds this harness's
        // address, so the harness must not be moved or copied while the controller lives.
        controller->setAccountsProvider([this] {
            return QList<BackupAccount>{{server.user(), server.password(), true}};
        });
    }
    // The controller goes first, so that it is no longer there when the index and settings it
    // works with are reset.
    ~SnapshotHarness() {
        controller.reset();
        SharedIndex::resetSharedInstance();
        SettingsStore::resetStandard();
    }

    QString backupFolder() const { return home.path() + "/Backups"; }
    // Below the backup folder come "SnapShot" and the account's name. The index records store
    // their paths from "SnapShot/" on, relative to the backup folder, and are compared that way
    // below.
    QString treeRoot() const { return backupFolder() + "/SnapShot/" + server.user(); }

    // Makes everything ready that a snapshot needs: a running server, its address in the settings,
    // an existing backup folder and a stored folder list. The server comes first because its host
    // and port are asked for once it has started.
    bool start(const QStringList& folders) {
        if (!server.start()) return false;
        SettingsStore::standard().setString(mk::keys::HostName, server.hostAndPort());
        // The folder must exist before a snapshot: one that is set in the settings but missing on
        // disk makes the controller refuse, as refusesWithoutAccountOrFolder shows.
        QDir().mkpath(backupFolder());
        backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backupFolder())});
        SettingsStore::standard().setString(mk::keys::BackUpFilePath, backupFolder());
        QList<folder_list::ServerFolder> listed;
        // Each folder is listed by its full name and by its parts: "Work/Projects/2016" gives
        // Work, Projects and 2016.
        for (const QString& f : folders) listed.append({f, f.split('/')});
        FolderListState state;
        return folder_list::storeFetchedFolders(state, server.user(), listed);
    }

    // Takes the snapshot of the folder to its end; the result is its success.
    bool take(const QString& folder) {
        // The spy is set up before the call, so that an end signalled while takeSnapshotOfFolder
        // is still running is caught too.
        QSignalSpy ended(controller.get(), &SnapshotController::ended);
        if (!controller->takeSnapshotOfFolder(snapshotRequest(server.user(), folder),
                                              BackupTrigger::Unattended))
            return false;
        // Waits only when no end has come yet. Waiting after it had come would look for a second
        // signal and run into the 60 seconds, turning a finished snapshot into a failure.
        if (ended.isEmpty() && !ended.wait(60000)) return false;
        return ended.first().at(0).toBool();
    }

    // The files under the snapshot tree, relative to it, with their bytes.
    QMap<QString, QByteArray> files() const {
        QMap<QString, QByteArray> out;
        // The walk covers the whole backup folder and hidden files, more than the account's tree,
        // so a file written beside the tree still gets an entry and upsets the comparison of keys.
        QDirIterator it(backupFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            // The metadata file is no message, and counting it would add a key to each folder that
            // the expected maps do not have.
            if (it.fileName() == folder_metadata::kFileName) continue;  // see metadataKeepsWhatTheServerSaid
            f.open(QIODevice::ReadOnly);
            // The key is what follows the tree's root and its slash: with the root
            // "/t/Backups/SnapShot/u" of 21 characters, "/t/Backups/SnapShot/u/INBOX/a.eml" is cut
            // at 22 and gives "INBOX/a.eml".
            out.insert(f.fileName().mid(treeRoot().size() + 1), f.readAll());
        }
        return out;
    }
    // Compared with the number of message files after a snapshot; the same count after a second
    // one shows that nothing was recorded twice.
    int indexed() { return SharedIndex::shared().pendingRecords()->storedCount(); }
};

// Keywords in a stable order: servers keep them in their own.
QStringList sorted(QStringList list) {
    // The list is a copy, so the caller's keywords keep their order.
    list.sort();
    return list;
}

// The file name comes from the program's own safeIdComponent, so the rows check where a file lands
// and that its name is the agreed one, not how an ID is made safe. The folder's name is used as it
// stands, slashes making directories.
QString eml(const QString& directory, const QString& messageId) {
    return directory + "/" + backup_tree::safeIdComponent(messageId) + ".eml";
}

}  // namespace

// Each test builds its own harness and the class has no members, so no test depends on what
// another left behind. A slot ending in _data is not a test: it fills the rows for the test of the
// same name.
class SnapshotTest : public QObject {
    Q_OBJECT
  private slots:
    void copiesEveryMessageOnce_data();
    void copiesEveryMessageOnce();
    void refusesWithoutAccountOrFolder();
    void droppedConnectionIsTriedAgain();
    void damagedFileGivesWayToTheServersCopy_data();
    void damagedFileGivesWayToTheServersCopy();
    void damagedFileThatCannotBeReplacedFailsTheSnapshot();
    void metadataKeepsWhatTheServerSaid();
    void stoppedByTheDailyLimitSaysSo();
};

void SnapshotTest::copiesEveryMessageOnce_data() {
    QTest::addColumn<QList<Seeded>>("seeded");
    QTest::addColumn<QString>("chosen");
    // Holds just what the chosen folder should yield, which can be less than was seeded. In the
    // sub-folders row four messages are seeded and three expected: "[Gmail]/Sent Mail/Old" lies
    // two levels below the chosen "[Gmail]" and is not copied.
    QTest::addColumn<Expected>("expected");
    QTest::addColumn<QString>("status");

    // m and id take the same number, so id(1) is the Message-ID inside m(1) and the expected file
    // name follows from it.
    const auto m = [](int n) { return DovecotServer::message(n); };
    const auto id = [](int n) { return QString::fromLatin1(DovecotServer::messageId(n)); };
    QTest::addRow("single folder") << QList<Seeded>{{"INBOX", m(1)}, {"INBOX", m(2)}, {"Work", m(3)}}
                                   << "INBOX"
                                   << Expected{{eml("INBOX", id(1)), "INBOX"}, {eml("INBOX", id(2)), "INBOX"}}
                                   << "Finished snapshot of INBOX: 2 new message(s), 0 already there";
    // The parent folder holds message 3, which must not be copied along with its child. The status
    // names the last part of the path, 2016, not the whole of it.
    QTest::addRow("nested three deep")
        << QList<Seeded>{{"Work/Projects/2016", m(1)}, {"Work/Projects/2016", m(2)}, {"Work/Projects", m(3)}}
        << "Work/Projects/2016"
        << Expected{{eml("Work/Projects/2016", id(1)), "Work/Projects/2016"},
                    {eml("Work/Projects/2016", id(2)), "Work/Projects/2016"}}
        << "Finished snapshot of 2016: 2 new message(s), 0 already there";
    // Gmail's "[Gmail]" holds no messages of its own: its sub-folders are copied, each to its own place.
    QTest::addRow("sub-folders") << QList<Seeded>{{"[Gmail]/Sent Mail", m(1)},
                                                  {"[Gmail]/Drafts", m(2)},
                                                  {"[Gmail]/Drafts", m(3)},
                                                  {"[Gmail]/Sent Mail/Old", m(4)}}
                                 << "[Gmail]"
                                 << Expected{{eml("[Gmail]/Sent Mail", id(1)), "[Gmail]/Sent Mail"},
                                             {eml("[Gmail]/Drafts", id(2)), "[Gmail]/Drafts"},
                                             {eml("[Gmail]/Drafts", id(3)), "[Gmail]/Drafts"}}
                                 << "Finished snapshot of [Gmail]...: 3 new message(s), 0 already there";

    const QByteArray date = "Tue, 03 May 2016 09:00:00 +0000";
    // Kept in a variable because the same bytes are needed twice: to seed the server and to work
    // out the expected name. Without a Message-ID the name is derived from the content, so the
    // next snapshot arrives at the same name and finds the file in place.
    const DovecotServer::Message noId = rawMessage(QByteArray(), date, "no id at all\r\n");
    QTest::addRow("hostile Message-IDs")
        << QList<Seeded>{{"INBOX", rawMessage("<../../../../escape@x>", date)},
                         {"INBOX", rawMessage("<.hidden@x>", date)},
                         {"INBOX", rawMessage("<a/b@x>", date)},
                         {"INBOX", noId}}
        << "INBOX"
        << Expected{{eml("INBOX", "../../../../escape@x"), "INBOX"},
                    {eml("INBOX", ".hidden@x"), "INBOX"},
                    {eml("INBOX", "a/b@x"), "INBOX"},
                    {eml("INBOX", backup_tree::contentDerivedId(noId.bytes)), "INBOX"}}
        << "Finished snapshot of INBOX: 4 new message(s), 0 already there";
}

void SnapshotTest::copiesEveryMessageOnce() {
    QFETCH(QList<Seeded>, seeded);
    QFETCH(QString, chosen);
    QFETCH(Expected, expected);
    QFETCH(QString, status);
    SnapshotHarness<DovecotServer> h;
    QStringList folders;
    for (const Seeded& s : seeded) {
        h.server.seed(s.folder, {s.message});
        // Two messages in INBOX must not list INBOX twice. In the sub-folders row "[Gmail]" itself
        // never gets into this list; it is known only as the parent of the folders that do.
        if (!folders.contains(s.folder)) folders << s.folder;
    }
    QVERIFY2(h.start(folders), qPrintable(h.server.errorString()));

    QVERIFY2(h.take(chosen), qPrintable(h.controller->lastFailure()));
    QCOMPARE(h.controller->statusText(), status);
    const QMap<QString, QByteArray> files = h.files();
    // Both maps keep their keys sorted, so the order in which the messages arrived does not
    // matter.
    QCOMPARE(files.keys(), expected.keys());
    // Byte for byte, each under its folder; nothing outside the account's tree.
    for (const Seeded& s : seeded) {
        // Searched by content, not by name, so a message filed under the wrong folder is found and
        // then fails the check of its path.
        const auto it = std::find(files.cbegin(), files.cend(), s.message.bytes);
        if (it == files.cend()) continue;  // a folder that was not chosen
        QVERIFY2(it.key().startsWith(s.folder + "/"), qPrintable(it.key()));
    }
    QCOMPARE(h.indexed(), expected.size());
    // Opened a second time from the store's path, so the records are read from what was stored and
    // not through the shared instance.
    std::unique_ptr<MessageIndex> index = MessageIndex::open(SharedIndex::shared().storePath(), nullptr);
    QVERIFY(index);
    // For each expected file, the seeded message with the same bytes gives the ID to look up, and
    // one of the records found must name both the folder and the path.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        bool found = false;
        for (const Seeded& s : seeded) {
            const QByteArray bytes = files.value(it.key());
            if (s.message.bytes != bytes) continue;
            // Takes what stands between "Message-ID: <" and the next ">": "Message-ID: <a/b@x>"
            // gives "a/b@x". The record is looked up by this ID as it was sent, although the
            // file's name is a safe form of it. Without the header the result is empty and the
            // content-derived ID is used.
            const QString header = QString::fromLatin1(bytes).section("Message-ID: <", 1).section('>', 0, 0);
            const QString recorded = header.isEmpty() ? backup_tree::contentDerivedId(bytes) : header;
            for (const FolderInfo& r : index->recordsWithMessageId(recorded))
                found = found || (r.folderName == it.value() &&
                                  r.path == "SnapShot/" + h.server.user() + "/" + it.key());
        }
        QVERIFY2(found, qPrintable(it.key() + " has no record of folder " + it.value()));
    }
    // Where the hostile ID would lead if used as it is: from Backups/SnapShot/user/INBOX, four
    // steps up end in the home folder. That is outside the folder files() walks, so it needs its
    // own check.
    QVERIFY(!QFile::exists(h.home.path() + "/escape@x.eml"));

    // Again: everything is in place; nothing is written, nothing recorded, and it still finishes.
    QVERIFY2(h.take(chosen), qPrintable(h.controller->lastFailure()));
    QCOMPARE(h.controller->lastResult().stored, 0);
    QCOMPARE(h.files(), files);
    QCOMPARE(h.indexed(), expected.size());
    // The expected text is the first one cut at its last ": ", with new counts: "Finished snapshot
    // of INBOX" is followed by ": 0 new message(s), 2 already there".
    QCOMPARE(h.controller->statusText(),
             status.left(status.lastIndexOf(": ")) +
                 QStringLiteral(": 0 new message(s), %1 already there").arg(expected.size()));
}

// The server is never started: each of these requests must be turned down before a connection is
// needed.
void SnapshotTest::refusesWithoutAccountOrFolder() {
    SnapshotHarness<DovecotServer> h;
    QSignalSpy steps(h.controller.get(), &SnapshotController::status);
    // An empty request has no account and gets the first alert; the next has an account but no
    // folder and gets the second.
    QVERIFY(!h.controller->takeSnapshotOfFolder({}));
    QVERIFY(!h.controller->takeSnapshotOfFolder(SnapshotRequest{h.server.user(), {}, {}, false, '/'}));
    QCOMPARE(h.presenter.shown.size(), 2);
    QCOMPARE(h.presenter.shown[0].messageText, QStringLiteral("Please Login"));
    QCOMPARE(h.presenter.shown[0].informativeText, QStringLiteral("No account is available for a snapshot."));
    QCOMPARE(h.presenter.shown[1].messageText, QStringLiteral("No folder is chosen"));
    QCOMPARE(h.presenter.shown[1].informativeText, QStringLiteral("Please select folder to take snapshot"));
    // No backup folder and nobody to ask: it does not start.
    QVERIFY(!h.controller->takeSnapshotOfFolder(snapshotRequest(h.server.user(), "INBOX"),
                                                BackupTrigger::Unattended));
    QCOMPARE(h.controller->lastFailure(), QStringLiteral("Snapshot stopped: no backup folder is set"));

    // The backup's disk is not connected: said so, and the folder is not made anew.
    backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(h.backupFolder())});
    // The path is set but, unlike in start(), the directory is not made. That is what separates
    // "unavailable" from "no backup folder is set".
    SettingsStore::standard().setString(mk::keys::BackUpFilePath, h.backupFolder());
    const QString unavailable =
        QStringLiteral("Snapshot stopped: the backup folder %1 is unavailable (is its disk connected?)")
            .arg(h.backupFolder());
    QVERIFY(!h.controller->takeSnapshotOfFolder(snapshotRequest(h.server.user(), "INBOX")));
    QCOMPARE(h.controller->lastFailure(), unavailable);
    // From two to three: this attended request showed an alert, while the unattended one before it
    // left its reason in lastFailure and showed none.
    QCOMPARE(h.presenter.shown.size(), 3);
    QCOMPARE(h.presenter.shown[2].messageText, QStringLiteral("Snapshot Error"));
    QCOMPARE(h.presenter.shown[2].informativeText, unavailable);
    QVERIFY(!QFileInfo::exists(h.backupFolder()));
    QVERIFY(steps.isEmpty());  // never started
}

// A connection that drops once is signed in again; the snapshot goes on.
void SnapshotTest::droppedConnectionIsTriedAgain() {
    using Fault = ScriptedImapServer::FetchFault;
    SnapshotHarness<ScriptedImapServer> h;
    QSet<QByteArray> seeded;
    for (quint32 uid = 1; uid <= 4; ++uid) {
        h.server.addMessage("INBOX", {uid, ScriptedImapServer::message(int(uid)), {}, {}, 0, {}});
        seeded.insert(ScriptedImapServer::message(int(uid)));
    }
    // The fault is set before the first snapshot, so the connection breaks while message contents
    // are being fetched.
    h.server.setFetchFault({Fault::Fetch::Content, Fault::Action::ByeAndClose, 2, "Server shutting down"});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->statusText()));
    const QMap<QString, QByteArray> files = h.files();
    // Compared by content, whatever the files are called: the messages still to come when the
    // connection broke must be there as whole as the earlier ones.
    QCOMPARE(QSet<QByteArray>(files.cbegin(), files.cend()), seeded);
    QCOMPARE(h.indexed(), files.size());
}

// A snapshot over its own earlier one reads each file in place against its
// record: a damaged one is replaced by the server's copy and kept aside, not
// taken for a message by the next snapshot.
void SnapshotTest::damagedFileGivesWayToTheServersCopy_data() {
    QTest::addColumn<bool>("truncate");  // else one byte is flipped
    QTest::addRow("flipped byte") << false;
    QTest::addRow("truncated") << true;
}

void SnapshotTest::damagedFileGivesWayToTheServersCopy() {
    QFETCH(bool, truncate);
    SnapshotHarness<DovecotServer> h;
    h.server.seed("INBOX", {DovecotServer::message(1), DovecotServer::message(2)});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));
    const QString name = eml("INBOX", QString::fromLatin1(DovecotServer::messageId(1)));
    QByteArray damaged = DovecotServer::message(1).bytes;
    // Halving changes the file's size; changing one byte does not, so that damage shows only when
    // the content is checked. An 'x' becomes 'y' and anything else becomes 'x', so the byte is
    // sure to differ.
    if (truncate)
        damaged.truncate(damaged.size() / 2);
    else
        damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'x' ? 'y' : 'x';
    {
        // The inner block closes the file, so the damaged bytes are on disk before the next
        // snapshot reads it.
        QFile file(h.treeRoot() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(damaged), damaged.size());
    }

    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));
    QVERIFY2(h.controller->statusText().startsWith("Finished snapshot of INBOX: "),
             qPrintable(h.controller->statusText()));
    QCOMPARE(h.controller->lastResult().repaired.size(), 1);
    QMap<QString, QByteArray> files = h.files();
    QCOMPARE(files.value(name), DovecotServer::message(1).bytes);
    QCOMPARE(files.value(name + ".damaged"), damaged);
    // Two messages and the damaged copy set aside. The index still counts two, so the copy got no
    // record and the repaired message no second one.
    QCOMPARE(files.size(), 3);
    QCOMPARE(h.indexed(), 2);

    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));
    // With the server's copy back in place there is nothing to store or repair, and the ".damaged"
    // file from the round before is left as it was.
    QCOMPARE(h.controller->lastResult().stored, 0);
    QVERIFY(h.controller->lastResult().repaired.isEmpty());
    QCOMPARE(h.files(), files);
    QCOMPARE(h.indexed(), 2);
}

// The server's copy cannot be had: the damaged file stays where it is and
// the snapshot does not finish as if all were well.
void SnapshotTest::damagedFileThatCannotBeReplacedFailsTheSnapshot() {
    using Fault = ScriptedImapServer::FetchFault;
    SnapshotHarness<ScriptedImapServer> h;
    for (quint32 uid = 1; uid <= 2; ++uid)
        h.server.addMessage("INBOX", {uid, ScriptedImapServer::message(int(uid)), {}, {}, 0, {}});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));
    QMap<QString, QByteArray> files = h.files();
    QCOMPARE(files.size(), 2);
    // Either file would do, so the first by name is taken. Its bytes are shortened in the map and
    // then written from there, which makes the map the state that the failed snapshot must leave.
    const QString name = files.firstKey();
    files[name].chop(10);
    {
        QFile file(h.treeRoot() + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(files[name]), files[name].size());
    }
    // Set only now, because the first snapshot had to succeed to leave files and records. From
    // here on the server refuses the content needed for the repair.
    h.server.setFetchFault({Fault::Fetch::Content, Fault::Action::TaggedNo, 0, "Message unavailable", true});

    QVERIFY(!h.take("INBOX"));
    QVERIFY2(h.controller->statusText().startsWith("Snapshot of INBOX failed: "),
             qPrintable(h.controller->statusText()));
    const QStringList differences = h.controller->lastResult().differences;
    QCOMPARE(differences.size(), 1);
    // The one difference names the file by its path in the tree and says that it was not repaired,
    // so the user can tell which message is affected.
    QVERIFY2(differences.first().contains(name) && differences.first().contains("not repaired"),
             qPrintable(differences.first()));
    QCOMPARE(h.files(), files);  // as it was: nothing set aside, nothing half-written
}

// Beside each folder's files: the folder's name and each message's flags,
// keywords and arrival time, private, and true again after the next snapshot.
void SnapshotTest::metadataKeepsWhatTheServerSaid() {
    SnapshotHarness<DovecotServer> h;
    DovecotServer::Message first = DovecotServer::message(1, DovecotServer::Seen);
    // Written in sorted order already, as '$' comes before 'J', so only the list read back has to
    // be sorted before comparing.
    first.keywords = QStringList{"$label1", "Junk"};
    first.internalDate = QDateTime(QDate(2015, 3, 1), QTime(8, 30, 15), Qt::UTC);
    DovecotServer::Message second =
        DovecotServer::message(2, DovecotServer::Flagged | DovecotServer::Forwarded);
    second.internalDate = QDateTime(QDate(2015, 3, 2), QTime(9, 0), Qt::UTC);
    h.server.seed("INBOX", {first, second});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));

    const QString directory = h.treeRoot() + "/INBOX";
    // The metadata lists messages by file name, without the folder, so the safe form of the ID is
    // the key.
    const QString name1 = backup_tree::safeIdComponent(DovecotServer::messageId(1)) + ".eml";
    const QString name2 = backup_tree::safeIdComponent(DovecotServer::messageId(2)) + ".eml";
    QString why;
    std::optional<FolderMetadata> metadata = folder_metadata::read(directory, &why);
    QVERIFY2(metadata, qPrintable(why));
    QCOMPARE(metadata->folder, QStringLiteral("INBOX"));
    QCOMPARE(metadata->files.size(), 2);
    QCOMPARE(metadata->files.value(name1).flags, int(DovecotServer::Seen));
    QCOMPARE(sorted(metadata->files.value(name1).keywords), first.keywords);
    QCOMPARE(metadata->files.value(name1).internalDate, first.internalDate);
    QCOMPARE(metadata->files.value(name2).flags, int(DovecotServer::Flagged | DovecotServer::Forwarded));
    QVERIFY(metadata->files.value(name2).keywords.isEmpty());
    // Masks out the owner's bits and expects nothing left: mode 0600 passes, while 0640 would
    // leave ReadGroup and fail.
    QCOMPARE(QFileInfo(directory + "/" + folder_metadata::kFileName).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFileDevice::Permissions());

    // The server changed a message and got a new one: the next snapshot says so.
    QVERIFY2(h.server.addFlag("INBOX", 2, "$label2"), qPrintable(h.server.errorString()));
    // Seeding again adds to the mailbox, so the folder now has three messages and the metadata
    // must list the two older ones as well.
    h.server.seed("INBOX", {DovecotServer::message(3)});
    QVERIFY2(h.take("INBOX"), qPrintable(h.controller->lastFailure()));
    metadata = folder_metadata::read(directory, &why);
    QVERIFY2(metadata, qPrintable(why));
    QCOMPARE(metadata->files.size(), 3);
    // This message was stored by the first snapshot and had no keywords then, so the metadata is
    // brought up to date for files already in place too.
    QCOMPARE(metadata->files.value(name2).keywords, QStringList{"$label2"});
    QCOMPARE(sorted(metadata->files.value(name1).keywords), first.keywords);
}

// Gmail's daily limit is no failed message: the snapshot says what stopped
// it, how much it stored, and that it is incomplete.
void SnapshotTest::stoppedByTheDailyLimitSaysSo() {
    using Fault = ScriptedImapServer::FetchFault;
    SnapshotHarness<ScriptedImapServer> h;
    for (quint32 uid = 1; uid <= 4; ++uid)
        h.server.addMessage("INBOX", {uid, ScriptedImapServer::message(int(uid)), {}, {}, 0, {}});
    h.server.setFetchFault({Fault::Fetch::Content, Fault::Action::TaggedNo, 2,
                            "[OVERQUOTA] Account exceeded command or bandwidth limits"});
    QVERIFY2(h.start({"INBOX"}), qPrintable(h.server.errorString()));
    QVERIFY(!h.take("INBOX"));
    // What arrived whole before the refusal stays.
    const qsizetype stored = h.files().size();
    // Some but not all: with none stored, or all four, the refusal would not have come in the
    // middle and the count in the status would prove little.
    QVERIFY2(stored > 0 && stored < 4, qPrintable(h.files().keys().join(" ")));
    const QString said = h.controller->statusText();
    QVERIFY2(said.startsWith("Snapshot of INBOX failed: the server's limit for " + h.server.user()),
             qPrintable(said));
    // The number in the status must be the number of files really on disk, and further down the
    // number of records too.
    QVERIFY2(
        said.contains(QString("stopped it after %1 new message(s) were stored; the snapshot is incomplete")
                          .arg(stored)),
        qPrintable(said));
    QVERIFY2(said.contains("The server said: Messages of INBOX could not be downloaded"), qPrintable(said));
    QCOMPARE(h.indexed(), stored);
}

// LC_ALL is set before the application object is made, because Qt takes up the locale from the
// environment at that point. The application object also provides the event loop that the signal
// spy needs in order to wait.
int main(int argc, char** argv) {
    qputenv("LC_ALL", "C");
    QCoreApplication app(argc, argv);
    SnapshotTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_snapshot.moc"

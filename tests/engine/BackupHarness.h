#pragma once
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/BackupController.h"
#include "engine/FolderReconcile.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"

namespace mk::test {

// The message index file of the temporary home, and a statement run on it
// directly, as damage or another program would leave it.
inline QString storePath() { return SharedIndex::shared().storePath(); }
inline int sql(const QString& path, const char* statement) {
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    const int rc = sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
}

// One backup against a private server (Dovecot, or the scripted server for
// faults on cue), with the run's status (and the status menu it leaves), the
// alerts and the notifications recorded, in a temporary home.
template <class Server>
struct BackupHarnessWith {
    TempHome home;
    Server server;
    ScriptedPresenter presenter;
    RecordingNotifier notifier;
    // The status menu's two items as the tray shows them.
    QString command = QStringLiteral("Make backup now");
    bool commandEnabled = true;
    QString status;
    bool statusOn = false;
    QList<RunStatus> steps;  // every status the run published
    QList<BackupAccount> accounts;
    QMap<QString, QStringList> folders;
    // The lists the runs wrote back (the server's folders had changed), by account.
    QMap<QString, QList<FolderEntry>> written;
    QObject listener;
    // The named events that listeners outside the engine rely on: every payload, by name.
    QMap<QString, QVariantList> events;
    std::unique_ptr<BackupController> run;
    BackupTrigger trigger = BackupTrigger::User;

    BackupHarnessWith() {
        SettingsStore::resetStandard();
        SharedIndex::resetSharedInstance();
        EventBus::defaultCenter().reset();
        for (const char* name : {"BackupStatusChange", "ToolBarStatusChnage", "ToolBarEnableChange",
                                 "TranactionLogUpdated", "BookMarkSave"})
            EventBus::defaultCenter().observe(
                name, &listener, [this, key = QString(name)](const QVariant& p) { events[key] << p; });
        run = std::make_unique<BackupController>(presenter, notifier);
        QObject::connect(run.get(), &BackupController::status, &listener, [this](const RunStatus& s) {
            steps << s;
            menu.follow(s);
            command = menu.command;
            commandEnabled = menu.commandEnabled;
            if (!s.line.isEmpty()) status = menu.line;
            statusOn = menu.lineOn;
        });
        run->setAccountsProvider([this] { return accounts; });
        // The harness keeps the folder lists: what a run wrote back is what
        // the next one reads, unless the test set other folders since.
        run->setFolderListProvider([this](const QString& a) -> std::optional<QList<FolderEntry>> {
            if (!folders.contains(a)) return std::nullopt;  // as a missing folder list
            if (written.contains(a) && folder_reconcile::folderPaths(written.value(a)) == folders.value(a))
                return written.value(a);
            return folder_reconcile::entriesOfPaths(folders.value(a));
        });
        run->setFolderListWriter([this](const QString& a, const QList<FolderEntry>& list) {
            written[a] = list;
            folders[a] = folder_reconcile::folderPaths(list);
            return true;
        });
        run->setCancelFinishDelay(std::chrono::milliseconds(50));
        run->setRetryPauses(
            {std::chrono::milliseconds(10), std::chrono::milliseconds(10), std::chrono::milliseconds(10)});
    }
    ~BackupHarnessWith() {
        run.reset();
        SharedIndex::resetSharedInstance();
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
    }

    QString backupFolder() const { return home.path() + "/Backups"; }
    QString accountRoot() const { return backupFolder() + "/Morrowkeep/" + server.user(); }

    // Starts the server, one account with these folders, and a backup folder.
    bool start(const QStringList& accountFolders) {
        if (!server.start()) return false;
        SettingsStore::standard().setString(mk::keys::HostName, server.hostAndPort());
        accounts = {{server.user(), server.password(), true}};
        folders[server.user()] = accountFolders;
        QDir().mkpath(backupFolder());
        backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backupFolder())});
        SettingsStore::standard().setString(mk::keys::BackUpFilePath, backupFolder());
        return true;
    }

    // Runs one backup to its end; the result is the run's success.
    bool backUp() {
        QSignalSpy ended(run.get(), &BackupController::runEnded);
        run->getBackUpNow(trigger);
        if (!run->isRunning() && ended.isEmpty()) return false;
        if (ended.isEmpty() && !ended.wait(60000)) return false;
        return ended.first().at(0).toBool();
    }

    QStringList files() const {
        QStringList out;
        QDirIterator it(backupFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) out << it.next().mid(backupFolder().size() + 1);
        out.sort();
        return out;
    }
    QStringList actions(const QString& event) const {
        QStringList out;
        for (const QVariant& p : events.value(event)) out << p.toMap().value("action").toString();
        return out;
    }
    int indexed() { return SharedIndex::shared().pendingRecords()->storedCount(); }
    // The steps of one phase, in order.
    QList<RunStatus> stepsOf(RunPhase phase) const {
        QList<RunStatus> out;
        for (const RunStatus& s : steps)
            if (s.phase == phase) out << s;
        return out;
    }

  private:
    StatusMenu menu;
};

using BackupHarness = BackupHarnessWith<DovecotServer>;

// A message with the given Message-ID and Date header (CRLF lines); empty
// texts leave the header out.
inline DovecotServer::Message rawMessage(const QByteArray& messageId, const QByteArray& date,
                                         const QByteArray& body = "Hi\r\n",
                                         const QDateTime& received = QDateTime()) {
    DovecotServer::Message m;
    if (!date.isEmpty()) m.bytes += "Date: " + date + "\r\n";
    m.bytes += "From: Sender <sender@morrowkeep.test>\r\nSubject: test\r\n";
    if (!messageId.isEmpty()) m.bytes += "Message-ID: " + messageId + "\r\n";
    m.bytes += "\r\n" + body;
    m.internalDate = received;
    return m;
}

}  // namespace mk::test

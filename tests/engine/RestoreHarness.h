#pragma once
#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

#include "core/BackupLocations.h"
#include "core/EventBus.h"
#include "core/MessageIndex.h"
#include "core/Names.h"
#include "core/SettingsStore.h"
#include "engine/CopyJob.h"
#include "engine/RestoreController.h"
#include "engine/SnapshotTree.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/RecordingNotifier.h"
#include "tests/fixtures/ScriptedPresenter.h"
#include "tests/fixtures/TempHome.h"
#include "tests/mail/SessionRun.h"

Q_DECLARE_METATYPE(mk::CopyResult)
Q_DECLARE_METATYPE(mk::RestoreOutcome)
Q_DECLARE_METATYPE(mk::RestoreCounts)

namespace mk::test {

// A snapshot taken from one server (`source`) by the copy job, restored into
// another (`target`, the same address) by the restore engine, in a temporary
// home, with the notifications and status texts recorded.
template <class Target>
struct RestoreHarnessWith {
    TempHome home;
    DovecotServer source;
    Target target;
    ScriptedPresenter presenter;
    RecordingNotifier notifier;
    std::unique_ptr<RestoreController> restore;
    QStringList statusTexts;
    QObject context;

    RestoreHarnessWith() {
        qRegisterMetaType<CopyResult>();
        qRegisterMetaType<RestoreOutcome>();
        qRegisterMetaType<RestoreCounts>();
        qunsetenv("MORROWKEEP_IMAP_HOST");
        SettingsStore::resetStandard();
        SharedIndex::resetSharedInstance();
        EventBus::defaultCenter().reset();
    }
    ~RestoreHarnessWith() {
        restore.reset();
        SharedIndex::resetSharedInstance();
        SettingsStore::resetStandard();
        EventBus::defaultCenter().reset();
    }

    QString backupFolder() const { return home.path() + "/Backups"; }
    QString indexPath() const { return home.path() + "/index.sqlite"; }
    QString snapshotFolder() const { return backupFolder() + "/SnapShot/" + source.user(); }

    // Starts both servers, takes the snapshot of `folders` from the source and
    // makes the backup folder the current one.
    bool snapshot(const QStringList& folders) {
        if (!source.start() || !target.start()) return false;
        if (!trustTogether({source.caFile(), target.caFile()}, home.path() + "/test-cas.pem")) return false;
        QDir().mkpath(backupFolder());
        CopyRequest request;
        request.host = source.hostAndPort();
        request.address = source.user();
        request.password = source.password();
        request.folders = folders;
        request.destination = std::make_shared<SnapshotTree>(backupFolder(), source.user());
        request.indexPath = indexPath();
        CopyJob job(request);
        QSignalSpy finished(&job, &CopyJob::finished);
        job.start();
        if (finished.isEmpty() && !finished.wait(60000)) return false;
        if (!finished.first().at(0).value<CopyResult>().complete()) return false;
        backup_locations::saveBackupLocations({backup_locations::makeBackupLocation(backupFolder())});
        SettingsStore::standard().setString(mk::keys::BackUpFilePath, backupFolder());
        SettingsStore::standard().setString(mk::keys::HostName, target.hostAndPort());
        makeController();
        return true;
    }

    // A new engine, as a new process makes it.
    void makeController() {
        restore = std::make_unique<RestoreController>(presenter, notifier);
        restore->setIndexPath(indexPath());
        QObject::connect(restore.get(), &RestoreController::status, [this](const RunStatus& s) {
            if (!s.line.isEmpty()) statusTexts << s.line;
        });
    }

    // Runs `begin` (a start or a resume) to the restore's end.
    std::optional<RestoreOutcome> run(const std::function<bool()>& begin) {
        QSignalSpy finished(restore.get(), &RestoreController::finished);
        begin();
        if (finished.isEmpty() && !finished.wait(60000)) return std::nullopt;
        return finished.first().at(0).value<RestoreOutcome>();
    }
    std::optional<RestoreOutcome> restoreNow() {
        return run([this] { return restore->start(source.user(), source.password()); });
    }
};

// One message as the server holds it.
struct HeldMessage {
    QByteArray bytes;
    int flags = 0;
    QDateTime internalDate;
    QStringList keywords = {};
};

// Every message of a Dovecot folder, read back over IMAP, by Message-ID.
inline QMultiMap<QString, HeldMessage> heldIn(const DovecotServer& server, const QString& folder,
                                              QObject* context) {
    QMultiMap<QString, HeldMessage> held;
    auto session = sessionFor(server);
    auto [error, listing] = run<mail::MessageListing>(session->fetchMessagesByUIDOperation(folder), context);
    if (error) return held;
    for (const mail::ImapMessage& m : listing.messages) {
        held.insert(m.messageID, {fetchContent(*session, folder, m.uid, context).bytes, m.flags,
                                  m.internalDate, m.keywords});
    }
    return held;
}

}  // namespace mk::test

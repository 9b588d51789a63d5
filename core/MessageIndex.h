#pragma once
#include <QList>
#include <QString>
#include <memory>

struct sqlite3;

namespace mk {

// One indexed message file: where it came from and its flags.
struct FolderInfo {
    QString account;
    QString folderName;
    QString messageId;
    qint64 messageFlag = 0;
};

// Unsaved changes on top of the store, used on the main thread only.
class ManagedObjectContext {
public:
    void insertFolderInfo(const FolderInfo& info) { pending_.append(info); }
    bool hasChanges() const { return !pending_.isEmpty(); }
    // Every record with this Message-ID, stored ones first, then unsaved ones.
    QList<FolderInfo> fetchFolderInfos(const QString& messageId) const;
    int storedCount() const;

private:
    friend class CoreDataModel;
    sqlite3* db_ = nullptr;  // null when the store could not be opened
    QList<FolderInfo> pending_;
};

// The message index: one SQLite file, Documents/Morrowkeep.sqlite, with one
// FolderInfo table. Opened on first use of the context, not at start-up.
class CoreDataModel {
public:
    static CoreDataModel& sharedIntance();
    // Closes the store so the next sharedIntance() starts afresh (tests).
    static void resetSharedInstance();
    ~CoreDataModel();

    QString storeName() const { return QStringLiteral("CoreDataModel"); }
    QString storeFilename() const { return QStringLiteral("Morrowkeep.sqlite"); }
    QString applicationDocumentsDirectory() const;

    ManagedObjectContext* managedObjectContext();

    // Saves the context's inserts in one transaction. A failure is logged and
    // the unsaved records stay in the context; saved records are never touched.
    bool saveContext(ManagedObjectContext* context);

private:
    CoreDataModel() = default;
    void openStore();
    std::unique_ptr<ManagedObjectContext> context_;
};

}  // namespace mk

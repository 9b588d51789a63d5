#include "core/MessageIndex.h"

#include <sqlite3.h>

#include <QFile>

#include "core/EventBus.h"
#include "core/Names.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace mk {

namespace {

std::unique_ptr<CoreDataModel>& sharedSlot() {
    static std::unique_ptr<CoreDataModel> model;
    return model;
}

// The log line keeps the shape of the original store's reports.
void reportUnresolved(const QString& error, const QString& details) {
    mkLog(QStringLiteral("Unresolved error %1, %2").arg(error, details));
    EventBus::defaultCenter().post(events::TranactionLogUpdated);
}

QString openFailure(const QString& underlying) {
    return QStringLiteral(
               "{NSLocalizedDescription = \"Failed to initialize the application's saved data\"; "
               "NSLocalizedFailureReason = \"There was an error creating or loading the application's saved data.\"; "
               "NSUnderlyingError = \"%1\"}")
        .arg(underlying);
}

const char* const kSchema =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS FolderInfo ("
    " id INTEGER PRIMARY KEY,"
    " account TEXT NOT NULL,"
    " folderName TEXT NOT NULL,"
    " messageId TEXT NOT NULL,"
    " messageFlag INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS FolderInfo_messageId ON FolderInfo(messageId);";

// Rolls back unless committed: a failed save leaves earlier records intact.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { ok_ = exec("BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (ok_ && !committed_) exec("ROLLBACK");
    }
    bool ok() const { return ok_; }
    bool commit() { return committed_ = exec("COMMIT"); }

private:
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    sqlite3* db_;
    bool ok_ = false;
    bool committed_ = false;
};

QString text(sqlite3_stmt* stmt, int column) {
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)));
}

}  // namespace

CoreDataModel& CoreDataModel::sharedIntance() {
    auto& slot = sharedSlot();
    if (!slot) slot.reset(new CoreDataModel);
    return *slot;
}

void CoreDataModel::resetSharedInstance() { sharedSlot().reset(); }

CoreDataModel::~CoreDataModel() {
    if (context_ && context_->db_) sqlite3_close(context_->db_);
}

QString CoreDataModel::applicationDocumentsDirectory() const { return paths::documentsDir(); }

ManagedObjectContext* CoreDataModel::managedObjectContext() {
    if (!context_) {
        context_ = std::make_unique<ManagedObjectContext>();
        openStore();
    }
    return context_.get();
}

void CoreDataModel::openStore() {
    paths::ensureDir(applicationDocumentsDirectory());
    const QString path = applicationDocumentsDirectory() + "/" + storeFilename();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    char* message = nullptr;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &message);
    }
    if (rc != SQLITE_OK) {
        const QString underlying = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_free(message);
        sqlite3_close(db);
        reportUnresolved(QStringLiteral("Error Domain=YOUR_ERROR_DOMAIN Code=9999 \"Failed to initialize the "
                                        "application's saved data\""),
                         openFailure(QStringLiteral("%1 (%2)").arg(underlying, path)));
        return;  // the context goes on without a store; saves then fail and are reported
    }
    context_->db_ = db;
}

bool CoreDataModel::saveContext(ManagedObjectContext* context) {
    if (!context || !context->hasChanges()) return true;
    sqlite3* db = context->db_;
    if (!db) {
        reportUnresolved(QStringLiteral("Error Domain=NSCocoaErrorDomain Code=134030 \"The message index has no store\""),
                         QStringLiteral("{NSLocalizedDescription = \"%1 records could not be saved\"}")
                             .arg(context->pending_.size()));
        return false;
    }
    Transaction transaction(db);
    sqlite3_stmt* insert = nullptr;
    bool ok = transaction.ok() &&
              sqlite3_prepare_v2(db,
                                 "INSERT INTO FolderInfo(account, folderName, messageId, messageFlag) "
                                 "VALUES(?1, ?2, ?3, ?4)",
                                 -1, &insert, nullptr) == SQLITE_OK;
    for (qsizetype i = 0; ok && i < context->pending_.size(); ++i) {
        const FolderInfo& info = context->pending_[i];
        const QByteArray account = info.account.toUtf8(), folder = info.folderName.toUtf8(),
                         id = info.messageId.toUtf8();
        sqlite3_bind_text(insert, 1, account.constData(), int(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, folder.constData(), int(folder.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 4, info.messageFlag);
        ok = sqlite3_step(insert) == SQLITE_DONE;
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    if (ok) ok = transaction.commit();
    if (!ok) {
        reportUnresolved(QStringLiteral("Error Domain=NSSQLiteErrorDomain Code=%1 \"The message index could not be "
                                        "saved\"")
                             .arg(sqlite3_extended_errcode(db)),
                         QStringLiteral("{NSSQLiteErrorDomain = %1; reason = \"%2\"}")
                             .arg(sqlite3_extended_errcode(db))
                             .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return false;
    }
    context->pending_.clear();
    return true;
}

QList<FolderInfo> ManagedObjectContext::fetchFolderInfos(const QString& messageId) const {
    QList<FolderInfo> found;
    if (db_) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db_,
                               "SELECT account, folderName, messageId, messageFlag FROM FolderInfo "
                               "WHERE messageId = ?1 ORDER BY id",
                               -1, &select, nullptr) == SQLITE_OK) {
            const QByteArray id = messageId.toUtf8();
            sqlite3_bind_text(select, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
            while (sqlite3_step(select) == SQLITE_ROW)
                found.append({text(select, 0), text(select, 1), text(select, 2), sqlite3_column_int64(select, 3)});
        }
        sqlite3_finalize(select);
    }
    for (const FolderInfo& info : pending_)
        if (info.messageId == messageId) found.append(info);
    return found;
}

int ManagedObjectContext::storedCount() const {
    if (!db_) return 0;
    sqlite3_stmt* count = nullptr;
    int n = 0;
    if (sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM FolderInfo", -1, &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW)
        n = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    return n;
}

}  // namespace mk

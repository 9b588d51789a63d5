#pragma once
#include <QSet>
#include <QString>
#include <QStringList>

#include "core/MessageIndex.h"

namespace mk::tree_audit {

// How the file at `absolute` differs from its record (its size, or the
// digest of its bytes), in one line naming it; empty when it agrees.
// `digest` (optional) gets the digest of the file's bytes when it was read.
QString differenceOf(const QString& absolute, const FolderInfo& record, QString* digest = nullptr);

struct Findings {
    QStringList unknown;  // files no record knows, absolute paths
    QStringList damaged;  // recorded files whose bytes differ from their record, one line each
    qint64 checked = 0;   // files whose bytes were checked here
};

// The account's backup tree (<root>/Morrowkeep/<address>) held against the
// index: every file no record knows is named; with `checkRecorded`, every
// recorded file not in `alreadyChecked` (paths relative to `root`) is
// checked against its record. A writer's temporary files and the damaged
// copies kept aside are Morrowkeep's own and not named. Reads only. False
// when the index could not be read, `error` saying why.
bool audit(const QString& root, const QString& account, const MessageIndex& index,
           const QSet<QString>& alreadyChecked, bool checkRecorded, Findings* findings, QString* error);

}  // namespace mk::tree_audit

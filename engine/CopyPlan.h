#pragma once
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "core/MessageIndex.h"
#include "mail/ImapTypes.h"

namespace mk::copy_plan {

// Where a listed message was met: its folder and the folder's UIDVALIDITY.
struct Listed {
    const mail::ImapMessage& message;
    const QString& folder;
    quint32 uidValidity = 0;
};

// Whether a copy the destination holds (its index record, or one planned
// earlier in this run) is the listed message. Gmail's message id decides
// where both have one. In the folder it came from, under the same
// UIDVALIDITY, only its UID does: two UIDs of one folder are two messages,
// whatever their Message-ID, date and size. Met in another folder (a label)
// or after the folder's UIDs were renumbered, it is the same message when
// its size and the time the server received it agree.
bool isSameMessage(const FolderInfo& copy, const Listed& listed);

// A record made from the backup tree alone (the index was rebuilt): its
// file's Message-ID, size and digest, not yet met in a server folder. The
// first listing that finds its message completes it.
bool fromTreeOnly(const FolderInfo& record);

enum class Action {
    InPlace,     // its file is there: nothing to do
    RecordOnly,  // its file is there under the planned name, without a record
    Download,
};

struct Step {
    Action action = Action::Download;
    // InPlace: the record that matched (index into `stored`); -1 when a copy
    // planned in this run did.
    qsizetype match = -1;
    // A record matched, but its file is gone from the tree: stored again.
    bool storedButGone = false;
};

// What a listed message needs, from what is known of it: `planned`, the
// copies of its Message-ID planned in this run; `stored`, its records in the
// destination; `fileExists`, whether a record's file is there now (asked
// only of records that match); `unrecordedFileFits`, whether a file that no
// record names sits under the planned name with the listed size (asked only
// when nothing else matched, and nothing is planned under its name). Two
// records from the tree alone that both fit (one Message-ID, one size) tell
// nothing until the bytes are compared: the message is downloaded.
Step decide(const Listed& listed, const QList<FolderInfo>& planned, const QList<FolderInfo>& stored,
            const std::function<bool(const QString& path)>& fileExists,
            const std::function<bool()>& unrecordedFileFits);

}  // namespace mk::copy_plan

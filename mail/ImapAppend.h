#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "mail/ImapTypes.h"

namespace mk::mail {

class ImapConnection;

// One message to upload into a folder.
struct AppendRequest {
    QString folder;
    QByteArray message;  // sent exactly as given
    int flags = MessageFlagNone;
    // Kept by the server as the message's arrival time; none: the server's now.
    QDateTime internalDate;
    // When the server answers TRYCREATE, create the folder and upload once more.
    bool createMissingFolder = false;
    // Keywords besides the flag bits ("$label1"); one that is not a valid
    // IMAP keyword is left out, never sent.
    QStringList keywords = {};
};

struct AppendResult {
    quint32 uid = 0;          // when the server says it (UIDPLUS); 0 otherwise
    quint32 uidValidity = 0;  // of the folder, with the UID
    bool createdFolder = false;
};

// What a refused upload means to the one uploading.
enum class AppendRefusal {
    None,
    TooBig,     // larger than the server takes (APPENDLIMIT, TOOBIG): this message only
    OverQuota,  // the account is full: nothing more goes in until space is freed
    Throttled,  // the server limits the rate or is busy for now: later
    Other,
};
AppendRefusal classifyAppendError(const ImapError& error);

// The size limit the server announced (APPENDLIMIT=n); 0 when none.
quint64 appendLimitOf(const QByteArrayList& capabilities);

// Called in worker thread on a signed-in connection. A message larger than the
// server's announced limit is refused without being sent.
ImapError appendMessage(ImapConnection& connection, const AppendRequest& request, AppendResult& result);

}  // namespace mk::mail

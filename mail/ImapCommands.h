#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "mail/ImapSession.h"

namespace mk::mail {

class ImapConnection;
struct ImapJob;

// The IMAP commands behind the session's operations. Each runs in worker
// thread on a signed-in connection and fills its result.

ImapError listFolders(ImapConnection& connection, QList<ImapFolder>& folders);

// FETCH of the whole folder in slices of sequence numbers, with the folder's
// UIDVALIDITY and UIDNEXT from its EXAMINE. Any slice the server ends with NO
// or BAD fails the listing.
ImapError listMessages(ImapConnection& connection, const QString& folder, MessageListing& listing);

// The listing fields of the given UIDs (a slice of a folder) by UID FETCH.
ImapError listMessagesByUid(ImapConnection& connection, const QString& folder, const UidRuns& uids,
                            MessageListing& listing);

// The folder's UIDs from `fromUid` on, by EXAMINE and UID SEARCH.
ImapError listUids(ImapConnection& connection, const QString& folder, quint32 fromUid, UidListing& listing);

// UID, flags (and Gmail's labels) of the messages below `belowUid` whose
// flags changed since the mod-sequence `sinceModSeq` (CONDSTORE's CHANGEDSINCE).
ImapError listFlagChanges(ImapConnection& connection, const QString& folder, quint32 belowUid,
                          quint64 sinceModSeq, MessageListing& listing);

// STATUS of each folder, one after the other on this connection. A folder the
// server refuses comes back with `known` false; only a lost connection or
// the account's own refusal fails the whole.
ImapError folderStatus(ImapConnection& connection, const QStringList& folders, QList<FolderStatus>& out);

struct FetchedContent {
    quint32 uid = 0;
    QByteArray bytes;
    bool missing = false;
};
// A batch is held about twice over while it is read (libetpan's response
// buffer, which each connection keeps at its largest, and the copies handed
// on; each message's parsed literal is freed as it is copied), and the next
// batch's answer is on its way meanwhile; each connection downloads the
// folders it opened. 2 MB keeps a full backup's peak memory low; two in
// flight still fill a 20 ms round trip (1 MB took the full run at 20 ms from
// 0.61 to 0.98 of mbsync's time).
struct ContentBatchLimits {
    int maxCount = 500;
    quint64 maxBytes = 2 * 1024 * 1024;
};
// Splits `requests` (each UID once) into UID sets bounded by the limits (a
// message larger than maxBytes goes alone), one UID FETCH per set, the next
// one sent before the answer to the last is read. Each message goes to
// `deliver` as soon as it and every message requested before it have arrived
// whole (several at once when the main thread is behind), in request order and
// once only, also when the connection is lost later in the same answer; the
// job's batch slot is taken before each call, and `deliver` returns false when
// the job was cancelled. A UID the server's OK answer left out is `missing`
// only when UID SEARCH confirms it is gone; one the server still has fails the
// download.
ImapError fetchContents(ImapConnection& connection, ImapJob& job, const QString& folder,
                        const QList<ContentRequest>& requests, const ContentBatchLimits& limits,
                        const std::function<bool(std::vector<FetchedContent>&&)>& deliver);

// The Date and Message-ID of a whole message (only its header is read).
ImapMessage messageHeaderOf(QByteArrayView message);

// Split into batches; exposed for the unit test of the batching rule.
QList<QList<ContentRequest>> splitIntoBatches(const QList<ContentRequest>& requests,
                                              const ContentBatchLimits& limits);

}  // namespace mk::mail

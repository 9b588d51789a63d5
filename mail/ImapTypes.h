#pragma once
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace mk::mail {

// Flag bits of a message, as stored in the message index and the restore.
enum MessageFlag : int {
    MessageFlagNone = 0,
    MessageFlagSeen = 1 << 0,
    MessageFlagAnswered = 1 << 1,
    MessageFlagFlagged = 1 << 2,
    MessageFlagDeleted = 1 << 3,
    MessageFlagDraft = 1 << 4,
    MessageFlagMDNSent = 1 << 5,
    MessageFlagForwarded = 1 << 6,
    MessageFlagSubmitPending = 1 << 7,
    MessageFlagSubmitted = 1 << 8,
};

// What a listing gives for one message.
struct ImapMessage {
    quint32 uid = 0;
    int flags = MessageFlagNone;
    QString messageID;           // without angle brackets; empty when the header has none
    QDateTime date;              // the header's Date; invalid when missing or unreadable
    QDateTime internalDate;      // when the server received it
    quint64 size = 0;            // RFC822.SIZE
    QStringList gmailLabels;     // X-GM-LABELS, when the server offers X-GM-EXT-1
    quint64 gmailMessageId = 0;  // X-GM-MSGID, when the server offers X-GM-EXT-1; 0 otherwise
};

// A folder's listing with the state the server gave when it opened the folder
// (EXAMINE): a changed UIDVALIDITY means every stored UID is void.
struct MessageListing {
    QList<ImapMessage> messages;
    quint32 uidValidity = 0;
    quint32 uidNext = 0;
};

// Runs of UIDs (first, last), ascending: a folder's UIDs cost a few bytes
// whether they are contiguous (most servers) or sparse (Gmail's labels).
using UidRuns = QList<QPair<quint32, quint32>>;

// A folder's UIDs as its EXAMINE and UID SEARCH gave them.
struct UidListing {
    quint32 uidValidity = 0;
    quint32 uidNext = 0;
    UidRuns uids;
    qint64 count = 0;  // UIDs in `uids`
};

// What STATUS says of a folder without opening it: enough to tell whether
// anything arrived since the last look.
struct FolderStatus {
    QString folder;
    quint32 uidValidity = 0;
    quint32 uidNext = 0;
    quint64 highestModSeq = 0;  // 0: the server keeps no mod-sequences (no CONDSTORE)
    quint32 messages = 0;
    bool known = false;  // false: the server refused STATUS for this folder
};

struct ImapFolder {
    QString path;  // decoded from modified UTF-7
    QChar delimiter;
    // False for a name that only holds other folders (\Noselect, \NonExistent),
    // such as Gmail's "[Gmail]": it cannot be opened and holds no message.
    bool selectable = true;
};

// The server's personal namespace: how folder paths split into components.
struct ImapNamespace {
    QString prefix;
    QChar delimiter = QLatin1Char('/');
    // Prefix removed, split at the delimiter, an empty first component dropped.
    QStringList componentsFromPath(const QString& path) const;
};

enum class ConnectionLogType {
    Received = 0,
    Sent = 1,
    SentPrivate = 2,  // the LOGIN command carrying the password: never logged anywhere
    ErrorParse = 3,
    ErrorReceived = 4,
    ErrorSent = 5,
};

enum class ImapErrorCode {
    None = 0,
    Connection,      // cannot reach the host or the connection dropped
    Certificate,     // TLS refused: unknown issuer, wrong host name, self-signed ...
    Authentication,  // LOGIN refused
    Timeout,         // no byte from the server for too long
    NonExistentFolder,
    Protocol,  // the server answered NO/BAD or something unreadable
    Cancelled,
};

struct ImapError {
    ImapErrorCode code = ImapErrorCode::None;
    QString text;            // a clear sentence for the user or the log
    QString serverResponse;  // the server's own words, when it gave any
    // The bracketed response code of the server's answer ("AUTHENTICATIONFAILED",
    // "ALERT", "TRYCREATE", "NONEXISTENT", "UNAVAILABLE", ...); empty when none.
    QString responseCode;
    explicit operator bool() const { return code != ImapErrorCode::None; }
};

// The server says the account used up a quota of its own (Gmail's daily
// bandwidth or command limit: OVERQUOTA, THROTTLED, "Account exceeded command
// or bandwidth limits"). Nothing is wrong with the mailbox: later it works.
bool isAccountLimit(const ImapError& error);

// IMAP flags <-> MessageFlag bits ("\\Seen", "$Forwarded", ...).
int flagsFromImap(const QStringList& imapFlags);
QStringList imapFromFlags(int flags);

}  // namespace mk::mail

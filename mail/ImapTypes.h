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
    // The message's other keywords ("$label1", "Junk"): valid IMAP atoms the
    // flag bits do not cover, in the server's order, without repeats.
    QStringList keywords;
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
    // Special use \All (Gmail's "[Gmail]/All Mail"): every message again.
    bool allMail = false;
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

// How far a failure reaches, which decides what is worth doing next: the
// next message, the next folder, the same again on a new connection, nothing
// for this account until the user acts, or nothing until the account's quota
// is back.
enum class ErrorScope {
    None,
    Message,     // one message: refused to be fetched or stored (too large ...)
    Folder,      // one folder: missing, refused to be opened, or listed wrongly
    Connection,  // lost, timed out, BYE, or the server's "try again" (UNAVAILABLE, SERVERBUG)
    Account,     // sign-in or certificate refused, IMAP off, web sign-in required
    Limit,       // the account used up a quota of its own (Gmail's bandwidth limit)
};

struct ImapError {
    ImapErrorCode code = ImapErrorCode::None;
    QString text;            // a clear sentence for the user or the log
    QString serverResponse;  // the server's own words, when it gave any
    // The bracketed response code of the server's answer ("AUTHENTICATIONFAILED",
    // "ALERT", "TRYCREATE", "NONEXISTENT", "UNAVAILABLE", ...); empty when none.
    QString responseCode;
    ErrorScope scope = ErrorScope::None;
    // The server's words when it marked them [ALERT]: shown to the user as they are.
    QString alert = {};
    explicit operator bool() const { return code != ImapErrorCode::None; }
    // Worth trying again in this run, on a new connection: the failure came
    // from the link or from a server that said to try again.
    bool transient() const { return scope == ErrorScope::Connection; }
};

// What a failed command was about: the scope of a refusal that names no
// reason of its own.
enum class CommandTarget {
    Session,  // the connection or the account as a whole (LOGIN, LIST, CAPABILITY)
    Folder,   // one folder (EXAMINE, STATUS, a listing, a download of many messages)
    Message,  // one message (its FETCH or APPEND)
};

// Gmail's refusal texts, recognised in this one place (as Gmail writes them,
// case included); the first match wins.
enum class ServerPhrase {
    None,
    BrowserSignIn,            // "Please log in via your web browser"
    InvalidCredentials,       // "Invalid credentials"
    EmptyUsernameOrPassword,  // "Empty username or password"
    LookupFailed,             // "Lookup failed"
    ImapNotEnabled,           // "Your account is not enabled for IMAP use"
    AppPasswordRequired,      // "Application-specific password required"
    WebLoginRequired,         // "Web login required"
    BandwidthLimit,           // "Account exceeded command or bandwidth limits"
    SystemError,              // "System Error", "Temporary ..." (Gmail's own hiccups)
};
ServerPhrase serverPhraseOf(const QString& words);

// The one reading of a failure: sets `scope` from the code, the response
// code and the server's words, and makes a NONEXISTENT or TRYCREATE refusal
// a NonExistentFolder. Called wherever an ImapError is made.
void classifyError(ImapError& error, CommandTarget target);

// The server says the account used up a quota of its own (Gmail's daily
// bandwidth or command limit: OVERQUOTA, THROTTLED, "Account exceeded command
// or bandwidth limits"). Nothing is wrong with the mailbox: later it works.
bool isAccountLimit(const ImapError& error);

// IMAP flags <-> MessageFlag bits ("\\Seen", "$Forwarded", ...).
int flagsFromImap(const QStringList& imapFlags);
QStringList imapFromFlags(int flags);

// Keywords are server text kept in the index and the snapshot and sent back
// in APPEND: only a keyword that is a valid IMAP atom (RFC 3501 flag-keyword,
// at most kMaxKeywordLength characters) is ever kept or sent.
inline constexpr int kMaxKeywordLength = 200;
// A message keeps at most this many; a server or file that says more is not believed past it.
inline constexpr int kMaxKeywords = 100;
bool isValidKeyword(const QString& keyword);
// The keywords among `names` that a message keeps: valid atoms, neither a
// system flag nor one of the MessageFlag bits, each once (compared without
// regard to case, as servers do). What is dropped is named in `dropped`.
QStringList keptKeywords(const QStringList& names, QStringList* dropped = nullptr);

}  // namespace mk::mail

#include "mail/ImapTypes.h"

#include <array>
#include <utility>

namespace mk::mail {

namespace {
// The one place where MessageFlag bits meet IMAP's flag names. System flags
// are matched without regard to case (RFC 3501 section 2.3.2), keywords too,
// since servers differ in how they spell "$Forwarded".
constexpr std::array<std::pair<int, const char*>, 9> kFlagNames{{
    {MessageFlagSeen, "\\Seen"},
    {MessageFlagAnswered, "\\Answered"},
    {MessageFlagFlagged, "\\Flagged"},
    {MessageFlagDeleted, "\\Deleted"},
    {MessageFlagDraft, "\\Draft"},
    {MessageFlagMDNSent, "$MDNSent"},
    {MessageFlagForwarded, "$Forwarded"},
    {MessageFlagSubmitPending, "$SubmitPending"},
    {MessageFlagSubmitted, "$Submitted"},
}};
}  // namespace

int flagsFromImap(const QStringList& imapFlags) {
    int flags = MessageFlagNone;
    for (const QString& name : imapFlags) {
        for (const auto& [bit, imap] : kFlagNames) {
            if (name.compare(QLatin1String(imap), Qt::CaseInsensitive) == 0) flags |= bit;
        }
    }
    return flags;
}

QStringList imapFromFlags(int flags) {
    QStringList names;
    for (const auto& [bit, imap] : kFlagNames) {
        if (flags & bit) names << QLatin1String(imap);
    }
    return names;
}

bool isValidKeyword(const QString& keyword) {
    if (keyword.isEmpty() || keyword.size() > kMaxKeywordLength) return false;
    for (QChar c : keyword) {
        const char16_t u = c.unicode();
        // atom-char: a 7-bit CHAR but CTL, SP and the atom-specials ( ) { % * " \ ]
        if (u <= 0x20 || u >= 0x7f) return false;
        switch (u) {
            case '(':
            case ')':
            case '{':
            case '%':
            case '*':
            case '"':
            case '\\':
            case ']':
                return false;
            default:
                break;
        }
    }
    return true;
}

QStringList keptKeywords(const QStringList& names, QStringList* dropped) {
    QStringList kept;
    for (const QString& name : names) {
        if (flagsFromImap({name}) != MessageFlagNone) continue;  // kept as its bit
        const bool repeated = kept.contains(name, Qt::CaseInsensitive);
        if (repeated) continue;
        if (!isValidKeyword(name) || kept.size() >= kMaxKeywords) {
            if (dropped) dropped->append(name);
            continue;
        }
        kept.append(name);
    }
    return kept;
}

namespace {

bool isCode(const QString& code, const char* name) {
    return code.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

bool says(const QString& words, const char* phrase) {
    return words.contains(QLatin1String(phrase), Qt::CaseInsensitive);
}

// Gmail's phrases, in the order they are tested: its sign-in refusals come
// first, since they may carry words of the later rows.
constexpr std::array<std::pair<ServerPhrase, const char*>, 11> kPhrases{{
    {ServerPhrase::BrowserSignIn, "Please log in via your web browser"},
    {ServerPhrase::InvalidCredentials, "Invalid credentials"},
    {ServerPhrase::EmptyUsernameOrPassword, "Empty username or password"},
    {ServerPhrase::LookupFailed, "Lookup failed"},
    {ServerPhrase::ImapNotEnabled, "Your account is not enabled for IMAP use"},
    {ServerPhrase::AppPasswordRequired, "Application-specific password required"},
    {ServerPhrase::WebLoginRequired, "Web login required"},
    {ServerPhrase::BandwidthLimit, "exceeded command or bandwidth limits"},
    {ServerPhrase::SystemError, "System Error"},
    {ServerPhrase::SystemError, "Temporary"},
    {ServerPhrase::SystemError, "try again later"},
}};

// RFC 5530's codes for a quota of the account and for a server that asks to
// be tried again; the codes of a refused sign-in.
bool limitCode(const QString& code) { return isCode(code, "OVERQUOTA") || isCode(code, "THROTTLED"); }
bool retryCode(const QString& code) {
    return isCode(code, "UNAVAILABLE") || isCode(code, "SERVERBUG") || isCode(code, "INUSE");
}
bool accountCode(const QString& code) {
    return isCode(code, "AUTHENTICATIONFAILED") || isCode(code, "AUTHORIZATIONFAILED") ||
           isCode(code, "EXPIRED") || isCode(code, "PRIVACYREQUIRED") || isCode(code, "CONTACTADMIN");
}
bool folderCode(const QString& code) { return isCode(code, "NONEXISTENT") || isCode(code, "TRYCREATE"); }

ErrorScope scopeOf(const ImapError& error, CommandTarget target) {
    if (!error || error.code == ImapErrorCode::Cancelled) return ErrorScope::None;
    if (error.code == ImapErrorCode::Certificate) return ErrorScope::Account;
    const QString& code = error.responseCode;
    // Only the server's own words: our sentence names folders, which may say anything.
    // A response code libetpan could not sort out stays in them.
    const QString& words = error.serverResponse;
    const ServerPhrase phrase = serverPhraseOf(words);
    // Before the lost connection: Gmail may say its limit in the BYE that ends it.
    if (limitCode(code) || says(words, "[OVERQUOTA]") || says(words, "[THROTTLED]") ||
        phrase == ServerPhrase::BandwidthLimit || says(words, "quota") || says(words, "throttl") ||
        says(words, "too many"))
        return ErrorScope::Limit;
    if (error.code == ImapErrorCode::Connection || error.code == ImapErrorCode::Timeout)
        return ErrorScope::Connection;
    if (accountCode(code) || (phrase != ServerPhrase::None && phrase < ServerPhrase::BandwidthLimit))
        return ErrorScope::Account;
    if (retryCode(code) || phrase == ServerPhrase::SystemError) return ErrorScope::Connection;
    if (folderCode(code) || error.code == ImapErrorCode::NonExistentFolder) return ErrorScope::Folder;
    if (error.code == ImapErrorCode::Authentication) return ErrorScope::Account;
    switch (target) {
        case CommandTarget::Message:
            return ErrorScope::Message;
        case CommandTarget::Folder:
            return ErrorScope::Folder;
        case CommandTarget::Session:
            break;
    }
    // A refused command of the session as a whole (LIST, CAPABILITY) names no
    // folder or message: a new connection is its best chance.
    return ErrorScope::Connection;
}

}  // namespace

// Gmail's texts are matched as Gmail writes them: another wording is not its.
ServerPhrase serverPhraseOf(const QString& words) {
    for (const auto& [phrase, text] : kPhrases)
        if (words.contains(QLatin1String(text))) return phrase;
    return ServerPhrase::None;
}

void classifyError(ImapError& error, CommandTarget target) {
    if (error.code == ImapErrorCode::Protocol && folderCode(error.responseCode))
        error.code = ImapErrorCode::NonExistentFolder;
    error.scope = scopeOf(error, target);
}

bool isAccountLimit(const ImapError& error) { return error.scope == ErrorScope::Limit; }

QStringList ImapNamespace::componentsFromPath(const QString& path) const {
    QString rest = path;
    if (!prefix.isEmpty() && rest.startsWith(prefix)) rest = rest.mid(prefix.size());
    QStringList parts = rest.split(delimiter);
    if (!parts.isEmpty() && parts.first().isEmpty()) parts.removeFirst();
    return parts;
}

}  // namespace mk::mail

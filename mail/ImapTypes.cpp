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

bool isAccountLimit(const ImapError& error) {
    if (error.responseCode.compare(QLatin1String("OVERQUOTA"), Qt::CaseInsensitive) == 0 ||
        error.responseCode.compare(QLatin1String("THROTTLED"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& words : {error.serverResponse, error.text}) {
        if (words.contains(QLatin1String("exceeded command or bandwidth limits"), Qt::CaseInsensitive) ||
            words.contains(QLatin1String("[OVERQUOTA]"), Qt::CaseInsensitive) ||
            words.contains(QLatin1String("[THROTTLED]"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QStringList ImapNamespace::componentsFromPath(const QString& path) const {
    QString rest = path;
    if (!prefix.isEmpty() && rest.startsWith(prefix)) rest = rest.mid(prefix.size());
    QStringList parts = rest.split(delimiter);
    if (!parts.isEmpty() && parts.first().isEmpty()) parts.removeFirst();
    return parts;
}

}  // namespace mk::mail

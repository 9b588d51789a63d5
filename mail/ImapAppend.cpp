/*
 * Uploads one message over a signed-in connection and sorts a refusal into what the uploader can
 * do about it. appendMessage() first holds the size against the limit among the server's
 * capabilities, then appendOnce() sends flags, date and bytes in one APPEND. When that fails for
 * want of the folder and the request allows it, the folder is created and the same upload runs
 * once more. classifyAppendError() works later on the returned error alone, from its code,
 * response code and server text, so those fields must survive until then.
 */
#include "mail/ImapAppend.h"

#include <libetpan/libetpan.h>

#include <cstdlib>
#include <cstring>

#include "mail/ImapConnection.h"
#include "mail/ModifiedUtf7.h"

namespace mk::mail {

namespace {

// Builds a list the caller must free. The list owns its flags and a keyword flag owns its string,
// hence the strdup: the UTF-8 temporary dies at the end of the statement, and libetpan frees the
// copy along with the flag.
mailimap_flag_list* flagListFor(int flags, const QStringList& keywords) {
    mailimap_flag_list* list = mailimap_flag_list_new_empty();
    for (const QString& name : imapFromFlags(flags) + keptKeywords(keywords)) {
        mailimap_flag* flag = nullptr;
        if (name.compare(QLatin1String("\\Seen"), Qt::CaseInsensitive) == 0)
            flag = mailimap_flag_new_seen();
        else if (name.compare(QLatin1String("\\Answered"), Qt::CaseInsensitive) == 0)
            flag = mailimap_flag_new_answered();
        else if (name.compare(QLatin1String("\\Flagged"), Qt::CaseInsensitive) == 0)
            flag = mailimap_flag_new_flagged();
        else if (name.compare(QLatin1String("\\Deleted"), Qt::CaseInsensitive) == 0)
            flag = mailimap_flag_new_deleted();
        else if (name.compare(QLatin1String("\\Draft"), Qt::CaseInsensitive) == 0)
            flag = mailimap_flag_new_draft();
        else
            flag = mailimap_flag_new_flag_keyword(strdup(name.toUtf8().constData()));
        mailimap_flag_list_add(list, flag);
    }
    return list;
}

// IMAP's date-time keeps the wall-clock time with its zone (+HHMM as an int).
mailimap_date_time* imapDateTime(const QDateTime& when) {
    // Null means no date is sent, and the server then uses its own time of arrival.
    if (!when.isValid()) return nullptr;
    const QDate date = when.date();
    const QTime time = when.time();
    // IMAP writes the year with four digits, so a year outside 1 to 9999 is treated like no date.
    if (date.year() < 1 || date.year() > 9999) return nullptr;
    const int offset = when.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    // The sign is applied last so that hours and minutes are split from a positive number: -12600
    // seconds gives 210 minutes, 3 hours and 30, so 330 and then -330 for -0330.
    const int zone = (offset < 0 ? -1 : 1) * ((minutes / 60) * 100 + minutes % 60);
    return mailimap_date_time_new(date.day(), date.month(), date.year(), time.hour(), time.minute(),
                                  time.second(), zone);
}

QByteArrayList capabilitiesOf(mailimap* imap) {
    QByteArrayList names;
    // With no capability data the list is empty, which appendLimitOf() turns into 0, no known
    // limit.
    if (!imap || !imap->imap_connection_info || !imap->imap_connection_info->imap_capability) return names;
    clist* list = imap->imap_connection_info->imap_capability->cap_list;
    for (clistiter* it = list ? clist_begin(list) : nullptr; it; it = clist_next(it)) {
        auto* capability = static_cast<struct mailimap_capability*>(clist_content(it));
        if (capability->cap_type == MAILIMAP_CAPABILITY_NAME && capability->cap_data.cap_name)
            names << QByteArray(capability->cap_data.cap_name);
    }
    return names;
}

ImapError appendOnce(ImapConnection& connection, const AppendRequest& request, const QByteArray& mailbox,
                     AppendResult& result) {
    mailimap_flag_list* flags = flagListFor(request.flags, request.keywords);
    mailimap_date_time* date = imapDateTime(request.internalDate);
    // Both stay 0 unless the server reports the new UID, so an upload can succeed without one.
    uint32_t uidValidity = 0, newUid = 0;
    const int r = mailimap_uidplus_append(connection.imap(), mailbox.constData(), flags, date,
                                          request.message.constData(), size_t(request.message.size()),
                                          &uidValidity, &newUid);
    // Freed before the result is looked at, so the failing path releases them too.
    mailimap_flag_list_free(flags);
    if (date) mailimap_date_time_free(date);
    if (r != MAILIMAP_NO_ERROR) {
        mailimap* imap = connection.imap();
        // TRYCREATE is the server's hint that creating the folder may help. It alone picks
        // NonExistentFolder as the fallback code here, the code appendMessage() waits for before
        // it creates anything.
        const bool noFolder = imap && imap->imap_response_info && imap->imap_response_info->rsp_trycreate;
        return connection.errorFor(r, noFolder ? ImapErrorCode::NonExistentFolder : ImapErrorCode::Protocol,
                                   QStringLiteral("to store the message in \"%1\"").arg(request.folder),
                                   CommandTarget::Message);
    }
    result.uid = newUid;
    // A UIDVALIDITY is only of use together with a UID, so it is dropped when none came.
    result.uidValidity = newUid ? uidValidity : 0;
    return {};
}

bool lostConnection(const ImapError& error) {
    return error.code == ImapErrorCode::Connection || error.code == ImapErrorCode::Timeout ||
           error.code == ImapErrorCode::Cancelled;
}

}  // namespace

// The order of the tests decides: the first match wins, and response codes are tried before the
// free text they go with.
AppendRefusal classifyAppendError(const ImapError& error) {
    if (!error) return AppendRefusal::None;
    // Other codes, such as a lost connection, are not a server's answer about this message, so
    // their text is not searched.
    if (error.code != ImapErrorCode::Protocol && error.code != ImapErrorCode::NonExistentFolder)
        return AppendRefusal::Other;
    const QString code = error.responseCode.toUpper();
    const QString words = error.serverResponse.toLower();
    if (code == QLatin1String("TOOBIG")) return AppendRefusal::TooBig;
    // Tested ahead of the throttling words: "Quota exceeded" holds "exceeded" too and would
    // otherwise count as Throttled, to be retried while the account is still full.
    if (code == QLatin1String("OVERQUOTA") || words.contains(QLatin1String("quota")))
        return AppendRefusal::OverQuota;
    // RFC 5530's LIMIT and UNAVAILABLE, and Gmail's wording for its rate limits.
    if (code == QLatin1String("THROTTLED") || code == QLatin1String("LIMIT") ||
        code == QLatin1String("UNAVAILABLE") || code == QLatin1String("INUSE") ||
        words.contains(QLatin1String("exceeded")) || words.contains(QLatin1String("too many")) ||
        words.contains(QLatin1String("throttl")) || words.contains(QLatin1String("try again later")))
        return AppendRefusal::Throttled;
    if (words.contains(QLatin1String("too large")) || words.contains(QLatin1String("too big")))
        return AppendRefusal::TooBig;
    return AppendRefusal::Other;
}

quint64 appendLimitOf(const QByteArrayList& capabilities) {
    for (const QByteArray& name : capabilities) {
        // The prefix has 12 characters, so a bare APPENDLIMIT, which gives no number, is passed
        // over. "APPENDLIMIT=1000" yields 1000; a value that does not parse moves on to the next
        // capability.
        if (name.size() <= 12 || qstrnicmp(name.constData(), "APPENDLIMIT=", 12) != 0) continue;
        bool ok = false;
        const quint64 limit = name.mid(12).toULongLong(&ok);
        if (ok) return limit;
    }
    return 0;
}

ImapError appendMessage(ImapConnection& connection, const AppendRequest& request, AppendResult& result) {
    const quint64 limit = appendLimitOf(capabilitiesOf(connection.imap()));
    // A message of exactly the limit is still sent. The error made here carries Protocol and
    // TOOBIG like a server's own refusal, so classifyAppendError() reports TooBig for both.
    if (limit && quint64(request.message.size()) > limit)
        return {ImapErrorCode::Protocol,
                QStringLiteral("The message has %1 bytes; the server takes at most %2 bytes per message.")
                    .arg(request.message.size())
                    .arg(limit),
                {},
                QStringLiteral("TOOBIG"),
                ErrorScope::Message};
    // Both the uploads and CREATE need the encoded name; error texts keep the readable one.
    const QByteArray mailbox = encodeModifiedUtf7(request.folder);
    ImapError error = appendOnce(connection, request, mailbox, result);
    if (!error || !request.createMissingFolder || error.code != ImapErrorCode::NonExistentFolder)
        return error;

    // The folder is gone (deleted since the copy was made): make it again. Another
    // connection may have made it meanwhile, so the upload is tried again whatever
    // CREATE answered, and CREATE's refusal is told only when that fails too.
    const int r = mailimap_create(connection.imap(), mailbox.constData());
    ImapError createError;
    if (r != MAILIMAP_NO_ERROR)
        createError = connection.errorFor(r, ImapErrorCode::NonExistentFolder,
                                          QStringLiteral("to create the folder \"%1\"").arg(request.folder),
                                          CommandTarget::Folder);
    // A CREATE that ended this way leaves no connection to upload on, or the job was cancelled, so
    // the second try is skipped. Any other refusal goes on to it.
    if (lostConnection(createError)) return createError;
    error = appendOnce(connection, request, mailbox, result);
    // CREATE's error is returned only if the folder is still missing. If the second upload fails
    // for another reason, such as quota, that reason is the useful one.
    if (error) return createError && error.code == ImapErrorCode::NonExistentFolder ? createError : error;
    // Stays false when CREATE was refused yet the upload went through, since the folder then came
    // from elsewhere.
    result.createdFolder = !createError;
    return {};
}

}  // namespace mk::mail

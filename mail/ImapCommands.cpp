#include "mail/ImapCommands.h"

#include <libetpan/libetpan.h>

#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "mail/CommandCounters.h"
#include "mail/ImapConnection.h"
#include "mail/ModifiedUtf7.h"
#include "platform/CommandOutput.h"
#include "platform/Log.h"

// Exported by libetpan but declared only in its uninstalled mailimap_sender.h;
// fetchCommand() and folderStatus() send commands and read the answers themselves.
extern "C" {
int mailimap_fetch_send(mailstream* fd, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type);
int mailimap_uid_fetch_send(mailstream* fd, struct mailimap_set* set, struct mailimap_fetch_type* fetch_type);
int mailimap_status_send(mailstream* fd, const char* mailbox,
                         struct mailimap_status_att_list* status_att_list);
int mailimap_crlf_send(mailstream* fd);
}

namespace mk::mail {

namespace {

// RFC 5322 zones are +HHMM as a decimal int (-0800 arrives as -800).
QDateTime makeDateTime(int year, int month, int day, int hour, int minute, int second, int zone) {
    if (year < 50)
        year += 2000;  // two-digit years (RFC 5322 section 4.3)
    else if (year < 1000)
        year += 1900;
    const int sign = zone < 0 ? -1 : 1;
    const int magnitude = std::abs(zone);
    int offset = sign * ((magnitude / 100) * 3600 + (magnitude % 100) * 60);
    if (std::abs(offset) > 14 * 3600) offset = 0;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second == 60 ? 59 : second);  // a leap second keeps the message datable
    if (!date.isValid() || !time.isValid()) return {};
    // Making a QTimeZone for an offset builds its names each time; a listing
    // of thousands of messages needs only a few distinct offsets. Per thread,
    // bounded by the number of possible offsets.
    thread_local QHash<int, QTimeZone> zones;
    auto cached = zones.constFind(offset);
    if (cached == zones.constEnd()) cached = zones.insert(offset, QTimeZone(offset));
    return QDateTime(date, time, *cached);
}

QByteArray trimmed(QByteArray value) { return value.trimmed(); }

// Reads Date and Message-ID out of the header fields the server returned,
// unfolding continuation lines first.
void readHeaderFields(const char* text, size_t length, ImapMessage& message) {
    QByteArray name, value;
    auto finish = [&] {
        if (name.isEmpty()) return;
        const QByteArray v = trimmed(value);
        if (qstricmp(name.constData(), "date") == 0) {
            size_t index = 0;
            mailimf_date_time* dt = nullptr;
            if (mailimf_date_time_parse(v.constData(), size_t(v.size()), &index, &dt) == MAILIMF_NO_ERROR &&
                dt) {
                message.date = makeDateTime(dt->dt_year, dt->dt_month, dt->dt_day, dt->dt_hour, dt->dt_min,
                                            dt->dt_sec, dt->dt_zone);
                mailimf_date_time_free(dt);
            }
        } else if (qstricmp(name.constData(), "message-id") == 0) {
            size_t index = 0;
            char* id = nullptr;
            if (mailimf_msg_id_parse(v.constData(), size_t(v.size()), &index, &id) == MAILIMF_NO_ERROR &&
                id) {
                message.messageID = QString::fromUtf8(id);
                mailimf_msg_id_free(id);
            } else {
                // Not a well-formed msg-id: keep what is there, brackets removed.
                QByteArray raw = v;
                if (raw.startsWith('<')) raw.remove(0, 1);
                if (raw.endsWith('>')) raw.chop(1);
                message.messageID = QString::fromUtf8(raw.trimmed());
            }
        }
        name.clear();
        value.clear();
    };
    // Line by line over the server's buffer: no copy of the whole header.
    const char* const end = text + length;
    for (const char* p = text; p < end;) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        if (!eol) eol = end;
        QByteArrayView line(p, eol - p);
        p = eol < end ? eol + 1 : end;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) continue;
        if (line[0] == ' ' || line[0] == '\t') {
            value += line;
            continue;
        }
        finish();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        name = line.first(colon).trimmed().toByteArray();
        value = line.sliced(colon + 1).toByteArray();
    }
    finish();
}

// Server text named in a log line: short, and harmless to the terminal that echoes it.
QString printableText(const QString& text) {
    return command_output::printable(text.size() > 60 ? text.left(60) + QStringLiteral("...") : text);
}

QString flagName(const mailimap_flag* flag) {
    switch (flag->fl_type) {
        case MAILIMAP_FLAG_ANSWERED:
            return QStringLiteral("\\Answered");
        case MAILIMAP_FLAG_FLAGGED:
            return QStringLiteral("\\Flagged");
        case MAILIMAP_FLAG_DELETED:
            return QStringLiteral("\\Deleted");
        case MAILIMAP_FLAG_SEEN:
            return QStringLiteral("\\Seen");
        case MAILIMAP_FLAG_DRAFT:
            return QStringLiteral("\\Draft");
        case MAILIMAP_FLAG_KEYWORD:
            return QString::fromUtf8(flag->fl_data.fl_keyword);
        case MAILIMAP_FLAG_EXTENSION:
            return QLatin1Char('\\') + QString::fromUtf8(flag->fl_data.fl_extension);
    }
    return {};
}

template <class Fn>
void forEach(clist* list, Fn fn) {
    if (!list) return;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it)) fn(clist_content(it));
}

void readMessage(mailimap_msg_att* att, ImapMessage& message) {
    QStringList dropped;  // keywords not kept
    forEach(att->att_list, [&](void* p) {
        auto* item = static_cast<mailimap_msg_att_item*>(p);
        if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC) {
            // System flags map straight to their bits; only keywords go by name.
            static const int systemBits[] = {
                flagsFromImap({QStringLiteral("\\Answered")}), flagsFromImap({QStringLiteral("\\Flagged")}),
                flagsFromImap({QStringLiteral("\\Deleted")}), flagsFromImap({QStringLiteral("\\Seen")}),
                flagsFromImap({QStringLiteral("\\Draft")})};
            int flags = 0;
            QStringList names;
            forEach(item->att_data.att_dyn->att_list, [&](void* f) {
                auto* fetched = static_cast<mailimap_flag_fetch*>(f);
                if (fetched->fl_type != MAILIMAP_FLAG_FETCH_OTHER || !fetched->fl_flag) return;
                switch (fetched->fl_flag->fl_type) {
                    case MAILIMAP_FLAG_ANSWERED:
                        flags |= systemBits[0];
                        break;
                    case MAILIMAP_FLAG_FLAGGED:
                        flags |= systemBits[1];
                        break;
                    case MAILIMAP_FLAG_DELETED:
                        flags |= systemBits[2];
                        break;
                    case MAILIMAP_FLAG_SEEN:
                        flags |= systemBits[3];
                        break;
                    case MAILIMAP_FLAG_DRAFT:
                        flags |= systemBits[4];
                        break;
                    case MAILIMAP_FLAG_KEYWORD:
                        if (fetched->fl_flag->fl_data.fl_keyword) names << flagName(fetched->fl_flag);
                        break;
                    default:
                        break;  // \* and other extension flags say nothing a restore can put back
                }
            });
            if (!names.isEmpty()) {
                message.flags = flags | flagsFromImap(names);
                message.keywords = keptKeywords(names, &dropped);
            } else {
                message.flags = flags;
            }
        } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC) {
            mailimap_msg_att_static* st = item->att_data.att_static;
            switch (st->att_type) {
                case MAILIMAP_MSG_ATT_UID:
                    message.uid = st->att_data.att_uid;
                    break;
                case MAILIMAP_MSG_ATT_RFC822_SIZE:
                    message.size = st->att_data.att_rfc822_size;
                    break;
                case MAILIMAP_MSG_ATT_INTERNALDATE:
                    if (auto* d = st->att_data.att_internal_date)
                        message.internalDate = makeDateTime(d->dt_year, d->dt_month, d->dt_day, d->dt_hour,
                                                            d->dt_min, d->dt_sec, d->dt_zone);
                    break;
                case MAILIMAP_MSG_ATT_BODY_SECTION:
                    if (auto* s = st->att_data.att_body_section; s && s->sec_body_part)
                        readHeaderFields(s->sec_body_part, s->sec_length, message);
                    break;
                default:
                    break;
            }
        } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_EXTENSION) {
            mailimap_extension_data* ext = item->att_data.att_extension_data;
            if (ext && ext->ext_extension == &mailimap_extension_xgmlabels && ext->ext_data) {
                auto* labels = static_cast<mailimap_msg_att_xgmlabels*>(ext->ext_data);
                forEach(labels->att_labels, [&](void* l) {
                    message.gmailLabels << decodeModifiedUtf7(QByteArray(static_cast<char*>(l)));
                });
            } else if (ext && ext->ext_extension == &mailimap_extension_xgmmsgid && ext->ext_data) {
                message.gmailMessageId = *static_cast<uint64_t*>(ext->ext_data);
            }
        }
    });
    if (!dropped.isEmpty())
        mkLog(QStringLiteral("Message UID %1: %2 keyword(s) the server gave are not kept (not a valid IMAP "
                             "keyword, or too many), the first: %3")
                  .arg(message.uid)
                  .arg(dropped.size())
                  .arg(printableText(dropped.first())));
}

// UID and the raw bytes of BODY[] of one FETCH response, taken out of it.
bool readContent(mailimap_msg_att* att, quint32& uid, QByteArray& bytes) {
    bool hasBody = false;
    forEach(att->att_list, [&](void* p) {
        auto* item = static_cast<mailimap_msg_att_item*>(p);
        if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) return;
        mailimap_msg_att_static* st = item->att_data.att_static;
        if (st->att_type == MAILIMAP_MSG_ATT_UID) uid = st->att_data.att_uid;
        if (st->att_type == MAILIMAP_MSG_ATT_BODY_SECTION && st->att_data.att_body_section) {
            auto* s = st->att_data.att_body_section;
            bytes = s->sec_body_part ? QByteArray(s->sec_body_part, qsizetype(s->sec_length)) : QByteArray();
            // libetpan keeps every message of an answer until the answer ends:
            // its copy goes now, so a batch is not held twice while it is read.
            mailimap_nstring_free(s->sec_body_part);
            s->sec_body_part = nullptr;
            s->sec_length = 0;
            hasBody = true;
        }
    });
    return hasBody;
}

// FETCH or UID FETCH, sent under the session's next tag; the answer is left
// for readFetchAnswer().
int sendFetch(mailimap* imap, bool byUid, mailimap_set* set, mailimap_fetch_type* type,
              quint64 changedSince = 0) {
    if (imap->imap_state != MAILIMAP_STATE_SELECTED) return MAILIMAP_ERROR_BAD_STATE;
    int r = mailimap_send_current_tag(imap);
    if (r != MAILIMAP_NO_ERROR) return r;
    r = byUid ? mailimap_uid_fetch_send(imap->imap_stream, set, type)
              : mailimap_fetch_send(imap->imap_stream, set, type);
    if (r != MAILIMAP_NO_ERROR) return r;
    if (changedSince) {
        const QByteArray modifier = " (CHANGEDSINCE " + QByteArray::number(changedSince) + ')';
        if (mailstream_write(imap->imap_stream, modifier.constData(), size_t(modifier.size())) !=
            modifier.size())
            return MAILIMAP_ERROR_STREAM;
    }
    if (mailstream_write(imap->imap_stream, "\r\n", 2) != 2 || mailstream_flush(imap->imap_stream) == -1)
        return MAILIMAP_ERROR_STREAM;
    return MAILIMAP_NO_ERROR;
}

// Reads the answer to the FETCH sent under the session's current tag; its
// tagged state decides the outcome. libetpan's own mailimap_fetch and
// mailimap_uid_fetch read the tagged status only when no FETCH response came,
// so a NO after some responses would pass as a whole answer. A tagged BAD
// already fails inside mailimap_parse_response.
int readFetchAnswer(mailimap* imap, bool byUid, clist** result) {
    *result = nullptr;
    if (!mailimap_read_line(imap)) return MAILIMAP_ERROR_STREAM;
    mailimap_response* response = nullptr;
    int r = mailimap_parse_response(imap, &response);
    if (r != MAILIMAP_NO_ERROR) return r;
    if (imap->imap_response_info) {
        *result = imap->imap_response_info->rsp_fetch_list;
        imap->imap_response_info->rsp_fetch_list = nullptr;
    }
    // A BYE ends the answer as a fatal response, which has no tagged state.
    mailimap_response_done* done = response->rsp_resp_done;
    if (!done || done->rsp_type != MAILIMAP_RESP_DONE_TYPE_TAGGED || !done->rsp_data.rsp_tagged ||
        !done->rsp_data.rsp_tagged->rsp_cond_state) {
        mailimap_response_free(response);
        return MAILIMAP_ERROR_FATAL;
    }
    const int state = done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type;
    mailimap_response_free(response);
    if (state == MAILIMAP_RESP_COND_STATE_OK) return MAILIMAP_NO_ERROR;
    return byUid ? MAILIMAP_ERROR_UID_FETCH : MAILIMAP_ERROR_FETCH;
}

// With commands pipelined, reads the answer to the one sent under `tag`:
// libetpan checks an answer's tag against the session's last one, so the tag
// is set back to that command's while its answer is read.
template <class Read>
int readAnswerTo(mailimap* imap, int tag, Read read) {
    const int last = std::exchange(imap->imap_tag, tag);
    const int r = read();
    imap->imap_tag = last;
    return r;
}

int fetchCommand(mailimap* imap, bool byUid, mailimap_set* set, mailimap_fetch_type* type, clist** result,
                 quint64 changedSince = 0) {
    *result = nullptr;
    const int r = sendFetch(imap, byUid, set, type, changedSince);
    return r != MAILIMAP_NO_ERROR ? r : readFetchAnswer(imap, byUid, result);
}

// Runs a UID FETCH (or a FETCH by sequence numbers) and hands each message of
// a complete answer to `handler`; an answer the server ended with NO hands out
// nothing. Debian's libetpan 1.9.4 collects the whole answer before returning.
template <class Handler>
int uidFetch(mailimap* imap, mailimap_set* set, mailimap_fetch_type* type, Handler& handler,
             bool byUid = true, quint64 changedSince = 0) {
    clist* result = nullptr;
    const int r = fetchCommand(imap, byUid, set, type, &result, changedSince);
    if (result) {
        if (r == MAILIMAP_NO_ERROR)
            forEach(result, [&](void* att) { handler(static_cast<mailimap_msg_att*>(att)); });
        mailimap_fetch_list_free(result);
    }
    mailimap_fetch_type_free(type);
    mailimap_set_free(set);
    return r;
}

mailimap_fetch_type* contentFetchType() {
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)));
    return type;
}

// A UID set with consecutive runs as intervals, so "1:500" rather than 500 numbers.
mailimap_set* uidSet(QList<quint32> uids) {
    std::sort(uids.begin(), uids.end());
    mailimap_set* set = mailimap_set_new_empty();
    for (qsizetype i = 0; i < uids.size();) {
        qsizetype j = i;
        while (j + 1 < uids.size() && uids[j + 1] <= uids[j] + 1) ++j;
        mailimap_set_add_interval(set, uids[i], uids[j]);
        i = j + 1;
    }
    return set;
}

}  // namespace

ImapError listFolders(ImapConnection& connection, QList<ImapFolder>& folders) {
    connection.learnNamespace();
    clist* list = nullptr;
    const int r = mailimap_list(connection.imap(), "", "*", &list);
    if (r != MAILIMAP_NO_ERROR)
        return connection.errorFor(r, ImapErrorCode::Protocol, QStringLiteral("the folder list"),
                                   CommandTarget::Session);
    forEach(list, [&](void* p) {
        auto* mb = static_cast<mailimap_mailbox_list*>(p);
        ImapFolder folder;
        folder.path = decodeModifiedUtf7(QByteArray(mb->mb_name));
        folder.delimiter = mb->mb_delimiter ? QChar(QLatin1Char(mb->mb_delimiter)) : QChar();
        if (mailimap_mbx_list_flags* flags = mb->mb_flag) {
            if (flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
                flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT)
                folder.selectable = false;
            forEach(flags->mbf_oflags, [&](void* p) {
                auto* oflag = static_cast<mailimap_mbx_list_oflag*>(p);
                if (oflag->of_type != MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT || !oflag->of_flag_ext) return;
                if (qstricmp(oflag->of_flag_ext, "NonExistent") == 0) folder.selectable = false;
                if (qstricmp(oflag->of_flag_ext, "All") == 0) folder.allMail = true;
            });
        }
        folders << folder;
    });
    if (list) mailimap_list_result_free(list);
    return {};
}

mailimap_fetch_type* listingFetchType(ImapConnection& connection) {
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_internaldate());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_rfc822_size());
    clist* headers = clist_new();
    clist_append(headers, strdup("Date"));
    clist_append(headers, strdup("Message-ID"));
    mailimap_fetch_type_new_fetch_att_list_add(
        type, mailimap_fetch_att_new_body_peek_section(
                  mailimap_section_new_header_fields(mailimap_header_list_new(headers))));
    if (connection.hasGmailExtensions()) {
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_xgmlabels());
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_xgmmsgid());
    }
    return type;
}

namespace {

// Opens the folder for a listing and notes its UIDVALIDITY and UIDNEXT in
// `listing`; `exists` gets the number of messages when the server said it.
template <class Listing>
ImapError openForListing(ImapConnection& connection, const QString& folder, bool fresh, Listing& listing,
                         std::optional<quint32>* exists = nullptr) {
    if (ImapError e = connection.selectFolder(folder, fresh)) return e;
    if (const mailimap_selection_info* selection = connection.imap()->imap_selection_info) {
        listing.uidValidity = selection->sel_uidvalidity;
        listing.uidNext = selection->sel_uidnext;
        if (exists && selection->sel_has_exists) *exists = selection->sel_exists;
    }
    return {};
}

}  // namespace

namespace {

// The folder's message count as the server last said it (EXISTS, also during
// the commands since EXAMINE) against what a listing of all of it found.
ImapError checkCount(ImapConnection& connection, const QString& folder, size_t listed) {
    const mailimap_selection_info* selection = connection.imap()->imap_selection_info;
    if (!selection || !selection->sel_has_exists || selection->sel_exists == listed) return {};
    return {ImapErrorCode::Protocol,
            QStringLiteral("Folder %1: the server counts %2 messages but listed %3")
                .arg(folder)
                .arg(selection->sel_exists)
                .arg(listed),
            {},
            {},
            ErrorScope::Folder};
}

}  // namespace

ImapError listMessages(ImapConnection& connection, const QString& folder, MessageListing& listing) {
    std::optional<quint32> said;
    if (ImapError e = openForListing(connection, folder, true, listing, &said)) return e;
    if (said == 0u) return {};
    mailimap* imap = connection.imap();
    const quint32 exists = said.value_or(0);
    QList<ImapMessage>& messages = listing.messages;
    messages.reserve(qsizetype(exists));
    auto handler = [&](mailimap_msg_att* att) {
        ImapMessage message;
        readMessage(att, message);
        if (message.uid) messages.append(std::move(message));
    };
    // libetpan keeps a whole answer in memory before handing it over, so a big
    // folder is listed in slices of sequence numbers: memory stays bounded and
    // each slice is freed while it is still in the cache. The last slice is
    // open-ended, so a message that arrived since SELECT is listed too.
    constexpr quint32 kSlice = 2000;
    for (quint32 first = 1;; first += kSlice) {
        const bool last = exists < first + kSlice;
        mailimap_set* set = mailimap_set_new_interval(first, last ? 0 : first + kSlice - 1);
        countCommand(CountedCommand::ListingFetch);
        const int r = uidFetch(imap, set, listingFetchType(connection), handler, /*byUid=*/false);
        if (r != MAILIMAP_NO_ERROR)
            return connection.errorFor(r, ImapErrorCode::Protocol,
                                       QStringLiteral("the message list of \"%1\"").arg(folder),
                                       CommandTarget::Folder);
        if (last) break;
    }
    if (ImapError e = checkCount(connection, folder, size_t(messages.size()))) return e;
    countListedMessages(quint64(messages.size()));
    return {};
}

namespace {

mailimap_set* setOfRuns(const UidRuns& runs) {
    mailimap_set* set = mailimap_set_new_empty();
    for (const auto& [first, last] : runs) mailimap_set_add_interval(set, first, last);
    return set;
}

}  // namespace

ImapError listMessagesByUid(ImapConnection& connection, const QString& folder, const UidRuns& uids,
                            MessageListing& listing) {
    if (uids.isEmpty()) return {};
    if (ImapError e = openForListing(connection, folder, false, listing)) return e;
    mailimap* imap = connection.imap();
    QList<ImapMessage>& messages = listing.messages;
    auto handler = [&](mailimap_msg_att* att) {
        ImapMessage message;
        readMessage(att, message);
        if (message.uid) messages.append(std::move(message));
    };
    countCommand(CountedCommand::ListingFetch);
    const int r = uidFetch(imap, setOfRuns(uids), listingFetchType(connection), handler);
    if (r != MAILIMAP_NO_ERROR)
        return connection.errorFor(r, ImapErrorCode::Protocol,
                                   QStringLiteral("the message list of \"%1\"").arg(folder),
                                   CommandTarget::Folder);
    // "n:*" names the last message even when its UID is below n: keep only what was asked.
    const quint32 lowest = uids.first().first;
    messages.removeIf([lowest](const ImapMessage& m) { return m.uid < lowest; });
    std::sort(messages.begin(), messages.end(),
              [](const ImapMessage& a, const ImapMessage& b) { return a.uid < b.uid; });
    countListedMessages(quint64(messages.size()));
    return {};
}

ImapError listUids(ImapConnection& connection, const QString& folder, quint32 fromUid, UidListing& listing) {
    // A connection that has the folder open opened it in this session, after
    // the STATUS a run decides on: what arrived since is the next run's.
    std::optional<quint32> exists;
    if (ImapError e = openForListing(connection, folder, false, listing, &exists)) return e;
    if (exists == 0u) return {};
    mailimap* imap = connection.imap();
    if (fromUid > 1 && listing.uidNext && fromUid >= listing.uidNext) return {};
    mailimap_search_key* key = fromUid > 1
                                   ? mailimap_search_key_new_uid(mailimap_set_new_interval(fromUid, 0))
                                   : mailimap_search_key_new_all();
    clist* found = nullptr;
    const int r = mailimap_uid_search(imap, nullptr, key, &found);
    mailimap_search_key_free(key);
    std::vector<quint32> uids;
    forEach(found, [&](void* p) {
        const quint32 uid = *static_cast<uint32_t*>(p);
        if (uid >= fromUid) uids.push_back(uid);
    });
    if (found) mailimap_search_result_free(found);
    if (r != MAILIMAP_NO_ERROR)
        return connection.errorFor(r, ImapErrorCode::Protocol,
                                   QStringLiteral("the message list of \"%1\"").arg(folder),
                                   CommandTarget::Folder);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    // A whole listing must hold as many UIDs as the folder has messages; a
    // server that counts otherwise is not believed, or a backup would take
    // the missing messages for deleted.
    if (fromUid <= 1) {
        if (ImapError e = checkCount(connection, folder, uids.size())) return e;
    }
    for (quint32 uid : uids) {
        if (!listing.uids.isEmpty() && listing.uids.last().second + 1 == uid)
            listing.uids.last().second = uid;
        else
            listing.uids.append({uid, uid});
    }
    listing.count = qint64(uids.size());
    return {};
}

ImapError listFlagChanges(ImapConnection& connection, const QString& folder, quint32 belowUid,
                          quint64 sinceModSeq, MessageListing& listing) {
    if (belowUid <= 1 || !sinceModSeq) return {};
    if (ImapError e = openForListing(connection, folder, false, listing)) return e;
    mailimap* imap = connection.imap();
    mailimap_fetch_type* type = mailimap_fetch_type_new_fetch_att_list_empty();
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_uid());
    mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_flags());
    if (connection.hasGmailExtensions())
        mailimap_fetch_type_new_fetch_att_list_add(type, mailimap_fetch_att_new_xgmlabels());
    QList<ImapMessage>& messages = listing.messages;
    auto handler = [&](mailimap_msg_att* att) {
        ImapMessage message;
        readMessage(att, message);
        if (message.uid && message.uid < belowUid) messages.append(std::move(message));
    };
    countCommand(CountedCommand::FlagFetch);
    const int r =
        uidFetch(imap, mailimap_set_new_interval(1, belowUid - 1), type, handler, true, sinceModSeq);
    if (r != MAILIMAP_NO_ERROR)
        return connection.errorFor(r, ImapErrorCode::Protocol,
                                   QStringLiteral("the flag changes of \"%1\"").arg(folder),
                                   CommandTarget::Folder);
    return {};
}

namespace {

mailimap_status_att_list* statusAttributes(mailimap* imap) {
    mailimap_status_att_list* atts = mailimap_status_att_list_new_empty();
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UIDVALIDITY);
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_UIDNEXT);
    mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_MESSAGES);
    if (mailimap_has_condstore(imap)) mailimap_status_att_list_add(atts, MAILIMAP_STATUS_ATT_HIGHESTMODSEQ);
    return atts;
}

// A mailbox name as libetpan gives it from a STATUS answer: a quoted string
// still in its quotes.
QByteArray mailboxName(const char* raw) {
    QByteArray name(raw);
    if (name.size() < 2 || !name.startsWith('"') || !name.endsWith('"')) return name;
    QByteArray out;
    for (qsizetype i = 1; i + 1 < name.size(); ++i) {
        if (name[i] == '\\' && i + 2 < name.size()) ++i;
        out += name[i];
    }
    return out;
}

// Reads STATUS data into `status` when it names `encoded`; true when it does.
bool readStatus(const mailimap_mailbox_data_status* data, const QByteArray& encoded, FolderStatus& status) {
    if (!data || !data->st_mailbox) return false;
    const QByteArray name = mailboxName(data->st_mailbox);
    const bool inbox = qstricmp(encoded.constData(), "INBOX") == 0;
    if (inbox ? qstricmp(name.constData(), "INBOX") != 0 : name != encoded) return false;
    forEach(data->st_info_list, [&](void* p) {
        auto* info = static_cast<mailimap_status_info*>(p);
        switch (info->st_att) {
            case MAILIMAP_STATUS_ATT_UIDVALIDITY:
                status.uidValidity = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_UIDNEXT:
                status.uidNext = info->st_value;
                break;
            case MAILIMAP_STATUS_ATT_MESSAGES:
                status.messages = info->st_value;
                break;
            default:
                break;
        }
        mailimap_extension_data* ext = info->st_ext_data;
        if (ext && ext->ext_extension == &mailimap_extension_condstore &&
            ext->ext_type == MAILIMAP_CONDSTORE_TYPE_STATUS_INFO && ext->ext_data)
            status.highestModSeq =
                static_cast<mailimap_condstore_status_info*>(ext->ext_data)->cs_highestmodseq_value;
    });
    return true;
}

// The answer to the STATUS sent under the session's current tag: its tagged
// state, and in `own` whether it carried the folder's data.
int readStatusAnswer(mailimap* imap, const QByteArray& encoded, FolderStatus& status, bool* own) {
    *own = false;
    if (!mailimap_read_line(imap)) return MAILIMAP_ERROR_STREAM;
    mailimap_response* response = nullptr;
    const int r = mailimap_parse_response(imap, &response);
    if (mailimap_response_info* info = imap->imap_response_info; info && info->rsp_status) {
        *own = readStatus(info->rsp_status, encoded, status);
        mailimap_mailbox_data_status_free(std::exchange(info->rsp_status, nullptr));
    }
    if (r != MAILIMAP_NO_ERROR) return r;
    const int state = response->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type;
    mailimap_response_free(response);
    return state == MAILIMAP_RESP_COND_STATE_OK ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_STATUS;
}

}  // namespace

// Every STATUS goes out at once and the answers are read after, so all
// folders cost one round trip. libetpan keeps only the last STATUS data of an
// answer: a folder whose answer did not carry its own (a server running the
// commands at once) is asked again alone.
ImapError folderStatus(ImapConnection& connection, const QStringList& folders, QList<FolderStatus>& out) {
    mailimap* imap = connection.imap();
    const std::unique_ptr<mailimap_status_att_list, void (*)(mailimap_status_att_list*)> atts(
        statusAttributes(imap), mailimap_status_att_list_free);
    auto failed = [&](int r, const QString& folder, bool answersPending) {
        ImapError e =
            connection.errorFor(r, ImapErrorCode::Protocol, QStringLiteral("the state of \"%1\"").arg(folder),
                                CommandTarget::Folder);
        if (answersPending) connection.dropAfterJob();
        return e;
    };
    // A refusal of one folder alone lets its listing say why; anything else
    // would fail every folder the same way.
    auto endsAll = [&](int r) {
        return r != MAILIMAP_ERROR_STATUS ||
               isAccountLimit(connection.errorFor(r, ImapErrorCode::Protocol, {}, CommandTarget::Folder));
    };

    QList<QByteArray> names;
    const int firstTag = imap->imap_tag + 1;
    for (const QString& folder : folders) {
        names << encodeModifiedUtf7(folder);
        countCommand(CountedCommand::Status);
        int r = mailimap_send_current_tag(imap);
        if (r == MAILIMAP_NO_ERROR)
            r = mailimap_status_send(imap->imap_stream, names.last().constData(), atts.get());
        if (r == MAILIMAP_NO_ERROR) r = mailimap_crlf_send(imap->imap_stream);
        if (r != MAILIMAP_NO_ERROR) return failed(r, folder, true);
    }
    if (mailstream_flush(imap->imap_stream) == -1)
        return failed(MAILIMAP_ERROR_STREAM, folders.value(0), true);

    QList<qsizetype> askAgain;
    for (qsizetype i = 0; i < folders.size(); ++i) {
        FolderStatus status;
        status.folder = folders[i];
        bool own = false;
        const int r = readAnswerTo(imap, firstTag + int(i),
                                   [&] { return readStatusAnswer(imap, names[i], status, &own); });
        if (r != MAILIMAP_NO_ERROR && endsAll(r)) return failed(r, folders[i], i + 1 < folders.size());
        if (r == MAILIMAP_NO_ERROR && !own) askAgain << i;
        status.known = r == MAILIMAP_NO_ERROR && own && status.uidValidity != 0 && status.uidNext != 0;
        out.append(status);
    }
    for (const qsizetype i : std::as_const(askAgain)) {
        FolderStatus& status = out[i];
        mailimap_mailbox_data_status* data = nullptr;
        countCommand(CountedCommand::Status);
        const int r = mailimap_status(imap, names[i].constData(), atts.get(), &data);
        const bool own = readStatus(data, names[i], status);
        if (data) mailimap_mailbox_data_status_free(data);
        if (r != MAILIMAP_NO_ERROR && endsAll(r)) return failed(r, folders[i], false);
        status.known = r == MAILIMAP_NO_ERROR && own && status.uidValidity != 0 && status.uidNext != 0;
    }
    return {};
}

namespace {

QString uidList(const QList<quint32>& uids) {
    QStringList numbers;
    for (quint32 uid : uids) numbers << QString::number(uid);
    return numbers.join(QStringLiteral(", "));
}

// A UID left out of an OK answer to UID FETCH is either gone (expunged by
// another client meanwhile) or held back by the server. Only a separate
// UID SEARCH tells the two apart; reporting a held-back message as deleted
// would drop it from the backup.
ImapError confirmGone(ImapConnection& connection, const QString& folder, const QList<quint32>& omitted) {
    clist* found = nullptr;
    mailimap_search_key* key = mailimap_search_key_new_uid(uidSet(omitted));
    const int r = mailimap_uid_search(connection.imap(), nullptr, key, &found);
    mailimap_search_key_free(key);
    QList<quint32> stillThere;
    forEach(found, [&](void* p) {
        const quint32 uid = *static_cast<uint32_t*>(p);
        if (omitted.contains(uid)) stillThere << uid;
    });
    if (found) mailimap_search_result_free(found);
    if (r != MAILIMAP_NO_ERROR)
        return connection.errorFor(
            r, ImapErrorCode::Protocol,
            QStringLiteral("to check the messages %1 of \"%2\"").arg(uidList(omitted), folder),
            CommandTarget::Folder);
    if (stillThere.isEmpty()) return {};
    std::sort(stillThere.begin(), stillThere.end());
    return {ImapErrorCode::Protocol,
            QStringLiteral("The server left out the messages %1 of \"%2\" although it still has them.")
                .arg(uidList(stillThere), folder),
            {},
            {},
            ErrorScope::Folder};
}

}  // namespace

QList<QList<ContentRequest>> splitIntoBatches(const QList<ContentRequest>& requests,
                                              const ContentBatchLimits& limits) {
    QList<QList<ContentRequest>> batches;
    QList<ContentRequest> current;
    quint64 bytes = 0;
    for (const ContentRequest& request : requests) {
        if (!current.isEmpty() &&
            (current.size() >= limits.maxCount || bytes + request.size > limits.maxBytes)) {
            batches << current;
            current.clear();
            bytes = 0;
        }
        current << request;
        bytes += request.size;
    }
    if (!current.isEmpty()) batches << current;
    return batches;
}

namespace {

// One batch's UID FETCH, sent under `tag`.
struct SentBatch {
    qsizetype batch = 0;
    int tag = 0;
};

QList<quint32> uidsOf(const QList<ContentRequest>& batch) {
    QList<quint32> uids;
    uids.reserve(batch.size());
    for (const ContentRequest& request : batch) uids << request.uid;
    return uids;
}

const ImapError kCancelled{ImapErrorCode::Cancelled, QStringLiteral("The operation was cancelled."), {}, {}};

// The messages of a download as they arrive, whatever answer brings them: each
// is pooled by UID the moment libetpan has read it whole, and handed on in
// request order as far as the requests go without a gap. So what came before
// a lost connection is kept, and nothing is handed on twice.
class Arrivals {
  public:
    Arrivals(ImapJob& job, const QList<QList<ContentRequest>>& batches,
             const std::function<bool(std::vector<FetchedContent>&&)>& deliver)
        : job_(job), batches_(batches), deliver_(deliver), settled_(size_t(batches.size()), false) {
        for (const QList<ContentRequest>& batch : batches)
            for (const ContentRequest& request : batch) awaited_.insert(request.uid);
    }

    // Called in worker thread by libetpan, during the read of an answer, for
    // each FETCH response read whole.
    static void onMessage(mailimap_msg_att* att, void* context) {
        static_cast<Arrivals*>(context)->arrived(att);
    }

    // The batch's answer ended OK and its omissions are confirmed gone: they
    // are handed on as missing when their turn comes.
    void settle(qsizetype batch) {
        settled_[size_t(batch)] = true;
        for (const ContentRequest& request : batches_[batch]) awaited_.remove(request.uid);
        advance();
    }
    QList<quint32> notArrived(qsizetype batch) const {
        QList<quint32> uids;
        for (const ContentRequest& request : batches_[batch])
            if (awaited_.contains(request.uid)) uids << request.uid;
        return uids;
    }
    // Hands on what is ready, waiting for the main thread to take it when
    // `wait`; false when the job was cancelled.
    bool flush(bool wait) {
        if (ready_.empty()) return !job_.cancelled;
        if (wait ? !job_.waitForBatchSlot() : !job_.tryBatchSlot()) return !wait && !job_.cancelled;
        std::vector<FetchedContent> out;
        out.swap(ready_);
        return deliver_(std::move(out));
    }

  private:
    void arrived(mailimap_msg_att* att) {
        quint32 uid = 0;
        QByteArray body;
        // A message not asked for, or one already here, is not taken again.
        if (!readContent(att, uid, body) || !awaited_.remove(uid)) return;
        pool_.insert(uid, std::move(body));
        advance();
        // Without waiting: the server's bytes keep coming meanwhile.
        flush(false);
    }
    void advance() {
        while (batch_ < batches_.size()) {
            const QList<ContentRequest>& batch = batches_[batch_];
            if (position_ == batch.size()) {
                ++batch_;
                position_ = 0;
                continue;
            }
            const quint32 uid = batch[position_].uid;
            if (auto it = pool_.find(uid); it != pool_.end()) {
                ready_.push_back({uid, std::move(*it), false});
                pool_.erase(it);
            } else if (settled_[size_t(batch_)]) {
                ready_.push_back({uid, {}, true});
            } else {
                return;  // a gap: later messages wait for it
            }
            ++position_;
        }
    }

    ImapJob& job_;
    const QList<QList<ContentRequest>>& batches_;
    const std::function<bool(std::vector<FetchedContent>&&)>& deliver_;
    std::vector<bool> settled_;
    QSet<quint32> awaited_;               // asked for and not arrived yet
    QHash<quint32, QByteArray> pool_;     // arrived, waiting for their turn
    std::vector<FetchedContent> ready_;   // in request order, for the main thread
    qsizetype batch_ = 0, position_ = 0;  // the next request to hand on
};

// Reads FETCH responses into `arrivals` while it lives. libetpan 1.9.4 calls
// the handler only on its parse path with progress callbacks, so empty ones
// are set along with it.
class ArrivalsHandler {
  public:
    ArrivalsHandler(mailimap* imap, Arrivals* arrivals) : imap_(imap) {
        mailimap_set_progress_callback(imap_, &noProgress, &noProgress, nullptr);
        mailimap_set_msg_att_handler(imap_, &Arrivals::onMessage, arrivals);
    }
    ~ArrivalsHandler() {
        mailimap_set_msg_att_handler(imap_, nullptr, nullptr);
        mailimap_set_progress_callback(imap_, nullptr, nullptr, nullptr);
    }
    ArrivalsHandler(const ArrivalsHandler&) = delete;
    ArrivalsHandler& operator=(const ArrivalsHandler&) = delete;

  private:
    static void noProgress(size_t, size_t, void*) {}
    mailimap* imap_;
};

// Frees what libetpan kept of an answer whose messages the handler took.
void freeFetchList(clist* list) {
    if (!list) return;
    for (clistiter* it = clist_begin(list); it; it = clist_next(it))
        if (auto* att = static_cast<mailimap_msg_att*>(clist_content(it))) mailimap_msg_att_free(att);
    clist_free(list);
}

}  // namespace

// The next batch's UID FETCH goes out before the answer to the current one is
// read, so the server goes on sending while a batch is parsed and handed on,
// and no round trip is waited between batches. A server may run the two
// commands at once and mix their untagged responses, so every message read
// goes into one pool by UID; a command's tagged OK says all of its messages
// have come. Each message is handed on as soon as it and those requested
// before it are here, so a connection lost in the middle of an answer loses
// only what had not arrived whole.
ImapError fetchContents(ImapConnection& connection, ImapJob& job, const QString& folder,
                        const QList<ContentRequest>& requests, const ContentBatchLimits& limits,
                        const std::function<bool(std::vector<FetchedContent>&&)>& deliver) {
    if (requests.isEmpty()) return {};
    if (ImapError e = connection.selectFolder(folder, false)) return e;
    constexpr size_t kInFlight = 2;
    mailimap* imap = connection.imap();
    const QList<QList<ContentRequest>> batches = splitIntoBatches(requests, limits);
    const QString what = QStringLiteral("the messages of \"%1\"").arg(folder);
    qsizetype next = 0;  // the next batch to send
    std::deque<SentBatch> inFlight;
    Arrivals arrivals(job, batches, deliver);
    const ArrivalsHandler handler(imap, &arrivals);
    // Batches answered ahead of their turn: a UID SEARCH cannot share the
    // connection with fetches in flight, so their answers are read first.
    std::deque<qsizetype> answeredAhead;

    // A failure with answers still on their way leaves the connection out of
    // step: it is closed after this job. What arrived whole before it is
    // handed on first; a refusal of a batch of one message is that message's.
    auto failed = [&](int r, qsizetype batch) {
        ImapError e =
            connection.errorFor(r, ImapErrorCode::Protocol, what,
                                batches[batch].size() == 1 ? CommandTarget::Message : CommandTarget::Folder);
        if (!inFlight.empty()) connection.dropAfterJob();
        if (e.code != ImapErrorCode::Cancelled && !arrivals.flush(true)) return kCancelled;
        return e;
    };
    auto send = [&]() {
        mailimap_set* set = uidSet(uidsOf(batches[next]));
        mailimap_fetch_type* type = contentFetchType();
        countCommand(CountedCommand::ContentFetch);
        const int r = sendFetch(imap, true, set, type);
        mailimap_fetch_type_free(type);
        mailimap_set_free(set);
        if (r == MAILIMAP_NO_ERROR) inFlight.push_back({next, imap->imap_tag});
        ++next;
        return r;
    };
    // Reads the answer of the oldest command in flight; returns its batch.
    // Its messages went to `arrivals` as they were read.
    auto readAnswer = [&](qsizetype& batch) {
        const SentBatch sent = inFlight.front();
        inFlight.pop_front();
        batch = sent.batch;
        clist* result = nullptr;
        const int r = readAnswerTo(imap, sent.tag, [&] { return readFetchAnswer(imap, true, &result); });
        freeFetchList(result);
        return r;
    };

    while (next < batches.size() || !inFlight.empty() || !answeredAhead.empty()) {
        if (job.cancelled) return kCancelled;
        qsizetype answered = 0;
        if (!answeredAhead.empty()) {
            answered = answeredAhead.front();
            answeredAhead.pop_front();
        } else {
            while (next < batches.size() && inFlight.size() < kInFlight)
                if (const int r = send(); r != MAILIMAP_NO_ERROR) return failed(r, next - 1);
            if (const int r = readAnswer(answered); r != MAILIMAP_NO_ERROR) return failed(r, answered);
            if (!arrivals.notArrived(answered).isEmpty()) {
                while (!inFlight.empty()) {
                    qsizetype early = 0;
                    if (const int r = readAnswer(early); r != MAILIMAP_NO_ERROR) return failed(r, early);
                    answeredAhead.push_back(early);
                }
            } else if (next < batches.size()) {
                if (const int r = send(); r != MAILIMAP_NO_ERROR) return failed(r, next - 1);
            }
        }

        if (const QList<quint32> omitted = arrivals.notArrived(answered); !omitted.isEmpty()) {
            if (ImapError e = confirmGone(connection, folder, omitted)) {
                if (!arrivals.flush(true)) return kCancelled;
                return e;
            }
        }
        arrivals.settle(answered);
        if (!arrivals.flush(true)) return kCancelled;
    }
    return {};
}

ImapMessage messageHeaderOf(QByteArrayView message) {
    qsizetype end = message.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) end = message.indexOf(QByteArrayView("\n\n"));
    const QByteArrayView header = end < 0 ? message : message.first(end);
    ImapMessage fields;
    readHeaderFields(header.data(), size_t(header.size()), fields);
    return fields;
}

}  // namespace mk::mail

/*
 * Signs an IMAP session in with a bearer token by writing the AUTHENTICATE exchange itself on
 * libetpan's stream. bearerMechanismOf() picks the mechanism, and authenticateWithBearer() builds
 * the response, sends it, answers an error challenge and has libetpan parse the final line. On
 * success it also moves the session's state on.
 */
#include "mail/SaslBearer.h"

#include <libetpan/libetpan.h>

namespace mk::mail {

namespace {

bool isContinuation(const char* line) { return line && line[0] == '+'; }

// Flushes before it returns, so that the bytes leave while the caller's privacy setting still
// holds.
int send(mailimap* imap, const QByteArray& bytes) {
    if (mailstream_write(imap->imap_stream, bytes.constData(), size_t(bytes.size())) < 0)
        return MAILIMAP_ERROR_STREAM;
    return mailstream_flush(imap->imap_stream) == -1 ? MAILIMAP_ERROR_STREAM : MAILIMAP_NO_ERROR;
}

// The client's first (and only) response, base64 encoded.
QByteArray initialResponse(BearerMechanism mechanism, const QByteArray& user, const QByteArray& token) {
    QByteArray raw;
    if (mechanism == BearerMechanism::XOAuth2) {
        // "\x01" stands in a literal of its own: a hex escape takes in every hex digit after it,
        // so "\x01auth" would begin with the byte 0x1A.
        raw = "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
    } else {
        // RFC 7628: the GS2 header names the user ('=' and ',' escaped).
        QByteArray name = user;
        // '=' must be replaced first, or the '=' of "=2C" would be escaped again. "a=b,c" becomes
        // "a=3Db=2Cc".
        name.replace("=", "=3D").replace(",", "=2C");
        raw = "n,a=" + name + ",\x01" + "auth=Bearer " + token + "\x01\x01";
    }
    QByteArray encoded = raw.toBase64();
    raw.fill('\0');
    return encoded;
}

}  // namespace

std::optional<BearerMechanism> bearerMechanismOf(mailimap* imap) {
    if (mailimap_has_authentication(imap, const_cast<char*>("XOAUTH2"))) return BearerMechanism::XOAuth2;
    if (mailimap_has_authentication(imap, const_cast<char*>("OAUTHBEARER")))
        return BearerMechanism::OAuthBearer;
    return std::nullopt;
}

int authenticateWithBearer(mailimap* imap, BearerMechanism mechanism, const QByteArray& user,
                           const QByteArray& token) {
    // Checked before anything is written, so a session in another state sees no bytes of this
    // command.
    if (imap->imap_state != MAILIMAP_STATE_NON_AUTHENTICATED) return MAILIMAP_ERROR_BAD_STATE;
    const bool saslIr = mailimap_has_extension(imap, const_cast<char*>("SASL-IR"));
    const QByteArray name = mechanism == BearerMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
    QByteArray response = initialResponse(mechanism, user, token);

    int r = mailimap_send_current_tag(imap);
    if (r != MAILIMAP_NO_ERROR) return r;
    mailstream_set_privacy(imap->imap_stream, 0);
    r = send(imap, "AUTHENTICATE " + name + (saslIr ? " " + response : QByteArray()) + "\r\n");
    mailstream_set_privacy(imap->imap_stream, 1);
    if (r != MAILIMAP_NO_ERROR) return r;
    const char* line = mailimap_read_line(imap);
    if (!line) return MAILIMAP_ERROR_STREAM;
    // Without SASL-IR the first "+" asks for the response. With it the response has already gone
    // out, so a "+" is the error challenge handled below.
    if (!saslIr && isContinuation(line)) {
        mailstream_set_privacy(imap->imap_stream, 0);
        r = send(imap, response + "\r\n");
        mailstream_set_privacy(imap->imap_stream, 1);
        if (r != MAILIMAP_NO_ERROR) return r;
        line = mailimap_read_line(imap);
        if (!line) return MAILIMAP_ERROR_STREAM;
    }
    response.fill('\0');
    // A refusal comes as a challenge holding the error first; the client
    // answers it (XOAUTH2: an empty line, OAUTHBEARER: %x01) and the server
    // then ends the command with NO.
    if (isContinuation(line)) {
        r = send(imap, mechanism == BearerMechanism::XOAuth2 ? QByteArray("\r\n") : QByteArray("AQ==\r\n"));
        if (r != MAILIMAP_NO_ERROR) return r;
        if (!mailimap_read_line(imap)) return MAILIMAP_ERROR_STREAM;
    }
    // The parser starts at the line mailimap_read_line() fetched last, so the final answer must
    // have been read, and not more, by this point.
    mailimap_response* answer = nullptr;
    r = mailimap_parse_response(imap, &answer);
    if (r != MAILIMAP_NO_ERROR) return r;
    // Anything but a tagged OK or a fatal answer, such as a tagged NO or BAD, counts as a refused
    // login.
    int result = MAILIMAP_ERROR_LOGIN;
    if (answer->rsp_resp_done && answer->rsp_resp_done->rsp_type == MAILIMAP_RESP_DONE_TYPE_TAGGED &&
        answer->rsp_resp_done->rsp_data.rsp_tagged->rsp_cond_state->rsp_type == MAILIMAP_RESP_COND_STATE_OK)
        result = MAILIMAP_NO_ERROR;
    else if (answer->rsp_resp_done && answer->rsp_resp_done->rsp_type == MAILIMAP_RESP_DONE_TYPE_FATAL)
        result = MAILIMAP_ERROR_FATAL;
    mailimap_response_free(answer);
    // The command did not go through libetpan's own login call, so the state is set here; later
    // commands depend on it.
    if (result == MAILIMAP_NO_ERROR) imap->imap_state = MAILIMAP_STATE_AUTHENTICATED;
    return result;
}

}  // namespace mk::mail

#pragma once
#include <QByteArray>
#include <optional>

struct mailimap;

namespace mk::mail {

// The SASL mechanisms that carry an OAuth 2.0 bearer token.
enum class BearerMechanism {
    XOAuth2,      // Google's XOAUTH2
    OAuthBearer,  // RFC 7628 OAUTHBEARER
};

// Worker thread. XOAUTH2 when the server offers it, else OAUTHBEARER, else
// nothing. Reads the capabilities the connection knows.
std::optional<BearerMechanism> bearerMechanismOf(mailimap* imap);

// Worker thread. AUTHENTICATE with the token, the response on the command
// line when the server offers SASL-IR (RFC 4959), else after its "+". The
// lines that carry the token are private: the connection logger never sees
// them. Returns libetpan's code: MAILIMAP_NO_ERROR when signed in,
// MAILIMAP_ERROR_LOGIN when refused (the server's text in imap_response).
int authenticateWithBearer(mailimap* imap, BearerMechanism mechanism, const QByteArray& user,
                           const QByteArray& token);

}  // namespace mk::mail

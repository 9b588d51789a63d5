#pragma once
#include <QString>
#include <functional>

#include "mail/ImapTypes.h"

struct _mailstream_low;

namespace mk::mail {

// What a connection's worker shares with its TLS stream. Lives as long as the
// connection; the stream only reads the settings and writes the outcome flags.
struct StreamControl {
    int cancelFd = -1;        // an eventfd: once readable, every wait gives up
    int timeoutSeconds = 60;  // longest wait for any byte in either direction
    // Receives every byte on the wire except private ones (the LOGIN line):
    // those are never handed out, so no logger can leak the password.
    std::function<void(ConnectionLogType type, const char* bytes, size_t size)> log;
    bool timedOut = false;
    bool cancelled = false;
};

// Opens a TCP connection to host:port and completes a TLS handshake that
// verifies the chain against the default trust store (SSL_CERT_FILE honoured)
// and the host name or IP address. Called in worker thread. On failure returns
// nullptr and fills `error` (Certificate for a refused certificate, Timeout,
// Cancelled or Connection otherwise). Nothing of IMAP is exchanged here.
_mailstream_low* openTlsStream(const QString& host, int port, StreamControl* control, ImapError* error);

}  // namespace mk::mail

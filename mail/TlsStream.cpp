#include "mail/TlsStream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace mk::mail {

namespace {

// An IPv4 or IPv6 address in text form, as opposed to a host name.
bool isIpAddress(const QByteArray& host) {
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, host.constData(), address) == 1 ||
           ::inet_pton(AF_INET6, host.constData(), address) == 1;
}

// libetpan's own TLS (GnuTLS on Debian) checks no certificate at all, so the
// session speaks TLS through this mailstream_low driver over OpenSSL instead.
struct TlsData {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    StreamControl* control = nullptr;
    bool ended = false;  // the peer closed, or the link failed
};

enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Every blocking point waits here: on the socket, on the cancel eventfd and on
// the inactivity clock, so a stalled server or a cancel never hangs a worker.
Wait waitFor(int fd, short events, StreamControl* control) {
    pollfd fds[2] = {{fd, events, 0}, {control->cancelFd, POLLIN, 0}};
    const int nfds = control->cancelFd >= 0 ? 2 : 1;
    const int timeoutMs = control->timeoutSeconds > 0 ? control->timeoutSeconds * 1000 : -1;
    for (;;) {
        const int r = poll(fds, nfds, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Wait::Failed;
        if (r == 0) {
            control->timedOut = true;
            return Wait::TimedOut;
        }
        if (nfds == 2 && fds[1].revents) {
            control->cancelled = true;
            return Wait::Cancelled;
        }
        return Wait::Ready;
    }
}

// Runs one SSL call until it stops asking to wait. Returns its result.
// Once a wait has timed out or been cancelled, or the stream has ended, every
// later call fails at once: mailstream_read reports a failed wait after some
// bytes as a short read, and libetpan's literal parser then simply reads
// again, so a server stalling inside a literal would otherwise cost a second
// full time-out, and one that closed inside a literal would be read from
// forever (its end reads as 0 bytes, which the parser takes for "more later").
template <class Call>
int drive(TlsData* data, Call call) {
    if (data->ended || data->control->timedOut || data->control->cancelled) return -1;
    for (;;) {
        ERR_clear_error();
        const int r = call();
        if (r > 0) return r;
        const int err = SSL_get_error(data->ssl, r);
        short events = 0;
        if (err == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (err == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else {
            data->ended = true;
            return err == SSL_ERROR_ZERO_RETURN ? 0 : -1;
        }
        if (waitFor(data->fd, events, data->control) != Wait::Ready) return -1;
    }
}

ssize_t tlsRead(mailstream_low* s, void* buf, size_t count) {
    auto* data = static_cast<TlsData*>(s->data);
    const int n =
        drive(data, [&] { return SSL_read(data->ssl, buf, int(std::min<size_t>(count, INT_MAX))); });
    if (n > 0 && data->control->log)
        data->control->log(ConnectionLogType::Received, static_cast<char*>(buf), n);
    return n;
}

ssize_t tlsWrite(mailstream_low* s, const void* buf, size_t count) {
    auto* data = static_cast<TlsData*>(s->data);
    // libetpan clears `privacy` around the LOGIN command; those bytes carry
    // the password and are handed to nobody.
    if (s->privacy && data->control->log)
        data->control->log(ConnectionLogType::Sent, static_cast<const char*>(buf), count);
    return drive(data, [&] { return SSL_write(data->ssl, buf, int(std::min<size_t>(count, INT_MAX))); });
}

int tlsClose(mailstream_low* s) {
    auto* data = static_cast<TlsData*>(s->data);
    // No close_notify exchange: it could wait on a dead peer, and IMAP has
    // its own end of session.
    if (data->fd >= 0) ::close(data->fd);
    data->fd = -1;
    return 0;
}

int tlsGetFd(mailstream_low* s) { return static_cast<TlsData*>(s->data)->fd; }

void tlsFree(mailstream_low* s) {
    auto* data = static_cast<TlsData*>(s->data);
    if (data->ssl) SSL_free(data->ssl);
    if (data->ctx) SSL_CTX_free(data->ctx);
    if (data->fd >= 0) ::close(data->fd);
    delete data;
    free(s);
}

void tlsCancel(mailstream_low* s) {
    auto* data = static_cast<TlsData*>(s->data);
    if (data->control->cancelFd >= 0) {
        const quint64 one = 1;
        [[maybe_unused]] auto r = ::write(data->control->cancelFd, &one, sizeof one);
    }
}

struct mailstream_cancel* tlsGetCancel(mailstream_low*) {
    return nullptr;
}
carray* tlsCertificateChain(mailstream_low*) { return nullptr; }

mailstream_low_driver tlsDriver = {
    tlsRead, tlsWrite, tlsClose, tlsGetFd, tlsFree, tlsCancel, tlsGetCancel, tlsCertificateChain,
    nullptr, nullptr,  nullptr,
};

ImapError fail(ImapErrorCode code, const QString& text) {
    ImapError error{code, text, {}, {}};
    classifyError(error, CommandTarget::Session);
    return error;
}

ImapError waitError(StreamControl* control, const QString& host) {
    if (control->cancelled)
        return fail(ImapErrorCode::Cancelled, QStringLiteral("The operation was cancelled."));
    if (control->timedOut)
        return fail(
            ImapErrorCode::Timeout,
            QStringLiteral("No answer from %1 for %2 seconds.").arg(host).arg(control->timeoutSeconds));
    return fail(ImapErrorCode::Connection, QStringLiteral("Cannot connect to %1.").arg(host));
}

// Non-blocking connect to the first address that answers. Name lookup itself
// cannot be cancelled (getaddrinfo blocks); it is short for the hosts we use.
int connectTcp(const QString& host, int port, StreamControl* control, ImapError* error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const QByteArray service = QByteArray::number(port);
    const int gai = getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &list);
    if (gai != 0) {
        *error = fail(ImapErrorCode::Connection, QStringLiteral("Cannot find the server %1: %2.")
                                                     .arg(host, QString::fromLocal8Bit(gai_strerror(gai))));
        return -1;
    }
    int fd = -1;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
        if (errno == EINPROGRESS) {
            const Wait w = waitFor(fd, POLLOUT, control);
            int soError = 0;
            socklen_t len = sizeof soError;
            if (w == Wait::Ready && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
                break;
            if (w == Wait::TimedOut || w == Wait::Cancelled) {
                ::close(fd);
                freeaddrinfo(list);
                *error = waitError(control, host);
                return -1;
            }
        }
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0)
        *error = fail(ImapErrorCode::Connection,
                      QStringLiteral("Cannot connect to %1 port %2.").arg(host).arg(port));
    return fd;
}

}  // namespace

mailstream_low* openTlsStream(const QString& host, int port, StreamControl* control, ImapError* error) {
    control->timedOut = control->cancelled = false;
    const int fd = connectTcp(host, port, control, error);
    if (fd < 0) return nullptr;

    auto* data = new TlsData;
    data->fd = fd;
    data->control = control;
    auto cleanup = [&](ImapError e) {
        *error = std::move(e);
        if (data->ssl) SSL_free(data->ssl);
        if (data->ctx) SSL_CTX_free(data->ctx);
        ::close(data->fd);
        delete data;
        return nullptr;
    };

    // A fresh context per connection, so SSL_CERT_FILE is read when the
    // connection opens (tests point it at their own CA).
    data->ctx = SSL_CTX_new(TLS_client_method());
    if (!data->ctx) return cleanup(fail(ImapErrorCode::Connection, QStringLiteral("Cannot set up TLS.")));
    SSL_CTX_set_min_proto_version(data->ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(data->ctx);
    SSL_CTX_set_verify(data->ctx, SSL_VERIFY_PEER, nullptr);
    // A download is a stream of 16 KB records: reading ahead takes several
    // per read() instead of two reads (header, body) and a poll for each.
    SSL_CTX_set_read_ahead(data->ctx, 1);
    SSL_CTX_set_default_read_buffer_len(data->ctx, 64 * 1024);
    data->ssl = SSL_new(data->ctx);
    SSL_set_fd(data->ssl, fd);
    const QByteArray hostBytes = host.toUtf8();
    if (!isIpAddress(hostBytes)) {
        // SNI names a host; an IP address is never sent as SNI (RFC 6066).
        SSL_set_tlsext_host_name(data->ssl, hostBytes.constData());
        SSL_set1_host(data->ssl, hostBytes.constData());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(data->ssl), hostBytes.constData());
    }

    if (drive(data, [&] { return SSL_connect(data->ssl); }) <= 0) {
        const long verify = SSL_get_verify_result(data->ssl);
        if (verify != X509_V_OK) {
            return cleanup(fail(ImapErrorCode::Certificate,
                                QStringLiteral("The certificate of %1 was refused: %2.")
                                    .arg(host, QString::fromLatin1(X509_verify_cert_error_string(verify)))));
        }
        if (control->cancelled || control->timedOut) return cleanup(waitError(control, host));
        char reason[256] = {};
        ERR_error_string_n(ERR_peek_last_error(), reason, sizeof reason);
        return cleanup(
            fail(ImapErrorCode::Connection, QStringLiteral("The secure connection to %1 failed: %2.")
                                                .arg(host, QString::fromLatin1(reason))));
    }

    mailstream_low* low = mailstream_low_new(data, &tlsDriver);
    if (!low) return cleanup(fail(ImapErrorCode::Connection, QStringLiteral("Out of memory.")));
    return low;
}

}  // namespace mk::mail

#include "mail/Http.h"

#include <QTimer>

#include "platform/Module.h"

// Defined when the module's code is linked into the program itself (the
// tests); the programs Morrowkeep ships load it as a module instead.
extern "C" const mk::http::Functions* morrowkeep_http_functions() __attribute__((weak));

namespace mk::http {

namespace {

const module::Loaded<Functions>& loaded() {
    static const module::Loaded<Functions> once = [] {
        module::Loaded<Functions> result =
            module::load(morrowkeep_http_functions, "morrowkeep-http", "morrowkeep_http_functions", kLayout);
        if (!result.functions) result.error = QStringLiteral("HTTP is not available (%1)").arg(result.error);
        return result;
    }();
    return once;
}

}  // namespace

void postForm(const QUrl& url, const QByteArray& form, qint64 maxBody, int timeoutMs, QObject* context,
              std::function<void(const Answer&)> done) {
    if (const Functions* f = loaded().functions) {
        f->postForm(url, form, maxBody, timeoutMs, context, std::move(done));
        return;
    }
    // Later, as an answer would come: callers expect `done` after this returns.
    QTimer::singleShot(0, context, [done = std::move(done)] {
        Answer answer;
        answer.error = loaded().error;
        done(answer);
    });
}

QObject* listenLoopback(QObject* parent, qint64 maxHead, Responder respond, quint16* port, QString* error) {
    if (const Functions* f = loaded().functions)
        return f->listenLoopback(parent, maxHead, std::move(respond), port, error);
    *error = loaded().error;
    return nullptr;
}

}  // namespace mk::http

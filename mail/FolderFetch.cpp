#include "mail/FolderFetch.h"

#include <QPointer>

#include "mail/ImapSession.h"
#include "mail/OAuthTokens.h"

namespace mk::mail {

void writeFolderListToPlist(const QString& host, const QString& address, const QString& password,
                            FolderListState& state, QObject* context, std::function<void(bool stored)> done) {
    // The session lives as a child of the context until its completion has run.
    auto* session = new ImapAsyncSession(context);
    session->setPort(993);
    session->setHostname(host);
    session->setUsername(address);
    session->setPassword(password);
    if (auto tokens = oauth::tokensIfGoogle(address)) session->setAccessTokens(tokens);
    FolderListState* target = &state;
    QPointer<ImapAsyncSession> guard(session);
    session->fetchAllFoldersOperation()->start(
        session, [guard, target, address, done = std::move(done)](const ImapError& error,
                                                                  const QList<ImapFolder>& folders) {
            bool stored = false;
            if (!error && guard) {
                // Gmail's namespace has no prefix and "/" as delimiter; a server
                // that announced none is read the same way.
                const ImapNamespace ns = guard->defaultNamespace().value_or(ImapNamespace{});
                stored = folder_list::storeFetchedFolders(
                    *target, address, folder_list::serverFoldersOf(folders, [&ns](const QString& path) {
                        return ns.componentsFromPath(path);
                    }));
            }
            if (guard) guard->deleteLater();
            if (done) done(stored);
        });
}

}  // namespace mk::mail

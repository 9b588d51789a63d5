#pragma once
// What the accounts pane's tests share: every session pointed at the test's
// server, and each test starting with no account.
#include <QFile>

#include "core/AccountList.h"
#include "core/FolderList.h"
#include "platform/CredentialStore.h"
#include "tests/fixtures/DovecotServer.h"
#include "tests/fixtures/ScriptedPresenter.h"

namespace mk::test {

inline void pointSessionsAt(const DovecotServer& server) {
    qputenv("MORROWKEEP_IMAP_HOST", server.hostAndPort().toUtf8());
}

// No account listed, no password of one stored, no folder list, nothing shown or to be answered.
inline void forgetAccounts(ScriptedPresenter& presenter) {
    for (const AccountRecord& record : account_list::getAccountArray())
        CredentialStore::removePassword(record.emailid);
    QFile::remove(account_list::filePath());
    QFile::remove(folder_list::filePath());
    presenter.shown.clear();
    presenter.answers.clear();
}

}  // namespace mk::test

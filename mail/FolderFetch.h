#pragma once
#include <QObject>
#include <QString>
#include <functional>

#include "core/FolderList.h"

namespace mk::mail {

// Fetches an account's server folders and stores them as its folder list
// (an account that already has a stored list keeps it). Returns at once;
// `done` runs on the main thread with whether a list was written, unless
// `context` is gone by then. A failed fetch stores nothing. `state` must
// outlive `context`.
void writeFolderListToPlist(const QString& host, const QString& address, const QString& password,
                            FolderListState& state, QObject* context,
                            std::function<void(bool stored)> done = {});

}  // namespace mk::mail

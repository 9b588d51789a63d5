#pragma once
#include <QByteArray>
#include <QString>

namespace mk::mail {

// IMAP's modified UTF-7 for mailbox names (RFC 3501 section 5.1.3). Servers
// list folder names in it and expect it back in every command that names a
// folder; libetpan passes names through untouched, so the session converts.
QByteArray encodeModifiedUtf7(const QString& name);
// A name that is not valid modified UTF-7 is returned as Latin-1 text rather
// than dropped, so a folder with a broken name can still be shown.
QString decodeModifiedUtf7(const QByteArray& name);

}  // namespace mk::mail

#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace mk::mbox {

struct Message {
    QString path;    // the .eml file
    QDateTime date;  // for its "From " line
};

// One message as it goes into an mboxrd file: the "From " separator line,
// the bytes with every line that starts with ">*From " given one more ">",
// a line break if the message has none at its end, and the empty line that
// ends it. Reading it back (and taking one ">" off those lines) gives the
// bytes again.
QByteArray entry(const QByteArray& message, const QDateTime& date);

// Writes the messages, in order, as one mbox file at `target` (0600). The
// file appears whole or not at all; an existing file is replaced only when
// `replace` (someone asked). False with `error` when it could not be
// written; nothing is left behind then.
bool write(const QList<Message>& messages, const QString& target, bool replace, QString* error);

}  // namespace mk::mbox

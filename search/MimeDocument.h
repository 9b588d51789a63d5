#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

namespace mk {

// One attachment of a message: its decoded name and type, and where it is
// among the message's leaf parts (to fetch its bytes later).
struct MimeAttachment {
    QString filename;
    QString contentType;
    int part = -1;
};

// What a message says, decoded (encoded words, charsets, transfer
// encodings): for the search index and the reading pane.
struct MimeDocument {
    QString from;
    QString to;
    QString cc;
    QString subject;
    QDateTime date;  // invalid when the Date header is missing or unreadable
    QString plain;   // the first text/plain body, at most Limits::partText of it
    QString html;    // the first text/html body, the same
    QList<MimeAttachment> attachments;
    // What could not be read (a charset nobody knows, parts nested too deep,
    // a cut-off file): the message is read as far as it can be.
    QStringList problems;
    // Of the file read by readFile, from the open file itself: its size and
    // last change (seconds since 1970, UTC).
    qint64 fileSize = -1;
    qint64 fileModified = 0;

    // The body's words: the plain text, or the text of the HTML.
    QString bodyText() const;
    QStringList attachmentNames() const;
};

namespace mime {

// How much of a hostile message is read: a 500 MB part or a thousand nested
// multiparts costs no more than these.
struct Limits {
    qint64 fileBytes = 64 * 1024 * 1024;  // of the file, for the index
    qint64 partText = 1024 * 1024;        // decoded text kept of one part
    int depth = 32;                       // multiparts and attached messages inside each other
    int parts = 1000;                     // leaf parts looked at
};

// GMime is loaded with the first message read. False, with why, when it
// cannot be: then every message is unreadable.
bool available(QString* error = nullptr);

MimeDocument read(const QByteArray& bytes, const Limits& limits = Limits());
// Reads at most limits.fileBytes of the file (a longer one is read as far as
// that goes and says so in `problems`). False, with `error`, when it cannot be read.
bool readFile(const QString& path, MimeDocument* document, QString* error, const Limits& limits = Limits());

// The decoded bytes of leaf part `part` (MimeAttachment::part) of the message.
bool partBytes(const QByteArray& message, int part, QByteArray* bytes, QString* error);

}  // namespace mime
}  // namespace mk

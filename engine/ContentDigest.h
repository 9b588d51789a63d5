#pragma once
#include <QByteArray>
#include <QString>

namespace mk {

// The digest the index keeps of every stored file: SHA-256, lower-case hex.
// OpenSSL's, which uses the processor's SHA instructions where there are any:
// every downloaded byte goes through it.
QString contentDigest(const QByteArray& bytes);

// The digest and size of a file's bytes; false when it cannot be read. With
// `header`, the file's first bytes up to the end of its message header (or
// 256 KB) come with them, from the same single read of the file.
bool fileDigest(const QString& path, QString* digest, qint64* size, QByteArray* header = nullptr);

}  // namespace mk

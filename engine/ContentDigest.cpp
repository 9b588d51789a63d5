/*
 * Computes SHA-256 as hex text, of bytes in memory in one call or of a file read in 64 KB blocks,
 * so a large file is not held whole. Both ways share the same hex step, so equal bytes give equal
 * text.
 */
#include "engine/ContentDigest.h"

#include <openssl/evp.h>

#include <QFile>
#include <memory>

namespace mk {

namespace {

QString hex(const unsigned char* digest, unsigned int length) {
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex());
}

}  // namespace

QString contentDigest(const QByteArray& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.constData(), size_t(bytes.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return hex(digest, length);
}

namespace {

// Past this a header is taken as whole: enough for any real one.
constexpr qsizetype kHeaderBytes = 256 * 1024;

// Looks through everything gathered so far, so a blank line split between two reads is still
// found.
bool headerComplete(const QByteArray& bytes) {
    return bytes.contains("\r\n\r\n") || bytes.contains("\n\n") || bytes.size() >= kHeaderBytes;
}

}  // namespace

// The digest and size are set only on success, but the header is appended to as blocks arrive, so
// it should start empty and may be partly filled after a failure.
bool fileDigest(const QString& path, QString* digest, qint64* size, QByteArray* header) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0) return false;
        if (n == 0) break;
        total += n;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(n)) != 1) return false;
        if (header && !headerComplete(*header)) header->append(buffer.constData(), n);
    }
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), out, &length) != 1) return false;
    *digest = hex(out, length);
    *size = total;
    return true;
}

}  // namespace mk

#pragma once
#include "search/MimeDocument.h"

namespace mk::mime {

// What the MIME module offers: the GMime side of MimeDocument.h.
struct Reader {
    size_t layout;  // kReaderLayout of the module's build
    MimeDocument (*read)(const QByteArray& bytes, const Limits& limits);
    bool (*readFile)(const QString& path, MimeDocument* document, QString* error, const Limits& limits);
    bool (*partBytes)(const QByteArray& message, int part, QByteArray* bytes, QString* error);
};

// What a program and a module of another build would disagree on.
inline constexpr size_t kReaderLayout =
    sizeof(Reader) + (sizeof(MimeDocument) << 16) + (sizeof(Limits) << 32);

}  // namespace mk::mime

// The module's entry point, the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const mk::mime::Reader* morrowkeep_mime_reader();

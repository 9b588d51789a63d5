#pragma once
#include "search/MimeDocument.h"

namespace mk::mime {

// What the MIME module offers: the GMime side of MimeDocument.h. The sizes
// let a program refuse a module left over from another build.
struct Reader {
    size_t readerSize;
    size_t documentSize;
    size_t limitsSize;
    MimeDocument (*read)(const QByteArray& bytes, const Limits& limits);
    bool (*readFile)(const QString& path, MimeDocument* document, QString* error, const Limits& limits);
    bool (*partBytes)(const QByteArray& message, int part, QByteArray* bytes, QString* error);
};

}  // namespace mk::mime

// The module's entry point, the one symbol it exports.
extern "C" __attribute__((visibility("default"))) const mk::mime::Reader* morrowkeep_mime_reader();

/*
 * Gives the rest of the program its message reading by forwarding calls to a table of functions
 * that is loaded on first use. If loading fails, each call reports the stored reason instead.
 */
#include "search/MimeDocument.h"

#include "platform/Module.h"
#include "search/HtmlText.h"
#include "search/MimeReader.h"

// Defined when the reader is linked into the program itself (the tests);
// the programs Morrowkeep ships load it as a module instead.
extern "C" const mk::mime::Reader* morrowkeep_mime_reader() __attribute__((weak));

namespace mk {

// Plain text wins; the HTML is converted only when there is none.
QString MimeDocument::bodyText() const {
    return plain.isEmpty() && !html.isEmpty() ? html_text::toPlainText(html) : plain;
}

// Unnamed attachments are left out, so positions here need not match those in attachments.
QStringList MimeDocument::attachmentNames() const {
    QStringList names;
    for (const MimeAttachment& a : attachments)
        if (!a.filename.isEmpty()) names << a.filename;
    return names;
}

namespace mime {

namespace {

// The static is set up once, even with several threads calling; a failed load is kept as well and
// not tried again.
const module::Loaded<Reader>& loaded() {
    static const module::Loaded<Reader> once = [] {
        module::Loaded<Reader> result =
            module::load(morrowkeep_mime_reader, "morrowkeep-mime", "morrowkeep_mime_reader", kReaderLayout);
        if (!result.functions)
            result.error = QStringLiteral("messages cannot be read (%1)").arg(result.error);
        return result;
    }();
    return once;
}

}  // namespace

bool available(QString* error) {
    if (loaded().functions) return true;
    if (error) *error = loaded().error;
    return false;
}

// Without a reader the document is empty but for the reason in problems, so callers must look
// there.
MimeDocument read(const QByteArray& bytes, const Limits& limits) {
    if (const Reader* reader = loaded().functions) return reader->read(bytes, limits);
    MimeDocument doc;
    doc.problems.append(loaded().error);
    return doc;
}

// Unlike in available, error must not be null here.
bool readFile(const QString& path, MimeDocument* document, QString* error, const Limits& limits) {
    if (const Reader* reader = loaded().functions) return reader->readFile(path, document, error, limits);
    *error = loaded().error;
    return false;
}

bool partBytes(const QByteArray& message, int part, QByteArray* bytes, QString* error) {
    if (const Reader* reader = loaded().functions) return reader->partBytes(message, part, bytes, error);
    *error = loaded().error;
    return false;
}

}  // namespace mime
}  // namespace mk

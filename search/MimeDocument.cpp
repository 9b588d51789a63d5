// GLib's headers name struct fields "signals": they come before Qt's.
#include "search/MimeDocument.h"

#include <gmime/gmime.h>

#include <QFile>
#include <mutex>

#include "search/HtmlText.h"

namespace mk {

QString MimeDocument::bodyText() const {
    return plain.isEmpty() && !html.isEmpty() ? html_text::toPlainText(html) : plain;
}

QStringList MimeDocument::attachmentNames() const {
    QStringList names;
    for (const MimeAttachment& a : attachments)
        if (!a.filename.isEmpty()) names << a.filename;
    return names;
}

namespace mime {

namespace {

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

template <typename T>
struct Unref {
    T* p;
    explicit Unref(T* p_) : p(p_) {}
    ~Unref() {
        if (p) g_object_unref(p);
    }
    Unref(const Unref&) = delete;
    Unref& operator=(const Unref&) = delete;
};

QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

QString addresses(InternetAddressList* list) {
    if (!list) return {};
    char* text = internet_address_list_to_string(list, nullptr, FALSE);
    QString s = fromUtf8(text);
    g_free(text);
    return s;
}

// Counts, case-blind, the Content-Type headers that open a multipart or an
// attached message: GMime's parser descends into each by recursion, so a
// message nesting thousands of them would exhaust the stack before any
// limit of ours applies.
int nestingMarks(const QByteArray& bytes) {
    static const QByteArray header = QByteArrayLiteral("content-type:");
    const char* data = bytes.constData();
    const qsizetype n = bytes.size();
    int count = 0;
    for (qsizetype i = 0; i + header.size() < n; ++i) {
        if ((data[i] | 0x20) != 'c' || (i > 0 && data[i - 1] != '\n')) continue;
        if (qstrnicmp(data + i, header.constData(), header.size()) != 0) continue;
        qsizetype j = i + header.size();
        while (j < n && (data[j] == ' ' || data[j] == '\t' || data[j] == '\r' || data[j] == '\n')) ++j;
        if ((n - j >= 10 && qstrnicmp(data + j, "multipart/", 10) == 0) ||
            (n - j >= 8 && qstrnicmp(data + j, "message/", 8) == 0))
            ++count;
    }
    return count;
}

// The header block alone (up to the first empty line), for a message whose
// body cannot be parsed safely.
QByteArray headerBlock(const QByteArray& bytes) {
    qsizetype end = bytes.indexOf("\n\n");
    const qsizetype crlf = bytes.indexOf("\r\n\r\n");
    if (crlf >= 0 && (end < 0 || crlf < end)) end = crlf + 2;
    return end < 0 ? bytes : bytes.left(end + 1) + '\n';
}

// The decoded text of a leaf part, at most `cap` bytes of UTF-8.
QString partText(GMimeObject* object, qint64 cap, QStringList* problems) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
    if (!content) return {};
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (!raw) return {};
    g_mime_stream_reset(raw);
    Unref<GMimeStream> filtered(g_mime_stream_filter_new(raw));
    const GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content);
    if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
        Unref<GMimeFilter> decode(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.p), decode.p);
    }
    const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
    bool converted = false;
    if (charset && g_ascii_strcasecmp(charset, "utf-8") != 0 &&
        g_ascii_strcasecmp(charset, "us-ascii") != 0) {
        if (GMimeFilter* convert = g_mime_filter_charset_new(charset, "UTF-8")) {
            g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.p), convert);
            g_object_unref(convert);
            converted = true;
        } else {
            problems->append(QStringLiteral("unknown charset \"%1\" read as Latin-1")
                                 .arg(QString::fromUtf8(charset).left(40)));
        }
    }
    QByteArray bytes;
    char buffer[16384];
    while (bytes.size() < cap) {
        const ssize_t got = g_mime_stream_read(filtered.p, buffer,
                                               size_t(std::min<qint64>(sizeof buffer, cap - bytes.size())));
        if (got <= 0) break;
        bytes.append(buffer, got);
    }
    if (bytes.size() >= cap)
        problems->append(QStringLiteral("a text part longer than %1 bytes was cut").arg(cap));
    if (charset && !converted && g_ascii_strcasecmp(charset, "utf-8") != 0 &&
        g_ascii_strcasecmp(charset, "us-ascii") != 0)
        return QString::fromLatin1(bytes);
    return QString::fromUtf8(bytes);
}

struct Walk {
    const Limits& limits;
    MimeDocument* doc;
    int leaves = 0;
    // Part wanted by partBytes; -1 while reading a whole document.
    int wanted = -1;
    GMimeObject* found = nullptr;

    void visit(GMimeObject* object, int depth) {
        if (!object || found) return;
        if (depth > limits.depth) {
            doc->problems.append(
                QStringLiteral("parts nested deeper than %1 were skipped").arg(limits.depth));
            return;
        }
        if (GMIME_IS_MULTIPART(object)) {
            const int count = g_mime_multipart_get_count(GMIME_MULTIPART(object));
            for (int i = 0; i < count && leaves < limits.parts; ++i)
                visit(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
            if (inner) visit(g_mime_message_get_mime_part(inner), depth + 1);
            return;
        }
        if (!GMIME_IS_PART(object)) return;
        const int index = leaves++;
        if (wanted >= 0) {
            if (index == wanted) found = object;
            return;
        }
        GMimeContentType* type = g_mime_object_get_content_type(object);
        const char* filename = g_mime_part_get_filename(GMIME_PART(object));
        const bool attachment = filename || g_mime_part_is_attachment(GMIME_PART(object));
        const bool plain = type && g_mime_content_type_is_type(type, "text", "plain");
        const bool html = type && g_mime_content_type_is_type(type, "text", "html");
        if (!attachment && plain && doc->plain.isEmpty()) {
            doc->plain = partText(object, limits.partText, &doc->problems);
            return;
        }
        if (!attachment && html && doc->html.isEmpty()) {
            doc->html = partText(object, limits.partText, &doc->problems);
            return;
        }
        if (attachment || !(plain || html)) {
            char* mime = type ? g_mime_content_type_get_mime_type(type) : nullptr;
            doc->attachments.append({fromUtf8(filename), fromUtf8(mime), index});
            g_free(mime);
        }
    }
};

// The parser reads `bytes` in place through `view`: a stream over a copy
// (g_mime_stream_mem_new_with_buffer) doubled what the largest message being
// indexed costs. The parts' streams are substreams of this one, so `bytes`
// and `view` must outlive the message.
GMimeMessage* parse(const QByteArray& bytes, GByteArray* view) {
    initOnce();
    view->data = reinterpret_cast<guint8*>(const_cast<char*>(bytes.constData()));
    view->len = guint(bytes.size());
    Unref<GMimeStream> stream(g_mime_stream_mem_new());
    // Not the stream's own: never written, never freed by it.
    g_mime_stream_mem_set_byte_array(GMIME_STREAM_MEM(stream.p), view);
    Unref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
    return g_mime_parser_construct_message(parser.p, nullptr);
}

}  // namespace

MimeDocument read(const QByteArray& bytes, const Limits& limits) {
    MimeDocument doc;
    const bool tooDeep = nestingMarks(bytes) > limits.depth;
    if (tooDeep) doc.problems.append(QStringLiteral("parts nested too deep: only the headers were read"));
    const QByteArray parsed = tooDeep ? headerBlock(bytes) : bytes;
    GByteArray view;
    Unref<GMimeMessage> message(parse(parsed, &view));
    if (!message.p) {
        doc.problems.append(QStringLiteral("not a message GMime can parse"));
        return doc;
    }
    doc.subject = fromUtf8(g_mime_message_get_subject(message.p));
    doc.from = addresses(g_mime_message_get_from(message.p));
    doc.to = addresses(g_mime_message_get_to(message.p));
    doc.cc = addresses(g_mime_message_get_cc(message.p));
    if (GDateTime* date = g_mime_message_get_date(message.p))
        doc.date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
    if (!tooDeep) {
        Walk walk{limits, &doc};
        walk.visit(g_mime_message_get_mime_part(message.p), 0);
        if (walk.leaves >= limits.parts)
            doc.problems.append(QStringLiteral("only the first %1 parts were read").arg(limits.parts));
    }
    doc.problems.removeDuplicates();
    return doc;
}

bool readFile(const QString& path, MimeDocument* document, QString* error, const Limits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    // Sized to the file: a buffer of the whole cap for every message costs more than parsing it.
    const QByteArray bytes = file.read(std::min<qint64>(file.size(), limits.fileBytes));
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return false;
    }
    *document = read(bytes, limits);
    if (!file.atEnd())
        document->problems.prepend(
            QStringLiteral("only the first %1 MB were read").arg(limits.fileBytes >> 20));
    return true;
}

bool partBytes(const QByteArray& message, int part, QByteArray* bytes, QString* error) {
    Limits limits;
    MimeDocument scratch;
    if (nestingMarks(message) > limits.depth) {
        *error = QStringLiteral("the message's parts are nested too deep");
        return false;
    }
    GByteArray view;
    Unref<GMimeMessage> parsed(parse(message, &view));
    if (!parsed.p) {
        *error = QStringLiteral("the message cannot be parsed");
        return false;
    }
    Walk walk{limits, &scratch};
    walk.wanted = part;
    walk.visit(g_mime_message_get_mime_part(parsed.p), 0);
    if (!walk.found) {
        *error = QStringLiteral("the message has no part %1").arg(part);
        return false;
    }
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(walk.found));
    Unref<GMimeStream> out(g_mime_stream_mem_new());
    if (content && g_mime_data_wrapper_write_to_stream(content, out.p) < 0) {
        *error = QStringLiteral("the part cannot be decoded");
        return false;
    }
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.p));
    *bytes = QByteArray(reinterpret_cast<const char*>(array->data), qsizetype(array->len));
    return true;
}

}  // namespace mime
}  // namespace mk

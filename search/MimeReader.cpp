// Reading messages with GMime, built into the module that a process loads
// when it first reads a message (search/MimeDocument.cpp): GMime and the
// libraries it brings (GPGME, Assuan) are not loaded by commands that read none.
// GLib's headers name struct fields "signals": they come before Qt's.
#include "search/MimeReader.h"

#include <fcntl.h>
#include <gmime/gmime.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstring>
#include <mutex>

namespace mk::mime {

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
// limit of ours applies. It runs over every message indexed, so line starts
// are found with memchr rather than by a test of each byte.
int nestingMarks(const QByteArray& bytes) {
    static constexpr char header[] = "content-type:";
    constexpr qsizetype headerSize = sizeof header - 1;
    const char* data = bytes.constData();
    const qsizetype n = bytes.size();
    int count = 0;
    for (qsizetype i = 0; i + headerSize < n;) {
        if ((data[i] | 0x20) == 'c' && qstrnicmp(data + i, header, headerSize) == 0) {
            qsizetype j = i + headerSize;
            while (j < n && (data[j] == ' ' || data[j] == '\t' || data[j] == '\r' || data[j] == '\n')) ++j;
            if ((n - j >= 10 && qstrnicmp(data + j, "multipart/", 10) == 0) ||
                (n - j >= 8 && qstrnicmp(data + j, "message/", 8) == 0))
                ++count;
        }
        const void* newline = std::memchr(data + i, '\n', size_t(n - i));
        if (!newline) break;
        i = static_cast<const char*>(newline) - data + 1;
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

// A message parsed in place: GMime reads the bytes through a stream that
// does not own them, so the message is not copied once more; the bytes
// must outlive the Parsed.
class Parsed {
  public:
    explicit Parsed(const QByteArray& bytes)
        : view_(g_byte_array_new_take(reinterpret_cast<guint8*>(const_cast<char*>(bytes.constData())),
                                      gsize(bytes.size()))) {
        initOnce();
        Unref<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(view_));
        g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.p), FALSE);
        Unref<GMimeParser> parser(g_mime_parser_new_with_stream(stream.p));
        message_ = g_mime_parser_construct_message(parser.p, nullptr);
    }
    ~Parsed() {
        // The message and its parts hold the stream: they go first.
        if (message_) g_object_unref(message_);
        g_byte_array_free(view_, FALSE);  // the wrapper only: the bytes are the caller's
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
    GMimeMessage* message() const { return message_; }

  private:
    GByteArray* view_;
    GMimeMessage* message_ = nullptr;
};

MimeDocument readMessage(const QByteArray& bytes, const Limits& limits) {
    MimeDocument doc;
    const bool tooDeep = nestingMarks(bytes) > limits.depth;
    if (tooDeep) doc.problems.append(QStringLiteral("parts nested too deep: only the headers were read"));
    const QByteArray headers = tooDeep ? headerBlock(bytes) : QByteArray();
    const Parsed parsed(tooDeep ? headers : bytes);
    GMimeMessage* message = parsed.message();
    if (!message) {
        doc.problems.append(QStringLiteral("not a message GMime can parse"));
        return doc;
    }
    doc.subject = fromUtf8(g_mime_message_get_subject(message));
    doc.from = addresses(g_mime_message_get_from(message));
    doc.to = addresses(g_mime_message_get_to(message));
    doc.cc = addresses(g_mime_message_get_cc(message));
    if (GDateTime* date = g_mime_message_get_date(message))
        doc.date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date), Qt::UTC);
    if (!tooDeep) {
        Walk walk{limits, &doc};
        walk.visit(g_mime_message_get_mime_part(message), 0);
        if (walk.leaves >= limits.parts)
            doc.problems.append(QStringLiteral("only the first %1 parts were read").arg(limits.parts));
    }
    doc.problems.removeDuplicates();
    return doc;
}

// Each indexing thread reads its files into one buffer kept between them:
// a fresh buffer for every message cost a page fault per page and, freed,
// a consolidation of the allocator's small blocks, more than the read itself.
// A buffer grown past kKeptBuffer by a large message is let go after it.
constexpr qint64 kKeptBuffer = 1024 * 1024;

// The file's bytes, at most `cap` of them, read straight into `buffer`. The
// files are the user's own, so the access time is left alone (O_NOATIME):
// updating it was a twentieth of the indexing of a backup. O_NONBLOCK: a pipe
// put where a message was would otherwise hold the open, and the run, for good.
bool readFileInto(const QString& path, qint64 cap, QByteArray* buffer, struct stat* st, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    constexpr int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(name.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::open(name.constData(), flags);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    if (::fstat(fd, st) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st->st_mode)) {
        *error = QStringLiteral("it is not a regular file");
        ::close(fd);
        return false;
    }
    const qint64 wanted = std::min<qint64>(st->st_size, cap);
    buffer->resize(qsizetype(wanted));
    qint64 got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(fd, buffer->data() + got, size_t(wanted - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = qt_error_string(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;  // cut shorter since its size was read
        got += n;
    }
    ::close(fd);
    buffer->resize(qsizetype(got));
    return true;
}

bool readMessageFile(const QString& path, MimeDocument* document, QString* error, const Limits& limits) {
    thread_local QByteArray buffer;
    struct stat st {};
    const bool read = readFileInto(path, limits.fileBytes, &buffer, &st, error);
    if (read) {
        *document = readMessage(buffer, limits);
        document->fileSize = st.st_size;
        document->fileModified = st.st_mtime;
        if (st.st_size > limits.fileBytes)
            document->problems.prepend(
                QStringLiteral("only the first %1 MB were read").arg(limits.fileBytes >> 20));
    }
    if (buffer.capacity() > kKeptBuffer) buffer = QByteArray();
    return read;
}

bool decodedPart(const QByteArray& message, int part, QByteArray* bytes, QString* error) {
    Limits limits;
    MimeDocument scratch;
    if (nestingMarks(message) > limits.depth) {
        *error = QStringLiteral("the message's parts are nested too deep");
        return false;
    }
    const Parsed parsed(message);
    if (!parsed.message()) {
        *error = QStringLiteral("the message cannot be parsed");
        return false;
    }
    Walk walk{limits, &scratch};
    walk.wanted = part;
    walk.visit(g_mime_message_get_mime_part(parsed.message()), 0);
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

const Reader kReader{kReaderLayout, readMessage, readMessageFile, decodedPart};

}  // namespace
}  // namespace mk::mime

const mk::mime::Reader* morrowkeep_mime_reader() { return &mk::mime::kReader; }

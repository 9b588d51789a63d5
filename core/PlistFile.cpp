/*
 * Converts property lists to QVariant trees and back through libplist, and wraps that in bounded
 * reading and atomic writing of files. A read opens the file, collects its bytes up to a cap,
 * counts the nesting on those raw bytes, and only then lets libplist build nodes, which
 * toVariant() copies into Qt values. Writing goes the other way: toNode() builds the node tree,
 * toXml() serialises it, and the result replaces the old file in one step. Failures come back as a
 * status with a reason, so a caller can tell an absent file from a damaged one and move the latter
 * aside.
 */
#include "core/PlistFile.h"

#include <plist/plist.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/PrivateFiles.h"

namespace mk::plist {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}

// Freeing a node frees everything below it, so only the root of a tree may be held in a Node;
// children taken from it are borrowed.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// Far beyond any settings file or stored list, and small enough that reading
// one never takes much memory or stack.
constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
// Shared by both byte checks and by toVariant(), with the root counted as level 1.
constexpr int kMaxDepth = 64;

// libplist builds and frees its nodes recursively, so too deep a file would
// overflow the stack inside it: the nesting is counted on the bytes first.
// Open tags of arrays and dicts in an XML property list; strings in it
// cannot hold a '<', so only comments could fool this, towards refusing.
bool xmlWithinDepth(const QByteArray& bytes) {
    // Each opening tag adds one and each closing tag takes one away: "<array><dict/></array>" goes
    // 1, stays 1, then 0. The 65th container open at once is refused.
    int depth = 0;
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    // Asks for a delimiter after the name, so that a longer tag merely starting with "dict" does
    // not count, and checks the remaining length first, so nothing past the end is read.
    auto named = [&](const char* at, const char* name) {
        const qsizetype n = qsizetype(std::strlen(name));
        if (end - at < n + 1 || std::memcmp(at, name, size_t(n)) != 0) return false;
        const char after = at[n];
        return after == '>' || after == '/' || after == ' ' || after == '\t' || after == '\r' ||
               after == '\n';
    };
    while ((p = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)))) != nullptr) {
        ++p;
        if (p < end && *p == '/') {
            if (named(p + 1, "array") || named(p + 1, "dict")) --depth;
            continue;
        }
        if (!named(p, "array") && !named(p, "dict")) continue;
        const char* close = static_cast<const char*>(std::memchr(p, '>', size_t(end - p)));
        if (!close) return true;  // unfinished: the parser refuses it
        // A self-closed tag such as "<array/>" has no closing tag to lower the count again, so it
        // must not raise it.
        if (close[-1] != '/' && ++depth > kMaxDepth) return false;
        p = close;
    }
    return true;
}

// Reads the most significant byte first: 0x01 0x02 gives 258. Size may be at most 8, or the upper
// bytes are shifted out.
quint64 bigEndian(const uchar* at, int size) {
    quint64 v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | at[i];
    return v;
}

// The same for a binary property list, walking its object table: each
// object's height is worked out once, so shared objects cost nothing more,
// and the walk stops as soon as the limit is passed.
class BinaryDepth {
  public:
    // Keeps a pointer into the bytes, not a copy, so the array must outlive this object.
    explicit BinaryDepth(const QByteArray& bytes)
        : data_(reinterpret_cast<const uchar*>(bytes.constData())), size_(quint64(bytes.size())) {}

    // Takes the layout from the 32-byte trailer: widths of offsets and references, object count,
    // root object and start of the offset table. All are checked against the file size before use.
    // The table check divides instead of multiplying, so a huge count cannot overflow it, and a
    // count above the file size is refused before height_ is allocated.
    bool withinLimit() {
        if (size_ < 8 + 32) return true;  // too short: the parser refuses it
        const uchar* trailer = data_ + size_ - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        count_ = bigEndian(trailer + 8, 8);
        const quint64 top = bigEndian(trailer + 16, 8);
        table_ = bigEndian(trailer + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || count_ > size_ ||
            top >= count_ || table_ >= size_ || (size_ - table_) / offsetSize_ < count_)
            return false;
        height_.assign(size_t(count_), kUnknown);
        return heightOf(top, 1) >= 0;
    }

  private:
    // Marks in height_ for an object not met yet and for one whose children are still being
    // walked. Real heights start at 0, so neither can be mistaken for one.
    static constexpr int kUnknown = -2;
    static constexpr int kWalking = -1;

    // The height below `object`, reached at `level`; -1 when too deep, cyclic or malformed.
    int heightOf(quint64 object, int level) {
        // A leaf has height 0 and a container one more than its tallest child. The reference into
        // height_ stays good through the recursion because the vector is sized once, beforehand.
        if (object >= count_ || level > kMaxDepth) return -1;
        int& known = height_[size_t(object)];
        // Meeting an object that is still being walked means it contains itself; without this the
        // recursion would follow the cycle until the level limit.
        if (known == kWalking) return -1;
        // A shared object may turn up again at a deeper level, so its stored height is tested
        // against the new one: height 3 passes at level 61 (64) but fails at level 62 (65).
        if (known != kUnknown) return level + known > kMaxDepth ? -1 : known;
        const quint64 offset = bigEndian(data_ + table_ + object * offsetSize_, offsetSize_);
        if (offset >= size_) return -1;
        const uchar marker = data_[offset];
        // The high four bits give the type, the low four the item count. Only arrays, sets and
        // dicts hold references, so everything else is a leaf.
        const int type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) return known = 0;
        quint64 items = marker & 0x0F;
        quint64 refs = offset + 1;
        // A count of 15 or more does not fit in four bits and follows as an integer object, whose
        // low bits give its width as a power of two. The bytes 0xAF 0x10 0x14 are an array of 20
        // items, with references starting three bytes after the marker.
        if (items == 0x0F) {
            if (refs >= size_ || (data_[refs] >> 4) != 0x1) return -1;
            const int width = 1 << (data_[refs] & 0x0F);
            if (width > 8 || size_ - refs - 1 < quint64(width)) return -1;
            items = bigEndian(data_ + refs + 1, width);
            refs += 1 + quint64(width);
        }
        // A dict stores one reference for each key and one for each value, so 0xD2 has four.
        if (type == 0xD) items *= 2;
        if (items > size_ || (size_ - refs) / refSize_ < items) return -1;
        // Has to be set before descending, since it is what exposes a cycle. A failure below
        // leaves the mark in place, which does no harm because the whole walk then fails.
        known = kWalking;
        int height = 0;
        for (quint64 i = 0; i < items; ++i) {
            const int below = heightOf(bigEndian(data_ + refs + i * refSize_, refSize_), level + 1);
            if (below < 0) return -1;
            height = std::max(height, below + 1);
        }
        return known = height;
    }

    const uchar* data_;
    quint64 size_;
    int offsetSize_ = 0, refSize_ = 0;
    quint64 count_ = 0, table_ = 0;
    std::vector<int> height_;
};

bool withinDepth(const QByteArray& bytes) {
    if (bytes.startsWith("bplist")) return BinaryDepth(bytes).withinLimit();
    return xmlWithinDepth(bytes);
}

// Copies a node and its children into Qt values. It only ever clears ok, so the caller must pass
// it in as true; one bad node anywhere condemns the whole tree.
QVariant toVariant(plist_t node, bool& ok, int depth = 1) {
    if (depth > kMaxDepth) {
        ok = false;
        return {};
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return bool(v);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // The largest unsigned value, for instance, comes back as -1, matching the cast in
            // toNode().
            return qint64(v);  // signed values are stored two's complement
        }
        case PLIST_REAL: {
            double v = 0;
            plist_get_real_val(node, &v);
            return v;
        }
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            const QString v = QString::fromUtf8(s ? s : "");
            // The getter hands out a copy that the caller has to free; the same goes for the data
            // below and the dict keys.
            free(s);
            return v;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            const QByteArray v(d ? d : "", qsizetype(d ? len : 0));
            free(d);
            return v;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            return plistEpoch().addMSecs(qint64(sec) * 1000 + usec / 1000);
        }
        case PLIST_ARRAY: {
            QVariantList list;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) list << toVariant(plist_array_get_item(node, i), ok, depth + 1);
            return list;
        }
        case PLIST_DICT: {
            QVariantMap map;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null key marks the end of the dict. The items still belong to the dict, so
                // only the key and the iterator are freed.
                if (!key) break;
                map.insert(QString::fromUtf8(key), toVariant(item, ok, depth + 1));
                free(key);
            }
            free(it);
            return map;
        }
        default:
            // Node types without a counterpart here, such as UIDs, make the conversion fail
            // instead of being dropped silently.
            ok = false;
            return {};
    }
}

// The caller owns the returned node until it is put into an array or dict, which then frees it
// with itself. A type not listed is written as its text, so an invalid QVariant becomes an empty
// string.
plist_t toNode(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
            return plist_new_bool(value.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
            return plist_new_uint(uint64_t(value.toLongLong()));
        case QMetaType::Double:
        case QMetaType::Float:
            return plist_new_real(value.toDouble());
        case QMetaType::QByteArray: {
            const QByteArray d = value.toByteArray();
            return plist_new_data(d.constData(), uint64_t(d.size()));
        }
        case QMetaType::QDateTime: {
            const qint64 ms = plistEpoch().msecsTo(value.toDateTime());
            // Rounds down, so that the microseconds are never negative before 2001: -1500 ms gives
            // -2 s and 500000 µs, where plain division would give -1 s and -500000 µs.
            const qint64 sec = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
            return plist_new_date(int32_t(sec), int32_t((ms - sec * 1000) * 1000));
        }
        case QMetaType::QVariantList:
        case QMetaType::QStringList: {
            plist_t array = plist_new_array();
            for (const QVariant& item : value.toList()) plist_array_append_item(array, toNode(item));
            return array;
        }
        case QMetaType::QVariantMap: {
            plist_t dict = plist_new_dict();
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                plist_dict_set_item(dict, it.key().toUtf8().constData(), toNode(it.value()));
            return dict;
        }
        default:
            return plist_new_string(value.toString().toUtf8().constData());
    }
}

}  // namespace

// Accepts binary lists too. Input that is empty, too large or too deep never reaches the parser:
// raw stays null and the call reports failure. The size check also keeps the cast to 32 bits
// exact.
QVariant fromXml(const QByteArray& bytes, bool* ok) {
    plist_t raw = nullptr;
    if (!bytes.isEmpty() && bytes.size() <= kMaxFileBytes && withinDepth(bytes))
        plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
    Node node(raw);
    bool good = node != nullptr;
    QVariant value = good ? toVariant(node.get(), good) : QVariant();
    if (ok) *ok = good;
    return good ? value : QVariant();
}

QByteArray toXml(const QVariant& value) {
    Node node(toNode(value));
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(node.get(), &xml, &len);
    // Copies the text, so libplist's buffer can be freed right after.
    QByteArray out(xml, qsizetype(len));
    plist_to_xml_free(xml);
    return out;
}

ReadResult read(const QString& path) {
    QString why;
    const int fd = private_files::openExistingForReading(path, &why);
    if (fd < 0) {
        // errno has to be tested before another call can change it. Only a file that does not
        // exist is Missing; a refused permission, for example, is Unreadable, so callers do not
        // take it for a first start.
        if (errno == ENOENT) return {ReadStatus::Missing, {}, {}};
        return {ReadStatus::Unreadable, {}, why};
    }
    QFile file;
    // QFile closes the descriptor only once it has opened it; until then it is ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {ReadStatus::Unreadable, {}, file.errorString()};
    }
    if (file.size() > kMaxFileBytes)
        return {ReadStatus::Unreadable,
                {},
                QStringLiteral("it is larger than %1 MB, far beyond what Morrowkeep ever writes")
                    .arg(kMaxFileBytes / (1024 * 1024))};
    // As it comes: read(max) on a QFile opened from a descriptor takes a
    // buffer of the whole cap first (32 MB for every settings file read).
    QByteArray bytes;
    // The size was checked above, but the file may grow while it is read. The loop stops at most
    // one chunk past the cap, and the check after it refuses the result.
    while (bytes.size() <= kMaxFileBytes) {
        const QByteArray chunk = file.read(64 * 1024);
        if (chunk.isEmpty()) break;
        bytes += chunk;
    }
    // An empty read is the end or a fault: a fault must not pass for a short file.
    if (file.error() != QFileDevice::NoError) return {ReadStatus::Unreadable, {}, file.errorString()};
    if (bytes.size() > kMaxFileBytes)
        return {ReadStatus::Unreadable, {}, QStringLiteral("it grew beyond the size of a settings file")};
    // fromXml() checks this again, but could only report a plain failure; testing here first gives
    // the user the reason.
    if (!withinDepth(bytes))
        return {ReadStatus::Unreadable,
                {},
                QStringLiteral("its lists are nested more than %1 deep, or its binary layout is broken")
                    .arg(kMaxDepth)};
    bool ok = false;
    QVariant value = fromXml(bytes, &ok);
    if (!ok) return {ReadStatus::Unreadable, {}, QStringLiteral("not a property list")};
    return {ReadStatus::Ok, value, {}};
}

ReadResult readShaped(const QString& path, bool (*hasShape)(const QVariant&), const QString& expected) {
    ReadResult result = read(path);
    // The shape is checked only after a successful read, so Missing and earlier errors pass
    // through unchanged. The value is cleared to keep callers from using data of the wrong shape.
    if (result.status == ReadStatus::Ok && !hasShape(result.value)) {
        result.status = ReadStatus::Unreadable;
        result.error = QStringLiteral("not %1").arg(expected);
        result.value = QVariant();
    }
    return result;
}

// An empty list passes; a single item of another type fails the whole list.
bool isListOfDictionaries(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& item : value.toList())
        if (item.typeId() != QMetaType::QVariantMap) return false;
    return true;
}

bool isDictionaryOfDictionaryLists(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantMap) return false;
    for (const QVariant& list : value.toMap())
        if (!isListOfDictionaries(list)) return false;
    return true;
}

bool writeAtomically(const QString& path, const QVariant& value, QString* error) {
    return replaceFileAtomically(path, toXml(value), error);
}

QString setAside(const QString& path, const QString& why) {
    const QString aside = path + QStringLiteral(".damaged-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename() does not replace an existing file. A second damaged file within the same
    // second therefore fails here and stays where it is, rather than overwriting the first copy.
    if (QFile::rename(path, aside)) {
        mkLog(QStringLiteral("%1 could not be read (%2); kept it as %3 and started afresh")
                  .arg(path, why, aside));
        return aside;
    }
    mkLog(QStringLiteral("%1 could not be read (%2) and could not be moved aside; left it untouched")
              .arg(path, why));
    // An empty name tells the caller that the damaged file is still at its path and must not be
    // written over.
    return {};
}

}  // namespace mk::plist

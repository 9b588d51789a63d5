#include "core/PlistFile.h"

#include <plist/plist.h>

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <memory>

#include "platform/AtomicFile.h"
#include "platform/Log.h"

namespace mk::plist {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
const QDateTime& plistEpoch() {
    static const QDateTime epoch(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return epoch;
}

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

QVariant toVariant(plist_t node, bool& ok) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t v = 0;
            plist_get_bool_val(node, &v);
            return bool(v);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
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
            for (uint32_t i = 0; i < n; ++i) list << toVariant(plist_array_get_item(node, i), ok);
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
                if (!key) break;
                map.insert(QString::fromUtf8(key), toVariant(item, ok));
                free(key);
            }
            free(it);
            return map;
        }
        default:
            ok = false;
            return {};
    }
}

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

QVariant fromXml(const QByteArray& bytes, bool* ok) {
    plist_t raw = nullptr;
    if (!bytes.isEmpty()) plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &raw);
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
    QByteArray out(xml, qsizetype(len));
    plist_to_xml_free(xml);
    return out;
}

ReadResult read(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {ReadStatus::Missing, {}, {}};
    if (!file.open(QIODevice::ReadOnly)) return {ReadStatus::Unreadable, {}, file.errorString()};
    bool ok = false;
    QVariant value = fromXml(file.readAll(), &ok);
    if (!ok) return {ReadStatus::Unreadable, {}, QStringLiteral("not a property list")};
    return {ReadStatus::Ok, value, {}};
}

ReadResult readShaped(const QString& path, bool (*hasShape)(const QVariant&), const QString& expected) {
    ReadResult result = read(path);
    if (result.status == ReadStatus::Ok && !hasShape(result.value)) {
        result.status = ReadStatus::Unreadable;
        result.error = QStringLiteral("not %1").arg(expected);
        result.value = QVariant();
    }
    return result;
}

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
    if (QFile::rename(path, aside)) {
        mkLog(QStringLiteral("%1 could not be read (%2); kept it as %3 and started afresh")
                  .arg(path, why, aside));
        return aside;
    }
    mkLog(QStringLiteral("%1 could not be read (%2) and could not be moved aside; left it untouched")
              .arg(path, why));
    return {};
}

}  // namespace mk::plist

/*
 * Converts between property lists, in XML or binary form, and QVariant trees, with libplist
 * parsing and serialising. Reading runs from format detection through a check of the raw bytes
 * (checkBinaryLayout or checkXmlDepth) to libplist and then toVariant; the check has to come
 * before libplist, which gets no depth or size limit of its own here. Writing goes the other way:
 * fromVariant builds a libplist tree and propertyListToData serialises it. The file functions wrap
 * these two paths. Failure travels up as false, a null node, an invalid QVariant or an empty
 * QByteArray, with the details in an optional Error.
 */
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QXmlStreamReader>

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace platform {

namespace {

// Seconds from 1970-01-01 to 2001-01-01, the epoch of property-list dates.
constexpr qint64 kPlistEpochMSecs = 978307200LL * 1000;
// The root counts as depth 0, so depth 512 passes and 513 fails. Both converters and both checks
// on raw bytes use this limit and have to agree on how they count.
constexpr int kMaxDepth = 512;
// Tested before a size is narrowed to the uint32_t that libplist takes, so that cast cannot lose
// bits.
constexpr qsizetype kMaxBytes = std::numeric_limits<qint32>::max();

// plist_t is a plain void pointer, hence unique_ptr<void>. plist_free releases a node with its
// children, so a handle may hold only a root, not an item that still belongs to a parent.
struct PlistDeleter {
    void operator()(void* node) const
    {
        if (node)
            plist_free(static_cast<plist_t>(node));
    }
};
using PlistHandle = std::unique_ptr<void, PlistDeleter>;

// The bool functions return this result directly as their own failure value, so they rely on
// setError yielding false. Functions that return a node or a QVariant ignore it and return their
// own empty value.
bool fail(Error* error, int code, const QString& message)
{
    return setError(error, kPropertyListErrorDomain, code, message);
}

// MARK: plist -> QVariant

bool toVariant(plist_t node, int depth, QVariant& out, Error* error)
{
    if (depth > kMaxDepth)
        return fail(error, kPropertyListErrorTooDeep, QStringLiteral("property list nested too deeply"));
    // Scalars are copied out and containers recurse, so the finished QVariant keeps no pointer
    // into the tree and the caller can free the tree afterwards. On failure the level that failed
    // has already filled in error, and outer levels just pass false upwards.
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        out = QVariant(value != 0);
        return true;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The bits are reinterpreted as signed, which undoes the cast in fromVariant: -1 is stored
        // as 2^64-1 and becomes -1 again here.
        out = QVariant(static_cast<qint64>(value));
        return true;
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        out = QVariant(value);
        return true;
    }
    case PLIST_STRING: {
        // The pointer form: the copying accessor asserts on strings with NUL bytes.
        uint64_t length = 0;
        const char* value = plist_get_string_ptr(node, &length);
        if (!value)
            return fail(error, kPropertyListErrorDamaged, QStringLiteral("unreadable string"));
        out = QVariant(QString::fromUtf8(value, static_cast<qsizetype>(length)));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* value = plist_get_data_ptr(node, &length);
        // A null pointer is read as empty data and not as damage, unlike the string case above.
        out = QVariant(value ? QByteArray(value, static_cast<qsizetype>(length)) : QByteArray());
        return true;
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // libplist splits a negative time into truncated seconds and a positive fraction.
        const qint64 fraction = seconds < 0 && microseconds > 0 ? -microseconds : microseconds;
        // For example, 1.5 s before the 2001 epoch arrives as seconds -1 and microseconds 500000.
        // The fraction turns into -500000, and the sum is the epoch minus 1000 ms minus 500 ms.
        const qint64 msecs = kPlistEpochMSecs + static_cast<qint64>(seconds) * 1000
            + static_cast<qint64>(std::llround(fraction / 1000.0));
        out = QVariant(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        return true;
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        out = QVariantMap {{QStringLiteral("CF$UID"), QVariant(static_cast<qint64>(value))}};
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        list.reserve(static_cast<qsizetype>(count));
        for (uint32_t i = 0; i < count; ++i) {
            // The item still belongs to the array, so it is converted but not freed here.
            plist_t item = plist_array_get_item(node, i);
            if (!item)
                return fail(error, kPropertyListErrorDamaged, QStringLiteral("array item %1 is missing").arg(i));
            QVariant value;
            if (!toVariant(item, depth + 1, value, error))
                return false;
            list.append(value);
        }
        out = list;
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(node, &iter);
        if (!iter) {
            out = map;
            return true;
        }
        // A failing entry breaks out of the loop instead of returning, so that the iterator is
        // freed on both outcomes.
        bool ok = true;
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                std::free(key);
                break;
            }
            QVariant value;
            const QString keyText = QString::fromUtf8(key ? key : "");
            // The key is a copy this loop must free, while the item stays owned by the dictionary.
            // Freeing the key before the recursion leaves only the iterator to release if the
            // value fails.
            std::free(key);
            if (!toVariant(item, depth + 1, value, error)) {
                ok = false;
                break;
            }
            map.insert(keyText, value);
        }
        std::free(iter);
        if (!ok)
            return false;
        out = map;
        return true;
    }
    default:
        return fail(error, kPropertyListErrorDamaged, QStringLiteral("unknown property-list node"));
    }
}

// MARK: QVariant -> plist

plist_t fromVariant(const QVariant& value, int depth, Error* error);

// Returns a new tree that the caller owns, or null with error set. plist_dict_set_item hands the
// item over to dict, so on failure freeing dict also frees the entries added so far.
plist_t fromMap(const QVariantMap& map, int depth, Error* error)
{
    plist_t dict = plist_new_dict();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        plist_t item = fromVariant(it.value(), depth + 1, error);
        if (!item) {
            plist_free(dict);
            return nullptr;
        }
        plist_dict_set_item(dict, it.key().toUtf8().constData(), item);
    }
    return dict;
}

// Follows the ownership rule of fromMap: appended items belong to the array, and one failing
// element discards the array.
plist_t fromList(const QVariantList& list, int depth, Error* error)
{
    plist_t array = plist_new_array();
    for (const QVariant& v : list) {
        plist_t item = fromVariant(v, depth + 1, error);
        if (!item) {
            plist_free(array);
            return nullptr;
        }
        plist_array_append_item(array, item);
    }
    return array;
}

// Dispatches on the exact stored type and does not try QVariant conversions, so a type not listed
// is refused. The depth grows by one in fromMap and fromList, not here; the root starts at 0 as in
// toVariant.
plist_t fromVariant(const QVariant& value, int depth, Error* error)
{
    if (depth > kMaxDepth) {
        fail(error, kPropertyListErrorTooDeep, QStringLiteral("value nested too deeply"));
        return nullptr;
    }
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return fromMap(value.toMap(), depth, error);
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        // Copying into a QVariantMap sorts the keys, so the output order does not depend on the
        // hash order.
        QVariantMap map;
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return fromMap(map, depth, error);
    }
    case QMetaType::QVariantList:
        return fromList(value.toList(), depth, error);
    case QMetaType::QStringList: {
        // The strings are wrapped as variants so that fromList can treat them like any other list;
        // they read back as a QVariantList, not a QStringList.
        QVariantList list;
        for (const QString& s : value.toStringList())
            list.append(s);
        return fromList(list, depth, error);
    }
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar:
        // A negative number travels as its two's-complement bits, so -1 is passed as 2^64-1.
        // toVariant casts it back.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: {
        const qulonglong v = value.toULongLong();
        // Integers read back as qint64, so 2^63 and above would come back negative.
        // 9223372036854775807 is the largest value accepted.
        if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            fail(error, kPropertyListErrorUnsupportedValue, QStringLiteral("integer %1 is out of range").arg(v));
            return nullptr;
        }
        return plist_new_uint(static_cast<uint64_t>(v));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        if (!date.isValid()) {
            fail(error, kPropertyListErrorUnsupportedValue, QStringLiteral("invalid date"));
            return nullptr;
        }
        const qint64 msecs = date.toMSecsSinceEpoch() - kPlistEpochMSecs;
        // Rounding down keeps the microseconds between 0 and 999000, also before 2001. For -1500
        // ms this gives seconds -2 and microseconds 500000, which add up to -1.5 s; plain integer
        // division would give -1 and a negative remainder.
        const qint64 seconds = static_cast<qint64>(std::floor(msecs / 1000.0));
        const qint64 microseconds = (msecs - seconds * 1000) * 1000;
        // libplist takes the seconds as int32_t, which reaches about 68 years either side of 2001.
        // The test has to precede the narrowing cast below.
        if (seconds < std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max()) {
            fail(error, kPropertyListErrorUnsupportedValue,
                QStringLiteral("date %1 is out of range").arg(date.toString(Qt::ISODate)));
            return nullptr;
        }
        return plist_new_date(static_cast<int32_t>(seconds), static_cast<int32_t>(microseconds));
    }
    default:
        break;
    }
    // An invalid QVariant ends here too, as there is no null in a property list. One such value
    // deep inside a map or list makes the whole conversion fail.
    fail(error, kPropertyListErrorUnsupportedValue,
        QStringLiteral("a value of type %1 has no property-list form")
            .arg(QString::fromLatin1(value.isValid() ? value.typeName() : "invalid")));
    return nullptr;
}

// Tests only the first six bytes. Data without them is treated as XML, so unrelated input is
// reported as a damaged XML list.
bool looksBinary(const QByteArray& bytes)
{
    return bytes.startsWith("bplist");
}

// Bytes 01 02 give 0x0102, or 258. The caller must make sure that size bytes are readable and that
// size is at most 8, or the high bytes are shifted out.
quint64 readBigEndian(const uchar* p, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | p[i];
    return value;
}

// Each reached object costs this much besides its payload; shared objects count once per
// reference because libplist builds a copy for each.
constexpr quint64 kNodeCost = 32;
// The budget is this base plus 128 times the file size, so a 1000-byte file may expand to 8388608
// + 128000 = 8516608 bytes. The base leaves small files room for ordinary sharing.
constexpr quint64 kExpansionBase = 8ull << 20;
constexpr quint64 kExpansionPerByte = 128;

// The binary layout is checked before libplist sees it: libplist recurses once per level,
// copies an object for every reference to it, and aborts on strings holding a NUL byte.
// The walk is iterative and stops as soon as the expanded size passes the budget.
bool checkBinaryLayout(const QByteArray& bytes, Error* error)
{
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    const quint64 size = static_cast<quint64>(bytes.size());
    // Needs at least 32 bytes, or the pointer would lie before the data; propertyListFromData
    // refuses shorter binary input before calling.
    const uchar* trailer = data + size - 32;
    const int offsetSize = trailer[6];
    const int refSize = trailer[7];
    const quint64 objectCount = readBigEndian(trailer + 8, 8);
    const quint64 rootIndex = readBigEndian(trailer + 16, 8);
    const quint64 tableOffset = readBigEndian(trailer + 24, 8);
    const quint64 objectsEnd = size - 32;
    auto damaged = [error](const QString& what) {
        return fail(error, kPropertyListErrorDamaged, QStringLiteral("binary property list is damaged: %1").arg(what));
    };
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8)
        return damaged(QStringLiteral("bad offset or reference size"));
    if (tableOffset < 8 || tableOffset >= objectsEnd)
        return damaged(QStringLiteral("offset table out of range"));
    // Dividing the room instead of multiplying the count avoids overflow: 10 bytes of table with
    // 2-byte offsets allow 5 objects. This also bounds the two vectors sized by objectCount below.
    if (objectCount == 0 || objectCount > (objectsEnd - tableOffset) / static_cast<quint64>(offsetSize))
        return damaged(QStringLiteral("bad object count"));
    if (rootIndex >= objectCount)
        return damaged(QStringLiteral("top object out of range"));

    // Per object: where its payload starts, its kind and its length, or failure.
    struct Object {
        quint64 start = 0;
        quint64 length = 0;
        int type = 0;
    };
    // Decodes one object header and proves that its payload lies before the offset table, so later
    // code can read the payload without further range tests. The index must already be below
    // objectCount, or the table read itself would run out of range.
    auto readObject = [&](quint64 index, Object& object) -> bool {
        const quint64 offset = readBigEndian(data + tableOffset + index * offsetSize, offsetSize);
        if (offset < 8 || offset >= tableOffset)
            return damaged(QStringLiteral("object %1 out of range").arg(index));
        const uchar marker = data[offset];
        object.type = marker >> 4;
        object.length = marker & 0x0f;
        object.start = offset + 1;
        const bool counted = object.type == 0x4 || object.type == 0x5 || object.type == 0x6 || object.type == 0xa
            || object.type == 0xc || object.type == 0xd;
        // A low nibble of 15 means that the real length follows as an integer object. Bytes 5f 10
        // 14 give type 5, a one-byte length of 20 and a payload starting 3 bytes after the marker.
        if (counted && object.length == 0x0f) {
            if (object.start >= tableOffset || (data[object.start] >> 4) != 0x1)
                return damaged(QStringLiteral("object %1 has a bad length").arg(index));
            const int lengthBytes = 1 << (data[object.start] & 0x0f);
            if (lengthBytes > 8 || lengthBytes > static_cast<qint64>(tableOffset - object.start - 1))
                return damaged(QStringLiteral("object %1 has a bad length").arg(index));
            object.length = readBigEndian(data + object.start + 1, lengthBytes);
            object.start += 1 + static_cast<quint64>(lengthBytes);
        }
        quint64 extent = 0;
        switch (object.type) {
        case 0x0:
            extent = 0;
            break;
        case 0x1:
        case 0x2:
            // The low nibble is a power of two: 3 means 8 bytes, and 4, the largest accepted,
            // means 16.
            if (object.length > 4)
                return damaged(QStringLiteral("object %1 has a bad number size").arg(index));
            extent = quint64(1) << object.length;
            break;
        case 0x3:
            extent = 8;
            break;
        case 0x4:
        case 0x5:
            extent = object.length;
            break;
        case 0x6:
            // The length counts 16-bit units. Bounding it first keeps the doubling below from
            // wrapping round to a small extent.
            if (object.length > objectsEnd)
                return damaged(QStringLiteral("object %1 out of range").arg(index));
            extent = object.length * 2;
            break;
        case 0x8:
            extent = object.length + 1;
            break;
        case 0xa:
        case 0xc:
        case 0xd: {
            // A dictionary of n entries holds n key references and n value references, so 3
            // entries with one-byte references take 6 bytes. The division again avoids an
            // overflowing product.
            const quint64 refs = object.type == 0xd ? 2 : 1;
            if (object.length > objectsEnd / refs / static_cast<quint64>(refSize))
                return damaged(QStringLiteral("object %1 out of range").arg(index));
            extent = object.length * refs * static_cast<quint64>(refSize);
            break;
        }
        default:
            return damaged(QStringLiteral("object %1 has an unknown kind").arg(index));
        }
        // Comparing with the remaining room avoids the sum of start and extent, which could wrap
        // for a huge length. The first test keeps the subtraction from going below zero.
        if (object.start > tableOffset || extent > tableOffset - object.start)
            return damaged(QStringLiteral("object %1 out of range").arg(index));
        return true;
    };

    // One container on the way from the root to the current object. The decoded header is kept so
    // that returning from a child needs no second decoding.
    struct Frame {
        quint64 index;
        Object object;
        quint64 next; // the next reference to follow
        quint64 references;
    };
    std::vector<Frame> path;
    // Marks the containers now on the path, not those visited before. Two siblings may therefore
    // share an object, while an object that reaches itself is refused.
    std::vector<uchar> onPath(static_cast<size_t>(objectCount), 0);
    std::vector<uchar> stringChecked(static_cast<size_t>(objectCount), 0);
    const quint64 budget = kExpansionBase + kExpansionPerByte * size;
    quint64 expanded = 0;

    // Counts an object, checks it and, if it is a container, pushes it for the main loop. The path
    // size equals the depth of the object being entered, so the limit matches the one in
    // toVariant.
    auto enter = [&](quint64 index) -> bool {
        if (path.size() > static_cast<size_t>(kMaxDepth))
            return fail(error, kPropertyListErrorTooDeep, QStringLiteral("property list nested too deeply"));
        Object object;
        if (!readObject(index, object))
            return false;
        const bool container = object.type == 0xa || object.type == 0xc || object.type == 0xd;
        // Containers add no payload because their children are counted one by one. A UTF-16 unit
        // takes up to 3 bytes in UTF-8, so a string of 10 units costs 32 + 30 = 62.
        const quint64 payload = container ? 0 : object.type == 0x6 ? object.length * 3
                                                                   : object.length;
        expanded += kNodeCost + payload;
        // The total is not reduced when a container is left, as it measures the whole expanded
        // tree. Testing after each object ends the walk early even when a small file describes a
        // huge tree.
        if (expanded > budget)
            return fail(error, kPropertyListErrorTooLarge,
                QStringLiteral("binary property list expands beyond %1 bytes").arg(budget));
        // A shared string is costed at each reference but scanned only once.
        if ((object.type == 0x5 || object.type == 0x6) && !stringChecked[index]) {
            stringChecked[index] = 1;
            const quint64 unit = object.type == 0x6 ? 2 : 1;
            for (quint64 k = 0; k < object.length; ++k) {
                const uchar* c = data + object.start + k * unit;
                // In the two-byte form both bytes must be zero: 00 41 is the letter A and passes.
                if (c[0] == 0 && (unit == 1 || c[1] == 0))
                    return damaged(QStringLiteral("a string holds a NUL character"));
            }
        }
        if (!container)
            return true;
        if (onPath[index])
            return damaged(QStringLiteral("object %1 contains itself").arg(index));
        onPath[index] = 1;
        path.push_back({index, object, 0, object.length * (object.type == 0xd ? 2 : 1)});
        return true;
    };

    if (!enter(rootIndex))
        return false;
    while (!path.empty()) {
        Frame& top = path.back();
        // All children are done. Clearing the mark lets a later sibling refer to this container
        // again.
        if (top.next == top.references) {
            onPath[top.index] = 0;
            path.pop_back();
            continue;
        }
        const quint64 child = readBigEndian(data + top.object.start + top.next * static_cast<quint64>(refSize), refSize);
        // Advance before entering the child: the push in enter may reallocate path and leave top
        // dangling, so top must not be used after that call.
        ++top.next;
        if (child >= objectCount)
            return damaged(QStringLiteral("reference %1 out of range").arg(child));
        if (!enter(child))
            return false;
    }
    return true;
}

// libplist frees and copies trees recursively, so a deep XML list is refused before it is
// parsed. An element nesting beyond the value depth limit (the plist element and the top
// value add two levels) fails, as does text the XML reader cannot follow.
bool checkXmlDepth(const QByteArray& text, Error* error)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            // The plist element is depth 1 and the top value depth 2, so a value at depth 512 sits
            // at element depth 514, the last one accepted.
            if (++depth > kMaxDepth + 2)
                return fail(error, kPropertyListErrorTooDeep, QStringLiteral("property list nested too deeply"));
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // A cut text ends early: everything the parser can see has been counted.
    if (reader.hasError() && reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
        return fail(error, kPropertyListErrorDamaged,
            QStringLiteral("XML property list is damaged: %1 (line %2)")
                .arg(reader.errorString())
                .arg(reader.lineNumber()));
    return true;
}

} // namespace

// The tests run from cheap to costly, and each one protects the next: size before the narrowing
// cast, trailer length before the layout check, layout before libplist.
QVariant propertyListFromData(const QByteArray& bytes, Error* error, PropertyListFormat* format)
{
    if (bytes.isEmpty()) {
        fail(error, kPropertyListErrorEmpty, QStringLiteral("no property-list data"));
        return {};
    }
    if (bytes.size() > kMaxBytes) {
        fail(error, kPropertyListErrorTooLarge, QStringLiteral("property-list data too large"));
        return {};
    }
    const bool binary = looksBinary(bytes);
    // The binary form ends in a 32-byte trailer behind the 8-byte header.
    if (binary && bytes.size() < 8 + 32 + 1) {
        fail(error, kPropertyListErrorDamaged, QStringLiteral("binary property list is truncated"));
        return {};
    }
    if (binary && !checkBinaryLayout(bytes, error))
        return {};
    // The results of the parse calls are not used; a root that is still null afterwards is the
    // sign of failure.
    plist_t root = nullptr;
    const auto length = static_cast<uint32_t>(bytes.size());
    if (binary) {
        plist_from_bin(bytes.constData(), length, &root);
    } else {
        // The XML reader wants text; cut it at the first NUL byte, which no XML text holds.
        const qsizetype nul = bytes.indexOf('\0');
        // If the first byte is NUL no text is left, the parser is skipped and the null root is
        // reported as damage.
        const uint32_t textLength = nul >= 0 ? static_cast<uint32_t>(nul) : length;
        // fromRawData does not copy, which works because bytes outlives the check.
        if (!checkXmlDepth(QByteArray::fromRawData(bytes.constData(), textLength), error))
            return {};
        if (textLength > 0)
            plist_from_xml(bytes.constData(), textLength, &root);
    }
    // Takes ownership before any further return, so the tree is also freed when toVariant fails.
    PlistHandle handle(root);
    if (!root) {
        fail(error, kPropertyListErrorDamaged,
            binary ? QStringLiteral("binary property list is damaged or truncated")
                   : QStringLiteral("XML property list is damaged or truncated"));
        return {};
    }
    QVariant result;
    if (!toVariant(root, 0, result, error))
        return {};
    // Written only on success; after a failure the caller's variable keeps its old value.
    if (format)
        *format = binary ? PropertyListFormat::Binary : PropertyListFormat::Xml;
    return result;
}

// A null root means fromVariant has already set error, so nothing is added here. The output buffer
// belongs to libplist and has to go back through the free function that matches the format.
QByteArray propertyListToData(const QVariant& value, PropertyListFormat format, Error* error)
{
    PlistHandle root(fromVariant(value, 0, error));
    if (!root)
        return {};
    char* buffer = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary)
        plist_to_bin(root.get(), &buffer, &length);
    else
        plist_to_xml(root.get(), &buffer, &length);
    if (!buffer) {
        fail(error, kPropertyListErrorUnsupportedValue, QStringLiteral("the property list could not be written"));
        return {};
    }
    // This constructor makes a deep copy, so the buffer can be released right after it.
    QByteArray bytes(buffer, static_cast<qsizetype>(length));
    if (format == PropertyListFormat::Binary)
        plist_to_bin_free(buffer);
    else
        plist_to_xml_free(buffer);
    return bytes;
}

QVariant readPropertyListFile(const QString& path, Error* error, PropertyListFormat* format)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, kPropertyListErrorFileRead, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
        return {};
    }
    // Tested before readAll so that an oversized file is not loaded into memory first.
    if (file.size() > kMaxBytes) {
        fail(error, kPropertyListErrorTooLarge, QStringLiteral("%1 is too large").arg(path));
        return {};
    }
    const QByteArray bytes = file.readAll();
    // A local Error catches the parse failure so that the path can be put in front of its message,
    // while the code is passed on unchanged.
    Error inner;
    QVariant value = propertyListFromData(bytes, &inner, format);
    if (!value.isValid()) {
        fail(error, inner.code, QStringLiteral("%1: %2").arg(path, inner.message));
        return {};
    }
    return value;
}

bool writePropertyListFile(const QString& path, const QVariant& value, PropertyListFormat format, Error* error)
{
    const QByteArray bytes = propertyListToData(value, format, error);
    // Empty bytes mean the conversion failed and error is set. Returning before the file is opened
    // leaves an existing file untouched.
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, kPropertyListErrorFileWrite, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // After a short write commit is not called, and QSaveFile then drops its temporary file, so
    // the previous contents of path stay in place.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return fail(error, kPropertyListErrorFileWrite, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

// Builds the whole tree and throws it away, so the answer follows the same rules as writing but
// costs as much as a conversion.
bool isPropertyListValue(const QVariant& value)
{
    PlistHandle root(fromVariant(value, 0, nullptr));
    return root != nullptr;
}

} // namespace platform

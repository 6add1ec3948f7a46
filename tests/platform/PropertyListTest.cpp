/*
 * Checks the conversion between QVariant trees and property lists, XML and binary, in memory and
 * through files. Round-trip tests serialize a value, read it back and compare the two with
 * expectSame(), which descends through maps and lists. For input the writer would not produce,
 * helpers assemble binary or XML bytes by hand, and the tests expect a refusal with a particular
 * error code. The last tests pin down the nesting limit and show that ordinary lists with many
 * shared values still read.
 */
#include "platform/PropertyList.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <QSize>

#include <limits>
#include <vector>

using namespace platform;

namespace {

// The text carries no zone, so it is parsed as local time. setTimeSpec() then relabels it as UTC
// without shifting the clock: "2019-06-30T12:34:56" stays 12:34:56.
QDateTime utc(const char* iso)
{
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    d.setTimeSpec(Qt::UTC);
    return d;
}

// Every kind of value, nested.
QVariantMap everyKind()
{
    // Holds each byte value once, including zero, so data that is cut at a NUL or treated as text
    // shows up.
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(static_cast<char>(i));
    // Used twice below, inside "array" and as "nested", so that equal subtrees occur at two
    // depths.
    QVariantMap inner {
        {QStringLiteral("deep"), QVariantList {QVariantMap {{QStringLiteral("x"), qint64(1)}}, QVariantList {}}},
        {QStringLiteral("empty map"), QVariantMap {}},
    };
    // The entries sit at the edges of each kind: the smallest 64-bit integer, a number beyond 32
    // bits, empty containers, characters that XML must escape, and a date before 2001, where the
    // binary format starts counting seconds.
    return QVariantMap {
        {QStringLiteral("string"), QStringLiteral("text <&> \"quoted\" äöü ✓")},
        {QStringLiteral("empty string"), QString()},
        {QStringLiteral("int"), qint64(42)},
        {QStringLiteral("negative"), qint64(-17)},
        {QStringLiteral("big"), qint64(1) << 40},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("real"), 3.25},
        {QStringLiteral("negative real"), -1e-7},
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("data"), binary},
        {QStringLiteral("empty data"), QByteArray()},
        {QStringLiteral("date"), utc("2019-06-30T12:34:56")},
        {QStringLiteral("old date"), utc("1990-01-02T03:04:05")},
        {QStringLiteral("array"), QVariantList {qint64(1), QStringLiteral("two"), 3.5, false, inner}},
        {QStringLiteral("nested"), inner},
        {QStringLiteral("key with / and . and unicode ✓"), QStringLiteral("v")},
    };
}

// `where` grows into a path on the way down, such as "xml/array[4]/deep[0]/x", so a failure names
// the exact element. A failed ASSERT ends only the current level; the siblings are still compared.
void expectSame(const QVariant& expected, const QVariant& actual, const QString& where)
{
    // Types are compared before values, so a boolean that came back as an integer fails even where
    // the values would convert.
    ASSERT_EQ(expected.typeId(), actual.typeId()) << where.toStdString() << " type " << actual.typeName();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap e = expected.toMap();
        const QVariantMap a = actual.toMap();
        ASSERT_EQ(e.keys(), a.keys()) << where.toStdString();
        for (auto it = e.constBegin(); it != e.constEnd(); ++it)
            expectSame(it.value(), a.value(it.key()), where + QLatin1Char('/') + it.key());
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList e = expected.toList();
        const QVariantList a = actual.toList();
        ASSERT_EQ(e.size(), a.size()) << where.toStdString();
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSame(e[i], a[i], where + QStringLiteral("[%1]").arg(i));
    } else if (expected.typeId() == QMetaType::QDateTime) {
        // Compares the instants, so a different time specification of the same moment does not
        // count as a difference.
        EXPECT_EQ(expected.toDateTime().toMSecsSinceEpoch(), actual.toDateTime().toMSecsSinceEpoch())
            << where.toStdString();
    } else {
        EXPECT_EQ(expected, actual) << where.toStdString();
    }
}

// A binary list assembled by hand: objects[i] is the encoded object i (references as
// `refSize`-byte indices), the top object is 0.
QByteArray binaryList(const QList<QByteArray>& objects, int refSize, int minimumOffsetSize = 1)
{
    QByteArray bytes("bplist00");
    // Offsets count from the start of the data, so the first object, right after the 8-byte
    // header, is at 8.
    std::vector<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(static_cast<quint64>(bytes.size()));
        bytes.append(object);
    }
    const quint64 tableOffset = static_cast<quint64>(bytes.size());
    int offsetSize = minimumOffsetSize;
    // Finds the fewest bytes that hold the table offset, which is larger than each object offset.
    // An offset of 300 gives 300 >> 8 = 1, so the size goes to 2, and 300 >> 16 = 0 ends the loop.
    // The limit of 8 also keeps the shift below 64 bits.
    while (offsetSize < 8 && (tableOffset >> (8 * offsetSize)) != 0)
        ++offsetSize;
    auto appendBigEndian = [&bytes](quint64 value, int size) {
        for (int i = size - 1; i >= 0; --i)
            bytes.append(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    for (quint64 offset : offsets)
        appendBigEndian(offset, offsetSize);
    // The trailer is 32 bytes: six zeros, the two sizes, then object count, top object and table
    // offset in 8 bytes each.
    bytes.append(QByteArray(6, '\0'));
    bytes.append(static_cast<char>(offsetSize));
    bytes.append(static_cast<char>(refSize));
    appendBigEndian(static_cast<quint64>(objects.size()), 8);
    appendBigEndian(0, 8);
    appendBigEndian(tableOffset, 8);
    return bytes;
}

// Only the low `refSize` bytes of each reference are written, so the caller must choose a size
// that holds the largest index.
QByteArray arrayObject(const QList<quint64>& references, int refSize)
{
    QByteArray object;
    // Counts below 15 fit into the marker byte, so two references give 0xa2. From 15 on the low
    // half is 0xf and the count follows as an integer object, here 0x13 and eight big-endian
    // bytes.
    if (references.size() < 15) {
        object.append(static_cast<char>(0xa0 | references.size()));
    } else {
        object.append(static_cast<char>(0xaf));
        object.append(static_cast<char>(0x13));
        for (int i = 7; i >= 0; --i)
            object.append(static_cast<char>((quint64(references.size()) >> (8 * i)) & 0xff));
    }
    for (quint64 reference : references)
        for (int i = refSize - 1; i >= 0; --i)
            object.append(static_cast<char>((reference >> (8 * i)) & 0xff));
    return object;
}

// Array i holds two references to array i + 1; the last level holds a string. Each level
// doubles what libplist builds: 2^levels copies of the string.
QByteArray sharedReferenceBomb(int levels, int stringLength)
{
    QList<QByteArray> objects;
    // References are one byte wide, so `levels` must not exceed 255, the highest index that fits.
    for (int i = 0; i < levels; ++i)
        objects.append(arrayObject({quint64(i + 1), quint64(i + 1)}, 1));
    QByteArray leaf;
    // The marker 0x5f is an ASCII string whose length follows as an integer object; 0x10 announces
    // a single byte, so `stringLength` is limited to 255.
    leaf.append(static_cast<char>(0x5f));
    leaf.append(static_cast<char>(0x10));
    leaf.append(static_cast<char>(stringLength));
    leaf.append(QByteArray(stringLength, 'x'));
    objects.append(leaf);
    // The minimum offset size of 2 is used even where one byte would do, and it counts towards the
    // exact size checked later.
    return binaryList(objects, 1, 2);
}

// A chain of one-element arrays `levels` deep, in the binary form.
QByteArray deepBinaryList(int levels)
{
    QList<QByteArray> objects;
    // Three-byte references are needed because the longest chain has 100000 links, more than the
    // 65535 that two bytes can hold.
    for (int i = 0; i < levels; ++i)
        objects.append(arrayObject({quint64(i + 1)}, 3));
    // The chain ends in an empty array, so there are `levels` + 1 arrays in all, as in nested().
    objects.append(arrayObject({}, 3));
    return binaryList(objects, 3);
}

// Makes exactly `levels` arrays with the innermost one empty, one fewer than deepBinaryList() and
// nested() make for the same argument.
QByteArray deepXmlList(int levels)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">");
    // Each level adds 7 characters for the opening tag and 8 for the closing one; the 16 leave
    // room for the tail.
    xml.reserve(xml.size() + levels * 15 + 16);
    for (int i = 0; i < levels; ++i)
        xml.append("<array>");
    for (int i = 0; i < levels; ++i)
        xml.append("</array>");
    xml.append("</plist>\n");
    return xml;
}

// Wraps an empty list `levels` times, which gives `levels` + 1 lists in all.
QVariant nested(int levels)
{
    QVariant value = QVariantList {};
    for (int i = 0; i < levels; ++i)
        value = QVariantList {value};
    return value;
}

} // namespace

TEST(PropertyList, RoundTripOfEveryKindInBothFormats)
{
    const QVariantMap value = everyKind();
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        Error error;
        const QByteArray bytes = propertyListToData(value, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.description().toStdString();
        // Only the binary form starts with this signature, so the check shows that the requested
        // format was really written.
        EXPECT_EQ(bytes.startsWith("bplist"), format == PropertyListFormat::Binary);
        PropertyListFormat detected {};
        const QVariant back = propertyListFromData(bytes, &error, &detected);
        ASSERT_TRUE(back.isValid()) << error.description().toStdString();
        EXPECT_EQ(detected, format);
        expectSame(value, back, format == PropertyListFormat::Xml ? QStringLiteral("xml") : QStringLiteral("bin"));
    }
}

TEST(PropertyList, TopLevelScalarsAndArrays)
{
    // The byte array needs its explicit length because it begins with a NUL.
    const QVariantList cases {QVariant(QStringLiteral("alone")), QVariant(qint64(5)), QVariant(true),
        QVariant(QVariantList {qint64(1), qint64(2)}), QVariant(QByteArray("\0\1", 2))};
    for (const QVariant& c : cases)
        for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            const QVariant back = propertyListFromData(propertyListToData(c, format));
            expectSame(c, back, QString::fromLatin1(c.typeName()));
        }
}

TEST(PropertyList, BinaryKeepsMillisecondsOfDates)
{
    // The binary form stores seconds as a floating-point number relative to 2001, so the second
    // date is negative. 0.891 has no exact binary fraction, and the comparison is still exact to
    // the millisecond.
    const QVariantMap value {{QStringLiteral("d"), utc("2021-03-04T05:06:07.891")},
        {QStringLiteral("before"), utc("1999-12-31T23:59:59.250")}};
    expectSame(value, propertyListFromData(propertyListToData(value, PropertyListFormat::Binary)), QStringLiteral("ms"));
}

TEST(PropertyList, IntegerKindsReadBackAsInt64AndStringListsAsArrays)
{
    // expectSame() would not do here, since the types change on the way: int and unsigned come
    // back as 64-bit integers, and the string list as a plain list.
    const QVariantMap value {{QStringLiteral("i"), 7}, {QStringLiteral("u"), 8u},
        {QStringLiteral("list"), QStringList {QStringLiteral("a"), QStringLiteral("b")}}};
    const QVariantMap back = propertyListFromData(propertyListToData(value, PropertyListFormat::Binary)).toMap();
    EXPECT_EQ(back.value(QStringLiteral("i")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.value(QStringLiteral("u")).toLongLong(), 8);
    EXPECT_EQ(back.value(QStringLiteral("list")).toList(),
        (QVariantList {QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreRefused)
{
    // Covers an invalid variant, types with no property-list form, both of these hidden inside a
    // container, an invalid date, and an unsigned number too large for a signed 64-bit integer.
    // One bad element is enough to refuse the whole value.
    const QVariantList cases {QVariant(), QVariant(QPointF(1, 2)),
        QVariant(QVariantMap {{QStringLiteral("k"), QVariant()}}),
        QVariant(QVariantList {QVariant(QSize(1, 1))}), QVariant(QDateTime()),
        QVariant(std::numeric_limits<qulonglong>::max())};
    for (const QVariant& c : cases) {
        for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            Error error;
            EXPECT_TRUE(propertyListToData(c, format, &error).isEmpty()) << c.typeName();
            EXPECT_EQ(error.domain, kPropertyListErrorDomain);
            EXPECT_FALSE(error.message.isEmpty());
        }
        // The predicate has to agree with the writer, so that callers can ask before they write.
        EXPECT_FALSE(isPropertyListValue(c));
    }
    EXPECT_TRUE(isPropertyListValue(everyKind()));
}

TEST(PropertyList, DamagedAndTruncatedInputGivesAnError)
{
    const QVariantMap value = everyKind();
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        const QByteArray bytes = propertyListToData(value, format);
        ASSERT_FALSE(bytes.isEmpty());
        // Every prefix of the binary form; a spread of prefixes of the XML form.
        const qsizetype step = format == PropertyListFormat::Binary ? 1 : 7;
        // Starts at 0, so empty input is covered too, and stops short of the full length, so each
        // input really lacks something.
        for (qsizetype n = 0; n < bytes.size(); n += step) {
            Error error;
            const QVariant back = propertyListFromData(bytes.left(n), &error);
            if (back.isValid()) {
                // A cut XML text may parse only when the cut lost nothing (the closing tag).
                EXPECT_EQ(format, PropertyListFormat::Xml) << n;
                expectSame(value, back, QStringLiteral("prefix %1").arg(n));
                continue;
            }
            EXPECT_EQ(error.domain, kPropertyListErrorDomain) << n;
        }
    }
    // Among these are a binary header with nothing behind it, one followed only by 0xff bytes, a
    // key without a value, and mismatched tags.
    const QList<QByteArray> garbage {
        QByteArray("not a plist at all"),
        QByteArray("bplist00"),
        QByteArray("bplist00").append(QByteArray(64, '\xff')),
        QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key></plist>"),
        QByteArray("<plist><integer>12</string></plist>"),
        QByteArray("\0\0\0\0", 4),
    };
    for (const QByteArray& g : garbage) {
        Error error;
        EXPECT_FALSE(propertyListFromData(g, &error).isValid()) << g.toStdString();
        EXPECT_TRUE(error) << g.toStdString();
    }
}

TEST(PropertyList, CorruptedBinaryBytesNeverCrash)
{
    const QByteArray bytes = propertyListToData(everyKind(), PropertyListFormat::Binary);
    // Flip each byte in turn; the parser may accept some changes, but must answer.
    for (qsizetype i = 8; i < bytes.size(); ++i) {
        QByteArray damaged = bytes;
        // XOR with a non-zero mask changes the byte whatever its value was, so no round tests
        // undamaged data.
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        Error error;
        const QVariant back = propertyListFromData(damaged, &error);
        EXPECT_TRUE(back.isValid() || error) << i;
    }
    // A string with a NUL character (libplist aborts when reading one back).
    QByteArray withNul = propertyListToData(QVariantMap {{QStringLiteral("key"), QStringLiteral("abc")}},
        PropertyListFormat::Binary);
    // ASCII strings stand in the binary form as plain bytes, so the key can be found and its
    // middle letter replaced, with its stored length unchanged.
    const qsizetype at = withNul.indexOf("key");
    ASSERT_GE(at, 0);
    withNul[at + 1] = '\0';
    Error error;
    EXPECT_FALSE(propertyListFromData(withNul, &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorDamaged);
    // Seeded random damage of several bytes at once.
    std::uint32_t seed = 12345;
    // A small generator that relies on unsigned wrap-around. With its fixed seed, the failing
    // round number in a message can be reproduced.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 2000; ++round) {
        QByteArray damaged = bytes;
        for (int k = 0; k < 4; ++k)
            damaged[8 + static_cast<qsizetype>(next() % (bytes.size() - 8))] = static_cast<char>(next() >> 24);
        Error e;
        const QVariant back = propertyListFromData(damaged, &e);
        EXPECT_TRUE(back.isValid() || e) << round;
    }
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReadBack)
{
    const QString dir = heliant::test::makeTempDir();
    const QString path = QDir(dir).filePath(QStringLiteral("a.plist"));
    const QVariantMap value = everyKind();
    Error error;
    ASSERT_TRUE(writePropertyListFile(path, value, PropertyListFormat::Xml, &error)) << error.description().toStdString();
    PropertyListFormat format {};
    expectSame(value, readPropertyListFile(path, &error, &format), QStringLiteral("file"));
    EXPECT_EQ(format, PropertyListFormat::Xml);

    // A refused value leaves the old file whole and no sibling behind.
    EXPECT_FALSE(writePropertyListFile(path, QVariant(QPointF()), PropertyListFormat::Binary, &error));
    expectSame(value, readPropertyListFile(path), QStringLiteral("kept"));
    // The listing would also show a temporary file left over from the refused write.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList {QStringLiteral("a.plist")});

    // Unwritable target folder, missing file.
    EXPECT_FALSE(writePropertyListFile(QDir(dir).filePath(QStringLiteral("no/such/dir/x.plist")), value,
        PropertyListFormat::Binary, &error));
    EXPECT_EQ(error.code, kPropertyListErrorFileWrite);
    EXPECT_FALSE(readPropertyListFile(QDir(dir).filePath(QStringLiteral("missing.plist")), &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorFileRead);
}

TEST(PropertyList, ReadsHandWrittenXml)
{
    // Contains what the writer may not produce itself: a document type line, tabs and line breaks
    // between elements, and an escaped ampersand.
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Name</key><string>Custom &amp; more</string>
	<key>Count</key><integer>-3</integer>
	<key>Scale</key><real>0.5</real>
	<key>On</key><true/>
	<key>Blob</key><data>AAEC</data>
	<key>When</key><date>2001-01-01T00:00:10Z</date>
	<key>List</key><array><string>a</string><dict/></array>
</dict>
</plist>
)";
    Error error;
    const QVariantMap map = propertyListFromData(xml, &error).toMap();
    ASSERT_FALSE(map.isEmpty()) << error.description().toStdString();
    EXPECT_EQ(map.value(QStringLiteral("Name")).toString(), QStringLiteral("Custom & more"));
    EXPECT_EQ(map.value(QStringLiteral("Count")).toLongLong(), -3);
    EXPECT_EQ(map.value(QStringLiteral("Scale")).toDouble(), 0.5);
    EXPECT_EQ(map.value(QStringLiteral("On")).toBool(), true);
    // The Base64 text stands for the bytes 0, 1 and 2; the explicit length is needed because of
    // the leading NUL.
    EXPECT_EQ(map.value(QStringLiteral("Blob")).toByteArray(), QByteArray("\0\1\2", 3));
    EXPECT_EQ(map.value(QStringLiteral("When")).toDateTime(), utc("2001-01-01T00:00:10"));
    EXPECT_EQ(map.value(QStringLiteral("List")).toList().size(), 2);
}

TEST(PropertyList, HostileBinaryLayoutsAreRefusedBeforeParsing)
{
    // A complete object in a single byte, which keeps the layouts below short.
    const QByteArray leaf = QByteArray(1, static_cast<char>(0x09)); // true
    struct Case {
        const char* name;
        QByteArray bytes;
        int code;
    };
    // Each layout breaks one rule. In "cycle" object 0 refers to 1 and 1 back to 0; "reference out
    // of range" asks for object 5 where there are two. "count beyond the data" cuts a 20-element
    // array down to its marker, the integer marker and one byte of the count, so the count runs
    // into bytes that belong to other parts.
    const Case cases[] = {
        // 319 bytes that libplist would expand to 2^22 strings of 164 bytes.
        {"shared references", sharedReferenceBomb(22, 164), kPropertyListErrorTooLarge},
        {"deep chain", deepBinaryList(100000), kPropertyListErrorTooDeep},
        {"cycle", binaryList({arrayObject({1}, 1), arrayObject({0}, 1)}, 1), kPropertyListErrorDamaged},
        {"self reference", binaryList({arrayObject({0}, 1)}, 1), kPropertyListErrorDamaged},
        {"reference out of range", binaryList({arrayObject({5}, 1), leaf}, 1), kPropertyListErrorDamaged},
        {"count beyond the data", binaryList({arrayObject(QList<quint64>(20, 1), 1).left(3), leaf}, 1),
            kPropertyListErrorDamaged},
        {"unknown object kind", binaryList({QByteArray(1, static_cast<char>(0x90))}, 1), kPropertyListErrorDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(propertyListFromData(c.bytes, &error).isValid());
        EXPECT_EQ(error.code, c.code) << error.message.toStdString();
        EXPECT_EQ(error.domain, kPropertyListErrorDomain);
    }
    // Adds up as 8 for the header, 22 * 3 for the arrays, 3 + 164 for the string, 23 * 2 for the
    // offsets and 32 for the trailer.
    EXPECT_EQ(sharedReferenceBomb(22, 164).size(), 319);

    // Trailer fields: offset and reference sizes, object count, top object, table offset.
    const QByteArray good = binaryList({arrayObject({1, 1}, 1), leaf}, 1);
    // Proves that the layout reads correctly as it stands, so each refusal below is due to the one
    // changed byte. Both references lead to the same leaf, which is allowed as long as there is no
    // cycle.
    ASSERT_EQ(propertyListFromData(good).toList(), (QVariantList {true, true}));
    const qsizetype trailer = good.size() - 32;
    // For the three 8-byte numbers this is the lowest byte, as they are big-endian.
    for (qsizetype field : {trailer + 6, trailer + 7, trailer + 15, trailer + 23, trailer + 31}) {
        for (char value : {'\0', '\x09', '\xff'}) {
            // The top object index is 0 already, so writing 0 there would change nothing and the
            // list would rightly be read.
            if (good[field] == value)
                continue;
            QByteArray bytes = good;
            bytes[field] = value;
            Error error;
            EXPECT_FALSE(propertyListFromData(bytes, &error).isValid()) << field << " " << int(value);
            EXPECT_TRUE(error);
        }
    }
}

TEST(PropertyList, DeepXmlIsRefusedBeforeParsing)
{
    Error error;
    EXPECT_FALSE(propertyListFromData(deepXmlList(200000), &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorTooDeep);
    // Text the reader cannot follow is refused, not handed on.
    EXPECT_FALSE(propertyListFromData("<plist><array><dict></array></plist>", &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorDamaged);
}

TEST(PropertyList, DepthLimitIsTheSameForBothFormatsAndBothDirections)
{
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        SCOPED_TRACE(format == PropertyListFormat::Xml ? "xml" : "binary");
        // This is 513 lists in all, the most that is accepted; nested(513) has 514 and is refused
        // when written.
        const QVariant deepest = nested(512);
        Error error;
        const QByteArray bytes = propertyListToData(deepest, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.description().toStdString();
        expectSame(deepest, propertyListFromData(bytes, &error), QStringLiteral("512"));
        EXPECT_TRUE(propertyListToData(nested(513), format, &error).isEmpty());
        EXPECT_EQ(error.code, kPropertyListErrorTooDeep);
    }
    Error error;
    // The same limit with input made by hand, so it is the reader that refuses: 514 arrays fail
    // and 513 pass. The XML arguments are one higher because deepXmlList() adds no extra innermost
    // array.
    EXPECT_FALSE(propertyListFromData(deepBinaryList(513), &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorTooDeep);
    EXPECT_TRUE(propertyListFromData(deepBinaryList(512), &error).isValid()) << error.message.toStdString();
    EXPECT_FALSE(propertyListFromData(deepXmlList(514), &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorTooDeep);
    EXPECT_TRUE(propertyListFromData(deepXmlList(513), &error).isValid()) << error.message.toStdString();
}

TEST(PropertyList, SharedValuesOfOrdinaryListsStayWithinTheBudget)
{
    // The writer stores equal strings and numbers once; thousands of equal records share them.
    QVariantList records;
    for (int i = 0; i < 5000; ++i)
        records.append(QVariantMap {{QStringLiteral("name"), QStringLiteral("Layer with a fairly long shared name")},
            {QStringLiteral("opacity"), 1.0},
            {QStringLiteral("visible"), true},
            {QStringLiteral("blend"), qint64(3)}});
    // Shared values are counted each time they are referred to when a list expands, so the budget
    // has to leave room for 5000 records that reuse the same few objects.
    const QByteArray bytes = propertyListToData(records, PropertyListFormat::Binary);
    Error error;
    const QVariant back = propertyListFromData(bytes, &error);
    ASSERT_TRUE(back.isValid()) << error.message.toStdString();
    EXPECT_EQ(back.toList().size(), records.size());
    // A small bomb within the budget still reads.
    EXPECT_EQ(propertyListFromData(sharedReferenceBomb(8, 20)).toList().size(), 2);
}

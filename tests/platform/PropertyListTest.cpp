#include "platform/PropertyList.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointF>
#include <QSize>

#include <limits>

using namespace platform;

namespace {

QDateTime utc(const char* iso)
{
    QDateTime d = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    d.setTimeSpec(Qt::UTC);
    return d;
}

// Every kind of value, nested.
QVariantMap everyKind()
{
    QByteArray binary;
    for (int i = 0; i < 256; ++i)
        binary.append(static_cast<char>(i));
    QVariantMap inner{
        {QStringLiteral("deep"), QVariantList{QVariantMap{{QStringLiteral("x"), qint64(1)}}, QVariantList{}}},
        {QStringLiteral("empty map"), QVariantMap{}},
    };
    return QVariantMap{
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
        {QStringLiteral("array"), QVariantList{qint64(1), QStringLiteral("two"), 3.5, false, inner}},
        {QStringLiteral("nested"), inner},
        {QStringLiteral("key with / and . and unicode ✓"), QStringLiteral("v")},
    };
}

void expectSame(const QVariant& expected, const QVariant& actual, const QString& where)
{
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
        EXPECT_EQ(expected.toDateTime().toMSecsSinceEpoch(), actual.toDateTime().toMSecsSinceEpoch())
            << where.toStdString();
    } else {
        EXPECT_EQ(expected, actual) << where.toStdString();
    }
}

} // namespace

TEST(PropertyList, RoundTripOfEveryKindInBothFormats)
{
    const QVariantMap value = everyKind();
    for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
        Error error;
        const QByteArray bytes = propertyListToData(value, format, &error);
        ASSERT_FALSE(bytes.isEmpty()) << error.description().toStdString();
        EXPECT_EQ(bytes.startsWith("bplist"), format == PropertyListFormat::Binary);
        PropertyListFormat detected{};
        const QVariant back = propertyListFromData(bytes, &error, &detected);
        ASSERT_TRUE(back.isValid()) << error.description().toStdString();
        EXPECT_EQ(detected, format);
        expectSame(value, back, format == PropertyListFormat::Xml ? QStringLiteral("xml") : QStringLiteral("bin"));
    }
}

TEST(PropertyList, TopLevelScalarsAndArrays)
{
    const QVariantList cases{QVariant(QStringLiteral("alone")), QVariant(qint64(5)), QVariant(true),
                             QVariant(QVariantList{qint64(1), qint64(2)}), QVariant(QByteArray("\0\1", 2))};
    for (const QVariant& c : cases)
        for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            const QVariant back = propertyListFromData(propertyListToData(c, format));
            expectSame(c, back, QString::fromLatin1(c.typeName()));
        }
}

TEST(PropertyList, BinaryKeepsMillisecondsOfDates)
{
    const QVariantMap value{{QStringLiteral("d"), utc("2021-03-04T05:06:07.891")},
                            {QStringLiteral("before"), utc("1999-12-31T23:59:59.250")}};
    expectSame(value, propertyListFromData(propertyListToData(value, PropertyListFormat::Binary)), QStringLiteral("ms"));
}

TEST(PropertyList, IntegerKindsReadBackAsInt64AndStringListsAsArrays)
{
    const QVariantMap value{{QStringLiteral("i"), 7}, {QStringLiteral("u"), 8u},
                            {QStringLiteral("list"), QStringList{QStringLiteral("a"), QStringLiteral("b")}}};
    const QVariantMap back = propertyListFromData(propertyListToData(value, PropertyListFormat::Binary)).toMap();
    EXPECT_EQ(back.value(QStringLiteral("i")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(back.value(QStringLiteral("u")).toLongLong(), 8);
    EXPECT_EQ(back.value(QStringLiteral("list")).toList(),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST(PropertyList, ValuesWithoutAPropertyListFormAreRefused)
{
    const QVariantList cases{QVariant(), QVariant(QPointF(1, 2)),
                             QVariant(QVariantMap{{QStringLiteral("k"), QVariant()}}),
                             QVariant(QVariantList{QVariant(QSize(1, 1))}), QVariant(QDateTime()),
                             QVariant(std::numeric_limits<qulonglong>::max())};
    for (const QVariant& c : cases) {
        for (PropertyListFormat format : {PropertyListFormat::Xml, PropertyListFormat::Binary}) {
            Error error;
            EXPECT_TRUE(propertyListToData(c, format, &error).isEmpty()) << c.typeName();
            EXPECT_EQ(error.domain, kPropertyListErrorDomain);
            EXPECT_FALSE(error.message.isEmpty());
        }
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
    const QList<QByteArray> garbage{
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
        damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
        Error error;
        const QVariant back = propertyListFromData(damaged, &error);
        EXPECT_TRUE(back.isValid() || error) << i;
    }
    // A string with a NUL character (libplist aborts when reading one back).
    QByteArray withNul = propertyListToData(QVariantMap{{QStringLiteral("key"), QStringLiteral("abc")}},
                                            PropertyListFormat::Binary);
    const qsizetype at = withNul.indexOf("key");
    ASSERT_GE(at, 0);
    withNul[at + 1] = '\0';
    Error error;
    EXPECT_FALSE(propertyListFromData(withNul, &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorDamaged);
    // Seeded random damage of several bytes at once.
    std::uint32_t seed = 12345;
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
    PropertyListFormat format{};
    expectSame(value, readPropertyListFile(path, &error, &format), QStringLiteral("file"));
    EXPECT_EQ(format, PropertyListFormat::Xml);

    // A refused value leaves the old file whole and no sibling behind.
    EXPECT_FALSE(writePropertyListFile(path, QVariant(QPointF()), PropertyListFormat::Binary, &error));
    expectSame(value, readPropertyListFile(path), QStringLiteral("kept"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("a.plist")});

    // Unwritable target folder, missing file.
    EXPECT_FALSE(writePropertyListFile(QDir(dir).filePath(QStringLiteral("no/such/dir/x.plist")), value,
                                       PropertyListFormat::Binary, &error));
    EXPECT_EQ(error.code, kPropertyListErrorFileWrite);
    EXPECT_FALSE(readPropertyListFile(QDir(dir).filePath(QStringLiteral("missing.plist")), &error).isValid());
    EXPECT_EQ(error.code, kPropertyListErrorFileRead);
}

TEST(PropertyList, ReadsHandWrittenXml)
{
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
    EXPECT_EQ(map.value(QStringLiteral("Blob")).toByteArray(), QByteArray("\0\1\2", 3));
    EXPECT_EQ(map.value(QStringLiteral("When")).toDateTime(), utc("2001-01-01T00:00:10"));
    EXPECT_EQ(map.value(QStringLiteral("List")).toList().size(), 2);
}

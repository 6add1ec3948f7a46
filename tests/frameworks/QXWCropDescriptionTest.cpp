#include "frameworks/QXAdditions.h"
#include "frameworks/QXWCropDescription.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

QXWCropDescription crop(double rotation, QRectF rect, QSizeF size)
{
    QXWCropDescription d;
    d.setRotation(rotation);
    d.setCropRect(rect);
    d.setImageSize(size);
    return d;
}

} // namespace

TEST(QXWCropDescription, DictionaryRoundTripThroughBothPropertyListForms)
{
    const QXWCropDescription original = crop(-0.123456789012345, QRectF(10.5, 20.25, 3000.125, 1999.875),
        QSizeF(6000, 4000));
    for (auto format : {platform::PropertyListFormat::Xml, platform::PropertyListFormat::Binary}) {
        const QByteArray bytes = platform::propertyListToData(original.cropDescriptionDictionary(), format);
        ASSERT_FALSE(bytes.isEmpty());
        const auto back = QXWCropDescription::initWithDictionary(platform::propertyListFromData(bytes).toMap());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(original));
        EXPECT_EQ(back->rotation(), original.rotation());
        EXPECT_EQ(back->cropRect(), original.cropRect());
        EXPECT_EQ(back->imageSize(), original.imageSize());
    }
    // The same crop gives the same bytes, hence the same digest.
    EXPECT_EQ(md5(plistSerialization(original.cropDescriptionDictionary())),
        md5(plistSerialization(crop(-0.123456789012345, QRectF(10.5, 20.25, 3000.125, 1999.875),
            QSizeF(6000, 4000))
                                   .cropDescriptionDictionary())));
}

TEST(QXWCropDescription, EqualityComparesEveryField)
{
    const QXWCropDescription base = crop(0.1, QRectF(1, 2, 3, 4), QSizeF(10, 20));
    EXPECT_TRUE(base.isEqual(crop(0.1, QRectF(1, 2, 3, 4), QSizeF(10, 20))));
    EXPECT_TRUE(base == base);
    const QXWCropDescription others[] = {
        crop(0.1000001, QRectF(1, 2, 3, 4), QSizeF(10, 20)),
        crop(0.1, QRectF(1.5, 2, 3, 4), QSizeF(10, 20)),
        crop(0.1, QRectF(1, 2.5, 3, 4), QSizeF(10, 20)),
        crop(0.1, QRectF(1, 2, 3.5, 4), QSizeF(10, 20)),
        crop(0.1, QRectF(1, 2, 3, 4.5), QSizeF(10, 20)),
        crop(0.1, QRectF(1, 2, 3, 4), QSizeF(11, 20)),
        crop(0.1, QRectF(1, 2, 3, 4), QSizeF(10, 21)),
    };
    for (const auto& other : others)
        EXPECT_FALSE(base.isEqual(other)) << other.cropRect().x() << " " << other.rotation();
}

TEST(QXWCropDescription, Identity)
{
    struct Case {
        QXWCropDescription description;
        bool identity;
    };
    const Case cases[] = {
        {QXWCropDescription(), true},
        {crop(0, QRectF(), QSizeF(100, 50)), true},
        {crop(0, QRectF(0, 0, 100, 50), QSizeF(100, 50)), true},
        {crop(0, QRectF(0, 0, 99, 50), QSizeF(100, 50)), false},
        {crop(0, QRectF(1, 0, 100, 50), QSizeF(100, 50)), false},
        {crop(0.01, QRectF(0, 0, 100, 50), QSizeF(100, 50)), false},
        {crop(-0.01, QRectF(), QSizeF()), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.description.isIdentity(), c.identity)
            << c.description.rotation() << " " << c.description.cropRect().width();
}

TEST(QXWCropDescription, ConvertToImageSizeScalesTheRectangleAndKeepsTheAngle)
{
    const QXWCropDescription original = crop(0.2, QRectF(100, 50, 400, 300), QSizeF(1000, 600));
    const QXWCropDescription half = original.convertToImageSize(QSizeF(500, 300));
    EXPECT_EQ(half.cropRect(), QRectF(50, 25, 200, 150));
    EXPECT_EQ(half.rotation(), 0.2);
    EXPECT_EQ(half.imageSize(), QSizeF(500, 300));
    EXPECT_TRUE(half.convertToImageSize(QSizeF(1000, 600)).isEqual(original));
    // A full-image crop stays the full image.
    EXPECT_TRUE(crop(0, QRectF(0, 0, 1000, 600), QSizeF(1000, 600)).convertToImageSize(QSizeF(333, 200)).isIdentity());
    // Without a known size only the size changes.
    const QXWCropDescription unknown = crop(0, QRectF(1, 2, 3, 4), QSizeF()).convertToImageSize(QSizeF(10, 10));
    EXPECT_EQ(unknown.cropRect(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(unknown.imageSize(), QSizeF(10, 10));
}

TEST(QXWCropDescription, DictionaryThatIsNotACropIsRefused)
{
    const QVariantMap good = crop(0.5, QRectF(1, 2, 3, 4), QSizeF(5, 6)).cropDescriptionDictionary();
    ASSERT_TRUE(QXWCropDescription::initWithDictionary(good));
    // Integers are numbers too.
    QVariantMap integers = good;
    integers[kQXCropDescriptionRotationKey] = qint64(0);
    EXPECT_TRUE(QXWCropDescription::initWithDictionary(integers));

    auto without = [&](const QString& key) {
        QVariantMap m = good;
        m.remove(key);
        return m;
    };
    auto withRect = [&](const QString& key, const QVariant& v) {
        QVariantMap m = good;
        QVariantMap r = m.value(kQXCropDescriptionCropRectKey).toMap();
        r[key] = v;
        m[kQXCropDescriptionCropRectKey] = r;
        return m;
    };
    const QVariantMap bad[] = {
        QVariantMap(),
        without(kQXCropDescriptionRotationKey),
        without(kQXCropDescriptionCropRectKey),
        without(kQXCropDescriptionImageSizeKey),
        withRect(QStringLiteral("x"), QStringLiteral("1")),
        withRect(QStringLiteral("width"), -1.0),
        withRect(QStringLiteral("height"), std::numeric_limits<double>::quiet_NaN()),
        withRect(QStringLiteral("y"), QVariant()),
        QVariantMap {{kQXCropDescriptionRotationKey, 0.0},
            {kQXCropDescriptionCropRectKey, QStringLiteral("{{0, 0}, {1, 1}}")},
            {kQXCropDescriptionImageSizeKey, QVariantMap()}},
    };
    for (const QVariantMap& m : bad)
        EXPECT_FALSE(QXWCropDescription::initWithDictionary(m));
}

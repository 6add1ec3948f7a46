/*
 * Fixes the rules of a crop, a rotation and a rectangle that refer to an image of a given size.
 * Crops are written to a dictionary and read back, compared, scaled to another image size, grown
 * to a minimum size and turned into a transform from canvas to picture points. Coordinates have y
 * pointing up, so a rectangle's origin is its lower left corner and positive angles turn
 * counter-clockwise. Most tests walk a table of cases and print the failing case's values.
 */
#include "frameworks/QXAdditions.h"
#include "frameworks/QXWCropDescription.h"

#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Sets only the angle, rectangle and image size; the aspect ratio, guides and owner link keep
// their defaults.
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
    // The long angle would expose digits lost in the XML text form. The rectangle's fractions are
    // sums of powers of two, so they have exact binary values.
    const QXWCropDescription original = crop(-0.123456789012345, QRectF(10.5, 20.25, 3000.125, 1999.875),
        QSizeF(6000, 4000));
    for (auto format : {platform::PropertyListFormat::Xml, platform::PropertyListFormat::Binary}) {
        const QByteArray bytes = platform::propertyListToData(original.cropDescriptionDictionary(), format);
        ASSERT_FALSE(bytes.isEmpty());
        const auto back = QXWCropDescription::initWithDictionary(platform::propertyListFromData(bytes).toMap());
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(original));
        // The fields are compared one by one as well, so the round trip does not depend on
        // isEqual() alone. The angle has to match exactly, while Qt compares rectangles and sizes
        // with a small tolerance.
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
    // Each entry changes a single number of the base crop. The first differs in its angle by only
    // 0.0000001, so equality may not use a tolerance as wide as that.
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
    // A crop is an identity when the angle is zero and the rectangle is either unset or exactly
    // the whole image. A shift by 1 at full size already breaks this, and so does an angle without
    // any rectangle.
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
    // Both sides shrink by the factor 0.5 (500 / 1000 and 300 / 600), so x goes from 100 to 50 and
    // the width from 400 to 200.
    EXPECT_EQ(half.cropRect(), QRectF(50, 25, 200, 150));
    EXPECT_EQ(half.rotation(), 0.2);
    EXPECT_EQ(half.imageSize(), QSizeF(500, 300));
    // Scaling back by 2 must restore an equal crop, so nothing may be rounded to whole pixels on
    // the way.
    EXPECT_TRUE(half.convertToImageSize(QSizeF(1000, 600)).isEqual(original));
    // A full-image crop stays the full image.
    EXPECT_TRUE(crop(0, QRectF(0, 0, 1000, 600), QSizeF(1000, 600)).convertToImageSize(QSizeF(333, 200)).isIdentity());
    // Without a known size only the size changes.
    const QXWCropDescription unknown = crop(0, QRectF(1, 2, 3, 4), QSizeF()).convertToImageSize(QSizeF(10, 10));
    // A default QSizeF is -1 by -1. Using it as a divisor would give the factor -10 and move x
    // from 1 to -10, so the rectangle has to be left alone.
    EXPECT_EQ(unknown.cropRect(), QRectF(1, 2, 3, 4));
    EXPECT_EQ(unknown.imageSize(), QSizeF(10, 10));
}

TEST(QXWCropDescription, DictionaryThatIsNotACropIsRefused)
{
    const QVariantMap good = crop(0.5, QRectF(1, 2, 3, 4), QSizeF(5, 6)).cropDescriptionDictionary();
    // Proves that the starting dictionary is accepted, so each refusal below comes from the one
    // thing changed in it.
    ASSERT_TRUE(QXWCropDescription::initWithDictionary(good));
    // Integers are numbers too.
    QVariantMap integers = good;
    // Property lists tell integers from reals, so a whole angle can arrive as an integer.
    integers[kQXCropDescriptionRotationKey] = qint64(0);
    EXPECT_TRUE(QXWCropDescription::initWithDictionary(integers));

    auto without = [&](const QString& key) {
        QVariantMap m = good;
        m.remove(key);
        return m;
    };
    auto withRect = [&](const QString& key, const QVariant& v) {
        QVariantMap m = good;
        // toMap() returns a copy, so the changed rectangle must be stored back into the outer map
        // to have an effect.
        QVariantMap r = m.value(kQXCropDescriptionCropRectKey).toMap();
        r[key] = v;
        m[kQXCropDescriptionCropRectKey] = r;
        return m;
    };
    // The text "1" is refused although QVariant could convert it to a number. NaN needs a check of
    // its own, because every ordering comparison with it is false and a plain test for a negative
    // height would let it through.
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

TEST(QXWCropDescription, MadeForAnImageSize)
{
    const auto whole = QXWCropDescription::descriptionForImageSize(QSizeF(300, 200));
    const auto original = QXWCropDescription::originalDescriptionForImageSize(QSizeF(300, 200));
    for (const auto& d : {whole, original}) {
        ASSERT_TRUE(d);
        EXPECT_EQ(d->cropRect(), QRectF(0, 0, 300, 200));
        EXPECT_EQ(d->imageSize(), QSizeF(300, 200));
        EXPECT_EQ(d->rotation(), 0.0);
        EXPECT_TRUE(d->isIdentity());
        // A crop that changes nothing gives no transform at all rather than an identity matrix, so
        // callers have to test the result before using it.
        EXPECT_FALSE(d->appropriateAffineTransform());
    }
    // The aspect ratio setting is what tells the two factory results apart here; angle, rectangle
    // and size are the same.
    EXPECT_EQ(whole->aspectRatio(), QXAspectRatioFreeform);
    EXPECT_EQ(original->aspectRatio(), QXAspectRatioOriginal);

    // A copy is a separate object with every field, the owner link included.
    struct Owner : QXCropDescriptionOwnerProtocol { };
    auto owner = std::make_shared<Owner>();
    original->setGuidesType(1);
    original->setIsAdjustingRotation(true);
    original->setCropModeSettings(owner);
    const auto copy = original->copy();
    ASSERT_NE(copy, original);
    EXPECT_TRUE(copy->isEqual(*original));
    EXPECT_EQ(copy->guidesType(), 1);
    EXPECT_TRUE(copy->isAdjustingRotation());
    EXPECT_EQ(copy->aspectRatio(), QXAspectRatioOriginal);
    EXPECT_EQ(copy->cropModeSettings(), owner);
    // Changing the copy must leave the source rectangle at 300 by 200, which shows that they share
    // no state.
    copy->setCropRect(QRectF(1, 1, 10, 10));
    EXPECT_EQ(original->cropRect(), QRectF(0, 0, 300, 200));
    // The owner link does not keep the owner.
    owner.reset();
    // The copy points to the same owner and is still alive, so the link can only be gone if
    // neither crop holds a strong reference.
    EXPECT_FALSE(original->cropModeSettings());
}

TEST(QXWCropDescription, AdjustCropRectForMinSize)
{
    struct Case {
        QRectF rect;
        QSizeF image;
        QRectF expected;
    };
    const QSizeF image(200, 100);
    // The minimum is 50 by 50. In the third case the centre is (110, 45), so the grown rectangle
    // starts at (110 - 25, 45 - 25) = (85, 20). The rectangle at (190, 95) first grows to (170,
    // 72.5), reaching 220 and 122.5, and is then pushed back by 20 and 22.5 to (150, 50).
    const Case cases[] = {
        // Large enough: unchanged.
        {QRectF(10, 10, 100, 60), image, QRectF(10, 10, 100, 60)},
        {QRectF(0, 0, 50, 50), image, QRectF(0, 0, 50, 50)},
        // Grown about the centre.
        {QRectF(100, 40, 20, 10), image, QRectF(85, 20, 50, 50)},
        // Only the short side grows.
        {QRectF(20, 30, 120, 10), image, QRectF(20, 10, 120, 50)},
        // Grown past the left and bottom edges, then moved back in.
        {QRectF(0, 0, 10, 10), image, QRectF(0, 0, 50, 50)},
        // Past the right and top edges.
        {QRectF(190, 95, 10, 5), image, QRectF(150, 50, 50, 50)},
        // An empty rectangle is the whole image.
        {QRectF(), image, QRectF(0, 0, 200, 100)},
        // An image smaller than the minimum: grown, nowhere to move it.
        {QRectF(0, 0, 40, 30), QSizeF(40, 30), QRectF(-5, -10, 50, 50)},
        // No image size: only grown.
        {QRectF(10, 10, 20, 20), QSizeF(), QRectF(-5, -5, 50, 50)},
        // Larger than the image already: never shrunk.
        {QRectF(-10, 0, 300, 100), image, QRectF(-10, 0, 300, 100)},
    };
    for (const Case& c : cases) {
        QXWCropDescription d;
        d.setCropRect(c.rect);
        d.setImageSize(c.image);
        d.setRotation(0.3); // the angle plays no part
        EXPECT_EQ(d.adjustCropRectForMinSize(QSizeF(50, 50)), c.expected)
            << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
        // The method returns the adjusted rectangle and leaves the stored one untouched; applying
        // it is up to the caller.
        EXPECT_EQ(d.cropRect(), c.rect);
    }
}

TEST(QXWCropDescription, AppropriateAffineTransformMapsTheCropToItsPicture)
{
    const double pi = std::acos(-1.0);
    struct Case {
        double rotation;
        QRectF rect;
        QPointF canvasPoint;
        QPointF picturePoint;
    };
    // In the quarter turn (110, 50) lies 10 to the right of the centre (100, 50). Turning it
    // counter-clockwise puts it 10 above the centre, and as the picture's centre is (50, 50) the
    // result is (50, 60). The opposite turn gives (50, 40).
    const Case cases[] = {
        // No turn: a move by the rectangle's origin.
        {0, QRectF(10, 20, 100, 50), QPointF(10, 20), QPointF(0, 0)},
        {0, QRectF(10, 20, 100, 50), QPointF(110, 70), QPointF(100, 50)},
        // The centre goes to the picture's centre whatever the turn.
        {0.3, QRectF(40, 10, 100, 60), QPointF(90, 40), QPointF(50, 30)},
        {-0.3, QRectF(40, 10, 100, 60), QPointF(90, 40), QPointF(50, 30)},
        // A quarter turn counter-clockwise (y up) about the centre (100, 50).
        {pi / 2, QRectF(50, 0, 100, 100), QPointF(110, 50), QPointF(50, 60)},
        {-pi / 2, QRectF(50, 0, 100, 100), QPointF(110, 50), QPointF(50, 40)},
    };
    for (const Case& c : cases) {
        QXWCropDescription d;
        d.setImageSize(QSizeF(200, 100));
        d.setCropRect(c.rect);
        d.setRotation(c.rotation);
        const auto transform = d.appropriateAffineTransform();
        ASSERT_TRUE(transform) << c.rotation;
        const QPointF mapped = transform->map(c.canvasPoint);
        // Sine and cosine of a rounded pi are not exact, so the points are compared with a
        // tolerance.
        EXPECT_NEAR(mapped.x(), c.picturePoint.x(), 1e-9) << c.rotation;
        EXPECT_NEAR(mapped.y(), c.picturePoint.y(), 1e-9) << c.rotation;
    }
    // The identity crop adds nothing, a turn of the whole image does.
    QXWCropDescription whole;
    whole.setImageSize(QSizeF(200, 100));
    whole.setCropRect(QRectF(0, 0, 200, 100));
    EXPECT_FALSE(whole.appropriateAffineTransform());
    // The rectangle still covers the whole image, so the angle alone has to be enough to call for
    // a transform.
    whole.setRotation(0.1);
    EXPECT_TRUE(whole.appropriateAffineTransform());
}

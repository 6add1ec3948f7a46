// The built-in looks: every one loads and names filters the catalogue and the engine know,
// and its committed thumbnail is the engine's render of it over a generated scene.
// HELIANT_WRITE_LOOK_THUMBNAILS=1 writes the thumbnails into the resources instead.

#include "core/Helpers/QXAppBundle.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "core/Services/QXPresetService.h"
#include "engine/Effect.h"
#include "engine/ImageProcessor.h"
#include "engine/Layer.h"

#include <QDir>
#include <QImage>
#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

// The layout in scene() depends on these: 120 columns hold five patches of 24, and rows 0-43,
// 44-73 and 74-79 are sky, ground and ramp.
constexpr int kWidth = 120, kHeight = 80;

// Linear light: a sky with a sun brighter than white, a horizon, green ground, colour
// patches (red, skin, yellow, blue, magenta) and a grey ramp along the bottom.
kord::ImageDataRGBPtr scene()
{
    auto image = std::make_shared<kord::ImageDataRGB>(kWidth, kHeight, kord::ImageDataColorProfileType::sRGB, kord::PixelRGB<float> {});
    const kord::PixelRGB<float> patches[] = {{0.6f, 0.05f, 0.04f}, {0.65f, 0.4f, 0.3f}, {0.7f, 0.6f, 0.05f}, {0.05f, 0.12f, 0.55f},
        {0.5f, 0.06f, 0.4f}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            kord::PixelRGB<float> p;
            if (y < 44) {
                const float t = y / 44.f;
                p = {0.2f + 0.55f * t, 0.35f + 0.5f * t, 0.85f + 0.15f * t};
                // The sun is a disc of radius 7 around (90, 16). Its values up to 4 give the looks
                // highlights above white to work on.
                const float dx = x - 90.f, dy = y - 16.f;
                if (dx * dx + dy * dy < 49.f)
                    p = {4.f, 3.6f, 3.f};
            } else if (y < 74) {
                const float t = (y - 44) / 30.f;
                p = {0.08f + 0.1f * t, 0.22f + 0.05f * t, 0.05f};
                // Each 24-pixel cell has a patch in its columns 4 to 19, with ground on both
                // sides. x / 24 is at most 119 / 24 = 4, the last of the five patches.
                if (y >= 56 && y < 68 && (x % 24) >= 4 && (x % 24) < 20)
                    p = patches[x / 24];
            } else {
                // Dividing by kWidth - 1 makes the ramp end at exactly 1 in the last column.
                const float v = x / float(kWidth - 1);
                p = {v, v, v};
            }
            image->at(x, y) = p;
        }
    }
    return image;
}

// Rebuilds a look directly as engine layers from its stored dictionary: the source image at the
// bottom, then one adjustment layer per entry in stored order. The entry's Amount becomes the
// layer opacity, and each effect gets its parameters by name.
QImage render(const QXLookPtr& preset, const kord::ImageDataRGBPtr& source)
{
    kord::ImageProcessor processor;
    processor.addLayer(std::make_shared<kord::ImageLayer>(std::make_shared<kord::Image>(source)));
    for (const QVariant& item : preset->layersInfo().value(kQXPresetAdjustmentLayersKey).toList()) {
        const QVariantMap entry = item.toMap();
        auto layer = std::make_shared<kord::AdjustmentLayer>(0);
        layer->setLevel(0);
        layer->setEnabled(entry.value("Enabled").toBool());
        layer->setOpacity(entry.value("Amount").toFloat());
        for (const QVariant& effectItem : entry.value("Effects").toList()) {
            const QVariantMap effect = effectItem.toMap();
            std::vector<std::pair<std::string, float>> values;
            const QVariantMap parameters = effect.value("Parameters").toMap();
            // Each parameter is itself a map with the number under "Value"; a missing one would
            // read as 0.
            for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
                values.emplace_back(it.key().toStdString(), it.value().toMap().value("Value").toFloat());
            layer->addEffect(kord::makeEffect(effect.value("Identifier").toString().toStdString(), values));
        }
        processor.addLayer(layer);
    }
    processor.startProcessing(kord::ImageProcessorSettings {});
    // RGB888 has three bytes per pixel and no alpha, the layout the byte comparison in the
    // thumbnail test counts on.
    return QXKordHelper::createCGImageWith(processor.getLastResult()).convertToFormat(QImage::Format_RGB888);
}

// loadGroups can also answer groups that are not built in; they are left out, so a user's own
// presets don't affect the tests.
QList<QXPresetGroupPtr> builtInGroups()
{
    QList<QXPresetGroupPtr> groups;
    for (const auto& group : QXPresetService::loadGroups())
        if (group->isBuiltIn())
            groups.append(group);
    return groups;
}

} // namespace

// Walks from groups to looks to layers to effects to parameters, and checks each name against the
// effects provider or the engine, and each value against the engine's range.
TEST(BuiltInLooks, EveryLookLoadsAndNamesKnownFilters)
{
    const auto groups = builtInGroups();
    ASSERT_GE(groups.size(), 3);
    const auto provider = QXIPEffectsProvider::sharedEffectsProvider();
    // Kept across all groups, so a look copied from one group to another without a new uuid is
    // found.
    QSet<QString> uuids;
    int looks = 0;
    for (const auto& group : groups) {
        const QXLookList presets = group->loadPresets();
        // A look that fails to load shows up as a smaller count than the group's list of files.
        EXPECT_EQ(presets.size(), group->filenames().size()) << group->identifier().toStdString();
        for (const auto& preset : presets) {
            const std::string name = preset->name().toStdString();
            ++looks;
            EXPECT_FALSE(uuids.contains(preset->uuid())) << name;
            uuids.insert(preset->uuid());
            EXPECT_EQ(preset->groupIdentifier(), group->identifier()) << name;
            const QVariantList layers = preset->layersInfo().value(kQXPresetAdjustmentLayersKey).toList();
            EXPECT_FALSE(layers.isEmpty()) << name;
            for (const QVariant& item : layers) {
                const QVariantMap entry = item.toMap();
                const QString identifier = entry.value("Identifier").toString();
                auto layer = provider->makeAdjustmentLayerWithIdentifier(identifier);
                // The identifier is compared too, so a layer of another kind in answer to an
                // unknown name would not pass.
                ASSERT_TRUE(layer && layer->identifier() == identifier) << name << " " << identifier.toStdString();
                EXPECT_EQ(entry.value("BlendModeIdentifier").toString(), QStringLiteral("Normal")) << name;
                for (const QVariant& effectItem : entry.value("Effects").toList()) {
                    const QVariantMap effect = effectItem.toMap();
                    // Made without values, only to ask it which parameters it has and what their
                    // limits are.
                    auto engineEffect = kord::EffectFactory::instance().makeEffectWithID(effect.value("Identifier").toString().toStdString());
                    ASSERT_TRUE(engineEffect) << name;
                    const QVariantMap parameters = effect.value("Parameters").toMap();
                    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it) {
                        // Stays false when the engine effect has no parameter of this name, for
                        // instance after a misspelling in the look file.
                        bool known = false;
                        for (const auto& parameter : engineEffect->getCurrentParameters()) {
                            if (parameter.id() != it.key().toStdString())
                                continue;
                            known = true;
                            const float value = it.value().toMap().value("Value").toFloat();
                            // The limits themselves are allowed values.
                            EXPECT_TRUE(value >= parameter.min() && value <= parameter.max()) << name << " " << parameter.id();
                        }
                        EXPECT_TRUE(known) << name << " " << it.key().toStdString();
                    }
                }
            }
        }
    }
    EXPECT_GE(looks, 12);
}

TEST(BuiltInLooks, ThumbnailsAreTheEngineRenderOfEachLook)
{
    // Only the exact value "1" switches to writing; unset or anything else compares.
    const bool write = qEnvironmentVariable("HELIANT_WRITE_LOOK_THUMBNAILS") == QStringLiteral("1");
    const auto source = scene();
    // Holds the look rendered last, across group borders as well. It starts as a null image, so
    // the first look differs from it in any case.
    QImage previous;
    for (const auto& group : builtInGroups()) {
        const QString folder = QDir(QXAppBundle::resourcesPath()).filePath(QStringLiteral("Presets/%1").arg(group->identifier()));
        for (const auto& preset : group->loadPresets()) {
            const std::string name = preset->name().toStdString();
            const QImage rendered = render(preset, source);
            ASSERT_EQ(rendered.size(), QSize(kWidth, kHeight)) << name;
            // Two equal neighbours would mean that a look has no effect of its own. Only looks
            // next to each other in the list are compared.
            EXPECT_NE(rendered, previous) << name << " looks like the look before it";
            previous = rendered;
            const QString path = QDir(folder).filePath(preset->name() + QStringLiteral(".png"));
            // In this mode the render becomes the new reference, so there is nothing to compare it
            // with.
            if (write) {
                ASSERT_TRUE(rendered.save(path, "PNG")) << path.toStdString();
                continue;
            }
            // A missing or unreadable thumbnail loads as a null image and is stopped by the size
            // check, before any of its rows is read.
            const QImage committed = QImage(path).convertToFormat(QImage::Format_RGB888);
            ASSERT_EQ(committed.size(), rendered.size()) << path.toStdString();
            int worst = 0, worstX = -1, worstY = -1;
            for (int y = 0; y < kHeight; ++y) {
                // Rows are fetched one at a time because QImage may pad the end of a row.
                const uchar* a = rendered.constScanLine(y);
                const uchar* b = committed.constScanLine(y);
                // x counts bytes, 360 in a row, so x / 3 is the pixel column: byte 100 belongs to
                // column 33.
                for (int x = 0; x < kWidth * 3; ++x) {
                    const int d = std::abs(int(a[x]) - int(b[x]));
                    if (d > worst) {
                        worst = d;
                        worstX = x / 3;
                        worstY = y;
                    }
                }
            }
            // Up to 3 of 255 steps in a channel are allowed for small numeric differences. The
            // worst place is reported to make a failure easy to find in the picture.
            EXPECT_LE(worst, 3) << name << ": differs by " << worst << " at (" << worstX << ", " << worstY << ")";
        }
    }
}

/*
 * Checks how engine layers and numeric layer types turn into wrapper objects, and how the chosen
 * class then behaves. The factory can start from a type number, an engine layer with its tags, or
 * image data, and the tests compare the dynamic class of the result by typeid. A layer made from a
 * type carries that type as an engine tag, which lets wrapping its engine layer lead back to the
 * same class. The later tests build processors around tagged engine layers and follow a change
 * from the layer through its effects to their parameters. Engine state is read only after the
 * processing queue has been drained, since changes may still be waiting there.
 */
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/ImageProcessing/Layers/QXIgnoreDisablingLayer.h"
#include "core/ImageProcessing/Parameters/QXIPParameter.h"
#include "engine/effects/BasicEffects.h"

#include <typeinfo>

#include <gtest/gtest.h>

using namespace spine;

TEST(LayerFactory, TypesAndClasses)
{
    struct Case {
        QXLayerType type;
        const std::type_info& made;
        QXLayerType layerType; // of the property
    };
    // Types 4 and 99 have no class of their own and fall back to the plain layer instead of giving
    // null.
    const Case cases[] = {
        {0, typeid(QXIPLayer), 0},
        {1, typeid(QXIgnoreDisablingLayer), 1},
        {2, typeid(QXIPLayerFirst), 0},
        {3, typeid(QXIPImageLayer), 0},
        {4, typeid(QXIPLayer), 0},
        {99, typeid(QXIPLayer), 0},
    };
    for (const Case& c : cases) {
        auto layer = QXIPLayerFactory::layerWithLayerType(c.type);
        ASSERT_TRUE(layer);
        EXPECT_EQ(typeid(*layer), c.made) << "type " << c.type;
        EXPECT_EQ(layer->layerType(), c.layerType) << "type " << c.type;
        // The class lookup and layerType() answer differently: a layer made for type 2 reports
        // layerType() 0, while its class maps back to 2. Types above 3 became plain layers, so
        // their class maps to 0.
        EXPECT_EQ(QXIPLayerFactory::layerTypeForLayerClass(*layer), c.type <= 3 ? c.type : 0) << "type " << c.type;
        EXPECT_EQ(typeid(*QXIPLayerFactory::layerWithClassOfLayer(*layer)), c.made);
    }
    EXPECT_FALSE(QXIPLayerFactory::layerWithLayerType(3)->isAdjustmentLayer());
    EXPECT_TRUE(QXIPLayerFactory::layer()->isAdjustmentLayer());
}

TEST(LayerFactory, EngineTagsChooseTheClassOfAWrappedLayer)
{
    struct Case {
        // The lists stay valid because braces initialise the aggregate directly, which ties their
        // backing arrays to the lifetime of `cases`. A Case built inside a helper and returned
        // would hold a dangling list.
        std::initializer_list<std::string> tags;
        const std::type_info& made;
    };
    const Case cases[] = {
        {{}, typeid(QXIPLayer)},
        {{"1"}, typeid(QXIgnoreDisablingLayer)},
        {{"2"}, typeid(QXIPLayerFirst)},
        {{"1", "2"}, typeid(QXIPLayerFirst)}, // the higher tag is tested first
        {{"4"}, typeid(QXIPLayer)},
    };
    for (const Case& c : cases) {
        auto layer = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(engineAdjustmentLayer(0, c.tags), nullptr, nullptr);
        ASSERT_TRUE(layer);
        EXPECT_EQ(typeid(*layer), c.made);
    }
    auto image = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(engineImageLayer(), nullptr, nullptr);
    EXPECT_EQ(typeid(*image), typeid(QXIPImageLayer));
    // A null engine layer gives a null wrapper, so callers have to test the result.
    EXPECT_FALSE(QXIPLayerFactory::layerWithCppLayerParentCppProcessor(nullptr, nullptr, nullptr));

    // New layers carry their tag, so their engine layers wrap back into the same class.
    for (QXLayerType type : {QXLayerTypeIgnoreDisabling, QXLayerTypeFirst}) {
        // For type 2 the engine layer holds the tag "2", and that tag alone picks QXIPLayerFirst
        // when it is wrapped again.
        auto made = QXIPLayerFactory::layerWithLayerType(type);
        EXPECT_TRUE(made->cppLayer()->isTagPresent(std::to_string(type)));
        auto wrapped = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(made->cppLayer(), nullptr, nullptr);
        EXPECT_EQ(typeid(*wrapped), typeid(*made));
    }
}

TEST(LayerFactory, ImageLayersFromEngineImages)
{
    auto data = std::make_shared<kord::ImageDataRGB>(4, 3);
    auto layer = QXIPLayerFactory::layerWithImageData(data);
    ASSERT_TRUE(layer);
    ASSERT_TRUE(layer->imageLayer());
    EXPECT_EQ(layer->cppSourceImage()->size().width, 4);
    EXPECT_FALSE(QXIPLayerFactory::layerWithImageData(nullptr));
    EXPECT_FALSE(QXIPLayerFactory::layerWithKordImage(nullptr));
    auto plain = std::static_pointer_cast<QXIPImageLayer>(QXIPLayerFactory::imageLayer());
    EXPECT_FALSE(plain->imageLayer()); // no picture yet: not an engine image layer
    EXPECT_FALSE(plain->cppSourceImage());
    EXPECT_EQ(plain->loadState(), 0u);
}

TEST(LayerFactory, DisablingAnIgnoreDisablingLayerLeavesTheEngineAndSwitchesItsEffects)
{
    HistoryFixture history;
    // The tag "1" decides the layer class, and the casts below show that the layer's effects and
    // their parameters also get the matching ignore-disabling classes.
    auto processor = QXKordProcessor::makeWithKordProcessor(
        engineProcessor({engineAdjustmentLayer(0, {"1"}, {kord::ExposureEffectID})}));
    processor->setHistoryManager(history.manager);
    auto layer = std::dynamic_pointer_cast<QXIgnoreDisablingLayer>(processor->layers().value(0));
    ASSERT_TRUE(layer);
    layer->setName("Glow");
    auto effect = std::dynamic_pointer_cast<QXIgnoreDisablingEffect>(layer->effects().value(0));
    ASSERT_TRUE(effect);
    auto parameter = std::dynamic_pointer_cast<QXIgnoreDisablingParameter>(effect->parameters().value(0));
    ASSERT_TRUE(parameter);
    parameter->setValue(2.0);
    history.pass();

    // Created before the switch, because a recorder can only count what is posted during its
    // lifetime.
    NotificationRecorder enabled(kQXImageLayerEnableStateDidChange);
    layer->setEnabled(false);
    EXPECT_TRUE(effect->ignoreDisabling());
    EXPECT_TRUE(parameter->ignoreDisabling());
    EXPECT_DOUBLE_EQ(parameter->value(), 0.0); // shows the default
    EXPECT_DOUBLE_EQ(parameter->visibleValue(), 2.0); // the editors keep the value
    EXPECT_TRUE(history.names().contains("Glow: Disabled"));
    // Without draining, a change still waiting in the queue would go unnoticed and the next check
    // would pass too early.
    ASSERT_TRUE(drain(*processor->imageProcessingQueue()));
    EXPECT_TRUE(layer->cppLayer()->isEnabled()); // untouched
    EXPECT_TRUE(heliant::test::waitUntil([&] { return enabled.count() == 1; }));

    history.pass();
    layer->setEnabled(true);
    EXPECT_FALSE(parameter->ignoreDisabling());
    EXPECT_DOUBLE_EQ(parameter->value(), 2.0);
    // Enabling the layer has already set this flag to false, so the call repeats the current state
    // and the value stays 2.0.
    effect->setIgnoreDisabling(false); // unchanged: the parameters are left alone
    EXPECT_DOUBLE_EQ(parameter->value(), 2.0);
}

TEST(LayerFactory, KindTests)
{
    auto develop = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(
        engineAdjustmentLayer(0), nullptr, engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(1)}));
    auto engine = engineProcessor({engineAdjustmentLayer(0), engineAdjustmentLayer(1)});
    // Wrapping the engine layer at index 1 together with its processor gives a wrapper with one
    // sublayer, which the ancestor test below needs.
    auto top = QXIPLayerFactory::layerWithCppLayerParentCppProcessor(engine->layerAtIndex(1), nullptr, engine);
    ASSERT_EQ(top->subLayers().size(), 1);
    top->setIdentifier(kQXDevelopAdjustmentLayerIdentifier);
    EXPECT_TRUE(top->isDevelopLayer());
    // Only `top` received the identifier, so the sublayer's answer comes from its ancestor.
    EXPECT_TRUE(top->subLayers().at(0)->isDevelopLayerOrDescendant());
    // Despite the variable's name this layer has no develop identifier, and the kind tests go by
    // the identifier.
    EXPECT_FALSE(develop->isDevelopLayerOrDescendant());
    develop->setIdentifier(kQXDodgeBurnOverlayLayerIdentifier);
    EXPECT_TRUE(develop->isDodgeBurnOverlayLayer());
    EXPECT_FALSE(develop->isDodgeBurnLayer());
}

// Retouching and picking on the image processor: the mask clipboard and its hostile
// payloads, the white-balance pipettes, content-aware erase and denoise into new layers.

#include "MaskTestSupport.h"

#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Retouch/QXMaskClipboard.h"
#include "engine/ImageProcessor.h"

#include <QCoreApplication>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <climits>

using namespace masks;

namespace {

// Builds a clipboard payload: width and height as little-endian 32-bit integers, then `floats`
// values of 0.5. The count is independent of the two sizes, so a case can declare more pixels than
// it carries: header(3, 2, 5) is 28 bytes long, while a 3 x 2 mask needs 8 + 6 * 4 = 32.
QByteArray header(qint32 width, qint32 height, qsizetype floats)
{
    QByteArray data(8 + 4 * floats, '\0');
    qToLittleEndian<qint32>(width, data.data());
    qToLittleEndian<qint32>(height, data.data() + 4);
    for (qsizetype i = 0; i < floats; ++i)
        qToLittleEndian<float>(0.5f, data.data() + 8 + 4 * i);
    return data;
}

// Copies the mask before handing it to the queue, so the engine layer gets an object of its own
// and the caller's mask can be reused or compared later. The sync call means the mask is in place
// when this returns, ahead of whatever the test queues next.
void setEngineMask(MaskFixture& f, const std::shared_ptr<QXIPLayer>& layer, const kord::MaskImage& mask)
{
    auto cpp = layer->cppLayer();
    auto copy = std::make_shared<kord::MaskImage>(mask);
    f.queue().sync([cpp, copy] { cpp->setMask(copy); });
}

// A w x h mask with the first `painted` pixels (row by row) set to 1.
kord::MaskImage paintedMask(int width, int height, int painted)
{
    kord::MaskImage mask(width, height, 0.f);
    // Writes by flat index, so `painted` must not exceed width * height.
    for (int i = 0; i < painted; ++i)
        mask.data()[i] = 1.f;
    return mask;
}

// Polls for at most 2000 rounds with a 2 ms sleep in each, so it gives up after four seconds or
// more. Running out of rounds is not reported here: the caller has to check afterwards that the
// condition was met.
template<class Done>
void waitFor(MaskFixture& f, Done done)
{
    for (int i = 0; i < 2000 && !done(); ++i) {
        f.settle();
        QThread::msleep(2);
    }
}

// Counts the calls instead of setting flags, so a test can tell one answer from two and see that
// the other callback stayed silent.
struct EraseAnswer {
    int completions = 0;
    int errors = 0;
    std::shared_ptr<QXIPLayer> layer;
    QString title, message;
};

// Starts an erase and returns once either callback has run. Both lambdas hold `answer` by
// reference, so it has to outlive the request. If the wait runs out, both counts are still 0 and
// the checks in the test fail.
void erase(MaskFixture& f, EraseAnswer& answer)
{
    f.processor->applyEraseCompletionError(
        [&answer](const std::shared_ptr<QXIPLayer>& layer) {
            ++answer.completions;
            answer.layer = layer;
        },
        [&answer](const QString& title, const QString& message) {
            ++answer.errors;
            answer.title = title;
            answer.message = message;
        });
    waitFor(f, [&answer] { return answer.completions + answer.errors > 0; });
    f.settle();
}

} // namespace

TEST(ProcessorRetouching, MaskClipboardBytes)
{
    // All six values are exact in binary floating point, so they can be compared for equality
    // after the round trip.
    kord::MaskImage mask(std::vector<float> {0.f, 0.25f, 0.5f, 0.75f, 1.f, 0.125f}, {3, 2});
    const QByteArray data = maskClipboardData(mask);
    // 8 bytes of sizes plus 6 values of 4 bytes each.
    ASSERT_EQ(data.size(), 32);
    EXPECT_EQ(qFromLittleEndian<qint32>(data.constData()), 3);
    EXPECT_EQ(qFromLittleEndian<qint32>(data.constData() + 4), 2);
    // Value 4 is column 1 of row 1 in a mask 3 wide; finding 1 there shows that rows follow each
    // other without padding.
    EXPECT_EQ(qFromLittleEndian<float>(data.constData() + 8 + 4 * 4), 1.f);

    auto back = maskFromClipboardData(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(firstDifference(back.get(), &mask), "");
    EXPECT_TRUE(maskFromClipboardData(data + QByteArray(12, '\0'))) << "bytes after the values are ignored";
}

TEST(ProcessorRetouching, MaskClipboardRefusesSizesItsPayloadCannotHold)
{
    struct Case {
        const char* what;
        QByteArray data;
    };
    // The cases aim at shortcuts in the size check. Zero width needs no values, so a length test
    // alone would accept it. The negative height has as many floats as 3 * 2. In 32 bits, 65536 *
    // 65536 wraps to 0, INT_MAX * INT_MAX to 1, which two floats would cover, and 65537 * 65536 to
    // 65536.
    const Case cases[] = {
        {"no header", QByteArray(7, '\0')},
        {"zero width", header(0, 5, 0)},
        {"negative height", header(3, -2, 6)},
        {"short payload", header(3, 2, 5)},
        {"huge size, tiny payload", header(65536, 65536, 1)},
        {"product overflowing 32 bits", header(INT_MAX, INT_MAX, 2)},
        {"product wrapping to a small count", header(65537, 65536, 1)},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(maskFromClipboardData(c.data)) << c.what;

    // The same payloads now go through the processor's paste, where a refusal must also leave the
    // layer's present mask and the history as they were.
    MaskFixture f;
    f.layer->createMask();
    f.settle();
    auto before = f.engineMask();
    const QStringList steps = f.history.names();
    // The pasteboard is found by the history manager's identificator, so writing to it here puts
    // the payload where the processor's paste looks for it.
    auto pasteboard = QXNamedPasteboard::pasteboardWithName(f.history.manager->identificator());
    for (const Case& c : cases) {
        pasteboard->clearContents();
        pasteboard->setDataForType(c.data, QXPasteboardTypeImageAlphaData);
        f.processor->pasteMaskToLayer(f.layer);
        f.settle();
        EXPECT_EQ(firstDifference(f.engineMask().get(), before.get()), "") << c.what;
    }
    EXPECT_EQ(f.history.names(), steps) << "a refused paste registers no step";
    pasteboard->clearContents();
}

TEST(ProcessorRetouching, CopyAndPasteAMaskBetweenLayers)
{
    MaskFixture f;
    // Set before the copy, because the identificator names the pasteboard the mask goes to. The
    // clean-up at the end finds it again by the same name.
    f.history.manager->setIdentificator(QStringLiteral("retouch-doc-a"));
    // 300 painted pixels in rows of 40 fill seven rows and half of the eighth, so a mask that came
    // back flipped or shifted would differ from the original.
    const kord::MaskImage painted = paintedMask(40, 30, 300);
    f.layer->createMask();
    f.settle();
    setEngineMask(f, f.layer, painted);
    f.processor->copyMaskFromLayer(f.layer);
    EXPECT_TRUE(f.processor->canReadMaskFromPasteboard());

    MaskFixture other;
    other.history.manager->setIdentificator(QStringLiteral("retouch-doc-b"));
    EXPECT_FALSE(other.processor->canReadMaskFromPasteboard()) << "each document has its own clipboard";

    auto target = f.processor->createLayer();
    ASSERT_TRUE(target);
    target->setName(QStringLiteral("Layer 2"));
    f.history.pass();
    f.processor->pasteMaskToLayer(target);
    f.settle();
    kord::MaskImage::Ptr pasted;
    auto cpp = target->cppLayer();
    // Reads the mask on the processing queue, where it is also written, and takes a copy to
    // compare afterwards on the test thread. `pasted` stays null if the layer has no mask.
    f.queue().sync([&pasted, cpp] {
        if (auto m = cpp->mask())
            pasted = std::make_shared<kord::MaskImage>(*m);
    });
    EXPECT_EQ(firstDifference(pasted.get(), &painted), "");
    EXPECT_TRUE(f.history.names().contains(QStringLiteral("Layer 2: Mask Pasted")));
    QXNamedPasteboard::pasteboardWithName(QStringLiteral("retouch-doc-a"))->clearContents();
}

TEST(ProcessorRetouching, PointPickAnswersWhetherItSampled)
{
    // -1 marks the outputs as unwritten. Refused picks must leave it there, and the successful
    // pick is recognised by a temperature above 0.
    float temperature = -1.f, tint = -1.f;
    auto empty = QXKordProcessor::make();
    EXPECT_FALSE(empty->getTemperatureTintForPickedPoint(&temperature, &tint, 1, 1)) << "nothing to sample";
    EXPECT_EQ(temperature, -1.f);
    EXPECT_EQ(tint, -1.f);

    MaskFixture f;
    EXPECT_FALSE(f.processor->getTemperatureTintForPickedPoint(&temperature, &tint, 100, 5)) << "outside the picture";
    EXPECT_EQ(temperature, -1.f);
    EXPECT_TRUE(f.processor->getTemperatureTintForPickedPoint(&temperature, &tint, 10, 10));
    EXPECT_GT(temperature, 0.f) << "a sampled pick writes its outputs";

    // Fresh variables, so the values written by the pick above can't satisfy this check. The
    // colour version takes the sample itself and needs no position in the picture.
    float fromColour = -1.f, tintFromColour = -1.f;
    f.processor->getTemperatureTintForPickedPointColor(&fromColour, &tintFromColour, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    EXPECT_GT(fromColour, 0.f);
}

TEST(ProcessorRetouching, EraseInsertsItsResultBelowTheEraseLayer)
{
    MaskFixture f;
    f.processor->setNotify(true);
    f.processor->makeNewEraseLayer();
    f.settle();
    auto eraseLayer = f.processor->editedLayer();
    ASSERT_TRUE(eraseLayer);
    EXPECT_EQ(eraseLayer->name(), "Erase");
    EXPECT_EQ(f.processor->activeLayer(), eraseLayer);
    EXPECT_TRUE(f.processor->showMask());
    // Noted before the erase, because the result is expected to take over exactly this index and
    // move the erase layer up by one.
    const qsizetype erasePosition = f.processor->layers().indexOf(eraseLayer);

    // The hole is 7 x 6 = 42 of 1200 pixels, far below the half at which an erase is refused.
    kord::MaskImage hole(40, 30, 0.f);
    for (int y = 10; y < 16; ++y)
        for (int x = 15; x < 22; ++x)
            hole.at(x, y) = 1.f;
    setEngineMask(f, eraseLayer, hole);
    // Created after the erase layer was added, so the count of 1 checked below belongs to the
    // insertion of the result alone.
    spine::NotificationRecorder listChanged(kQXImageProcessorLayersListDidChange);

    EraseAnswer answer;
    erase(f, answer);
    // Errors are checked first so that a failure prints the engine's message instead of just a
    // missing completion.
    ASSERT_EQ(answer.errors, 0) << answer.message.toStdString();
    ASSERT_EQ(answer.completions, 1);
    ASSERT_TRUE(answer.layer);
    EXPECT_EQ(answer.layer->name(), "Erased image layer");
    const QXLayerList layers = f.processor->layers();
    EXPECT_EQ(layers.indexOf(answer.layer), erasePosition);
    EXPECT_EQ(layers.indexOf(eraseLayer), erasePosition + 1) << "the erase layer stays on top";
    EXPECT_EQ(f.processor->activeLayer(), answer.layer);
    EXPECT_EQ(f.processor->editedLayer(), answer.layer);
    EXPECT_TRUE(eraseLayer->cppLayer()->isEnabled());
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_EQ(f.processor->processingCounter(), 0u);

    // The result was both active and edited after the erase; clearing hands both roles back to the
    // erase layer.
    f.processor->clearEraseLayer();
    f.settle();
    EXPECT_EQ(f.processor->editedLayer(), eraseLayer);
    EXPECT_EQ(f.processor->activeLayer(), eraseLayer);
}

// The limit is inclusive. 1200 / 600 = 2 is accepted, 1200 / 601 is just under 2 and refused, and
// a fully painted mask gives 1.
TEST(ProcessorRetouching, EraseRefusesAreasOverHalfTheMask)
{
    struct Case {
        int painted;
        bool accepted;
    };
    // 40 x 30 = 1200 pixels: 600 painted leaves a ratio of exactly 2.
    for (const Case& c : {Case {600, true}, Case {601, false}, Case {1200, false}}) {
        // A new fixture for each case, so the layer inserted by the accepted one doesn't enter the
        // next count.
        MaskFixture f(40, 30);
        f.processor->makeNewEraseLayer();
        f.settle();
        auto eraseLayer = f.processor->editedLayer();
        setEngineMask(f, eraseLayer, paintedMask(40, 30, c.painted));
        const qsizetype count = f.processor->layers().size();
        EraseAnswer answer;
        erase(f, answer);
        if (c.accepted) {
            EXPECT_EQ(answer.errors, 0) << c.painted;
            EXPECT_EQ(f.processor->layers().size(), count + 1) << c.painted;
            continue;
        }
        // A refusal goes to the error callback alone and has to leave the document as it was: same
        // number of layers, erase layer still enabled, counter back at 0.
        EXPECT_EQ(answer.errors, 1) << c.painted;
        EXPECT_EQ(answer.completions, 0);
        EXPECT_EQ(answer.title, "Erase can't be done");
        EXPECT_EQ(answer.message, "Sorry, but selected area is too large to be removed. Please select smaller objects.");
        EXPECT_EQ(f.processor->layers().size(), count);
        EXPECT_TRUE(eraseLayer->cppLayer()->isEnabled());
        EXPECT_EQ(f.processor->processingCounter(), 0u);
    }
}

TEST(ProcessorRetouching, DenoiseGoesRightAboveTheActiveLayer)
{
    MaskFixture f;
    // A second layer above the active one is needed to tell "right above the active layer" (index
    // 1) from "at the end of the list" (index 2).
    auto top = f.processor->createLayer();
    f.processor->setActiveLayer(f.layer);
    ASSERT_EQ(f.processor->layers().indexOf(f.layer), 0);
    std::shared_ptr<QXIPLayer> made;
    int calls = 0;
    f.processor->applyDenoiseCompletion(f.processor, [&](const std::shared_ptr<QXIPLayer>& layer) {
        ++calls;
        made = layer;
    });
    waitFor(f, [&calls] { return calls > 0; });
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name(), "Denoise layer");
    EXPECT_EQ(f.processor->layers().indexOf(made), 1);
    EXPECT_EQ(f.processor->layers().indexOf(top), 2);
    EXPECT_EQ(f.processor->activeLayer(), made);
    EXPECT_EQ(f.processor->editedLayer(), made);
}

TEST(ProcessorRetouching, DenoiseAndEraseWithoutTheirLayerInsertNothing)
{
    MaskFixture f;
    // The active layer is no longer in the list and nothing is being edited.
    f.processor->mutableLayers().clear();
    ASSERT_FALSE(f.processor->editedLayer());
    ASSERT_FALSE(f.processor->layers().contains(f.processor->activeLayer()));
    const QXLayerList before = f.processor->layers();

    int calls = 0;
    // Starts out non-null, so the check for null below proves that the callback delivered an empty
    // layer and not merely that nothing was written.
    std::shared_ptr<QXIPLayer> made = f.layer;
    f.processor->applyDenoiseCompletion(f.processor, [&](const std::shared_ptr<QXIPLayer>& layer) {
        ++calls;
        made = layer;
    });
    waitFor(f, [&calls] { return calls > 0; });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(made);
    EXPECT_EQ(f.processor->layers(), before) << "no position is made up for a missing active layer";

    EraseAnswer answer;
    erase(f, answer);
    // With no layer being edited, the erase ends in a completion without a layer, not in an error.
    EXPECT_EQ(answer.completions, 1);
    EXPECT_FALSE(answer.layer);
    EXPECT_EQ(f.processor->layers(), before);
    EXPECT_EQ(f.processor->processingCounter(), 0u);

    // An erase layer that left the list before the result came back.
    f.processor->createLayer();
    f.processor->makeNewEraseLayer();
    f.settle();
    auto eraseLayer = f.processor->editedLayer();
    // 100 of 1200 pixels stays under the size limit, so the request is accepted and its outcome
    // depends on the removal alone.
    setEngineMask(f, eraseLayer, paintedMask(40, 30, 100));
    EraseAnswer late;
    // Called directly and not through erase(), which would wait for the answer: the layer has to
    // be removed between the request and its result.
    f.processor->applyEraseCompletionError(
        [&late](const std::shared_ptr<QXIPLayer>& layer) {
            ++late.completions;
            late.layer = layer;
        },
        [&late](const QString&, const QString&) { ++late.errors; });
    f.processor->removeLayer(eraseLayer);
    // Taken after the removal, so the last check shows that the late result added nothing.
    const QXLayerList withoutErase = f.processor->layers();
    ASSERT_FALSE(withoutErase.contains(eraseLayer));
    waitFor(f, [&late] { return late.completions + late.errors > 0; });
    EXPECT_EQ(late.completions, 1);
    EXPECT_FALSE(late.layer);
    EXPECT_EQ(f.processor->layers(), withoutErase);
}

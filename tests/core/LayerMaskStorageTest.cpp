// Mask files (saving, loading, resampling, hostile files, failed writes) and the whole-mask
// operations clear, fill, invert, density and feather, with the mask-operation group.

#include "MaskTestSupport.h"

#include "core/ImageProcessing/Masks/QXDodgeBurnDispatchGroup.h"
#include "core/ImageProcessing/Masks/QXIPMask.h"
#include "engine/ImageCompressorProxy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace masks;

namespace {

// Lists regular files alone, sorted by name, so a folder that bears a mask file's name does not
// count.
QStringList maskFiles(const MaskFixture& f)
{
    return QDir(f.resources()).entryList({"*.kordcompressedmaskdata"}, QDir::Files, QDir::Name);
}

// True when the file could be opened and took all the bytes. A short write counts as a failure, so
// a test does not go on with half a file.
bool writeMaskFile(const QString& path, const kord::MaskImage& mask)
{
    const auto bytes = kord::ImageCompressorProxy::compressMask(mask);
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
        && file.write(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())) == qsizetype(bytes.size());
}

// Builds the uncompressed form: width and height as 4-byte little-endian integers, then the
// floats, also little-endian. The number of values is not checked against the size, which lets the
// tests make short and impossible files. A 2 by 2 size with three values gives 8 + 12 = 20 bytes.
QByteArray plainFile(qint32 width, qint32 height, const std::vector<float>& values)
{
    QByteArray bytes(8, '\0');
    qToLittleEndian(width, bytes.data());
    qToLittleEndian(height, bytes.data() + 4);
    for (float v : values) {
        char le[4];
        qToLittleEndian(v, le);
        bytes.append(le, 4);
    }
    return bytes;
}

// A mask painted with one stroke and saved as the base.
void paintAndSave(MaskFixture& f)
{
    f.layer->createMask();
    f.stroke({{0.3, 0.6}, {0.5, 0.6}}, 50.0);
    f.mask->finishDrawing();
    f.settle();
    f.mask->saveMaskForce(true);
}

} // namespace

TEST(LayerMaskStorage, SavingWritesOneBaseAndStartsTheStackAnew)
{
    MaskFixture f;
    paintAndSave(f);
    const QString name = f.mask->historyMaskName();
    EXPECT_TRUE(name.endsWith(".kordcompressedmaskdata"));
    EXPECT_EQ(maskFiles(f), QStringList {name}) << "a forced save returns after the file exists";
    EXPECT_TRUE(f.mask->brushStack().isEmpty());

    f.mask->saveMask();
    EXPECT_EQ(f.mask->historyMaskName(), name) << "a base exists: a normal save does nothing";

    // These two saves pass over the existing name, so each writes a further file: with the first
    // base that makes 3.
    f.mask->saveMaskForceWithIgnoreHistoryMaskName();
    f.mask->saveMaskForceWithIgnoreHistoryMaskName();
    EXPECT_EQ(maskFiles(f).size(), 3);

    // A brush controller is what marks the mask as being painted, so the save that follows must
    // leave the name alone.
    f.mask->createBrushController();
    const QString painting = f.mask->historyMaskName();
    f.mask->saveMaskForceWithIgnoreHistoryMaskName();
    EXPECT_EQ(f.mask->historyMaskName(), painting) << "a mask being painted is not saved";
}

TEST(LayerMaskStorage, LoadingBringsTheBaseBackPixelForPixel)
{
    MaskFixture f;
    paintAndSave(f);
    const QString name = f.mask->historyMaskName();
    auto saved = f.engineMask();

    // Changes the engine mask after the save. Loading the base has to bring back the saved
    // picture, without this second stroke.
    f.stroke({{0.8, 0.2}});
    f.mask->finishDrawing();
    f.mask->setHistoryMaskName(QString());
    f.settle();
    EXPECT_FALSE(f.engineMask()) << "no name: the engine mask goes";
    EXPECT_FALSE(f.layer->hasMask());

    // Made after the mask was taken away, so it counts the announcements of the load and not those
    // of the removal.
    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);
    f.mask->setHistoryMaskName(name);
    f.settle();
    EXPECT_EQ(firstDifference(saved.get(), f.engineMask().get()), "");
    EXPECT_TRUE(f.layer->hasMask());
    const int announced = changes.count();
    EXPECT_GT(announced, 0);

    f.mask->setHistoryMaskName(name);
    f.settle();
    EXPECT_EQ(changes.count(), announced) << "the same name again reloads nothing";
}

TEST(LayerMaskStorage, AFileOfAnotherSizeIsResampledToTheCanvas)
{
    MaskFixture f(40, 30);
    // Half the canvas size in both directions, with the left half 0 and the right half 1.
    kord::MaskImage small(20, 15, 0.f);
    for (int y = 0; y < 15; ++y)
        for (int x = 10; x < 20; ++x)
            small.at(x, y) = 1.f;
    ASSERT_TRUE(writeMaskFile(QDir(f.resources()).filePath("small.kordcompressedmaskdata"), small));

    f.mask->setHistoryMaskName("small.kordcompressedmaskdata");
    f.settle();
    auto m = f.engineMask();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->width(), 40);
    EXPECT_EQ(m->height(), 30);
    // Columns 5 and 35 fall at about 2.5 and 17.5 in the small mask, far from the edge at 10, so
    // blending between neighbours does not reach them. The tolerance leaves room for rounding
    // alone.
    EXPECT_NEAR(m->at(5, 15), 0.f, 1e-4);
    EXPECT_NEAR(m->at(35, 15), 1.f, 1e-4);
}

TEST(LayerMaskStorage, PlainAndDamagedFiles)
{
    // The size asks for four values and the file has three. Values run row by row, so the third
    // belongs to (0, 1) and the missing one to (1, 1).
    auto three = QXLayerMask::decodeMaskFile(plainFile(2, 2, {0.25f, 0.5f, 0.75f}), false);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->at(0, 1), 0.75f);
    EXPECT_EQ(three->at(1, 1), 0.f) << "values missing from the file are 0";

    // In order: fewer bytes than the 8-byte header, a zero width, a negative width, and a size
    // whose product overflows. In 32 bits 0x7fffffff times itself wraps round to 1, which would
    // match the single value in that file, so the size must be checked without such a wrap.
    const QByteArray hostile[] = {
        QByteArray("abc"),
        plainFile(0, 5, {}),
        plainFile(-3, 2, {}),
        plainFile(0x7fffffff, 0x7fffffff, {1.f}),
    };
    for (const QByteArray& bytes : hostile)
        EXPECT_FALSE(QXLayerMask::decodeMaskFile(bytes, false)) << bytes.size() << " bytes";
    // The second argument selects the compressed form, and there bytes that cannot be unpacked
    // must give no mask either.
    EXPECT_FALSE(QXLayerMask::decodeMaskFile(QByteArray(64, 'x'), true));

    MaskFixture f;
    f.layer->createMask();
    QFile damaged(QDir(f.resources()).filePath("bad.kordcompressedmaskdata"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(100, '\x07'));
    // Closing writes out what QFile still buffers, so the load below sees the whole damaged file.
    damaged.close();
    f.mask->setHistoryMaskName("bad.kordcompressedmaskdata");
    f.settle();
    // A load that fails leaves the layer as if it had no mask: the one created above goes, and the
    // bad name is not kept, so a later save is not held back by it.
    EXPECT_FALSE(f.engineMask());
    EXPECT_FALSE(f.layer->hasMask());
    EXPECT_TRUE(f.mask->historyMaskName().isEmpty());
}

TEST(LayerMaskStorage, AFailedWriteKeepsNoName)
{
    MaskFixture f;
    f.layer->createMask();
    f.stroke({{0.5, 0.5}});
    f.mask->finishDrawing();
    f.settle();
    const QVariantList stack = f.mask->brushStack();
    // A folder in place of the file makes the write fail.
    ASSERT_TRUE(QDir(f.resources()).mkdir("forced.kordcompressedmaskdata"));
    ASSERT_TRUE(QDir(f.resources()).mkdir("background.kordcompressedmaskdata"));

    // The given identifier becomes the file name, which is how this save meets the folder of the
    // same name. A forced save has its result on return, so the name can be checked at once.
    f.mask->saveMaskForceWithHistoryMaskUUID(true, "forced");
    EXPECT_TRUE(f.mask->historyMaskName().isEmpty());
    EXPECT_EQ(f.mask->brushStack(), stack) << "the steps stay the description of the mask";

    f.mask->saveMaskForceWithHistoryMaskUUID(false, "background");
    // The background save needs two waits: one for the write itself, then one for the event loop,
    // through which its failure reaches the mask on this thread.
    QXLayerMask::waitForPendingMaskWrites();
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.mask->historyMaskName().isEmpty()) << "no file holds that base";

    f.mask->saveMaskForce(true);
    EXPECT_FALSE(f.mask->historyMaskName().isEmpty()) << "the next save writes a new base";
}

TEST(LayerMaskStorage, APackageHoldsTheFileOfABackgroundSave)
{
    // About 1.9 million floats, or 7.7 MB, so that writing the file takes noticeable time.
    MaskFixture f(1600, 1200);
    QByteArray values(1600 * 1200 * 4, Qt::Uninitialized);
    auto* v = reinterpret_cast<float*>(values.data());
    // The unsigned product wraps at 32 bits and scatters neighbouring indices; 16 of its bits are
    // then scaled to 0 to 1. For i = 1 those bits are 14201, which gives about 0.217.
    for (int i = 0; i < 1600 * 1200; ++i)
        v[i] = float((i * 2654435761u) >> 8 & 0xffff) / 65535.f; // little to compress
    f.layer->applyMaskWithCallback(std::make_shared<QXIPMask>(values, QSizeF(1600, 1200)), nullptr);
    spine::drain(f.queue());
    QCoreApplication::processEvents(); // the layer saves the new mask in the background
    const QString name = f.mask->historyMaskName();
    ASSERT_FALSE(name.isEmpty());
    // Nothing here waits for pending mask writes, so building the package has to do so itself
    // before it reads the file.
    const QVariantMap package = f.history.manager->historyDictWithResourcesDataFullHistory(true, true);
    // The package holds values of several kinds, so just the maps are searched for the mask's
    // name. The name alone is not enough: its bytes must not be empty.
    bool found = false;
    for (const QVariant& value : package)
        if (value.typeId() == QMetaType::QVariantMap && value.toMap().contains(name))
            found = !value.toMap().value(name).toByteArray().isEmpty();
    EXPECT_TRUE(found) << "the mask file was still being written";
}

TEST(LayerMaskStorage, WholeMaskOperationsMatchTheirRecords)
{
    // One row per operation. A value of 0 or more is expected in all pixels, while a negative one
    // means that each pixel must be 1 minus its painted value. The step is the newest history
    // name.
    struct Case {
        const char* what;
        std::function<void(QXLayerMask&)> run;
        QStringList ids;
        float value;
        QString step;
    };
    // Filling and clearing make the earlier steps pointless, so their record replaces the stack.
    // Inverting depends on them and is added at the end.
    const std::vector<Case> cases = {
        {"fill", [](QXLayerMask& m) { m.fillMask(); }, {"FillMask"}, 1.f, "Layer 1: Mask Filled"},
        {"fill, invert", [](QXLayerMask& m) { m.fillMask(); m.invertMask(); }, {"FillMask", "InvertMask"}, 0.f,
            "Layer 1: Mask Filled"}, // one gesture: one step
        {"invert", [](QXLayerMask& m) { m.invertMask(); }, {"BeginStroke", "BrushAtPoint", "EndStroke", "InvertMask"},
            -1.f, "Layer 1: Mask Inverted"},
        {"clear", [](QXLayerMask& m) { m.clearMaskWithNextDelete(false); }, {"ClearMask"}, 0.f, "Layer 1: Mask Cleared"},
    };
    for (const Case& c : cases) {
        MaskFixture f;
        f.layer->createMask();
        f.stroke({{0.5, 0.5}});
        f.mask->finishDrawing();
        f.settle();
        auto painted = f.engineMask();
        c.run(*f.mask);
        f.settle();
        EXPECT_EQ(stepIDs(f.mask->brushStack()), c.ids) << c.what;
        // With an empty history the index is -1, for which value() gives an empty string, so the
        // check fails without a crash.
        EXPECT_EQ(f.history.names().value(f.history.names().size() - 1), c.step) << c.what;
        auto m = f.engineMask();
        ASSERT_TRUE(m) << c.what;
        for (int i = 0; i < int(m->pixelCount()); ++i) {
            const float want = c.value >= 0.f ? c.value : 1.f - painted->data()[i];
            // Stops at the first wrong pixel, so a bad mask gives one message and not one for each
            // pixel.
            if (std::abs(m->data()[i] - want) > 1e-6f) {
                ADD_FAILURE() << c.what << ": pixel " << i << " is " << m->data()[i] << ", not " << want;
                break;
            }
        }
        EXPECT_TRUE(f.layer->hasMask()) << c.what;
        EXPECT_FALSE(f.mask->brushController()) << c.what << ": a controller made for the operation goes again";
    }
}

TEST(LayerMaskStorage, ClearForDeletionAndThePaintingFlag)
{
    MaskFixture f;
    f.layer->createMask();
    // The argument tells whether the mask itself is about to go. With true the step is named a
    // deletion and the layer ends without a mask; with false, as below, an empty mask stays and
    // still counts as painted.
    f.mask->clearMaskWithNextDelete(true);
    f.settle();
    EXPECT_EQ(f.history.names().value(0), "Layer 1: Mask Deleted");
    EXPECT_FALSE(f.mask->paintingStarted());
    EXPECT_FALSE(f.layer->hasMask());

    MaskFixture g;
    g.layer->createMask();
    g.mask->clearMaskWithNextDelete(false);
    g.settle();
    EXPECT_TRUE(g.mask->paintingStarted());
    EXPECT_TRUE(g.layer->hasMask());
}

TEST(LayerMaskStorage, DensityAndFeatherGiveTheEnginesSettingOfThePainting)
{
    MaskFixture f;
    f.layer->createMask();
    f.stroke({{0.4, 0.5}, {0.6, 0.5}});
    f.settle();
    auto painted = f.engineMask();

    {
        // Holds the queue so that the settings pile up. The density of 40 follows 20 before any
        // work is done, and the result must show 40 as if 20 had not been set.
        spine::QueueBlocker busy(f.queue());
        f.mask->setDensity(20);
        f.mask->setDensity(40);
        f.mask->setFeather(30);
    }
    f.settle();
    // A beginning, two points and an end make the four records of the stroke.
    EXPECT_TRUE(f.mask->brushStack().size() == 4) << "density and feather are not steps";

    kord::MaskImage want(painted->size());
    // Computed from the picture taken before any setting, so the mask must also start from the
    // painting and not from an earlier result.
    kord::applyMaskSetting(*painted, kord::MaskSetting {40.f, 30.f}, want);
    EXPECT_EQ(firstDifference(&want, f.engineMask().get()), "");

    // Applying the same settings again must change nothing. If they were worked into the mask
    // already shown, density and feather would count twice.
    f.mask->applyFeatherAndDensity();
    f.settle();
    EXPECT_EQ(firstDifference(&want, f.engineMask().get()), "");
}

TEST(LayerMaskStorage, TheOperationGroupWaitsForAClear)
{
    EXPECT_EQ(QXDodgeBurnDispatchGroup::shared(), QXDodgeBurnDispatchGroup::shared());
    bool ranAtOnce = false;
    // No mask operation is open at this point, so the group has nothing to wait for and the block
    // needs no more than its queue to run.
    platform::OperationQueue other;
    QXDodgeBurnDispatchGroup::shared()->notifyOnQueueBlock(other, [&ranAtOnce] { ranAtOnce = true; });
    spine::drain(other);
    EXPECT_TRUE(ranAtOnce);

    MaskFixture f;
    f.layer->createMask();
    spine::NotificationRecorder changes(kQXLayerMaskDidChangeNotification);
    // Starts at -1, which tells a waiter that did not run from one that ran before any
    // announcement and saw 0.
    int seenByWaiter = -1;
    f.mask->clearMaskWithNextDelete(false);
    // Registered after the clear was started, so the group is already busy. The block refers to
    // local variables and therefore has to run before the test ends, which settling sees to.
    QXDodgeBurnDispatchGroup::shared()->notifyOnMainQueueBlock([&] { seenByWaiter = changes.count(); });
    f.settle();
    EXPECT_GE(seenByWaiter, 1) << "the waiter runs after the clear's announcement";
}

/*
 * Runs QXHDRProcessor on small generated brackets, from loading and merging to the cached middle
 * bracket and its rules for layers, presets, workspaces and history. The fixture holds one history
 * for the whole test, so a second processor given the same history acts as a reopened document and
 * finds the files the first one left in the resources folder. Merge phases arrive off the main
 * thread, and the middle bracket is written on a static queue shared by the processors. The tests
 * therefore spin the event loop until a completion or notification arrives, and drain that queue
 * before they read, delete or list the cache file.
 */
#include "BracketTestFiles.h"
#include "HistoryTestDelegate.h"
#include "ImageTestFixtures.h"
#include "SpineTestSupport.h"

#include "common/TestSupport.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/HDR/QXHDRProcessor.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/HDR/QXHDRSettings.h"
#include "core/ImageProcessing/HDR/QXSortByEvs.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Services/QXCoreInjectorService.h"
#include "core/Services/QXWorkspaceService.h"
#include "engine/ImageCompressorProxy.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <cmath>

using heliant::test::waitUntil;

namespace {

// A real history whose cached initial texture the test chooses.
class CachedTextureHistory : public QXHistoryManager {
public:
    // Unset by default, and a load then merges the brackets. Once a test stores the path of a
    // readable texture here, later loads with this history take that texture and skip the merge.
    QString texture;
    QString cachedInitialTexturePath() const override { return texture; }
};

// Collects the phases of a merge. The callback writes from another thread while the test reads, so
// both fields are guarded by the mutex. offMain starts true and is and-ed with each report: a
// single report on the main thread turns it false for good. With no report at all it stays true,
// so it proves something only together with a check that phases is not empty.
struct PhaseLog {
    std::mutex mutex;
    std::vector<std::uint64_t> phases;
    bool offMain = true;
    std::size_t count()
    {
        // Takes the lock itself, so it must not be called by code that already holds the mutex,
        // which is not recursive.
        std::lock_guard lock(mutex);
        return phases.size();
    }
};

// Three or more generated brackets of one scene, EV −2 apart, darkest first.
QList<QUrl> makeBrackets(const QString& dir, int count)
{
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        brackets::BracketExif exif;
        // Centres the stops on 0: a count of 3 gives -2, 0, 2, a count of 4 gives -3, -1, 1, 3,
        // and a count of 1 gives 0. The division must be by 2.0, as integer division would centre
        // four brackets on index 1 and give -2, 0, 2, 4.
        const double stops = 2.0 * (i - (count - 1) / 2.0);
        exif.bias = stops;
        exif.exposureTime = std::pow(2.0, stops) / 100;
        const QString path = QDir(dir).filePath(QStringLiteral("frame%1.jpg").arg(i));
        urls.append(QUrl::fromLocalFile(brackets::writeBracket(path, brackets::scene(96, 64, std::pow(2.0, stops) * 0.5), exif)));
    }
    return urls;
}

bool samePixels(const kord::ImageDataRGB& a, const kord::ImageDataRGB& b)
{
    // The sizes are compared first because the loops index the rows of b with the bounds of a. The
    // pixels must then match exactly, without a tolerance, which suits data that was copied,
    // stored and read back, or decoded twice by the same reader.
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const auto& p = a.row(y)[x];
            const auto& q = b.row(y)[x];
            if (p.r != q.r || p.g != q.g || p.b != q.b)
                return false;
        }
    return true;
}

kord::ImageDataRGBPtr readCache(const QString& path)
{
    QFile file(path);
    // Null stands for a file that cannot be opened, so callers assert the result before they use
    // it.
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray bytes = file.readAll();
    return kord::ImageCompressorProxy::uncompress(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

class HDRProcessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        history->setDelegate(delegate);
        dir = heliant::test::makeTempDir(QStringLiteral("hdr"));
    }
    // The queue outlives the test. A write still waiting here could otherwise run during the next
    // test, when this fixture and its folder are no longer in use.
    void TearDown() override { QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished(); }

    std::shared_ptr<QXHDRProcessor> newProcessor(const std::shared_ptr<PhaseLog>& log = nullptr)
    {
        // The processors of one test get the same history and so share one resources folder,
        // through which a later processor finds the files of an earlier one. The callback holds
        // the log by shared pointer, which keeps it alive for as long as a phase can still be
        // reported; without a log no callback is set.
        auto processor = QXHDRProcessor::make();
        processor->setHistoryManager(history);
        if (log) {
            processor->setHdrMergePhaseCallback([log](std::uint64_t phase) {
                std::lock_guard lock(log->mutex);
                log->phases.push_back(phase);
                log->offMain = log->offMain && !platform::isMainThread();
            });
        }
        return processor;
    }

    // Loads through the base loader and waits for its completion on the main thread.
    static bool load(const std::shared_ptr<QXHDRProcessor>& processor, const QList<QUrl>& urls, bool* middleAtCompletion = nullptr)
    {
        // The flag and the processor are captured by value, so a completion that comes after the
        // 60 second limit still finds both alive. middleAtCompletion is a plain pointer, so the
        // caller's variable has to last until the completion has run.
        auto done = std::make_shared<std::atomic<bool>>(false);
        processor->loadImageFromURLsCompletionHandler(urls, [done, processor, middleAtCompletion](auto&&...) {
            // Sampled inside the completion, since a look after the wait could also see a bracket
            // that arrived a moment later.
            if (middleAtCompletion)
                *middleAtCompletion = processor->middleBracketDataPtr() != nullptr;
            done->store(true);
        });
        // True means that the completion ran, not that a picture was loaded: unreadable brackets
        // give true as well and leave no initial layer. False means the time ran out.
        return waitUntil([done] { return done->load(); }, std::chrono::seconds(60));
    }

    // The file name is fixed, so processors that share the history also share this one file, and
    // the last write wins.
    QString middleCachePath() const { return QDir(history->resourcesPath()).filePath(kQXCachedMiddleBracketFileName); }

    std::shared_ptr<CachedTextureHistory> history = std::make_shared<CachedTextureHistory>();
    std::shared_ptr<HistoryTestDelegate> delegate = std::make_shared<HistoryTestDelegate>();
    QString dir;
};

TEST_F(HDRProcessorTest, MergeFillsTheInitialLayerReportsPhasesAndCachesTheMiddleBracket)
{
    const QList<QUrl> urls = makeBrackets(dir, 3);
    auto log = std::make_shared<PhaseLog>();
    auto processor = newProcessor(log);
    // Created before the load, because the recorder can only count notifications sent after it
    // exists.
    spine::NotificationRecorder updates(kQXImageProcessorMiddleBracketDataUpdated);
    ASSERT_TRUE(load(processor, urls));

    auto initial = std::dynamic_pointer_cast<QXIPImageLayer>(processor->initialLayer());
    ASSERT_TRUE(initial);
    EXPECT_EQ(processor->canvasSize(), QSizeF(96, 64));
    // The merged picture lives in the initial layer, which stays out of layers(); the active layer
    // is a different one.
    EXPECT_FALSE(processor->layers().contains(processor->initialLayer()));
    ASSERT_TRUE(processor->activeLayer());
    EXPECT_NE(processor->activeLayer(), processor->initialLayer());

    EXPECT_EQ(processor->paths(), (QStringList {urls[0].toLocalFile(), urls[1].toLocalFile(), urls[2].toLocalFile()}));
    ASSERT_TRUE(processor->hdrSettings());
    // Compared by value through both pointers: a processor that was given no settings ends up with
    // ones equal to the defaults.
    EXPECT_EQ(*processor->hdrSettings(), *QXHDRSettings::defaultSettings());

    {
        // The lock lives in a block of its own, so it is released before the waits below and
        // cannot hold up a phase that is reported late.
        std::lock_guard lock(log->mutex);
        ASSERT_FALSE(log->phases.empty());
        EXPECT_TRUE(log->offMain);
        for (std::uint64_t phase : log->phases)
            EXPECT_TRUE(phase <= 6 || phase == 200) << phase;
        EXPECT_EQ(log->phases.back(), 6u);
    }

    // Kept as a handle, so the check after update() can demand the very same object and not merely
    // equal pixels.
    const kord::ImageDataRGBPtr middle = processor->middleBracketDataPtr();
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->width(), 96);
    EXPECT_TRUE(waitUntil([&] { return updates.count() == 1; }));
    EXPECT_TRUE(updates.allOnMainThread());

    // The cache file is written in the background and may be absent or incomplete until the queue
    // is empty. The exact comparison that follows also shows that compressing and reading back
    // loses nothing here.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    const kord::ImageDataRGBPtr cached = readCache(middleCachePath());
    ASSERT_TRUE(cached);
    EXPECT_TRUE(samePixels(*cached, *middle));

    // An engine update leaves the comparison on the middle bracket.
    processor->update();
    // Gives work queued by update() time to run; checked at once, the handle might be unchanged
    // only because nothing had happened yet.
    heliant::test::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(processor->middleBracketDataPtr(), middle);
    auto before = std::dynamic_pointer_cast<QXIPImage>(processor->originalCroppedImageForCompare());
    ASSERT_TRUE(before);
    EXPECT_TRUE(samePixels(*before->imageData(), *middle));
}

TEST_F(HDRProcessorTest, ReopeningTakesTheCachedTextureAndSkipsTheMerge)
{
    const QList<QUrl> urls = makeBrackets(dir, 3);
    auto first = newProcessor();
    ASSERT_TRUE(load(first, urls));
    const kord::ImageDataRGBPtr middle = first->middleBracketDataPtr();
    ASSERT_TRUE(middle);
    // The reopened processor is to find a finished cache file, so the write started by the first
    // load must end before the second load begins.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    // The merged texture as the history keeps it.
    const QString texture = QDir(history->resourcesPath()).filePath("initial.kordcompressedimagedata");
    auto mergedImage = std::dynamic_pointer_cast<QXIPImageLayer>(first->initialLayer())->cppSourceImage();
    ASSERT_TRUE(mergedImage);
    ASSERT_TRUE(fixtures::writeFile(texture, QXKordHelper::compressedImageDataForImage(mergedImage)));
    // From here on the loads in this test take this texture for as long as it can be decoded. That
    // is why the phase count stays 0 until the file is overwritten with damaged bytes.
    history->texture = texture;
    first.reset();

    auto log = std::make_shared<PhaseLog>();
    auto reopened = newProcessor(log);
    bool middleAtCompletion = false;
    ASSERT_TRUE(load(reopened, urls, &middleAtCompletion));
    EXPECT_EQ(log->count(), 0u);
    // With the cache file in place the middle bracket is already set when the completion runs, so
    // a caller can use it there without waiting.
    EXPECT_TRUE(middleAtCompletion);
    ASSERT_TRUE(reopened->middleBracketDataPtr());
    EXPECT_TRUE(samePixels(*reopened->middleBracketDataPtr(), *middle));
    auto initial = std::dynamic_pointer_cast<QXIPImageLayer>(reopened->initialLayer());
    ASSERT_TRUE(initial);
    // The pixels came from the cached texture, yet the layer names the middle bracket as its
    // source: index 1 of the three URLs.
    EXPECT_EQ(initial->sourceTextureURL(), urls[1].toString());
    EXPECT_EQ(reopened->paths().size(), 3);
    ASSERT_TRUE(reopened->hdrSettings());

    // Without the middle-bracket cache the middle file is read later, on the main thread. The
    // reopen rewrites the cache in the background: that write ends before the file goes.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    QFile::remove(middleCachePath());
    auto slow = newProcessor(log);
    bool slowMiddleAtCompletion = true;
    ASSERT_TRUE(load(slow, urls, &slowMiddleAtCompletion));
    EXPECT_EQ(log->count(), 0u);
    // The load can complete before the middle bracket has been read, so the test polls for it. The
    // phase count above is still 0: a missing middle-bracket cache alone does not bring the merge
    // back.
    ASSERT_TRUE(waitUntil([&] { return slow->middleBracketDataPtr() != nullptr; }));
    auto expected = QXImageReader::sharedReader().readImageWithPathFastRawPreview(urls[1].toLocalFile(), false);
    ASSERT_TRUE(expected);
    // The expected picture goes through the same reader call with the same arguments, so exact
    // equality is fair. It also shows that the middle bracket is the decoded file and not the
    // merged texture.
    EXPECT_TRUE(samePixels(*slow->middleBracketDataPtr(), *expected->imageData(kord::SizeZero, kord::RectF {}, true)));

    // A damaged cached texture falls back to the merge.
    ASSERT_TRUE(fixtures::writeFile(texture, QByteArray("damaged")));
    auto merged = newProcessor(log);
    auto chosen = std::make_shared<QXHDRSettings>();
    chosen->setAlignment(true);
    merged->setHdrSettings(chosen);
    ASSERT_TRUE(load(merged, urls));
    // The same log was still at 0 after the two loads before this one, so a count above 0 must
    // come from this load's merge.
    EXPECT_GT(log->count(), 0u);
    EXPECT_TRUE(merged->initialLayer());
    EXPECT_EQ(merged->hdrSettings(), chosen); // the document's settings are kept
}

TEST_F(HDRProcessorTest, SlowPathReadsTheBracketAtHalfTheCount)
{
    // An even count has no true middle. Half of 4 is index 2, so the third file is taken, the one
    // at +1 stop, and not the second at -1. For three brackets, integer division gives index 1.
    const QList<QUrl> urls = makeBrackets(dir, 4);
    auto source = newProcessor();
    source->setMiddleBracketDataPtr(fixtures::rampData(96, 64));
    const QString texture = QDir(history->resourcesPath()).filePath("initial4.kordcompressedimagedata");
    // The texture is a plain ramp that was not merged from these brackets. The load accepts it all
    // the same, and a middle bracket taken from it by mistake would not match the third file.
    ASSERT_TRUE(fixtures::writeFile(texture, QXKordHelper::compressedImageDataForImage(std::make_shared<kord::Image>(fixtures::rampData(96, 64)))));
    history->texture = texture;
    // The ramp set on the source processor is on its way to the cache file. The write has to end
    // before the removal, or the file could come back and the load would take it instead of
    // reading a bracket.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    QFile::remove(middleCachePath());

    auto processor = newProcessor();
    ASSERT_TRUE(load(processor, urls));
    ASSERT_TRUE(waitUntil([&] { return processor->middleBracketDataPtr() != nullptr; }));
    auto third = QXImageReader::sharedReader().readImageWithPathFastRawPreview(urls[2].toLocalFile(), false);
    EXPECT_TRUE(samePixels(*processor->middleBracketDataPtr(), *third->imageData(kord::SizeZero, kord::RectF {}, true)));
}

TEST_F(HDRProcessorTest, UnreadableBracketsLoadNothing)
{
    QList<QUrl> urls;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        const QString path = QDir(dir).filePath(name);
        ASSERT_TRUE(fixtures::writeFile(path, "not a picture"));
        urls.append(QUrl::fromLocalFile(path));
    }
    auto processor = newProcessor();
    // A load that fails still calls its completion, so callers have to look at the initial layer
    // to learn whether anything was loaded.
    ASSERT_TRUE(load(processor, urls));
    EXPECT_FALSE(processor->initialLayer());
    EXPECT_TRUE(processor->layers().isEmpty());
    EXPECT_FALSE(processor->middleBracketDataPtr());
    // Drained before the check that no file exists, since a write still waiting in the queue would
    // otherwise go unnoticed.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    EXPECT_FALSE(QFile::exists(middleCachePath()));
}

TEST_F(HDRProcessorTest, SettingTheSameMiddleBracketTwiceAnnouncesAndWritesOnce)
{
    auto processor = newProcessor();
    spine::NotificationRecorder updates(kQXImageProcessorMiddleBracketDataUpdated);
    const kord::ImageDataRGBPtr data = fixtures::rampData(8, 6);
    processor->setMiddleBracketDataPtr(data);
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    ASSERT_TRUE(QFile::exists(middleCachePath()));
    // Removes the result of the first write, so a second write would show itself by the file
    // coming back.
    QFile::remove(middleCachePath());

    processor->setMiddleBracketDataPtr(data);
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    // Notifications may be delivered through the event loop, so it runs for a moment before the
    // count is read; a second one would otherwise be missed.
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(updates.count(), 1);
    EXPECT_FALSE(QFile::exists(middleCachePath()));

    // An empty handle writes nothing and leaves the earlier file.
    processor->setMiddleBracketDataPtr(fixtures::rampData(4, 4));
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    processor->setMiddleBracketDataPtr(nullptr);
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    // The width tells which write survived: 4 belongs to the last real bracket, 8 to the first
    // one. A null bracket therefore neither empties nor replaces the file.
    const auto kept = readCache(middleCachePath());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->width(), 4);
}

TEST_F(HDRProcessorTest, TheMiddleBracketIsWrittenOffTheCallingThread)
{
    auto processor = newProcessor();
    // While the cache queue is held, setting returns and nothing is on disk yet.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Occupies the queue until release is set, so the write queued next has to wait behind this
    // job. The flag is shared by value and stays valid for as long as the job runs.
    QXHDRProcessor::middleBracketCacheQueue().async([release] {
        while (!release->load())
            QThread::msleep(1);
    });
    processor->setMiddleBracketDataPtr(fixtures::rampData(8, 6));
    // This has to be an EXPECT: an ASSERT would leave the test before release is set, and the wait
    // in TearDown would then never end.
    EXPECT_FALSE(QFile::exists(middleCachePath()));
    release->store(true);
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(QFile::exists(middleCachePath()));
}

TEST_F(HDRProcessorTest, TexturesOfAStateNameEveryBracketAndTheCacheOnce)
{
    auto processor = newProcessor();
    processor->setPaths({"/a/frame0.jpg", "/a/frame1.jpg"});
    // Names already given keep their place and are not repeated; what is missing is appended by
    // file name, without its folder. Here only frame0.jpg is missing. An empty list gets the
    // brackets in path order and then the cache file. The paths need not exist on disk.
    EXPECT_EQ(processor->texturesAddingBracketFiles({"tex", kQXCachedMiddleBracketFileName, "frame1.jpg"}),
        (QStringList {"tex", kQXCachedMiddleBracketFileName, "frame1.jpg", "frame0.jpg"}));
    EXPECT_EQ(processor->texturesAddingBracketFiles({}), (QStringList {"frame0.jpg", "frame1.jpg", kQXCachedMiddleBracketFileName}));
    EXPECT_TRUE(processor->allTexturesFromStateUUID("no-such-state").isEmpty());
}

TEST_F(HDRProcessorTest, EditingAndDuplicatingRules)
{
    auto engine = spine::engineProcessor({spine::engineAdjustmentLayer(0), spine::engineAdjustmentLayer(1), spine::engineAdjustmentLayer(0)});
    auto processor = QXKordProcessor::makeWithKordProcessor<QXHDRProcessor>(engine);
    // The three engine layers come out as two listed layers; the one made with 1 becomes the
    // sublayer of the first.
    ASSERT_EQ(processor->layers().size(), 2);
    const auto first = processor->layers().at(0);
    const auto top = processor->layers().at(1);
    processor->setActiveLayerAndSkipStateDidChangeNotification(first, true);
    ASSERT_EQ(first->subLayers().size(), 1);
    const auto sublayer = std::dynamic_pointer_cast<QXIPLayer>(first->subLayers().first());

    // The answer for the sublayer depends on the active layer: no while its own superlayer is
    // active, yes once the other layer is.
    EXPECT_FALSE(processor->canEditLayer(sublayer));
    EXPECT_TRUE(processor->canEditLayer(first));
    EXPECT_TRUE(processor->canEditLayer(top));
    processor->setActiveLayerAndSkipStateDidChangeNotification(top, true);
    EXPECT_TRUE(processor->canEditLayer(sublayer));

    // The layer at index 0 is refused and the one at index 1 is allowed. duplicateLayer below
    // follows the same answers: the list stays at 2 for the first and grows to 3 for the second.
    EXPECT_FALSE(processor->canDuplicateLayer(first));
    EXPECT_TRUE(processor->canDuplicateLayer(top));
    // The base rule still holds: a layer outside the list cannot be duplicated.
    EXPECT_FALSE(processor->canDuplicateLayer(QXIPLayerFactory::layerWithLayerType(QXLayerTypeDefault)));
    // Duplicating goes through the rule.
    processor->duplicateLayer(first);
    EXPECT_EQ(processor->layers().size(), 2);
    processor->duplicateLayer(top);
    EXPECT_EQ(processor->layers().size(), 3);
    EXPECT_FALSE(processor->useInitialLayerAsFirst());
    // The injector makes an HDR processor for the HDR protocol, a plain one otherwise.
    auto made = QXCoreInjectorService::makeInstanceByProtocol<QXHDRImageProcessorProtocol>();
    EXPECT_TRUE(std::dynamic_pointer_cast<QXHDRProcessor>(made));
    EXPECT_FALSE(std::dynamic_pointer_cast<QXHDRImageProcessorProtocol>(QXCoreInjectorService::makeInstanceByProtocol<QXImageProcessorProtocol>()));
    EXPECT_EQ(QXHDRProcessor::workspaceIdentifierForLayerIdx(5), QStringLiteral("default"));
}

TEST_F(HDRProcessorTest, EVValuesNeedTwoBracketsAndEveryFile)
{
    const QList<QUrl> urls = makeBrackets(dir, 2);
    auto processor = newProcessor();
    processor->setPaths({urls[0].toLocalFile()});
    // The counter is shared by the whole process, so it is compared with this reading. A single
    // path must give no values without the engine being asked.
    const std::size_t sorts = QXSortByEvs::engineSortCount();
    EXPECT_FALSE(processor->hdrEVValues());
    EXPECT_EQ(QXSortByEvs::engineSortCount(), sorts);

    const QString moved = urls[1].toLocalFile() + ".away";
    ASSERT_TRUE(QFile::rename(urls[1].toLocalFile(), moved));
    processor->setPaths({urls[0].toLocalFile(), urls[1].toLocalFile()});
    EXPECT_FALSE(processor->hdrEVValues());
    ASSERT_TRUE(QFile::rename(moved, urls[1].toLocalFile()));
    // The same two paths give values as soon as the file is back, so the empty answer from before
    // was not remembered.
    const auto values = processor->hdrEVValues();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->size(), 2);
    // Two brackets lie at -1 and 1 stops, hence 2 EV apart. The absolute value leaves open which
    // of them comes first.
    EXPECT_NEAR(std::fabs(values->at(0) - values->at(1)), 2, 0.05);
}

TEST_F(HDRProcessorTest, BracketImageLayersAreAddedFromFiles)
{
    const QList<QUrl> urls = makeBrackets(dir, 3);
    auto engine = spine::engineProcessor({spine::engineAdjustmentLayer(0)});
    auto processor = QXKordProcessor::makeWithKordProcessor<QXHDRProcessor>(engine);
    processor->setHistoryManager(history);
    // The layer arrives later, through the completion. The holder is shared by value, so a
    // completion that comes after a timed-out wait still writes to live memory.
    auto added = std::make_shared<std::shared_ptr<QXIPLayer>>();
    processor->createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(0, "Bright", urls[2],
        [added](const std::shared_ptr<QXIPLayer>& layer) { *added = layer; });
    ASSERT_TRUE(waitUntil([&] { return *added != nullptr; }));
    EXPECT_EQ(processor->layers().at(0), *added);
    EXPECT_EQ((*added)->name(), QStringLiteral("Bright"));
    QStringList names;
    for (const QVariant& step : history->historyDictsArray())
        names << step.toMap().value("actionName").toString();
    EXPECT_TRUE(names.contains("New HDR Bracket Layer: Bright")) << names.join(", ").toStdString();

    bool called = false;
    processor->createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(0, "Missing",
        QUrl::fromLocalFile(QDir(dir).filePath("missing.jpg")), [&called](const auto&) { called = true; });
    heliant::test::spinEventLoop(std::chrono::milliseconds(200));
    // For a file that cannot be read the completion does not come at all, so a caller must not
    // wait for it. The list stays at 2: the layer from the start and the one named Bright.
    EXPECT_FALSE(called);
    EXPECT_EQ(processor->layers().size(), 2);
}

TEST_F(HDRProcessorTest, CompareImageFollowsTheLayerTransform)
{
    auto engine = spine::engineProcessor({spine::engineAdjustmentLayer(0)});
    auto processor = QXKordProcessor::makeWithKordProcessor<QXHDRProcessor>(engine);
    const auto active = processor->activeLayer();
    ASSERT_TRUE(active);

    // Without a middle bracket the base answers (nothing for an adjustment layer).
    EXPECT_FALSE(processor->obtainOriginalRoiFromLayerForQuickPreviewModeCompare(active->cppLayer(), false, true));

    const int w = 12, h = 8;
    const auto middle = fixtures::rampData(w, h);
    processor->setMiddleBracketDataPtr(middle);
    // The region covers the whole canvas and the final size equals it, so the transform is the
    // only thing that can change the picture.
    kord::ImageTransformSettings settings;
    settings.canvasSize = {w, h};
    settings.roi = {0.f, 0.f, float(w), float(h)};
    settings.finalSize = {w, h};
    settings.setTransform(kord::AffineTransform {-1.f, 0.f, 0.f, 1.f, float(w), 0.f}); // mirror left to right
    active->cppLayer()->setTransformSettings(settings);

    auto before = std::dynamic_pointer_cast<QXIPImage>(processor->originalCroppedImageForCompare());
    ASSERT_TRUE(before);
    const auto data = before->imageData();
    ASSERT_EQ(data->width(), w);
    ASSERT_EQ(data->height(), h);
    // The mirror maps x to 12 - x. The centre of column 0, at 0.5, lands on 11.5, which is column
    // 11, so column x shows column w - 1 - x. The picture is drawn through the transform, hence
    // the small tolerance.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_NEAR(data->row(y)[x].r, middle->row(y)[w - 1 - x].r, 1e-4) << x << "," << y;

    // The copy shares the middle bracket and the bracket state.
    processor->setPaths({"/b/0.jpg", "/b/1.jpg"});
    // Set by hand because the paths above name no files and sorting them would give nothing.
    // Without this both sides of the last comparison would be empty and it would prove little.
    processor->setHdrEVValues(QList<float> {1.f, 3.f});
    std::shared_ptr<QXHDRProcessor> copy;
    bool answered = false;
    processor->obtainCopyAndDisableShowMaskCompletion(false, [&](const std::shared_ptr<QXKordProcessor>& made) {
        copy = std::dynamic_pointer_cast<QXHDRProcessor>(made);
        answered = true;
    });
    ASSERT_TRUE(heliant::test::waitUntil([&] { return answered; }));
    ASSERT_TRUE(copy);
    // Compares handles: the copy holds the same pixel data as the original processor, not a
    // duplicate of it.
    EXPECT_EQ(copy->middleBracketDataPtr(), middle);
    EXPECT_EQ(copy->paths(), processor->paths());
    EXPECT_EQ(copy->hdrEVValues(), processor->hdrEVValues());
}

// The first parameter of the layer's first effect, moved off its default.
std::shared_ptr<QXEffectParameterProtocol> firstParameter(const std::shared_ptr<QXIPLayer>& layer)
{
    // The order of the tests matters, as each one makes the next safe to evaluate. Null covers a
    // missing layer, a layer without effects and an effect without parameters, so callers assert
    // the result first.
    if (!layer || layer->effects().isEmpty() || layer->effects().first()->parameters().isEmpty())
        return nullptr;
    return layer->effects().first()->parameters().first();
}

double moved(const std::shared_ptr<QXEffectParameterProtocol>& parameter, double fraction)
{
    // Goes the given fraction of the way from the default towards the maximum. If the default is
    // the maximum, that is no move, and it goes towards the minimum instead. For a range of 0 to
    // 10 and a fraction of 0.5, a default of 4 gives 7 and a default of 10 gives 5.
    const double target = parameter->defaultValue() + (parameter->maxValue() - parameter->defaultValue()) * fraction;
    return target != parameter->defaultValue() ? target : parameter->defaultValue() - (parameter->defaultValue() - parameter->minValue()) * fraction;
}

TEST_F(HDRProcessorTest, LooksGoOntoTheTargetsSublayersByIdentifier)
{
    auto& provider = *QXIPEffectsProvider::sharedEffectsProvider();
    auto processor = QXKordProcessor::makeWithKordProcessor<QXHDRProcessor>(spine::engineProcessor({spine::engineAdjustmentLayer(0)}));
    spine::NotificationRecorder changes(kQXImageProcessorStateDidChange);

    auto lookDevelop = provider.makeAdjustmentLayerWithIdentifier(kQXDevelopAdjustmentLayerIdentifier);
    auto lookExposure = provider.makeAdjustmentLayerWithIdentifier("ExposureAdjustmentLayer");
    ASSERT_TRUE(firstParameter(lookDevelop) && firstParameter(lookExposure));
    firstParameter(lookDevelop)->setValue(moved(firstParameter(lookDevelop), 0.5));
    firstParameter(lookExposure)->setValue(moved(firstParameter(lookExposure), 0.25));
    // The look carries develop and exposure but no white balance, so the targets below show three
    // outcomes: a sublayer that is matched, one that is missing from the target, and one that the
    // look does not mention.
    const QXLayerList look {lookDevelop, lookExposure};

    struct Case {
        const char* what;
        bool imageTarget;
    } cases[] = {{"image layer", true}, {"adjustment layer", false}};
    for (const Case& c : cases) {
        std::shared_ptr<QXIPLayer> target;
        if (c.imageTarget)
            target = QXIPLayerFactory::layerWithUrl(makeBrackets(dir + "/" + c.what, 1).first());
        else
            target = provider.makeAdjustmentLayerWithIdentifier("ExposureAdjustmentLayer");
        ASSERT_TRUE(target) << c.what;
        auto exposure = provider.makeAdjustmentLayerWithIdentifierForSuperlayer("ExposureAdjustmentLayer", target);
        auto balance = provider.makeAdjustmentLayerWithIdentifierForSuperlayer("WhiteBalanceAdjustmentLayer", target);
        target->addLayer(exposure);
        target->addLayer(balance);
        ASSERT_FALSE(target->containsDevelop());
        // Moved off its default first; otherwise the reset by the look could not be seen.
        firstParameter(balance)->setValue(moved(firstParameter(balance), 0.5));

        processor->applyPresetWithLayersPresetUUIDOnLayer(look, "look-uuid", target);

        EXPECT_DOUBLE_EQ(firstParameter(exposure)->value(), firstParameter(lookExposure)->value()) << c.what;
        EXPECT_DOUBLE_EQ(firstParameter(balance)->value(), firstParameter(balance)->defaultValue()) << c.what;
        EXPECT_EQ(target->presetUUID(), QStringLiteral("look-uuid"));
        // Only the image target gains a develop sublayer, which is put first and takes the look's
        // value. For the adjustment target the develop part of the look is left out.
        if (c.imageTarget) {
            ASSERT_TRUE(target->containsDevelop());
            EXPECT_DOUBLE_EQ(firstParameter(target->subLayers().first())->value(), firstParameter(lookDevelop)->value());
        } else {
            EXPECT_FALSE(target->containsDevelop());
        }
    }
    EXPECT_TRUE(processor->notify());
    ASSERT_TRUE(waitUntil([&] {
        // Other state changes may be recorded as well, so the list is searched for the preset type
        // instead of checking a count or a position.
        for (const auto& n : changes.notifications())
            if (n.userInfo.value(kQXChangeTypeStateInfoKey).toString() == kQXImageProcessorSelectPreset)
                return true;
        return false;
    }));
}

QStringList stepNames(const QXHistoryManager& history)
{
    // Keeps the order of the history, so the last name belongs to the newest step.
    QStringList names;
    for (const QVariant& step : history.historyDictsArray())
        names << step.toMap().value("actionName").toString();
    return names;
}

QString workspaceOf(const std::shared_ptr<QXIPLayer>& layer)
{
    // A missing layer or workspace gives an empty string, so a comparison with a name fails
    // cleanly instead of dereferencing null.
    return layer && layer->workspace() ? layer->workspace()->identifier() : QString();
}

TEST_F(HDRProcessorTest, NewLayersGetTheBuiltInDefaultWorkspace)
{
    ASSERT_TRUE(QXWorkspaceService::bundleWorkspaceIdentifiers().contains("default"));
    const QList<QUrl> urls = makeBrackets(dir, 3);
    auto processor = newProcessor();
    ASSERT_TRUE(load(processor, urls));
    // The layer made after the merge.
    EXPECT_EQ(workspaceOf(processor->activeLayer()), QStringLiteral("default"));
    EXPECT_FALSE(processor->activeLayer()->subLayers().isEmpty());

    EXPECT_EQ(processor->workspaceForIdentifier("empty")->identifier(), QStringLiteral("empty"));
    EXPECT_FALSE(processor->workspaceForIdentifier("no-such-workspace"));

    // Each creation is a gesture of its own: the registration window closes in between.
    const auto settle = [] { heliant::test::spinEventLoop(std::chrono::milliseconds(30)); };
    settle();
    // Counted after the window of the load's own step has closed, so that step is part of the
    // starting number and the three creations below account for the whole difference.
    const qsizetype stepsBefore = history->historyDictsArray().size();
    auto adjustment = processor->createLayerAtIndexWithType(1, QXLayerTypeDefault);
    settle();
    auto original = processor->createOriginalImageLayerAtIndexWithImageName(0, "Merged");
    settle();
    ASSERT_TRUE(adjustment && original);
    EXPECT_EQ(workspaceOf(adjustment), QStringLiteral("default"));
    EXPECT_EQ(workspaceOf(original), QStringLiteral("default"));

    // The bracket layer arrives after its step's window has closed.
    auto added = std::make_shared<std::shared_ptr<QXIPLayer>>();
    processor->createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(0, "Dark", urls[0],
        [added](const std::shared_ptr<QXIPLayer>& layer) { *added = layer; });
    ASSERT_TRUE(waitUntil([&] { return *added != nullptr; }));
    settle();
    EXPECT_EQ(workspaceOf(*added), QStringLiteral("default"));

    // One step per new layer; choosing its workspace is part of it.
    const QStringList names = stepNames(*history);
    EXPECT_EQ(names.size(), stepsBefore + 3) << names.join(", ").toStdString();
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith("Workspace")) << name.toStdString();
}

TEST_F(HDRProcessorTest, RestoringAStepPutsBackTheLayersValues)
{
    auto processor = newProcessor();
    ASSERT_TRUE(load(processor, makeBrackets(dir, 3)));
    const auto active = processor->activeLayer();
    ASSERT_TRUE(active && !active->subLayers().isEmpty());
    const auto sublayer = std::dynamic_pointer_cast<QXIPLayer>(active->subLayers().first());
    const auto parameter = firstParameter(sublayer);
    ASSERT_TRUE(parameter);
    // Two values on the same parameter mark two moments: kept is stored by the Edit step, and the
    // later one, further from the default, is set after it. For a range of 0 to 10 with a default
    // of 4 they are 7 and 9.4. Undo must bring back 7, along with the name the layer had before it
    // was renamed.
    const double kept = moved(parameter, 0.5);
    parameter->setValue(kept);
    heliant::test::spinEventLoop(std::chrono::milliseconds(30)); // the load's step window closes
    history->registerHistoryWithActionName("Edit");
    ASSERT_EQ(stepNames(*history).last(), QStringLiteral("Edit"));
    parameter->setValue(moved(parameter, 0.9));
    ASSERT_NE(parameter->value(), kept);

    const QString name = active->name();
    active->setName("Renamed");
    ASSERT_TRUE(history->canUndo());
    history->undo();
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    EXPECT_EQ(processor->activeLayer(), active); // the same layer, not a replacement
    // The sublayer is fetched again from the active layer, because restoring could have put
    // another object in its place; the handle taken earlier would not show that.
    EXPECT_EQ(firstParameter(std::dynamic_pointer_cast<QXIPLayer>(active->subLayers().first()))->value(), kept);
    EXPECT_EQ(active->name(), name);

    // The snapshot is the layer's own, read from the dictionary.
    const QVariantMap info = active->state()->serialize();
    auto state = processor->layerStateWithInfoForLayer(info, active);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->identifier(), info.value("Identifier").toString());
    // Equal hashes show that writing the state to a dictionary and reading it back changes nothing
    // the hash covers.
    EXPECT_EQ(state->stateHash(), active->state()->stateHash());
}

TEST_F(HDRProcessorTest, ReopeningAfterASaveWritesNoNewTexture)
{
    const QList<QUrl> urls = makeBrackets(dir, 3);
    auto first = newProcessor();
    ASSERT_TRUE(load(first, urls));
    const QString name = first->initialLayer()->historyTextureName();
    ASSERT_FALSE(name.isEmpty());
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    // Points the history at the texture file that the first load itself left behind, under the
    // name its initial layer reports.
    history->texture = QDir(history->resourcesPath()).filePath(name);
    first.reset();
    const QDir resources(history->resourcesPath());
    // Listed after the queue is drained, so the middle-bracket cache is already among the names
    // and a later rewrite of it adds nothing new.
    const QStringList files = resources.entryList(QDir::Files, QDir::Name);

    auto reopened = newProcessor();
    ASSERT_TRUE(load(reopened, urls));
    // The reopened layer keeps the old texture name. The step registered below can then refer to
    // the existing file, and the folder listing stays the same.
    EXPECT_EQ(reopened->initialLayer()->historyTextureName().toStdString(), name.toStdString());
    heliant::test::spinEventLoop(std::chrono::milliseconds(30));
    history->registerHistoryWithActionName("Edit");
    ASSERT_EQ(stepNames(*history).last(), QStringLiteral("Edit"));
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    EXPECT_EQ(resources.entryList(QDir::Files, QDir::Name).join(", ").toStdString(), files.join(", ").toStdString());

    const QString uuid = history->historyDictsArray().last().toMap().value("uuid").toString();
    // A step's state is a property list named after its uuid, and the texture name sits inside the
    // dictionary of the initial layer.
    const QVariantMap state = platform::readPropertyListFile(QDir(history->historyPath()).filePath(uuid + ".state")).toMap();
    EXPECT_EQ(state.value("InitialLayerDictionary").toMap().value("HistoryTextureName").toString().toStdString(), name.toStdString());
    // The history's listing keeps the texture, the bracket files and the middle-bracket cache.
    const auto listed = reopened->historyManagerAllTexturesFromStateUUID(*history, uuid);
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->contains(name));
    EXPECT_TRUE(listed->contains(kQXCachedMiddleBracketFileName));
    EXPECT_TRUE(listed->contains(QFileInfo(urls[0].toLocalFile()).fileName()));
}

TEST_F(HDRProcessorTest, SharedCourtyardSetMerges)
{
    const QString set = brackets::sharedSet("courtyard-3");
    if (set.isEmpty())
        GTEST_SKIP() << "shared bracket fixtures are not on this machine";
    // Named one by one to fix the order, darkest first, so index 1 is the +0 frame that serves as
    // the middle bracket.
    QList<QUrl> urls;
    for (const char* name : {"frame0_ev-2.jpg", "frame1_ev+0.jpg", "frame2_ev+2.jpg"})
        urls.append(QUrl::fromLocalFile(QDir(set).filePath(name)));
    auto log = std::make_shared<PhaseLog>();
    auto processor = newProcessor(log);
    ASSERT_TRUE(load(processor, urls));
    EXPECT_EQ(processor->canvasSize(), QSizeF(672, 448));
    EXPECT_GT(log->count(), 0u);
    ASSERT_TRUE(processor->middleBracketDataPtr());
    EXPECT_EQ(processor->middleBracketDataPtr()->width(), 672);
    const auto evs = processor->hdrEVValues();
    ASSERT_TRUE(evs);
    EXPECT_EQ(evs->size(), 3);
}

} // namespace

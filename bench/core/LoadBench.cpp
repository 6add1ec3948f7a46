// Opening a 24 MP JPEG until the first preview is in hand, and a region render through the
// processor against the same render asked of the engine directly.

#include "core/ImageProcessing/Processor/QXKordProcessor.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr int kW = 6000, kH = 4000;

const QString& jpegPath()
{
    static const QString path = [] {
        const QString dir = QDir::temp().filePath("heliant-load-bench");
        QDir().mkpath(dir);
        const QString file = QDir(dir).filePath("photo24mp.jpg");
        if (!QFileInfo::exists(file)) {
            QImage image(kW, kH, QImage::Format_RGB888);
            for (int y = 0; y < kH; ++y) {
                uchar* row = image.scanLine(y);
                for (int x = 0; x < kW; ++x) {
                    row[x * 3 + 0] = uchar(127 + 100 * std::sin(x * 0.013) * std::cos(y * 0.011));
                    row[x * 3 + 1] = uchar((x * 255) / kW);
                    row[x * 3 + 2] = uchar(((x * 7 + y * 13) % 64) + 96);
                }
            }
            image.save(file, "JPEG", 92);
        }
        return file;
    }();
    return path;
}

// The completions arrive on the main thread: the loop sleeps until one quits it.
struct Waiter {
    QEventLoop loop;
    bool done = false;
    void finish()
    {
        done = true;
        loop.quit();
    }
    void wait()
    {
        if (!done)
            loop.exec();
    }
};

std::shared_ptr<QXKordProcessor> loaded()
{
    auto processor = QXKordProcessor::make();
    Waiter waiter;
    processor->loadImageFromURLCompletionHandler(QUrl::fromLocalFile(jpegPath()),
        [&waiter](const QXImageHandle&, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&, const QString&) {
            waiter.finish();
        });
    waiter.wait();
    return processor;
}

void BM_LoadToFirstPreview(benchmark::State& state)
{
    jpegPath();
    for (auto _ : state) {
        auto processor = QXKordProcessor::make();
        Waiter waiter;
        bool gotPreview = false;
        processor->loadImageFromURLCompletionHandler(QUrl::fromLocalFile(jpegPath()),
            [&](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&,
                const QString&) {
                gotPreview = image != nullptr;
                waiter.finish();
            });
        waiter.wait();
        if (!gotPreview)
            state.SkipWithError("no preview");
    }
}
BENCHMARK(BM_LoadToFirstPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The preview's typical request: a 1500 x 1000 region of the canvas fitted to 1500 x 1000.
const QRectF kRegion(2000, 1500, 1500, 1000);
const QSizeF kFit(1500, 1000);

// Arg 0: the engine may answer from its own cache; arg 1: every render is computed afresh.
void BM_RegionRenderThroughProcessor(benchmark::State& state)
{
    auto processor = loaded();
    processor->setLocalCacheDisabled(true); // every request renders
    for (auto _ : state) {
        auto params = QXIPProcessParams::defaultParams();
        params->rect = kRegion;
        params->fitSize = kFit;
        params->applyCrop = true;
        params->clampResult = true;
        params->disableCache = state.range(0) != 0;
        Waiter waiter;
        processor->processImageWithParamsCompletion(params,
            [&waiter](const QXImageHandle& image, const QXImageHandle&, const QXImageHandle&, const QRectF&, const QSizeF&,
                const QString&) {
                benchmark::DoNotOptimize(image);
                waiter.finish();
            });
        waiter.wait();
    }
}
BENCHMARK(BM_RegionRenderThroughProcessor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The same render asked of the engine on the processor's queue, with the engine's thumbnail
// of the result that every model render also delivers.
void BM_RegionRenderEngineOnly(benchmark::State& state)
{
    auto processor = loaded();
    auto engine = processor->cppProcessor();
    const kord::_Size<int> canvas = engine->canvasSize();
    kord::ImageProcessorSettings settings;
    settings.roi = kord::rectRoiFromCGRect({kRegion.x(), kRegion.y(), kRegion.width(), kRegion.height()}, canvas);
    settings.fitWidth = int(kFit.width());
    settings.fitHeight = int(kFit.height());
    settings.applyCrop = true;
    settings.useCache = state.range(0) == 0;
    for (auto _ : state) {
        settings.interruptionFlag = kord::makeInterruptionFlag();
        processor->performOnImageProcessingQueueSync([&] {
            engine->startProcessing(settings);
            benchmark::DoNotOptimize(engine->getLastResult());
            benchmark::DoNotOptimize(engine->getLastResultThumbnail());
        },
            true);
    }
}
BENCHMARK(BM_RegionRenderEngineOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Opening an HDR document of three 12 MP brackets: the first opening merges them; a reopening
// takes the merged texture from the history, with and without the cached middle bracket. A
// plain single-file load of one bracket is the peer in the same run.

#include "core/ImageProcessing/HDR/QXHDRProcessor.h"
#include "core/ImageProcessing/History/QXHistoryManager.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// 4240 x 2832 is 12,007,680 pixels, the 12 MP of a bracket. Bracket files left in the temporary
// folder are reused by name, so a new size takes effect only once they are deleted.
constexpr int kW = 4240, kH = 2832;

// Lets a benchmark choose the path the processor gets when it asks for a cached texture: empty for
// a first opening, a real file for a reopening.
class CachedTextureHistory : public QXHistoryManager {
public:
    QString texture;
    QString cachedInitialTexturePath() const override { return texture; }
};

const QList<QUrl>& bracketURLs()
{
    // Built once per process. The existence check below also carries the files over to later runs,
    // which then skip the slow drawing and encoding.
    static const QList<QUrl> urls = [] {
        const QString dir = QDir::temp().filePath("heliant-hdr-load-bench");
        QDir().mkpath(dir);
        QList<QUrl> list;
        for (int i = 0; i < 3; ++i) {
            const QString file = QDir(dir).filePath(QStringLiteral("bracket%1.jpg").arg(i));
            if (!QFileInfo::exists(file)) {
                // The gains are 0.25, 1 and 4, two stops apart, so the bracket at index 1 is the
                // middle exposure.
                const double gain = std::pow(4.0, i - 1);
                QImage image(kW, kH, QImage::Format_RGB888);
                for (int y = 0; y < kH; ++y) {
                    uchar* row = image.scanLine(y);
                    for (int x = 0; x < kW; ++x) {
                        // base stays between 0.05 and 0.75. Where it is 0.25, the three brackets
                        // store v = 72, 135 and 255 after the 1/2.2 curve; anything brighter clips
                        // in the last one.
                        const double base = 0.25 + 0.2 * std::sin(x * 0.013) * std::cos(y * 0.011) + 0.3 * x / kW;
                        const int v = int(std::min(255.0, 255.0 * std::pow(std::min(1.0, base * gain), 1 / 2.2)));
                        row[x * 3 + 0] = uchar(v);
                        row[x * 3 + 1] = uchar(std::min(255, v * 9 / 10 + 10));
                        row[x * 3 + 2] = uchar(std::min(255, v * 8 / 10 + 20));
                    }
                }
                image.save(file, "JPEG", 92);
            }
            list.append(QUrl::fromLocalFile(file));
        }
        return list;
    }();
    return urls;
}

// The flag covers a completion that runs before wait(): quit() does nothing to a loop that has not
// started, so without done the later exec() would never return.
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

// The generic lambda accepts whatever arguments a processor's completion has, so one helper serves
// both processor types. It holds a reference to the local waiter, which stays alive because wait()
// returns only after finish().
template<class P>
void loadInto(const std::shared_ptr<P>& processor, const QList<QUrl>& urls)
{
    Waiter waiter;
    processor->loadImageFromURLsCompletionHandler(urls, [&waiter](auto&&...) { waiter.finish(); });
    waiter.wait();
}

// One manager serves all HDR benchmarks, so they share its resource folder and its texture path.
// Each benchmark must therefore set or clear the path itself.
std::shared_ptr<CachedTextureHistory> history()
{
    static auto manager = std::make_shared<CachedTextureHistory>();
    return manager;
}

// The merged texture and the middle bracket as a first opening leaves them.
void prepareCache()
{
    // The benchmark library may call a benchmark function several times while it settles the
    // iteration count; the flag keeps the merge to one per process.
    static bool ready = false;
    if (ready)
        return;
    auto processor = QXHDRProcessor::make();
    processor->setHistoryManager(history());
    loadInto(processor, bracketURLs());
    // The cached middle bracket is written on this queue, and the caller reads that file as soon
    // as this function returns.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
    const QString texture = QDir(history()->resourcesPath()).filePath("bench-initial.kordcompressedimagedata");
    auto image = std::dynamic_pointer_cast<QXIPImageLayer>(processor->initialLayer())->cppSourceImage();
    QFile file(texture);
    if (file.open(QIODevice::WriteOnly))
        file.write(QXKordHelper::compressedImageDataForImage(image));
    ready = true;
}

void BM_FirstOpeningMerges(benchmark::State& state)
{
    bracketURLs();
    // An empty path leaves the processor no merged texture to take, so every iteration merges.
    history()->texture.clear();
    for (auto _ : state) {
        auto processor = QXHDRProcessor::make();
        processor->setHistoryManager(history());
        loadInto(processor, bracketURLs());
        benchmark::DoNotOptimize(processor->middleBracketDataPtr());
    }
    // Cache work queued by the last iterations is drained here, after the timed loop, so that it
    // does not run into the next benchmark.
    QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
}
// Wall time is measured because the main thread sleeps in the event loop while a load is under
// way, and its CPU time would miss that.
BENCHMARK(BM_FirstOpeningMerges)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Arg 1: the middle-bracket cache is there; 0: the middle bracket file is read afterwards
// (counted until it is set).
void BM_ReopeningFromCache(benchmark::State& state)
{
    prepareCache();
    const QString middleCache = QDir(history()->resourcesPath()).filePath(kQXCachedMiddleBracketFileName);
    // The bytes are kept in memory so that the Arg 1 case can put the same file back before every
    // iteration.
    QByteArray middleBytes;
    {
        QFile file(middleCache);
        if (file.open(QIODevice::ReadOnly))
            middleBytes = file.readAll();
    }
    history()->texture = QDir(history()->resourcesPath()).filePath("bench-initial.kordcompressedimagedata");
    for (auto _ : state) {
        // Restoring or removing the cache file and making the processor are setup, kept out of the
        // measured time.
        state.PauseTiming();
        if (state.range(0)) {
            QFile file(middleCache);
            if (file.open(QIODevice::WriteOnly))
                file.write(middleBytes);
        } else {
            QFile::remove(middleCache);
        }
        auto processor = QXHDRProcessor::make();
        processor->setHistoryManager(history());
        state.ResumeTiming();
        loadInto(processor, bracketURLs());
        // The load's completion can come before the middle bracket is set, so events are processed
        // until it is there, and that wait counts as part of the reopening.
        while (!processor->middleBracketDataPtr())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        state.PauseTiming();
        // The slow path rewrites the cache; let it finish outside the timing.
        QXHDRProcessor::middleBracketCacheQueue().waitUntilAllOperationsAreFinished();
        // The timer has to be running when an iteration ends, and the next one begins by pausing
        // it again.
        state.ResumeTiming();
    }
    history()->texture.clear();
}
BENCHMARK(BM_ReopeningFromCache)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Loads only the bracket with gain 1, through the plain processor and without a history manager.
void BM_SingleBracketLoadPeer(benchmark::State& state)
{
    bracketURLs();
    for (auto _ : state) {
        auto processor = QXKordProcessor::make();
        loadInto(processor, {bracketURLs()[1]});
    }
}
BENCHMARK(BM_SingleBracketLoadPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv)
{
    // Histories and the container go to a folder of this run.
    QTemporaryDir root;
    // Both variables are set before the first call of history(), whose manager is made lazily
    // inside a benchmark. The bracket files lie outside this folder and so survive the run.
    qputenv("HELIANT_CONTAINER_DIR", (root.path() + "/container").toUtf8());
    qputenv("XDG_DATA_HOME", (root.path() + "/data").toUtf8());
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

/*
 * Loads a set of bracket files as one merged HDR image and sets the layer rules of an HDR
 * document. Loading first tries the texture cached by the history and merges the files when that
 * fails; both ways record the paths, ensure settings and supply the middle bracket, which later
 * serves as the before image. One mutex guards paths, settings, EVs and the callback, another the
 * middle bracket. Background reads hold the processor weakly and go back to the main thread to
 * change it.
 */
#include "core/ImageProcessing/HDR/QXHDRProcessor.h"

#include "core/ImageProcessing/Effects/QXIPEffectsProvider.h"
#include "core/ImageProcessing/HDR/QXHDRSettings.h"
#include "core/ImageProcessing/HDR/QXSortByEvs.h"
#include "core/ImageProcessing/History/QXClearHistoryHelper.h"
#include "core/ImageProcessing/History/QXHistoryManagerProtocol.h"
#include "core/ImageProcessing/Image/QXIPImage.h"
#include "core/ImageProcessing/Image/QXKordHelper.h"
#include "core/ImageProcessing/Effects/QXIPEffect.h"
#include "core/ImageProcessing/Layers/QXIPImageLayer.h"
#include "core/ImageProcessing/Layers/QXIPLayerFirst.h"
#include "core/ImageProcessing/Layers/QXIPLayerFactory.h"
#include "core/ImageProcessing/Reader/QXImageReader.h"
#include "core/Model/Entities/QXLayerState.h"
#include "core/Services/QXWorkspaceService.h"
#include "engine/ComputeUnit.h"
#include "engine/ImageCompressorProxy.h"
#include "engine/hdr/HDRMerge.h"
#include "frameworks/QXAdditions.h"
#include "platform/Files.h"
#include "platform/MainThread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QStringList pathsOfURLs(const QList<QUrl>& urls)
{
    // The list keeps the order and length of the input; a URL that is not a local file yields an
    // empty string.
    QStringList paths;
    for (const QUrl& url : urls)
        paths.append(url.toLocalFile());
    return paths;
}

// Float RGB data of an engine image, copied so that nothing else changes it.
QXKordImageDataHandle copiedImageData(const QXKordImageHandle& image)
{
    if (!image)
        return nullptr;
    auto data = image->imageData(kord::SizeZero, kord::RectF {}, true);
    return data ? data->copy() : nullptr;
}

} // namespace

QXHDRProcessor::QXHDRProcessor()
{
    // The settings are read, changed in two places and written back, so the remaining fields keep
    // the values the base class gave them.
    QXImageReadingSettings settings = readingSettings();
    settings.replaceEffectIDIntoRawID = false;
    settings.applyRawDevelop = true;
    setReadingSettings(settings);
}

std::shared_ptr<QXHDRProcessor> QXHDRProcessor::make()
{
    return QXKordProcessor::make<QXHDRProcessor>();
}

void QXHDRProcessor::takeCopyStateFrom(const QXKordProcessor& source)
{
    // A source that is not an HDR processor leaves the HDR state as it is.
    if (auto hdr = dynamic_cast<const QXHDRProcessor*>(&source))
        takeHDRStateFrom(*hdr);
}

void QXHDRProcessor::takeHDRStateFrom(const QXHDRProcessor& source)
{
    {
        // scoped_lock takes both mutexes with deadlock avoidance, so two processors copying from
        // each other at once cannot block on this pair. The settings object is shared between both
        // processors afterwards, and the merge phase callback is not taken over.
        std::scoped_lock lock(hdrMutex_, source.hdrMutex_);
        paths_ = source.paths_;
        hdrEVValues_ = source.hdrEVValues_;
        hdrSettings_ = source.hdrSettings_;
    }
    // Shared, not copied; the copy writes no cache file of its own.
    std::lock_guard lock(middleBracketMutex_);
    middleBracket_ = source.middleBracketDataPtr();
}

// MARK: HDR state

std::shared_ptr<QXHDRSettings> QXHDRProcessor::hdrSettings() const
{
    std::lock_guard lock(hdrMutex_);
    return hdrSettings_;
}

void QXHDRProcessor::setHdrSettings(const std::shared_ptr<QXHDRSettings>& settings)
{
    std::lock_guard lock(hdrMutex_);
    hdrSettings_ = settings;
}

void QXHDRProcessor::ensureSettings()
{
    std::lock_guard lock(hdrMutex_);
    // Settings that were set earlier stay; the defaults fill in when there are none. Loading calls
    // this before it dereferences hdrSettings().
    if (!hdrSettings_)
        hdrSettings_ = QXHDRSettings::defaultSettings();
}

QXHDRProcessor::MergePhaseCallback QXHDRProcessor::hdrMergePhaseCallback() const
{
    // The callback is returned as a copy, so the caller runs it without holding the mutex and it
    // may call back into the accessors here.
    std::lock_guard lock(hdrMutex_);
    return hdrMergePhaseCallback_;
}

void QXHDRProcessor::setHdrMergePhaseCallback(MergePhaseCallback callback)
{
    std::lock_guard lock(hdrMutex_);
    hdrMergePhaseCallback_ = std::move(callback);
}

QStringList QXHDRProcessor::paths() const
{
    std::lock_guard lock(hdrMutex_);
    return paths_;
}

void QXHDRProcessor::setPaths(const QStringList& paths)
{
    std::lock_guard lock(hdrMutex_);
    paths_ = paths;
}

void QXHDRProcessor::setHdrEVValues(const std::optional<QList<float>>& values)
{
    std::lock_guard lock(hdrMutex_);
    hdrEVValues_ = values;
}

std::optional<QList<float>> QXHDRProcessor::hdrEVValues()
{
    QStringList paths;
    {
        // The paths are copied under the lock and sorted after its release, so other threads can
        // use the HDR state while the files are examined.
        std::lock_guard lock(hdrMutex_);
        if (paths_.size() < 2)
            return std::nullopt;
        if (hdrEVValues_)
            return hdrEVValues_;
        paths = paths_;
    }
    QList<QUrl> urls;
    for (const QString& path : std::as_const(paths))
        urls.append(QUrl::fromLocalFile(path));
    const std::optional<QXSortedBrackets> sorted = QXSortByEvs::sortUrlsByEvs(urls);
    std::lock_guard lock(hdrMutex_);
    // The lock was released in between, so a value stored meanwhile wins over this one. A failed
    // sort stores nothing, and the next call tries again.
    if (sorted && !hdrEVValues_)
        hdrEVValues_ = sorted->evValues;
    return hdrEVValues_;
}

// MARK: middle bracket

QXKordImageDataHandle QXHDRProcessor::middleBracketDataPtr() const
{
    std::lock_guard lock(middleBracketMutex_);
    return middleBracket_;
}

void QXHDRProcessor::setMiddleBracketDataPtr(const QXKordImageDataHandle& data)
{
    {
        // This block must end before cacheMiddleBracket() runs: that method locks the same
        // non-recursive mutex through middleBracketDataPtr(). The test compares handles, not
        // pixels, so an equal picture in a new object still counts as a change.
        std::lock_guard lock(middleBracketMutex_);
        if (data == middleBracket_)
            return;
        middleBracket_ = data;
    }
    // The task may run after the processor is gone; the weak pointer keeps it from extending the
    // processor's life and lets it end quietly.
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    platform::performOnMainThread([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        platform::NotificationCenter::defaultCenter().postNotificationName(kQXImageProcessorMiddleBracketDataUpdated,
            qxNotificationObject<QXImageProcessorProtocol>(self.get()));
        self->setNeedsDisplay();
    },
        false);
    cacheMiddleBracket();
}

QString QXHDRProcessor::cachedMiddleBracketPath() const
{
    // An empty result means there is no place for the cache, either for lack of a history manager
    // or of a resources folder. Callers test for it before they touch a file.
    auto manager = historyManager();
    if (!manager)
        return QString();
    const QString folder = manager->resourcesPath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kQXCachedMiddleBracketFileName);
}

platform::OperationQueue& QXHDRProcessor::middleBracketCacheQueue()
{
    // One queue serves all HDR processors in the process, so their cache writes run one after
    // another.
    static platform::OperationQueue queue(QStringLiteral("hdr_middle_bracket_cache"));
    return queue;
}

void QXHDRProcessor::cacheMiddleBracket()
{
    // The task captures the data handle and the path but not the processor, so a queued write
    // still completes after the processor has been destroyed.
    const QXKordImageDataHandle data = middleBracketDataPtr();
    const QString path = cachedMiddleBracketPath();
    if (!data || path.isEmpty())
        return;
    // Serial, so the last handle set is the one left on disk; the rename keeps readers from
    // ever seeing a partial file.
    middleBracketCacheQueue().async([data, path] {
        const std::vector<std::uint8_t> bytes = kord::ImageCompressorProxy::compress(*data);
        // Nothing is written when compression yields no bytes; a file from an earlier write then
        // stays in place.
        if (bytes.empty())
            return;
        platform::writeFileAtomically(path,
            QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    });
}

// MARK: loading

bool QXHDRProcessor::configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
    const QList<QUrl>& urls, const QList<QUrl>&, bool)
{
    // The precached JPEG URLs and the fast preview flag are ignored; both entry points load in the
    // same way.
    return configureInitialLayerWithURLs(layer, urls);
}

bool QXHDRProcessor::configureInitialLayerWithURLs(const std::shared_ptr<QXIPImageLayer>& layer, const QList<QUrl>& urls)
{
    if (!layer || urls.isEmpty())
        return false;
    // The cached texture spares the merge. If it is absent, unreadable or refused by the layer,
    // control falls through to a full merge, which sets the paths again.
    auto manager = historyManager();
    const QString cached = manager ? manager->cachedInitialTexturePath() : QString();
    if (!cached.isEmpty() && configureInitialLayerWithURLsCashedTexturePath(layer, urls, cached))
        return true;
    const auto [merged, middle] = makeHDRImageWithURLs(urls);
    // The middle bracket is stored before the merged image is checked, so it is replaced even when
    // the merge gives no image and this returns false.
    setMiddleBracketDataPtr(middle);
    return merged ? layer->configureWithImage(merged) : false;
}

bool QXHDRProcessor::configureInitialLayerWithURLsCashedTexturePath(const std::shared_ptr<QXIPImageLayer>& layer,
    const QList<QUrl>& urls, const QString& path)
{
    if (!layer || urls.isEmpty() || path.isEmpty())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QXKordImageHandle texture = QXKordHelper::kordImagePtrFromKordcompressedimagedata(file.readAll());
    if (!texture)
        return false;
    setPaths(pathsOfURLs(urls));
    ensureSettings();
    // Integer division picks the middle in list order: index 1 of three files, index 2 of four.
    // The list is not sorted here.
    const QUrl middleURL = urls.at(urls.size() / 2);
    // The texture URL is not set: on a layer that is an "add texture" read of an image file,
    // and the cache file is compressed engine data, so the read could only fail.
    layer->setSourceTextureURL(middleURL.toString());

    // The middle bracket comes from its own cache file where possible. If that file is missing or
    // cannot be decoded, the handle stays null and the bracket is read from the image file below.
    QXKordImageDataHandle middle;
    const QString middlePath = cachedMiddleBracketPath();
    if (!middlePath.isEmpty()) {
        QFile cache(middlePath);
        if (cache.open(QIODevice::ReadOnly))
            middle = copiedImageData(QXKordHelper::kordImagePtrFromKordcompressedimagedata(cache.readAll()));
    }
    if (middle) {
        setMiddleBracketDataPtr(middle);
    } else {
        std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
        const QString bracketPath = middleURL.toLocalFile();
        // The reading settings are copied into the task, which therefore does not need the
        // processor while it reads. Loading goes on meanwhile, so the middle bracket may arrive
        // after this method has returned.
        platform::runOnGlobalQueue([weakSelf, bracketPath, settings = readingSettings()] {
            if (weakSelf.expired())
                return;
            // The scope object must live until the read is done; as a local of the task it does.
            const QXImageReadingSettings::Scope reading(settings);
            const QXKordImageHandle image = QXImageReader::sharedReader().readImageWithPathFastRawPreview(bracketPath, false);
            const QXKordImageDataHandle data = copiedImageData(image);
            if (!data)
                return;
            platform::performOnMainThread([weakSelf, data] {
                // A static cast of a null pointer stays null, so a processor destroyed in the
                // meantime is skipped.
                if (auto self = std::static_pointer_cast<QXHDRProcessor>(weakSelf.lock()))
                    self->setMiddleBracketDataPtr(data);
            },
                false);
        });
    }
    if (!layer->configureWithImage(texture))
        return false;
    // The layer has no parent yet, so the name is only recorded: the history keeps this file
    // instead of writing the merged picture again once the layer joins the processor.
    layer->adoptHistoryTextureName(QFileInfo(path).fileName());
    return true;
}

std::vector<std::string> QXHDRProcessor::cPathsFromPaths(const QStringList& paths)
{
    // toStdString() encodes the paths as UTF-8, and their order is kept.
    std::vector<std::string> result;
    result.reserve(std::size_t(paths.size()));
    for (const QString& path : paths)
        result.push_back(path.toStdString());
    return result;
}

std::pair<QXKordImageHandle, QXKordImageDataHandle> QXHDRProcessor::makeHDRImageWithURLs(const QList<QUrl>& urls)
{
    // The order matters: the merge below takes its files from paths(), and the settings are
    // dereferenced on the next line but one.
    setPaths(pathsOfURLs(urls));
    ensureSettings();
    const kord::HDRSettings record = hdrSettings()->kordHDRSettings();
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    const kord::HDRPhaseFunction phase = [weakSelf](kord::HDRMergingPhaseName name) {
        auto self = std::static_pointer_cast<QXHDRProcessor>(weakSelf.lock());
        if (!self)
            return;
        // The callback is fetched anew for each phase, so one that is set or replaced during the
        // merge takes effect from the next phase. If the processor is gone, phases are no longer
        // reported, but the merge itself is not stopped.
        if (const MergePhaseCallback callback = self->hdrMergePhaseCallback())
            callback(std::uint64_t(std::int64_t(std::int32_t(name))));
    };
    auto [merged, middle] = kord::make_HDR(cPathsFromPaths(paths()), record, kord::_Size<int> {0, 0}, phase);
    return {merged, middle};
}

// MARK: history textures

QStringList QXHDRProcessor::texturesAddingBracketFiles(const QStringList& base) const
{
    // Adds the names this document needs besides its layer textures. Names carry no folder, so
    // /x/1.tif and /y/1.tif yield a single 1.tif.
    QStringList names = base;
    for (const QString& path : paths()) {
        const QString name = QFileInfo(path).fileName();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    // The middle bracket's name is listed whether or not the file exists yet, since its write may
    // still be queued.
    if (!names.contains(kQXCachedMiddleBracketFileName))
        names.append(kQXCachedMiddleBracketFileName);
    return names;
}

QStringList QXHDRProcessor::allTexturesFromStateUUID(const QString& uuid)
{
    auto manager = historyManager();
    if (!manager)
        return {};
    const std::optional<QStringList> base
        = QXClearHistoryHelper::allTexturesFromStateUUIDHistoryPathHistoryManager(uuid, manager->historyPath(), manager.get());
    // An unreadable state claims nothing, so nothing is deleted on its account.
    if (!base)
        return {};
    return texturesAddingBracketFiles(*base);
}

// MARK: editing rules

bool QXHDRProcessor::canEditLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    // The base class can forbid an edit but not grant it alone: a sublayer of the active layer is
    // refused here even if the base class would allow it.
    if (!QXQuarn18Processor::canEditLayer(layer))
        return false;
    auto active = activeLayer();
    return !(active && layer && active->subLayers().contains(layer));
}

bool QXHDRProcessor::canDuplicateLayer(const std::shared_ptr<QXIPLayer>& layer) const
{
    if (!QXQuarn18Processor::canDuplicateLayer(layer))
        return false;
    // The first layer cannot be duplicated. With no layers the answer of the base class, already
    // true here, stands.
    const QXLayerList list = layers();
    return list.isEmpty() || list.first() != layer;
}

std::shared_ptr<QXLayerStateModelProtocol> QXHDRProcessor::layerStateWithInfoForLayer(const QVariantMap& info,
    const std::shared_ptr<QXIPLayer>& layer) const
{
    if (!layer)
        return QXQuarn18Processor::layerStateWithInfoForLayer(info, layer);
    // The state is taken from the layer first and the info applied to it afterwards, so the info
    // has the last word where both set a value.
    auto state = QXLayerState::stateWithLayer(layer);
    state->updateWithInfo(info);
    return state;
}

QString QXHDRProcessor::workspaceIdentifierForLayerIdx(qsizetype)
{
    // The index plays no part, so layers at all positions ask for the same workspace.
    return QStringLiteral("default");
}

std::shared_ptr<QXWorkspaceModelProtocol> QXHDRProcessor::workspaceForIdentifier(const QString& identifier)
{
    auto self = std::dynamic_pointer_cast<QXImageProcessorProtocol>(shared_from_this());
    // The list is loaded on each call and the first match wins; null tells workspaceForLayerIdx to
    // use the default workspace.
    for (const auto& workspace : QXWorkspaceService::loadFromBundleForProcessor(self))
        if (workspace && workspace->identifier() == identifier)
            return workspace;
    return nullptr;
}

std::shared_ptr<QXWorkspaceModelProtocol> QXHDRProcessor::workspaceForLayerIdx(qsizetype index)
{
    if (auto workspace = workspaceForIdentifier(workspaceIdentifierForLayerIdx(index)))
        return workspace;
    return QXWorkspaceService::loadDefaultWorkspaceForProcessor(std::dynamic_pointer_cast<QXImageProcessorProtocol>(shared_from_this()));
}

void QXHDRProcessor::giveWorkspace(const std::shared_ptr<QXIPLayer>& layer, qsizetype index)
{
    // The create methods pass on the base class's result unchecked, so a null layer must be
    // accepted here.
    if (!layer)
        return;
    auto workspace = workspaceForLayerIdx(index);
    if (!workspace)
        return;
    // The new-layer step already holds the state from before; choosing the workspace is
    // part of that change, not an undo step of its own.
    auto manager = historyManager();
    if (manager)
        manager->setDisableHistoryRegistration(true);
    layer->setWorkspace(workspace);
    // This must follow the matching call above on every path; a return between them would leave
    // the history switched off.
    if (manager)
        manager->setDisableHistoryRegistration(false);
}

std::shared_ptr<QXIPLayer> QXHDRProcessor::createLayerAtIndexWithType(qsizetype index, QXLayerType type)
{
    auto layer = QXQuarn18Processor::createLayerAtIndexWithType(index, type);
    // The workspace is given after the base class has created the layer, because the base class
    // knows nothing of this choice.
    giveWorkspace(layer, index);
    return layer;
}

std::shared_ptr<QXIPLayer> QXHDRProcessor::createOriginalImageLayerAtIndexWithImageName(qsizetype index,
    const QString& imageName)
{
    auto layer = QXQuarn18Processor::createOriginalImageLayerAtIndexWithImageName(index, imageName);
    giveWorkspace(layer, index);
    return layer;
}

void QXHDRProcessor::applyPresetWithLayersPresetUUIDOnLayer(const QXLayerList& lookLayers, const QString& presetUUID,
    const std::shared_ptr<QXIPLayer>& layer)
{
    // Makes the target's sublayers match the preset: those with a counterpart of the same
    // identifier take its parameters, the others are reset. With sublayers A and B and a look
    // holding just A, A is updated and B reset. Without a given layer the active one is used.
    const std::shared_ptr<QXIPLayer> target = layer ? layer : activeLayer();
    if (!target)
        return;
    setNotify(false);
    // Both lists are local copies, so adding or removing entries below changes neither the
    // target's sublayers nor the caller's look. The layers in them are shared, though, and the
    // updates reach the real ones.
    QXLayerList targets = target->subLayers();
    QXLayerList look = lookLayers;
    // Image layers and the first layer own a develop layer.
    const bool ownsDevelop = std::dynamic_pointer_cast<QXIPImageLayer>(target) || std::dynamic_pointer_cast<QXIPLayerFirst>(target);
    if (!look.isEmpty() && look.first() && look.first()->isDevelopLayer()) {
        if (ownsDevelop) {
            auto develop = target->developLayer(); // made on demand
            if (develop && !targets.contains(develop))
                targets.prepend(develop);
        } else {
            // The target has no develop layer to receive these parameters, so the entry is dropped
            // from the look.
            look.removeFirst();
        }
    } else if (ownsDevelop) {
        // The qualified call runs the base class's version instead of an override. A look without
        // a develop layer says nothing about development, so the target's own is taken off the
        // list; left on it, it would find no match and be reset.
        if (auto develop = target->QXIPLayer::developLayer())
            targets.removeAll(develop);
    }
    for (const auto& sublayer : std::as_const(targets)) {
        auto match = std::find_if(look.cbegin(), look.cend(), [&](const auto& l) { return l && l->identifier() == sublayer->identifier(); });
        if (match != look.cend())
            sublayer->updateParamsFromLayer(*match);
        else
            sublayer->resetAll();
    }
    target->setPresetUUID(presetUUID);
    setNotify(true);
    // The display request comes after notifying is back on and all sublayers are updated, and its
    // info marks the change as the choice of a preset.
    setNeedsDisplayWithInfo(QVariantMap {{kQXChangeTypeStateInfoKey, kQXImageProcessorSelectPreset}});
}

void QXHDRProcessor::createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(qsizetype index, const QString& name,
    const QUrl& url, LayerCompletion completion)
{
    // Registered before the layer exists, so the undo step holds the state without it.
    if (auto manager = historyManager())
        manager->registerHistoryWithActionName(QStringLiteral("New HDR Bracket Layer: %1").arg(name));
    std::weak_ptr<QXKordProcessor> weakSelf = weak_from_this();
    platform::runOnGlobalQueue([weakSelf, index, name, url, completion] {
        // Checked before the file is opened, to spare the work when the processor is already gone.
        // The layer is built on the background queue, while the document is changed on the main
        // thread.
        if (weakSelf.expired())
            return;
        std::shared_ptr<QXIPLayer> layer = QXIPLayerFactory::layerWithUrl(url);
        // No layer means no completion call, so a caller must not count on the completion to learn
        // that loading has ended.
        if (!layer)
            return;
        platform::performOnMainThread([weakSelf, layer, index, name, completion] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            layer->setName(name);
            self->addLayerToIndex(layer, index);
            // The workspace is set after the layer has joined the processor and before the
            // completion, which therefore sees the layer named, placed and equipped.
            std::static_pointer_cast<QXHDRProcessor>(self)->giveWorkspace(layer, index);
            if (completion)
                completion(layer);
        },
            false);
    });
}

// MARK: before images

std::shared_ptr<QXIPImage> QXHDRProcessor::obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
    bool quickPreview, bool compare)
{
    // The middle bracket stands in as the original picture, rendered with the layer's own
    // transform. The base class answers while no bracket is loaded or when there is no layer to
    // take a transform from.
    const QXKordImageDataHandle middle = middleBracketDataPtr();
    if (!middle || !layer)
        return QXQuarn18Processor::obtainOriginalRoiFromLayerForQuickPreviewModeCompare(layer, quickPreview, compare);
    std::shared_ptr<QXIPImage> image;
    // Capturing image by reference relies on the call being synchronous: the lambda ends before
    // image is returned.
    performOnImageProcessingQueueSync([&image, middle, layer] {
        kord::ImageDataComputeUnit<kord::ImageDataRGB, const kord::ImageDataRGB> unit(middle);
        // A copy, so the defaults filled in below do not reach the layer.
        kord::ImageTransformSettings settings = layer->transformSettings();
        // A layer not yet placed on a canvas shows the whole bracket.
        if (settings.canvasSize.isEmpty())
            settings.canvasSize = middle->size();
        // Each default builds on the one before, so the order counts. With a 6000 × 4000 bracket
        // and nothing set, the canvas becomes 6000 × 4000, the final size the same and the region
        // (0, 0, 6000, 4000).
        if (settings.finalSize.isEmpty())
            settings.finalSize = settings.canvasSize;
        if (settings.roi.width <= 0 || settings.roi.height <= 0)
            settings.roi = kord::_Rect<float>(0.f, 0.f, float(settings.canvasSize.width), float(settings.canvasSize.height));
        unit.setTransform(settings);
        // If the unit gives no working image, image stays null and the caller receives null.
        if (auto working = unit.workingImage())
            image = QXIPImage::initWithImageDataShouldClampImageData(working, true);
    },
        true);
    return image;
}

std::shared_ptr<QXImageProtocol> QXHDRProcessor::originalCroppedImageForCompare()
{
    // Until a middle bracket is available, the low-resolution original is shown instead.
    if (!middleBracketDataPtr())
        return originalCroppedLowResImage();
    auto active = activeLayer();
    // Without an active layer a null handle is passed, which sends the call on to the base class.
    return obtainOriginalRoiFromLayerForQuickPreviewModeCompare(active ? active->cppLayer() : nullptr, false, false);
}

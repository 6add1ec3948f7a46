#pragma once

// The image processor of an HDR document. Loading merges the bracket files into the initial
// layer through the engine (reporting the merge phases), or takes the merged texture cached
// in the history's resources folder. It keeps the middle bracket as float RGB data for the
// before image of every comparison, caches it in the resources folder (written on a
// background queue), and changes a few of the base processor's editing rules.

#include "core/ImageProcessing/HDR/QXHDRImageProcessorProtocol.h"
#include "core/ImageProcessing/Layers/QXWorkspaceModelProtocol.h"
#include "core/ImageProcessing/Processor/QXQuarn18Processor.h"

#include <QStringList>

#include <mutex>
#include <utility>

class QXHDRSettings;
class QXImageProtocol;

inline const QString kQXCachedMiddleBracketFileName = QStringLiteral("cachedMiddleBracketData.kordcompressedimagedata");

class QXHDRProcessor : public QXQuarn18Processor, public QXHDRImageProcessorProtocol {
public:
    static std::shared_ptr<QXHDRProcessor> make();

    // HDR state
    std::shared_ptr<QXHDRSettings> hdrSettings() const override;
    void setHdrSettings(const std::shared_ptr<QXHDRSettings>& settings) override;
    MergePhaseCallback hdrMergePhaseCallback() const override;
    void setHdrMergePhaseCallback(MergePhaseCallback callback) override;
    std::optional<QList<float>> hdrEVValues() override;
    void setHdrEVValues(const std::optional<QList<float>>& values);
    QStringList paths() const;
    void setPaths(const QStringList& paths);

    // Middle bracket. Setting another handle announces it on the main thread, asks for a
    // redraw and rewrites the cache file on the cache queue; the same handle does nothing.
    QXKordImageDataHandle middleBracketDataPtr() const;
    void setMiddleBracketDataPtr(const QXKordImageDataHandle& data);
    // Empty without a history manager.
    QString cachedMiddleBracketPath() const;
    void cacheMiddleBracket();
    // The serial background queue that writes the cache files of every HDR processor.
    static platform::OperationQueue& middleBracketCacheQueue();

    // Loading, on the processing queue. The precached JPEGs and the fast-RAW flag are ignored.
    bool configureInitialLayerWithURLsPrecachedJpgURLsFastRawPreview(const std::shared_ptr<QXIPImageLayer>& layer,
        const QList<QUrl>& urls, const QList<QUrl>& precachedJpgURLs, bool fastRawPreview) override;
    // The cached merged texture when the history holds one, else the merge.
    bool configureInitialLayerWithURLs(const std::shared_ptr<QXIPImageLayer>& layer, const QList<QUrl>& urls);
    bool configureInitialLayerWithURLsCashedTexturePath(const std::shared_ptr<QXIPImageLayer>& layer,
        const QList<QUrl>& urls, const QString& path);
    // The merged image and the middle bracket; either may be empty.
    virtual std::pair<QXKordImageHandle, QXKordImageDataHandle> makeHDRImageWithURLs(const QList<QUrl>& urls);
    static std::vector<std::string> cPathsFromPaths(const QStringList& paths);

    // Texture files of a history state: the base names plus the bracket files' names and the
    // middle-bracket cache file's name, each once. Empty when the state cannot be read.
    QStringList allTexturesFromStateUUID(const QString& uuid) override;
    QStringList texturesAddingBracketFiles(const QStringList& base) const;

    // Editing rules
    bool useInitialLayerAsFirst() const override { return false; }
    // Not for a direct sublayer of the active layer.
    bool canEditLayer(const std::shared_ptr<QXIPLayer>& layer) const override;
    // Not for the layer at index 0.
    bool canDuplicateLayer(const std::shared_ptr<QXIPLayer>& layer) const override;

    // History restore: the layer's own snapshot, updated from the stored dictionary.
    std::shared_ptr<QXLayerStateModelProtocol> layerStateWithInfoForLayer(const QVariantMap& info,
        const std::shared_ptr<QXIPLayer>& layer) const override;

    // Workspaces of new layers: the built-in "default" for every index, else the default
    // workspace of the user.
    static QString workspaceIdentifierForLayerIdx(qsizetype index);
    std::shared_ptr<QXWorkspaceModelProtocol> workspaceForLayerIdx(qsizetype index);
    // The first built-in workspace with the identifier, or none.
    std::shared_ptr<QXWorkspaceModelProtocol> workspaceForIdentifier(const QString& identifier);
    // The base's new layers, each given the workspace for its index.
    std::shared_ptr<QXIPLayer> createLayerAtIndexWithType(qsizetype index, QXLayerType type) override;
    std::shared_ptr<QXIPLayer> createOriginalImageLayerAtIndexWithImageName(qsizetype index, const QString& imageName) override;

    // A look goes onto the target's sublayers (the active layer when none is given): each takes
    // the values of the look layer with its identifier or is reset; the look's develop layer
    // reaches an image layer's develop layer and is ignored for other layers. Registers no
    // history step.
    void applyPresetWithLayersPresetUUIDOnLayer(const QXLayerList& layers, const QString& presetUUID,
        const std::shared_ptr<QXIPLayer>& layer) override;

    // Registers "New HDR Bracket Layer: <name>", reads the file in the background and inserts
    // the layer at the index on the main thread; an unreadable file adds nothing and the
    // completion is not called.
    void createBracketImageLayerAtIndexWithLayerNameImageURLCompletion(qsizetype index, const QString& name,
        const QUrl& url, LayerCompletion completion) override;

    // Before images: with a middle bracket, the middle bracket under the layer's transform.
    std::shared_ptr<QXIPImage> obtainOriginalRoiFromLayerForQuickPreviewModeCompare(const QXKordLayerHandle& layer,
        bool quickPreview, bool compare) override;
    std::shared_ptr<QXImageProtocol> originalCroppedImageForCompare();

protected:
    // Reads brackets with RAW develop and keeps plain effect identifiers, for this processor only.
    QXHDRProcessor();
    friend class QXKordProcessor;
    std::shared_ptr<QXKordProcessor> makeProcessorOfSameClass() const override { return make(); }
    // A copy shares this processor's paths, EV values and middle bracket.
    void takeCopyStateFrom(const QXKordProcessor& source) override;

private:
    void takeHDRStateFrom(const QXHDRProcessor& source);
    // Gives a new layer its workspace within the step that made the layer.
    void giveWorkspace(const std::shared_ptr<QXIPLayer>& layer, qsizetype index);
    void ensureSettings();

    mutable std::mutex hdrMutex_;
    std::shared_ptr<QXHDRSettings> hdrSettings_;
    std::optional<QList<float>> hdrEVValues_;
    MergePhaseCallback hdrMergePhaseCallback_;
    QStringList paths_;
    mutable std::mutex middleBracketMutex_;
    QXKordImageDataHandle middleBracket_;
};

#pragma once

// What the validator, the reaction and the keyboard commands need of a document window:
// its application state, its image processor, its history and the document's own command
// handlers. The document of the application implements these; tests use recording fakes.

#include "core/ImageProcessing/Layers/QXLayerProtocol.h"

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

class QXBrushSettings;
class QXCloneAndStampSettings;
class QXEraseSettings;
class QXFilterSettings;
class QXCropModeSettings;
class QXEffectParameterProtocol;
class QXImageEffectProtocol;
class QXUIValidatorProtocol;
class QXUIReactionProtocol;

// The document's application state as the commands see it.
class QXUIAppStateProtocol {
public:
    virtual ~QXUIAppStateProtocol() = default;

    // Modes and transits.
    virtual std::uint64_t currentMode() const = 0;
    virtual std::uint64_t targetMode() const = 0;
    virtual std::uint64_t navigationMode() const = 0;
    virtual std::uint64_t revertMode() const = 0;
    virtual void transitStartWithRelease(std::uint64_t mode) = 0;
    virtual void transitStart(std::uint64_t mode) = 0;
    virtual void transitRelease(const QString& tag) = 0;

    // Tool settings (made on first use and kept for the document's life).
    virtual std::shared_ptr<QXBrushSettings> brushSettings() = 0;
    virtual std::shared_ptr<QXCloneAndStampSettings> cloneAndStampSettings() = 0;
    virtual std::shared_ptr<QXEraseSettings> eraseSettings() = 0;
    virtual std::shared_ptr<QXFilterSettings> currentModeFilterSettings() = 0;
    virtual std::shared_ptr<QXCropModeSettings> cropModeSettings() = 0;

    // Zoom and compare.
    virtual bool zoomInAvailable() const = 0;
    virtual bool zoomOutAvailable() const = 0;
    virtual bool isFitToScreen() const = 0;
    virtual void zoomWithType(int type) = 0;
    virtual void zoomWithPercent(int percent) = 0;
    virtual void toggleSingleViewMode() = 0;
    virtual void setQuickCompare(bool on) = 0;
    virtual void toggleQuickCompare() = 0;
    virtual void toggleCompare() = 0;

    // Panels and flags.
    virtual bool adjustmentPanelVisible() const = 0;
    virtual bool looksPanelVisible() const = 0;
    virtual bool filterCatalogVisible() const = 0;
    virtual void setFilterCatalogVisible(bool visible) = 0;
    virtual void toggleImageFullScreen() = 0;
    virtual void toggleImageInfo() = 0;
    virtual void toggleClippedPixels() = 0;
    virtual void collapseAllFilters() = 0;
    virtual void expandAllFilters() = 0;
    virtual void onSubbarApplyOrCancel(bool apply) = 0;
    virtual void radialGradientToolInvertButtonClicked() = 0;

    // Windows: the document's current window and the application's main window.
    virtual bool currentWindowHasProgressSheet() const = 0;
    virtual bool mainWindowHasSheet() const = 0;
    // True when the current window is not the key window, or its focus is in a text field.
    virtual bool keyFocusBlocksCommands() const = 0;
    virtual void toggleCurrentWindowFullScreen() = 0;
    virtual void showProgressOnCurrentWindow(const QString& title) = 0;
    virtual void endProgressOnCurrentWindow() = 0;
};

// The document's image processor as the commands see it.
class QXUIProcessorProtocol {
public:
    virtual ~QXUIProcessorProtocol() = default;
    virtual std::shared_ptr<QXLayerProtocol> activeLayer() const = 0;
    virtual void setActiveLayer(const std::shared_ptr<QXLayerProtocol>& layer) = 0;
    virtual std::shared_ptr<QXLayerProtocol> editedLayer() const = 0;
    virtual void setEditedLayer(const std::shared_ptr<QXLayerProtocol>& layer) = 0;
    virtual int indexOfLayer(const std::shared_ptr<QXLayerProtocol>& layer) const = 0;
    virtual bool canEditLayer(const std::shared_ptr<QXLayerProtocol>& layer) const = 0;
    virtual bool canReadMaskFromPasteboard() const = 0;
    virtual QSizeF canvasSize() const = 0;
    virtual void rotateFlip(std::uint64_t command) = 0;
    virtual void invertEditedLayerMask() = 0;
    virtual void createOriginalImageLayerAtIndex(int index, const QString& imageName) = 0;
    // `completion` gets the new layer (null when it failed), on the main thread.
    virtual void createBracketImageLayerAtIndex(int index, const QString& name, const QUrl& url,
        std::function<void(std::shared_ptr<QXLayerProtocol>)> completion)
        = 0;
    // The parameter or effect of the active layer (the shared lookup).
    virtual std::shared_ptr<QXEffectParameterProtocol> effectParameterOfActiveLayer(const QString& parameterIdentifier,
        const QString& effectIdentifier) const = 0;
    virtual std::shared_ptr<QXImageEffectProtocol> effectOfActiveLayer(const QString& effectIdentifier) const = 0;
};

// The document's history as the commands see it.
class QXUIHistoryProtocol {
public:
    virtual ~QXUIHistoryProtocol() = default;
    virtual bool canUndo() const = 0;
    virtual bool canRedo() const = 0;
    virtual QString undoActionName() const = 0;
    virtual QString redoActionName() const = 0;
    virtual void undo() = 0;
    virtual void redo() = 0;
};

// The document (main model).
class QXUIDocumentProtocol {
public:
    virtual ~QXUIDocumentProtocol() = default;
    virtual QXUIAppStateProtocol* uiAppState() = 0;
    virtual QXUIProcessorProtocol* uiProcessor() = 0;
    virtual QXUIHistoryProtocol* uiHistory() = 0;
    virtual QXUIValidatorProtocol* uiValidator() = 0;
    virtual QXUIReactionProtocol* uiReaction() = 0;

    virtual bool canExportToImage() const = 0;
    virtual void exportToImage() = 0;
    virtual QString originalImageName() const = 0;
    virtual void showWindows() = 0;
    virtual void showBatchProcessing() = 0;
    // The document's own handler of a command, named as "reactionQXUIIdMaskClear" and the like.
    virtual void performDocumentReaction(const QString& handler, const QVariant& object) = 0;
};

// A layer carried by a command's object, or null.
std::shared_ptr<QXLayerProtocol> layerFromObject(const QVariant& object);

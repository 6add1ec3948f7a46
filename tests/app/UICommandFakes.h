#pragma once

// A recording document for the validator, the reaction and the keyboard commands.

#include "app/Application/Document/QXUIValidator/QXUIDocumentProtocol.h"
#include "app/Application/Document/QXUIValidator/QXUIValidator.h"
#include "app/Service/Settings/FilterSettings/QXDodgeBurnSettings.h"
#include "app/Service/Settings/QXBrushSettings.h"
#include "app/Service/Settings/QXCropModeSettings.h"
#include "app/Service/Settings/QXEraseSettings.h"
#include "app/Service/UIReaction/QXUIReaction.h"
#include "core/ImageProcessing/Layers/QXIPLayer.h"
#include "AppTestSupport.h"

#include <QHash>
#include <QStringList>

#include <memory>

// A layer whose mask flags a test sets.
class FakeMaskLayer : public QXIPLayer {
public:
    // Both flags are fixed at construction and independent: a layer can be built with a mask that
    // is not enabled, which is what leaving out the third argument gives.
    FakeMaskLayer(const QString& identifier, bool mask, bool maskEnabled = false)
        : mask_(mask), maskEnabled_(maskEnabled)
    {
        setIdentifier(identifier);
    }
    bool hasMask() const override { return mask_; }
    bool maskEnabled() const override { return maskEnabled_; }

private:
    bool mask_;
    bool maskEnabled_;
};

// The variant holds exactly `std::shared_ptr<QXLayerProtocol>`. Code that unpacks it must ask for
// that type and not for a pointer to a derived layer.
QVariant layerObject(const std::shared_ptr<QXLayerProtocol>& layer);

// Most commands here only add a line to `log` and leave the fields as they are: toggling full
// screen or zooming doesn't alter what the getters return. The transits and the catalogue setter
// are the exceptions. Booleans appear in the log as 1 or 0, for example "quickCompare 1".
class FakeAppState : public QXUIAppStateProtocol {
public:
    // Mode and target both start at 2, the same value that the navigation and revert modes return,
    // so a new state is already in navigation.
    std::uint64_t mode = 2;
    std::uint64_t target = 2;
    // Filled by transitStart and applied by transitRelease. A release without a start before it
    // would set mode and target to 0.
    std::uint64_t pendingTransit = 0;
    QStringList log; // transits and toggles in order
    bool zoomIn = true, zoomOut = true, fitToScreen = false;
    bool adjustmentPanel = true, looksPanel = false, catalogue = false;
    bool progressSheet = false, mainSheet = false, focusBlocks = false;
    // These are real settings objects that exist from the start, so commands that change a radius
    // or a mode can be checked on the object itself.
    std::shared_ptr<QXBrushSettings> brush = std::make_shared<QXBrushSettings>();
    std::shared_ptr<QXCloneAndStampSettings> clone = std::make_shared<QXCloneAndStampSettings>();
    std::shared_ptr<QXEraseSettings> erase = std::make_shared<QXEraseSettings>();
    // Stays null until a test assigns it, which stands for a current mode without filter settings.
    std::shared_ptr<QXFilterSettings> filterSettings;
    std::shared_ptr<QXCropModeSettings> crop = std::make_shared<QXCropModeSettings>();

    std::uint64_t currentMode() const override { return mode; }
    std::uint64_t targetMode() const override { return target; }
    std::uint64_t navigationMode() const override { return 2; }
    std::uint64_t revertMode() const override { return 2; }
    void transitStartWithRelease(std::uint64_t m) override;
    void transitStart(std::uint64_t m) override;
    void transitRelease(const QString& tag) override;

    std::shared_ptr<QXBrushSettings> brushSettings() override { return brush; }
    std::shared_ptr<QXCloneAndStampSettings> cloneAndStampSettings() override { return clone; }
    std::shared_ptr<QXEraseSettings> eraseSettings() override { return erase; }
    std::shared_ptr<QXFilterSettings> currentModeFilterSettings() override { return filterSettings; }
    std::shared_ptr<QXCropModeSettings> cropModeSettings() override { return crop; }

    bool zoomInAvailable() const override { return zoomIn; }
    bool zoomOutAvailable() const override { return zoomOut; }
    bool isFitToScreen() const override { return fitToScreen; }
    // The prefixes differ so that a zoom by type ("zoomType 1") can't be mistaken for a zoom by
    // percent ("zoom 1").
    void zoomWithType(int type) override { log << QStringLiteral("zoomType %1").arg(type); }
    void zoomWithPercent(int percent) override { log << QStringLiteral("zoom %1").arg(percent); }
    void toggleSingleViewMode() override { log << QStringLiteral("singleView"); }
    void setQuickCompare(bool on) override { log << QStringLiteral("quickCompare %1").arg(on); }
    void toggleQuickCompare() override { log << QStringLiteral("toggleQuickCompare"); }
    void toggleCompare() override { log << QStringLiteral("toggleCompare"); }

    bool adjustmentPanelVisible() const override { return adjustmentPanel; }
    bool looksPanelVisible() const override { return looksPanel; }
    bool filterCatalogVisible() const override { return catalogue; }
    // Changes the flag without a log line, so a test has to look at `catalogue` instead.
    void setFilterCatalogVisible(bool visible) override { catalogue = visible; }
    void toggleImageFullScreen() override { log << QStringLiteral("imageFullScreen"); }
    void toggleImageInfo() override { log << QStringLiteral("imageInfo"); }
    void toggleClippedPixels() override { log << QStringLiteral("clippedPixels"); }
    void collapseAllFilters() override { log << QStringLiteral("collapse"); }
    void expandAllFilters() override { log << QStringLiteral("expand"); }
    void onSubbarApplyOrCancel(bool apply) override { log << QStringLiteral("subbar %1").arg(apply); }
    void radialGradientToolInvertButtonClicked() override { log << QStringLiteral("radialInvert"); }

    bool currentWindowHasProgressSheet() const override { return progressSheet; }
    bool mainWindowHasSheet() const override { return mainSheet; }
    bool keyFocusBlocksCommands() const override { return focusBlocks; }
    void toggleCurrentWindowFullScreen() override { log << QStringLiteral("windowFullScreen"); }
    void showProgressOnCurrentWindow(const QString& title) override { log << QStringLiteral("progress ") + title; }
    void endProgressOnCurrentWindow() override { log << QStringLiteral("endProgress"); }
};

// Answers layer questions from plain fields and logs image operations without carrying them out.
class FakeProcessor : public QXUIProcessorProtocol {
public:
    // A layer is active from the start, with no mask; a test that needs a mask, or no layer at
    // all, replaces this pointer.
    std::shared_ptr<QXLayerProtocol> active = std::make_shared<FakeMaskLayer>(QStringLiteral("Layer"), false);
    // Null means that no layer is being edited, which is how each test begins.
    std::shared_ptr<QXLayerProtocol> edited;
    bool canEdit = true;
    bool pasteboardMask = false;
    QSizeF canvas {1000, 800};
    QStringList log;

    std::shared_ptr<QXLayerProtocol> activeLayer() const override { return active; }
    void setActiveLayer(const std::shared_ptr<QXLayerProtocol>& layer) override { active = layer; }
    std::shared_ptr<QXLayerProtocol> editedLayer() const override { return edited; }
    void setEditedLayer(const std::shared_ptr<QXLayerProtocol>& layer) override { edited = layer; }
    // The answer is 0 for whatever layer is passed, even null, so positions in the log that are
    // worked out from it start from 0.
    int indexOfLayer(const std::shared_ptr<QXLayerProtocol>&) const override { return 0; }
    // One flag answers for all layers; a test can't make one editable and another locked at the
    // same time.
    bool canEditLayer(const std::shared_ptr<QXLayerProtocol>&) const override { return canEdit; }
    bool canReadMaskFromPasteboard() const override { return pasteboardMask; }
    QSizeF canvasSize() const override { return canvas; }
    void rotateFlip(std::uint64_t command) override { log << QStringLiteral("rotateFlip %1").arg(command); }
    // Only logged: the mask flags of the edited layer stay as they were.
    void invertEditedLayerMask() override { log << QStringLiteral("invertMask"); }
    void createOriginalImageLayerAtIndex(int index, const QString& name) override
    {
        log << QStringLiteral("originalLayer %1 %2").arg(index).arg(name);
    }
    // The completion waits in `pendingCompletion` until the test runs it.
    std::function<void(std::shared_ptr<QXLayerProtocol>)> pendingCompletion;
    void createBracketImageLayerAtIndex(int index, const QString& name, const QUrl& url,
        std::function<void(std::shared_ptr<QXLayerProtocol>)> completion) override
    {
        // Only the file name of the URL is logged, so the expected text doesn't depend on the
        // folder. Name and file name are filled in by one call, so a percent sign in the name
        // isn't taken for a place marker.
        log << QStringLiteral("bracketLayer %1 %2 %3").arg(index).arg(name, url.fileName());
        // Holding the completion back lets a test look at the state in between, as with a slow
        // load. There is one slot, so a second request replaces a completion that hasn't run.
        pendingCompletion = std::move(completion);
    }
    // Found under "<effect>/<parameter>".
    QHash<QString, std::shared_ptr<QXEffectParameterProtocol>> parameters;
    std::shared_ptr<QXEffectParameterProtocol> effectParameterOfActiveLayer(const QString& parameter,
        const QString& effect) const override
    {
        // The key puts the effect first although the parameter is the first argument. An unknown
        // key gives a null pointer and adds nothing to the table.
        return parameters.value(effect + QLatin1Char('/') + parameter);
    }
    std::shared_ptr<QXImageEffectProtocol> effectOfActiveLayer(const QString&) const override { return nullptr; }
};

// Undo and redo are counted even when `undoable` or `redoable` is false, so a count above zero
// shows that a command went ahead without checking. Neither call changes the flags.
class FakeHistory : public QXUIHistoryProtocol {
public:
    bool undoable = false, redoable = false;
    int undos = 0, redos = 0;
    bool canUndo() const override { return undoable; }
    bool canRedo() const override { return redoable; }
    // The action names are fixed and are returned even when there is nothing to undo or redo.
    QString undoActionName() const override { return QStringLiteral("Exposure"); }
    QString redoActionName() const override { return QStringLiteral("Contrast"); }
    void undo() override { ++undos; }
    void redo() override { ++redos; }
};

// The protocol getters hand out pointers to members, so those pointers are valid only as long as
// the document lives.
class FakeDocument : public QXUIDocumentProtocol, public std::enable_shared_from_this<FakeDocument> {
public:
    // Makes the document with its own validator and reaction linked back to it.
    static std::shared_ptr<FakeDocument> make();

    FakeAppState state;
    FakeProcessor processor;
    FakeHistory history;
    // Validator and reaction get their link to the document in make(); a document constructed
    // directly has them unlinked.
    QXUIValidator validator;
    std::shared_ptr<QXUIReaction> reaction = std::make_shared<QXUIReaction>();
    QStringList log;

    QXUIAppStateProtocol* uiAppState() override { return &state; }
    QXUIProcessorProtocol* uiProcessor() override { return &processor; }
    QXUIHistoryProtocol* uiHistory() override { return &history; }
    QXUIValidatorProtocol* uiValidator() override { return &validator; }
    QXUIReactionProtocol* uiReaction() override { return reaction.get(); }
    bool canExportToImage() const override { return true; }
    void exportToImage() override { log << QStringLiteral("export"); }
    QString originalImageName() const override { return QStringLiteral("IMG_0001"); }
    void showWindows() override { log << QStringLiteral("showWindows"); }
    void showBatchProcessing() override { log << QStringLiteral("batch"); }
    // Only the handler name is logged; the argument passed with it is dropped.
    void performDocumentReaction(const QString& handler, const QVariant&) override { log << handler; }
};

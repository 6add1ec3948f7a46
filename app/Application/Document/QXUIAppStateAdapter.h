/*
 * Forwards the command-side view of the application state to one QXAppStateService, which the
 * adapter shares ownership of. Mode, zoom, panel and tool calls go straight through, and nothing
 * is cached, so a command reads what the service holds at that moment. Toggles are built here from
 * the service's getter and setter pairs. The window calls are defined out of line, since they go
 * through QApplication and QXProgress.
 */
#pragma once

#include "app/Application/Document/QXUIValidator/QXUIDocumentProtocol.h"
#include "app/Service/Services/QXAppStateService.h"

#include <memory>

// The application state as the commands see it; the tool settings are the state's own.
class QXUIAppStateAdapter : public QXUIAppStateProtocol {
public:
    // The state must not be null, because the forwarding methods dereference it without a check.
    explicit QXUIAppStateAdapter(std::shared_ptr<QXAppStateService> state);

    // The reference is to the adapter's own member and is valid only while the adapter lives; copy
    // the pointer to keep the service longer.
    const std::shared_ptr<QXAppStateService>& state() const { return state_; }

    std::uint64_t currentMode() const override { return state_->currentMode(); }
    std::uint64_t targetMode() const override { return state_->toMode(); }
    // This and revertMode() read the service's mode service, while the current and target modes
    // come from the state service itself.
    std::uint64_t navigationMode() const override { return state_->modeService().navigationMode(); }
    std::uint64_t revertMode() const override { return state_->modeService().revertMode(); }
    void transitStartWithRelease(std::uint64_t mode) override { state_->transitStartWithRelease(mode); }
    void transitStart(std::uint64_t mode) override { state_->transitStart(mode); }
    void transitRelease(const QString& tag) override { state_->transitRelease(tag); }

    std::shared_ptr<QXBrushSettings> brushSettings() override;
    std::shared_ptr<QXCloneAndStampSettings> cloneAndStampSettings() override;
    std::shared_ptr<QXEraseSettings> eraseSettings() override;
    std::shared_ptr<QXFilterSettings> currentModeFilterSettings() override { return state_->currentModeFilterSettings(); }
    void setCurrentModeFilterSettings(const std::shared_ptr<QXFilterSettings>& settings)
    {
        state_->setCurrentModeFilterSettings(settings);
    }
    std::shared_ptr<QXCropModeSettings> cropModeSettings() override;

    bool zoomInAvailable() const override { return state_->zoomInAvailable(); }
    bool zoomOutAvailable() const override { return state_->zoomOutAvailable(); }
    bool isFitToScreen() const override { return state_->fitToScreen(); }
    void zoomWithType(int type) override { state_->zoomWithType(type); }
    void zoomWithPercent(int percent) override { state_->zoomWithPercent(percent); }
    // Reads the flag and writes its opposite, so two calls in a row restore the first value. The
    // other toggles on service flags work the same way.
    void toggleSingleViewMode() override { state_->setSingleViewMode(!state_->singleViewMode()); }
    // Sets the same flag that toggleQuickCompare() flips, so a caller can force a known value, for
    // example on at key press and off at release.
    void setQuickCompare(bool on) override { state_->setQuickCompareEnabled(on); }
    void toggleQuickCompare() override { state_->setQuickCompareEnabled(!state_->quickCompareEnabled()); }
    void toggleCompare() override { state_->setCompareEnabled(!state_->compareEnabled()); }

    bool adjustmentPanelVisible() const override { return state_->adjustersVisible(); }
    bool looksPanelVisible() const override { return state_->presetsVisible(); }
    bool filterCatalogVisible() const override { return state_->filterCatalogVisible(); }
    void setFilterCatalogVisible(bool visible) override { state_->setFilterCatalogVisible(visible); }
    void toggleImageFullScreen() override { state_->setImageFullScreen(!state_->imageFullScreen()); }
    void toggleImageInfo() override { state_->setImageInfoAvailable(!state_->imageInfoAvailable()); }
    void toggleClippedPixels() override { state_->setClippedPixelsShown(!state_->isClippedPixelsShown()); }
    void collapseAllFilters() override { state_->collapseAllFilters(); }
    void expandAllFilters() override { state_->expandAllFilters(); }
    void onSubbarApplyOrCancel(bool apply) override { state_->onSubbarApplyOrCancel(apply); }
    void radialGradientToolInvertButtonClicked() override { state_->radialGradientToolInvertButtonClicked(); }

    bool currentWindowHasProgressSheet() const override;
    bool mainWindowHasSheet() const override;
    bool keyFocusBlocksCommands() const override;
    void toggleCurrentWindowFullScreen() override;
    void showProgressOnCurrentWindow(const QString& title) override;
    void endProgressOnCurrentWindow() override;

private:
    // Set once in the constructor and not replaced by any method here, so each call of one adapter
    // reaches the same service.
    std::shared_ptr<QXAppStateService> state_;
};

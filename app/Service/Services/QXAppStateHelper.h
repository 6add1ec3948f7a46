#pragma once

// Stored panel visibility: "panels.plist" in the shared container, over the user defaults.

#include <QString>
#include <QVariantMap>

#include <mutex>

inline const QString kQXPresetVisibilityKey = QStringLiteral("QXPresetVisibilityKey");
inline const QString kQXAdjusterVisibilityKey = QStringLiteral("QXAdjusterVisibilityKey");
inline const QString kQXHistogramVisibilityKey = QStringLiteral("kQXHistogramVisibilityKey");
inline const QString kQXLayersVisibilityKey = QStringLiteral("kQXLayersVisibilityKey");
inline const QString kQXShowImageInfoKey = QStringLiteral("QXShowImageInfoKey");
inline const QString kQXSingleViewModeKey = QStringLiteral("kQXSingleViewModeKey");

inline const QString kQXPanelsStateFileName = QStringLiteral("panels.plist");

class QXAppStateHelper {
public:
    bool presetVisibilityValue() { return panelStateForKey(kQXPresetVisibilityKey); }
    bool adjusterVisibilityValue() { return panelStateForKey(kQXAdjusterVisibilityKey); }
    bool histogramVisibilityValue() { return panelStateForKey(kQXHistogramVisibilityKey); }
    bool layersVisibilityValue() { return panelStateForKey(kQXLayersVisibilityKey); }
    bool imageInfoVisibilityValue() { return panelStateForKey(kQXShowImageInfoKey); }
    // Off unless stored; a missing entry is written off first.
    bool singleViewModeValue();

    void updatePresetVisibilityValue(bool value) { setPanelStateForKey(value, kQXPresetVisibilityKey); }
    void updateAdjusterVisibilityValue(bool value) { setPanelStateForKey(value, kQXAdjusterVisibilityKey); }
    void updatehistogramVisibilityValue(bool value) { setPanelStateForKey(value, kQXHistogramVisibilityKey); }
    void updateLayersVisibilityValue(bool value) { setPanelStateForKey(value, kQXLayersVisibilityKey); }
    void updateImageInfoVisibilityValue(bool value) { setPanelStateForKey(value, kQXShowImageInfoKey); }
    void updateSingleViewModeValue(bool value) { setPanelStateForKey(value, kQXSingleViewModeKey); }

    // The file's entry, else the user default of the key, else shown.
    bool panelStateForKey(const QString& key);
    // Keeps the value and writes the whole file; a failed write is logged only.
    void setPanelStateForKey(bool value, const QString& key);

    // Empty when the shared container is unknown.
    static QString panelsStateFilePath();

private:
    void loadLocked();

    std::recursive_mutex mutex_;
    bool loaded_ = false;
    QVariantMap panels_;
};

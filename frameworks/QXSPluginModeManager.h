#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <mutex>

// Host owners.
enum QXPluginOwner : int {
    QXPluginOwnerLightroom = 0,
    QXPluginOwnerPhotoshop = 1,
    QXPluginOwnerAperture = 2,
    QXPluginOwnerElements = 3,
};

// What a host handed over on the command line, and the requests back to it.
class QXSPluginModeManager {
public:
    // Reads the application's arguments on first use.
    static QXSPluginModeManager& sharedManager();
    // isPluginMode() of the shared manager.
    static bool isPluginRunning();

    // Replaces the state with what `arguments` say (the first one is the program).
    void configureWithArguments(const QStringList& arguments);

    bool isPluginMode() const;
    int pluginOwner() const;
    bool isProcessAutomatically() const;
    // The handed-over image, empty outside plug-in mode.
    QString imagePath() const;
    // Every handed-over image when there are several, else empty.
    QStringList HDRPaths() const;
    QString originalImageName() const;
    // Where the result goes back to the host: the handed-over image. Empty outside plug-in mode.
    QString savePath() const;
    // The export-looks path ("-QXExportPresets <path>"), else empty.
    QString exportPresetsPath() const;
    QString lightroomExtrasResPath() const;
    QString presetName() const;
    QString presetID() const;
    // The "-QXPresetPath" file.
    QString presetPath() const;

    // The document data the host kept in the preset file.
    bool psSmartObjectDataExists() const;
    QByteArray smartPressetData() const;
    // The image editor's runs with a preset file can take document data back.
    bool isValidConditionsForPSSmartObject() const;
    // Keeps the data for the host in the preset file (written atomically).
    bool storeSmartPressetData(const QByteArray& data);

    void applyPluginMode();
    void cancelEditImage();
    bool applyRequested() const;
    bool cancelRequested() const;

private:
    QXSPluginModeManager() = default;
    void loadPresetDataLocked();

    mutable std::mutex mutex_;
    bool pluginMode_ = false;
    int owner_ = QXPluginOwnerAperture;
    bool processAutomatically_ = false;
    QStringList imagePaths_;
    QString originalImageName_;
    QString exportPresetsPath_;
    QString presetPath_;
    QByteArray presetData_;
    bool applyRequested_ = false;
    bool cancelRequested_ = false;
};

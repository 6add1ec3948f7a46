#pragma once

// Camera profiles (.dcp) for a camera: the installed system profiles (read-only), the user's
// own in the container folder "CameraProfiles", and per camera the default the user chose,
// kept in the container file "defaultDCPs.plist". Camera names compare in the engine's
// canonical form.

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

inline const QString kQXDCPPathKey = QStringLiteral("QXDCPPathKey");
inline const QString kQXDCPNameKey = QStringLiteral("QXDCPNameKey");
inline const QString kQXCameraProfilesFolderName = QStringLiteral("CameraProfiles");
inline const QString kQXDefaultDCPsFileName = QStringLiteral("defaultDCPs.plist");

class QXDCPHelper {
public:
    // "<system data folder>/Adobe/CameraRaw/CameraProfiles": the first folder of
    // XDG_DATA_DIRS (default /usr/local/share:/usr/share) where it exists; empty when none.
    static QString systemDCPsPath();
    // Container + "CameraProfiles", made when missing; empty on failure.
    static QString userDCPsPath();
    // Container + "defaultDCPs.plist"; empty without a container.
    static QString defaultDCPsPath();

    // Profile entries ({kQXDCPPathKey, kQXDCPNameKey}) of the system profiles for the camera;
    // none when there are no system profiles.
    static std::optional<QVariantList> getSystemDCPsForCameraNameModel(const QString& cameraName, const QString& model);
    // The cached user profile entries (read on first use).
    static QVariantList userDCPs();
    static QVariantList getUserDCPs();
    static void reloadUserDCPs();
    // Copies the profile into the user folder as "<name>.dcp", replacing one of that name.
    // `name` must be a plain file name; empty on failure, and an old profile is kept then.
    static QString copyDcpAtPathToUserFolderWithName(const QString& sourcePath, const QString& name);

    // False when nothing was stored: no value, no camera key, or the file could not be written.
    static bool setAsDefaultDcpInfoForCameraNameModel(const QVariant& info, const QString& cameraName, const QString& model);
    // Invalid when no default is stored for the camera.
    static QVariant getDefaultDcpInfoForCameraNameModel(const QString& cameraName, const QString& model);

    // The canonical form of name followed by model; empty for an empty name.
    static QString canonizeCameraNameModel(const QString& cameraName, const QString& model);
    // From the last occurrence of the prefix to the end without the extension; the whole
    // file name when the prefix is not in it.
    static QString dcpNameWithPrefixFromFileName(const QString& prefix, const QString& fileName);
};

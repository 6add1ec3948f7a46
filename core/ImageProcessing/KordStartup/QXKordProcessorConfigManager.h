#pragma once

// The engine switch file "QXKordConfig.json": a JSON object whose "KordFlags" object names
// process-wide switches. Known names set their switch, unknown names are ignored, absent
// names leave their switch as it is.

#include "platform/Error.h"

#include <QString>
#include <QStringList>

inline const QString kQXKordConfigFileName = QStringLiteral("QXKordConfig");
inline const QString kQXKordConfigFileType = QStringLiteral("json");
inline const QString kQXKordFlagsKey = QStringLiteral("KordFlags");
inline const QString kQXKordFlagImageReaderAppliesRAWDevelop = QStringLiteral("ImageReaderAppliesRAWDevelop");
inline const QString kQXKordFlagReplaceEffectIDIntoRawID = QStringLiteral("ReplaceEffectIDIntoRawID");
inline const QString kQXKordFlagImageReaderNewOpenMethod = QStringLiteral("ImageReaderNewOpenMethod");
inline const QString kQXKordFlagImageReaderFineDenoise = QStringLiteral("ImageReaderFineDenoise");
inline const QString kQXKordFlagImageReaderFastRawPreview = QStringLiteral("ImageReaderFastRawPreview");

inline const QString kQXKordConfigErrorDomain = QStringLiteral("QXKordConfigErrorDomain");

class QXKordProcessorConfigManager {
public:
    // True when the file was read and applied; a missing, unreadable or non-object file
    // changes nothing and fills `error`.
    static bool loadFromFileError(const QString& path, platform::Error* error = nullptr);
    // The names the switch file knows.
    static QStringList knownFlags();
};

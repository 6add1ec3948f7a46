/*
 * Gives the code one place to get effect identifiers from as QString, through static methods that
 * need no object.
 */
#pragma once

#include <QString>

// The engine effect identifiers that code names.
class QXImageEffectID {
public:
    static QString denoise();
    static QString denoiseLaplacian();
    static QString sharpen();
    static QString details();
    static QString lensCorrection();
    static QString textureOverlay();
    static QString developCommon();
    static QString developCommonRaw();
    static QString whiteBalance();
};

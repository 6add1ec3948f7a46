/*
 * Hands out engine effect identifiers as QString, converting the engine's own constants where it
 * uses them and spelling the others out.
 */
#include "core/Utils/QXImageEffectID.h"

#include "engine/Effect.h"
#include "engine/effects/ToneEffects.h"

QString QXImageEffectID::denoise() { return QString::fromStdString(kord::DenoiseEffectID); }
// A literal, like the four below it, so a change of the identifier elsewhere does not reach it and
// must be repeated here by hand.
QString QXImageEffectID::denoiseLaplacian() { return QStringLiteral("KORDDenoiseLaplacianEffect"); }
QString QXImageEffectID::sharpen() { return QStringLiteral("KORDSharpenEffect"); }
QString QXImageEffectID::details() { return QStringLiteral("KORDDetailsEffect"); }
QString QXImageEffectID::lensCorrection() { return QStringLiteral("KORDLensCorrectionEffect"); }
QString QXImageEffectID::textureOverlay() { return QStringLiteral("KORDTextureOverlayEffect"); }
QString QXImageEffectID::developCommon() { return QString::fromStdString(kord::DevelopCommonEffectID); }
QString QXImageEffectID::developCommonRaw() { return QString::fromStdString(kord::DevelopCommonEffectRawID); }
QString QXImageEffectID::whiteBalance() { return QString::fromStdString(kord::WhiteBalanceEffectID); }

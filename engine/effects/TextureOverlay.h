#pragma once

// A texture picture laid over the image with the overlay blend.

#include "engine/Status.h"
#include "engine/effects/EffectKernels.h"

#include <string>
#include <vector>

namespace kord {

inline const std::string TextureOverlayEffectID = "KORDTextureOverlayEffect";

// "Texture" holds the texture file's path as optional data; it is read through the image
// reader (fitted to 2048 pixels) and kept in a process-wide cache keyed by path, size and
// modification time. The texture covers the picture ("KeepAspectRatio" above 0: scaled to
// cover it keeping its proportions; else stretched), enlarged about the centre by "Zoom"
// (0..100: 1x to 4x) and mirrored by "FlipH" and "FlipV"; "Amount" 0..100 is the blend's
// strength. Without a texture, or with one that is missing or cannot be read, the effect
// changes nothing; textureStatus() then says why, naming the file (logged once per file).
class TextureOverlayEffect : public effects::TableEffect<TextureOverlayEffect> {
public:
    static const std::vector<ParameterDescription>& parameterTable();
    TextureOverlayEffect() : TableEffect(TextureOverlayEffectID) { }
    bool isIdentity() const override;
    std::unique_ptr<PixelKernel> pixelKernel(const EffectRenderContext& context, ImageDataColorProfileType profile) const override;

    // The texture's pixels; none when there is no path or it cannot be read (`status` says
    // which: ok without a path, NotFound, Unsupported, Damaged, TooLarge or OutOfMemory).
    ImageDataRGBPtr texture(Status* status = nullptr) const;
    Status textureStatus() const;
};

} // namespace kord

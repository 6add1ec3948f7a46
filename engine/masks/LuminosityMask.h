#pragma once

// A mask of a picture's brightness: 0.2126 R + 0.7152 G + 0.0722 B, limited to 0..1.

#include "engine/ImageData.h"

namespace kord {

// Values that are not a number become 1. None for an empty picture.
MaskImage::Ptr luminosityMask(const ImageDataRGB& image);

} // namespace kord

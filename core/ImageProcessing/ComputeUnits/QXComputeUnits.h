#pragma once

// The engine's compute units as the core framework exports them: one instantiation of each
// member of the family, made once in the core library.

#include "engine/ComputeUnit.h"

// Float RGB images derived from float RGB data.
using QXImageDataComputeUnit = kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::ImageDataRGB>;
// The same over constant data (the unedited picture of clone and stamp).
using QXConstImageDataComputeUnit = kord::ImageDataComputeUnit<kord::ImageDataRGB, const kord::ImageDataRGB>;
// Float images over float data (the base of the mask unit).
using QXFloatDataComputeUnit = kord::ImageDataComputeUnit<kord::_ImageData<float>, kord::_ImageData<float>>;
// Float RGB images derived from an engine image.
using QXEngineImageComputeUnit = kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::Image>;
using QXMaskComputeUnit = kord::MaskComputeUnit;
using QXImageComputeUnit = kord::ImageComputeUnit;

extern template class kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::ImageDataRGB>;
extern template class kord::ImageDataComputeUnit<kord::ImageDataRGB, const kord::ImageDataRGB>;
extern template class kord::ImageDataComputeUnit<kord::_ImageData<float>, kord::_ImageData<float>>;
extern template class kord::ImageDataComputeUnit<kord::MaskImage, kord::MaskImage>;
extern template class kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::Image>;

/*
 * Holds the single definitions of the template instantiations the header declares extern; a type
 * added to either list has to appear in both.
 */
#include "core/ImageProcessing/ComputeUnits/QXComputeUnits.h"

template class kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::ImageDataRGB>;
template class kord::ImageDataComputeUnit<kord::ImageDataRGB, const kord::ImageDataRGB>;
template class kord::ImageDataComputeUnit<kord::_ImageData<float>, kord::_ImageData<float>>;
template class kord::ImageDataComputeUnit<kord::MaskImage, kord::MaskImage>;
template class kord::ImageDataComputeUnit<kord::ImageDataRGB, kord::Image>;

#pragma once

// The engine calls of the merge, masks, clone-and-stamp and geometry code, by family.
// Every call runs on the document's processing queue (or the clone processor's own queue).

// Merge and sorting: kord::make_HDR, kord::mergeHDR, kord::HDRSettings,
// kord::HDRMergingPhaseName, kord::getSortedPathsAndEVsFromPaths, kord::autoExposureAdjustARGB,
// kord::legacy::RDFX_MakeEdgesMaskARGBFFFF.
#include "engine/hdr/HDRMerge.h"

// Compression of float RGB images and masks; an empty vector means failure.
#include "engine/ImageCompressorProxy.h"

// Layers (mask access, working mask, mask preview and their update rectangles) and the
// processor (canvas size, crop description, synchronous rendering, last result).
#include "engine/ImageProcessor.h"
#include "engine/Layer.h"

// Images and geometry: float RGB and float image data, engine images, masks, copy, clamp,
// resize and affine rendering, crop descriptions, affine transforms, transform settings.
#include "engine/Geometry.h"
#include "engine/Image.h"
#include "engine/ImageData.h"

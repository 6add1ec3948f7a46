#pragma once

// Colour space of images handed out by the core.
enum QXImageColorSpace : int {
    QXImageColorSpaceDefault = 0, // the default space of render requests (engine profile type 2)
    QXImageColorSpaceSRGB = 1,
    QXImageColorSpaceAdobeRGB = 2,
    QXImageColorSpaceProPhotoRGB = 3,
    QXImageColorSpaceDisplayP3 = 4,
};

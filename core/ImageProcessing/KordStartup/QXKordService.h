#pragma once

// Engine start-up (work, log, resource and camera-profile folders, application context) and
// two small engine services: the tint mapping and the compression of raw float image files.

#include "engine/Kord.h"

#include <QString>

class QXKordService {
public:
    static void kordInit() { kordInitWithResourcePath(QString()); }
    // Once per process, before any other engine call. Without a path the resource folder is
    // the main bundle's path followed by "/Contents/Resources".
    static void kordInitWithResourcePath(const QString& resourcePath);

    // The start-up context kordInitWithResourcePath gives the engine (makes the log folder).
    static kord::SKordContext kordContextWithResourcePath(const QString& resourcePath);
    // First match wins, case-sensitive: "HeliantHDR2018" 0, "HeliantHDR" 4, "CorvaneArc" 1,
    // "Corvane" 3, "Autivo" 2, anything else 1.
    static kord::ApplicationContext applicationContextForApplicationName(const QString& name);
    // The folder the executable lives in.
    static QString mainBundlePath();

    // Tint between engine units and percent; `forward` turns engine units into percent.
    static float percentsTintForward(float tint, bool forward);

    // Compresses the raw float image file at `path` into a new "<UUID>.kordcompressedimagedata"
    // beside it; answers the new file's name, or an empty text on failure.
    static QString compressKordimagedataAtPath(const QString& path);
};

#pragma once

#include <string>

namespace kord {

// Which application the engine serves; decides a few defaults inside.
enum class ApplicationContext : int {
    Context0 = 0,
    Context1 = 1,
    Context2 = 2,
    Context3 = 3,
    Context4 = 4,
};

struct SKordContext {
    struct CameraProfilesPaths {
        std::string profilesList; // resource folder + "/CamerasProfiles.plist"
        std::string userProfiles; // user folder of camera profiles
        std::string bundledProfiles; // resource folder + "/CameraProfiles"
    };

    std::string workFolder;
    std::string resourceFolder;
    CameraProfilesPaths cameraProfilesPaths;
    ApplicationContext applicationContext = ApplicationContext::Context1;
};

// Starts the engine. Call once per process before any other engine call.
void kordInit(SKordContext& context);

// The context given to kordInit (a default one before).
const SKordContext& kordContext();

} // namespace kord

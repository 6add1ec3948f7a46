#pragma once

// DNG camera profiles (.dcp files and profiles embedded in DNGs): colour and forward
// matrices, hue/saturation maps, look tables and tone curves; the camera name catalogue.

#include "engine/ImageData.h"

#include <memory>
#include <string>
#include <vector>

namespace kord {

class DngCameraProfile {
public:
    using Ptr = std::shared_ptr<DngCameraProfile>;

    struct HueSatMap {
        std::uint32_t hueDivisions = 0, satDivisions = 0, valDivisions = 0;
        std::vector<float> data; // (hue shift in degrees, sat scale, value scale) per entry
        bool srgbValueEncoding = false;
        bool isValid() const;
    };

    std::string profileName;
    std::string uniqueCameraModel;
    std::string calibrationSignature;
    std::string copyright;
    int illuminant1 = 0;
    int illuminant2 = 0;
    std::vector<double> colorMatrix1, colorMatrix2; // XYZ -> camera, 9 values
    std::vector<double> forwardMatrix1, forwardMatrix2; // white-balanced camera -> XYZ D50
    HueSatMap hueSatMap1, hueSatMap2;
    HueSatMap lookTable;
    std::vector<float> toneCurve; // x0, y0, x1, y1, ... in 0..1
    float baselineExposureOffset = 0.f;
    int embedPolicy = 0;

    // A .dcp file; empty handle when it is missing, damaged, holds no colour matrix or a
    // value outside its range (the reason, naming the file, in `error` when given).
    static Ptr load(const std::string& path, std::string* error = nullptr);
    static Ptr fromBytes(const std::vector<std::uint8_t>& bytes, std::string* error = nullptr);
    // The profile embedded in a DNG; empty handle when there is none or it is damaged.
    static Ptr fromDng(const std::string& path, std::string* error = nullptr);

    // Ranges of the values read from a file.
    static constexpr double kMaxMatrixMagnitude = 100;
    static constexpr double kMaxHueShift = 360; // degrees
    static constexpr double kMaxMapScale = 16; // saturation and value scales, from 0
    static constexpr double kMaxExposureOffset = 16; // stops, either way

    // The profile as the bytes of a .dcp file.
    std::vector<std::uint8_t> toDcpBytes() const;
    // Writes a .dcp file (through a temporary sibling and a rename).
    bool save(const std::string& path) const;

    bool hasForwardOrColorMatrix() const { return colorMatrix1.size() == 9; }

    // Turns white-balanced camera RGB (the demosaiced sensor values scaled so that the shot's
    // white is 1,1,1) into linear sRGB through the profile; `temperature` (kelvin, 0 unknown)
    // weighs the two calibrations.
    void apply(ImageDataRGB& data, float temperature) const;
};

class CamerasProfiles {
public:
    // Canonical form of a camera or profile name, in place: lower case letters and digits only.
    static void canonizeName(std::string& name);
    // Names of the same camera: the name itself first, then its other names (regional or
    // marketing ones) from the catalogue and the context's profile list.
    static std::vector<std::string> getAlsoKnownAsNames(const std::string& name);
    // Profiles (.dcp) in the user and bundled folders of the context made for the camera
    // (UniqueCameraModel equal in canonical form to the name or one of its other names).
    static std::vector<std::string> profilePathsForCamera(const std::string& cameraName);
};

// Writes the camera profile embedded in the DNG at `dngPath` as a .dcp file at `destination`.
bool extractDngCameraProfile(const std::string& dngPath, const std::string& destination);

} // namespace kord

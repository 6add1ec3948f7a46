#pragma once

#include <cstdint>
#include <memory>

// The output sharpening of export and batch processing, in the sharpen effect's units.
class QXSharpenParameters {
public:
    double amount = 0.0;
    double radius = 50.0;
    double masking = 35.0;
    double dehalo = 50.0;

    // Null for level 0; else the table of RAW originals or of other images.
    static std::shared_ptr<QXSharpenParameters> sharpenParametersForLevelIsRAW(std::uint64_t level, bool isRAW);
    // Levels 1-3 of each table; the defaults for any other level.
    static std::shared_ptr<QXSharpenParameters> parametersForLevel(std::uint64_t level);
    static std::shared_ptr<QXSharpenParameters> rawParametersForLevel(std::uint64_t level);
    static std::shared_ptr<QXSharpenParameters> defaultParameters();
    static std::shared_ptr<QXSharpenParameters> sharpenParametersWithAmountRadiusMaskingDehalo(double amount, double radius,
        double masking, double dehalo);
};

/*
 * Maps a sharpening level to a parameter set. The entry point picks the RAW or the ordinary table,
 * each table hands its four numbers to one factory, and the caller gets a newly allocated object
 * each time, so changing it does not affect later lookups.
 */
#include "core/ImageProcessing/Effects/QXSharpenParameters.h"

std::shared_ptr<QXSharpenParameters> QXSharpenParameters::sharpenParametersForLevelIsRAW(std::uint64_t level, bool isRAW)
{
    // Zero is handled before the table choice because the tables themselves answer defaults for
    // it, not null.
    if (level == 0)
        return nullptr;
    return isRAW ? rawParametersForLevel(level) : parametersForLevel(level);
}

std::shared_ptr<QXSharpenParameters> QXSharpenParameters::parametersForLevel(std::uint64_t level)
{
    switch (level) {
    case 1:
        return sharpenParametersWithAmountRadiusMaskingDehalo(15, 25, 60, 20);
    // Levels 2 and 3 share one set here, while the RAW table separates them with amounts 40 and
    // 70.
    case 2:
    case 3:
        return sharpenParametersWithAmountRadiusMaskingDehalo(25, 30, 40, 35);
    default:
        return defaultParameters();
    }
}

std::shared_ptr<QXSharpenParameters> QXSharpenParameters::rawParametersForLevel(std::uint64_t level)
{
    switch (level) {
    case 1:
        return sharpenParametersWithAmountRadiusMaskingDehalo(25, 28, 60, 29);
    case 2:
        return sharpenParametersWithAmountRadiusMaskingDehalo(40, 34, 40, 35);
    case 3:
        return sharpenParametersWithAmountRadiusMaskingDehalo(70, 45, 30, 45);
    default:
        return defaultParameters();
    }
}

std::shared_ptr<QXSharpenParameters> QXSharpenParameters::defaultParameters()
{
    // These numbers equal the member initialisers in the class, so both must change together.
    return sharpenParametersWithAmountRadiusMaskingDehalo(0, 50, 35, 50);
}

std::shared_ptr<QXSharpenParameters> QXSharpenParameters::sharpenParametersWithAmountRadiusMaskingDehalo(double amount,
    double radius, double masking, double dehalo)
{
    auto parameters = std::make_shared<QXSharpenParameters>();
    parameters->amount = amount;
    parameters->radius = radius;
    parameters->masking = masking;
    parameters->dehalo = dehalo;
    return parameters;
}

#pragma once

#include "app/Service/Services/QXUIConst.h"

#include <algorithm>
#include <cstdint>

// The range a tool setting publishes for the control that edits it.
struct QXValueRange {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::int64_t defaultValue = 0;

    double clamp(double value) const
    {
        return std::clamp(value, static_cast<double>(min), static_cast<double>(max));
    }
};

// The pointing-device type of a pen's eraser end.
inline constexpr int kQXPointingDeviceTypeEraser = 3;

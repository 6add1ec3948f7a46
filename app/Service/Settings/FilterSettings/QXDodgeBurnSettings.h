#pragma once

#include "app/Service/Settings/FilterSettings/QXFilterSettings.h"
#include "app/Service/Settings/QXValueRange.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <memory>

inline const QString QXDodgeBurnStateDidChangeNotification = QStringLiteral("QXDodgeBurnStateDidChangeNotification");
inline const QString QXDodgeBurnStrengthDidChangeNotification = QStringLiteral("QXDodgeBurnStrengthDidChangeNotification");

inline constexpr QXValueRange kQXDodgeBurnBrushRadiusValues {5, 200, 35};
inline constexpr QXValueRange kQXDodgeBurnStrengthValues {1, 100, 50};
inline constexpr QXValueRange kQXDodgeBurnSoftnessValues {0, 100, 100};
inline constexpr QXValueRange kQXTopBottomRotationValues {-180, 180, 0};
inline constexpr QXValueRange kQXTopBottomHorizontalShiftValues {0, 100, 50};
inline constexpr QXValueRange kQXTopBottomBlendValues {0, 200, 25};

// What dodge and burn does to its layers: the adjustment layer and its last sublayer, whose
// mask the brush paints. The layer model's masks implement it.
class QXDodgeBurnLayerProtocol {
public:
    virtual ~QXDodgeBurnLayerProtocol() = default;
    virtual bool isLayerEnabled() const = 0;
    virtual void setLayerEnabled(bool enabled) = 0;
    virtual bool dodgeBurnLayerHasMask() const = 0;
    // Gives the dodge-burn layer a mask filled with `value` (not synchronously).
    virtual void createDodgeBurnMaskFilledWith(double value) = 0;
    virtual void fillDodgeBurnMaskWith(double value) = 0;
    virtual void cancelDodgeBurnMaskStroke() = 0;
    virtual void setDodgeBurnMaskEnabled(bool enabled) = 0;
    virtual void saveAndUpdateDodgeBurnMask() = 0;
    // Parameters of both first effects and the "Overlay" blend of the adjustment layer.
    virtual void setUpOverlayBlend() = 0;
    // brushMode: 0 burn, 1 dodge, 2 erase.
    virtual void beginDodgeBurnStroke(int brushMode, bool lowResolution) = 0;
    virtual void paintDodgeBurnMaskAt(const QPointF& relativePoint, double relativeRadius, double opacity,
        double softness)
        = 0;
};

// One point of a stroke as the canvas hands it over.
struct QXDodgeBurnStrokeValues {
    std::int64_t phase = 0; // 0 begin, 1 continue
    QPointF point;
    double imageScale = 1;
    double canvasWidth = 0;
    double canvasHeight = 0;
    bool lowResolution = false;
};

// Dodge and burn (mode 1003): radius, strength and softness kept per state.
class QXDodgeBurnSettings : public QXFilterSettings {
public:
    enum State : std::uint64_t { Erase = 0,
        Dodge = 1,
        Burn = 2 };

    QXDodgeBurnSettings();
    ~QXDodgeBurnSettings() override;

    void setLayerAccess(std::shared_ptr<QXDodgeBurnLayerProtocol> access) { layerAccess_ = std::move(access); }

    std::uint64_t state() const { return state_; }
    void setState(std::uint64_t state);

    double brushRadius() const { return brushRadius_; }
    void setBrushRadius(double radius);
    double strength() const { return strength_; }
    void setStrength(double strength);
    double softness() const { return softness_; }
    void setSoftness(double softness);

    double strengthForState(std::uint64_t state) const;
    double radiusForState(std::uint64_t state) const;
    double softnessForState(std::uint64_t state) const;

    bool isBrushRadiusMin() const { return brushRadius_ == kQXDodgeBurnBrushRadiusValues.min; }
    bool isBrushRadiusMax() const { return brushRadius_ == kQXDodgeBurnBrushRadiusValues.max; }
    bool isSoftnessMin() const { return softness_ == kQXDodgeBurnSoftnessValues.min; }
    bool isSoftnessMax() const { return softness_ == kQXDodgeBurnSoftnessValues.max; }

    void changeBrushRadiusWithStep(std::int64_t step);
    void changeStrengthWithStep(std::int64_t step);
    void changeSoftnessWithStep(std::int64_t step);

    // Cursor type: 2 dodge, 1 burn, 0 erase.
    struct Cursor {
        double diameter = 0;
        double softness = 0;
        int type = 0;
    };
    Cursor dodgeBurnCursor() const;

    void prepareDodgeLayer();
    void resetDodgeBurnMask();
    void updateWithValues(const QXDodgeBurnStrokeValues& values);

private:
    std::uint64_t state_ = Dodge;
    double brushRadius_ = 50;
    double strength_ = 50;
    double softness_ = 100;
    double dodgeRadius_ = 50, burnRadius_ = 50, eraseRadius_ = 50;
    double dodgeStrength_ = 50, burnStrength_ = 50;
    double dodgeSoftness_ = 100, burnSoftness_ = 100, eraseSoftness_ = 100;
    std::shared_ptr<QXDodgeBurnLayerProtocol> layerAccess_;
    platform::ObserverToken presetToken_;
};

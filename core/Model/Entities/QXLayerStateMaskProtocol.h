#pragma once

#include <QString>
#include <QVariant>

// What a layer state keeps of a layer's mask: the saved mask file and its stroke stack. A
// mask class adopts it next to QXLayerMaskProtocol; a mask without it keeps nothing.
class QXLayerStateMaskProtocol {
public:
    virtual ~QXLayerStateMaskProtocol() = default;
    // Saves pending pixels into the history resources before a capture reads the name.
    virtual void saveMaskForState() = 0;
    virtual QString historyMaskName() const = 0;
    virtual void setHistoryMaskName(const QString& name) = 0;
    // The stroke stack in its stored form; invalid for none.
    virtual QVariant historyBrushStack() const = 0;
    virtual void setHistoryBrushStack(const QVariant& stack) = 0;
    // Strokes painted since the mask was last stored.
    virtual bool hasPendingBrushStack() const = 0;
    // Stores the mask as a new file, whatever file it had.
    virtual void saveMaskForceWithIgnoreHistoryMaskName() = 0;
};

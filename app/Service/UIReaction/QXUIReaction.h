/*
 * Declares how a UI command is asked for and what carries it out. A command is named by a string
 * identifier or by a numeric mark, and the longer forms add a mode, a force flag and a QVariant
 * argument. The implementing class acts on a document that it holds only weakly, so the document
 * may be gone when a command arrives. The string constants at the top give the sender and the
 * receiver of a message one shared text to compare.
 */
#pragma once

#include "app/Application/Document/QXMainModelProtocol.h"
#include "app/Application/Document/QXUIValidator/QXUIDocumentProtocol.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

// An inline variable in a header is one object for the whole program, however many sources include
// it. QStringLiteral lays the text out at compile time, so these constants need no heap allocation
// at start-up.
inline const QString QXCropDescParamDidChangeNotification = QStringLiteral("QXCropDescParamDidChangeNotification");
inline const QString kQXChangeEffectTabGroup = QStringLiteral("kQXChangeEffectTabGroup");
inline const QString kQXScrollToEffectNotification = QStringLiteral("kQXScrollToEffectNotification");
inline const QString kQXChangeRadialGradientSize = QStringLiteral("kQXChangeRadialGradientSize");
inline const QString kQXChangeRadialGradientFeather = QStringLiteral("kQXChangeRadialGradientFeather");
inline const QString kQXChangeRadialGradientRotate = QStringLiteral("kQXChangeRadialGradientRotate");
inline const QString kQXChangeRadialGradientHeight = QStringLiteral("kQXChangeRadialGradientHeight");
inline const QString kQXChangeRadialGradientWidth = QStringLiteral("kQXChangeRadialGradientWidth");
inline const QString kQXChangeGradientSize = QStringLiteral("kQXChangeGradientSize");
inline const QString kQXChangeGradientRotate = QStringLiteral("kQXChangeGradientRotate");
inline const QString kQXRadialGradientMoveMask = QStringLiteral("kQXRadialGradientMoveMask");
inline const QString kQXGradientMoveMask = QStringLiteral("kQXGradientMoveMask");
inline const QString QXKeySelectPresetByIndexNotification = QStringLiteral("QXKeySelectPresetByIndexNotification");
inline const QString QXKeySelectPresetGroupByIDNotification = QStringLiteral("QXKeySelectPresetGroupByIDNotification");
inline const QString kQXPresetAmountDidChangeNotification = QStringLiteral("kQXPresetAmountDidChangeNotification");
inline const QString kQXPresetAmountDidResetNotification = QStringLiteral("kQXPresetAmountDidResetNotification");
inline const QString kQXNotificationPresetIndex = QStringLiteral("kQXNotificationPresetIndex");
inline const QString kQXNotificationPresetGroupID = QStringLiteral("kQXNotificationPresetGroupID");

// Performs a UI command for a mode: leaves the sub-mode when the rules ask for it, checks
// that the command is enabled, then runs it. Answers true for every command it knows (also
// when it is disabled) and false for unknown ones, so key handling can fall back.
class QXUIReactionProtocol {
public:
    // Virtual, so that deleting an implementation through a pointer to this interface runs the
    // destructor of the real class.
    virtual ~QXUIReactionProtocol() = default;
    virtual bool forceReactionIdentifier(const QString& identifier) = 0;
    virtual bool reactionIdentifier(const QString& identifier) = 0;
    // The argument travels as a QVariant, so one signature serves commands with different argument
    // types. The compiler can't check that type, so a wrong one shows up only at run time.
    virtual bool reactionIdentifierWithObject(const QString& identifier, const QVariant& object) = 0;
    virtual bool reactionIdentifierForModeForce(const QString& identifier, std::uint64_t mode, bool force) = 0;
    virtual bool reactionIdentifierForModeForceWithObject(const QString& identifier, std::uint64_t mode, bool force,
        const QVariant& object)
        = 0;
    // Marks are signed, unlike modes, because the rule service answers -1 for an identifier that
    // has no mark.
    virtual bool forceReactionMark(std::int64_t mark) = 0;
    virtual bool reactionMark(std::int64_t mark) = 0;
    virtual bool reactionMarkWithObject(std::int64_t mark, const QVariant& object) = 0;
    virtual bool reactionMarkForModeForce(std::int64_t mark, std::uint64_t mode, bool force) = 0;
    virtual bool reactionMarkForModeForceWithObject(std::int64_t mark, std::uint64_t mode, bool force,
        const QVariant& object)
        = 0;
    // Here the effect comes first and the parameter second, while the reset method below takes the
    // parameter first. Both are QStrings, so a call with the two swapped still compiles.
    virtual bool reactionEffectIdentifierParameterIdentifierDeltaValue(const QString& effectIdentifier,
        const QString& parameterIdentifier, double delta)
        = 0;
    virtual bool reactionResetParameterForEffect(const QString& parameterIdentifier, const QString& effectIdentifier) = 0;
};

// shared_from_this works only while a shared_ptr owns the object, so create it with make_shared;
// on a plain local object the call throws std::bad_weak_ptr. The QXContentProtocol base brings in
// the setMainModel overload that is overridden below.
class QXUIReaction : public QXUIReactionProtocol, public QXContentProtocol, public std::enable_shared_from_this<QXUIReaction> {
public:
    // Leaves the document unbound: mainModel() returns null until one of the setters has run.
    QXUIReaction() = default;
    explicit QXUIReaction(std::weak_ptr<QXUIDocumentProtocol> mainModel) : mainModel_(std::move(mainModel)) { }

    // The returned pointer keeps the document alive for as long as the caller holds it, and is
    // null if the document is gone or was never bound. Lock once per operation and keep the
    // result, because a second call may already return null.
    std::shared_ptr<QXUIDocumentProtocol> mainModel() const { return mainModel_.lock(); }
    // Takes the command target as it is, without the run-time cast that the overload below needs.
    void setMainModel(std::weak_ptr<QXUIDocumentProtocol> mainModel) { mainModel_ = std::move(mainModel); }
    // As the injector binds it: a document that is no command target leaves it unbound.
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) override
    {
        // The cast result shares ownership with the model passed in, so the weak reference expires
        // together with that model. A failed cast gives null, which also clears a document bound
        // earlier.
        mainModel_ = std::dynamic_pointer_cast<QXUIDocumentProtocol>(mainModel);
    }

    bool forceReactionIdentifier(const QString& identifier) override;
    bool reactionIdentifier(const QString& identifier) override;
    bool reactionIdentifierWithObject(const QString& identifier, const QVariant& object) override;
    bool reactionIdentifierForModeForce(const QString& identifier, std::uint64_t mode, bool force) override;
    bool reactionIdentifierForModeForceWithObject(const QString& identifier, std::uint64_t mode, bool force,
        const QVariant& object) override;
    bool forceReactionMark(std::int64_t mark) override;
    bool reactionMark(std::int64_t mark) override;
    bool reactionMarkWithObject(std::int64_t mark, const QVariant& object) override;
    bool reactionMarkForModeForce(std::int64_t mark, std::uint64_t mode, bool force) override;
    bool reactionMarkForModeForceWithObject(std::int64_t mark, std::uint64_t mode, bool force,
        const QVariant& object) override;
    bool reactionEffectIdentifierParameterIdentifierDeltaValue(const QString& effectIdentifier,
        const QString& parameterIdentifier, double delta) override;
    bool reactionResetParameterForEffect(const QString& parameterIdentifier, const QString& effectIdentifier) override;

    // This method and the commands below it are not part of QXUIReactionProtocol, so code that
    // holds only the interface can't call them.
    void reactionChangeModeForMode(std::uint64_t mode);

    // Tool, crop and panel commands.
    void reactionChangeBrushSizeStep(std::uint64_t mode, double step);
    void reactionChangeBrushSoftnesStep(std::uint64_t mode, double step);
    void reactionQXUIIdChangeBrushOpacityWithStep(double step);
    void reactionQXUIIdBrushReset(std::uint64_t mode);
    void reactionQXUIIdDodgeBurnLightenDarken();
    void reactionQXUIIdChangeFilterCatalogVisibility(const QVariant& object);
    void reactionQXUIIdHideFilterCatalog();
    void reactionQXUIIdToggleFullScreenPreview();
    void reactionQXUIIdAddBracketItemImageLayer(const QVariant& object);
    // Deltas of origin and size in image pixels; the result stays inside the canvas.
    void reactionCropRectChange(const QRectF& delta);
    // Radians; the result stays within 45 degrees of upright on either side.
    void reactionCropRotateChange(double delta);
    void reactionCropAspectRatio(const QSizeF& ratio);
    void reactionSetCropRotationAngle(double angle);
    void reactionResetCropSize();
    void reactionChangeTabParameterForEffect(const QString& tabName, const QString& effectIdentifier);

    // Diagnostic hooks; they do nothing here.
    virtual void logUI(const QString& text, std::int64_t mark, std::uint64_t mode) { (void)text, (void)mark, (void)mode; }
    // A subclass that overrides just one of the two logUI overloads hides the other by name,
    // unless it adds a using declaration. The cast to void keeps the unused parameter from raising
    // a warning.
    virtual void logUI(const QString& text) { (void)text; }

private:
    QXUIAppStateProtocol* appState() const;
    bool perform(std::int64_t mark, std::uint64_t mode, bool force, const QVariant& object);
    void postCropChange();

    // Weak, so that this object doesn't prolong the life of the document or form an ownership
    // cycle with it.
    std::weak_ptr<QXUIDocumentProtocol> mainModel_;
};

// The diagnostic tag of a transit released by a command: "[file operation]:line".
QString QXTransitTag(const char* file, const char* function, int line);

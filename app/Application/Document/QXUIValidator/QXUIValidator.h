#pragma once

#include "app/Application/Document/QXMainModelProtocol.h"
#include "app/Application/Document/QXUIValidator/QXUIDocumentProtocol.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

class QObject;

inline const QString kQXDodgeBurnLayerIdentifier = QStringLiteral("DodgeBurnAdjustmentLayer");

// Answers for a UI id whether its command is enabled, hidden or must leave the sub-mode
// first, and which title and key equivalent it shows, from the rules and the document.
class QXUIValidatorProtocol {
public:
    virtual ~QXUIValidatorProtocol() = default;
    virtual QString titleMark(std::int64_t mark) = 0;
    virtual QString titleMarkWithObject(std::int64_t mark, const QVariant& object) = 0;
    virtual QString titleMarkForMode(std::int64_t mark, std::uint64_t mode) = 0;
    virtual QString keyEquivalentMark(std::int64_t mark) = 0;
    virtual QString keyEquivalentMarkForMode(std::int64_t mark, std::uint64_t mode) = 0;
    virtual bool changeModeMark(std::int64_t mark) = 0;
    virtual bool changeModeMarkForMode(std::int64_t mark, std::uint64_t mode) = 0;
    virtual bool hiddenMark(std::int64_t mark) = 0;
    virtual bool hiddenMarkForMode(std::int64_t mark, std::uint64_t mode) = 0;
    virtual bool enabledMark(std::int64_t mark) = 0;
    virtual bool enabledMarkWithObject(std::int64_t mark, const QVariant& object) = 0;
    virtual bool enabledMarkForModeWithObject(std::int64_t mark, std::uint64_t mode, const QVariant& object) = 0;
};

class QXUIValidator : public QXUIValidatorProtocol, public QXContentProtocol {
public:
    QXUIValidator() = default;
    explicit QXUIValidator(std::weak_ptr<QXUIDocumentProtocol> mainModel) : mainModel_(std::move(mainModel)) { }

    std::shared_ptr<QXUIDocumentProtocol> mainModel() const { return mainModel_.lock(); }
    void setMainModel(std::weak_ptr<QXUIDocumentProtocol> mainModel) { mainModel_ = std::move(mainModel); }
    // As the injector binds it: a document that is no command target leaves it unbound.
    void setMainModel(const std::shared_ptr<QXMainModelProtocol>& mainModel) override
    {
        mainModel_ = std::dynamic_pointer_cast<QXUIDocumentProtocol>(mainModel);
    }

    QString titleMark(std::int64_t mark) override;
    QString titleMarkWithObject(std::int64_t mark, const QVariant& object) override;
    QString titleMarkForMode(std::int64_t mark, std::uint64_t mode) override;
    QString keyEquivalentMark(std::int64_t mark) override;
    QString keyEquivalentMarkForMode(std::int64_t mark, std::uint64_t mode) override;
    bool changeModeMark(std::int64_t mark) override;
    bool changeModeMarkForMode(std::int64_t mark, std::uint64_t mode) override;
    bool hiddenMark(std::int64_t mark) override;
    bool hiddenMarkForMode(std::int64_t mark, std::uint64_t mode) override;
    bool enabledMark(std::int64_t mark) override;
    bool enabledMarkWithObject(std::int64_t mark, const QVariant& object) override;
    bool enabledMarkForModeWithObject(std::int64_t mark, std::uint64_t mode, const QVariant& object) override;

    static bool isDodgeBurnLayer(const std::shared_ptr<QXLayerProtocol>& layer);

private:
    std::uint64_t currentMode() const;
    bool maskCheck(const QVariant& object) const;
    bool brushLimitAllows(std::int64_t mark) const;

    std::weak_ptr<QXUIDocumentProtocol> mainModel_;
};

class QXUIValidatorTitle {
public:
    // Null when the control keeps its own title.
    static QString titleMark(std::int64_t mark, std::uint64_t mode, QXUIDocumentProtocol* mainModel, const QVariant& object);
};

class QXUIValidatorKeyEquivalent {
public:
    // Null when the command shows no key equivalent.
    static QString keyEquivalentMark(std::int64_t mark, std::uint64_t mode);
};

// The control helpers: a control carries its UI id's stored name as its identifier.
namespace QXUIControlValidation {
std::int64_t mark(const QObject* control);
void enableValidate(QObject* control, QXUIValidatorProtocol& validator);
void hiddenValidate(QObject* control, QXUIValidatorProtocol& validator);
void validate(QObject* control, QXUIValidatorProtocol& validator);
} // namespace QXUIControlValidation

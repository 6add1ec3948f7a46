/*
 * Abstract interfaces through which callers hold a look without naming its class;
 * QXCoreInjectorService hands out a QXPreset this way. The base interface turns an object into a
 * property-list dictionary and fills it from one, and the look interface adds identity, group,
 * amount, layer data and the storage operations. Apart from the destructor everything is pure
 * virtual, so a concrete class has to implement all of it.
 */
#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>

// An object with a property-list dictionary form.
class QXSerializable {
public:
    virtual ~QXSerializable() = default;
    virtual QVariantMap serialize() const = 0;
    // False when the dictionary holds a known key with a value of the wrong type.
    virtual bool initWithDic(const QVariantMap& dictionary) = 0;
};

// A look: a named, stored layer stack applied in one step.
class QXPresetModelProtocol : public QXSerializable {
public:
    virtual QString identifier() const = 0;
    virtual void setIdentifier(const QString& identifier) = 0;
    virtual QString uuid() const = 0;
    virtual void setUuid(const QString& uuid) = 0;
    virtual QString groupIdentifier() const = 0;
    virtual void setGroupIdentifier(const QString& identifier) = 0;
    virtual bool isFavorite() const = 0;
    virtual void setIsFavorite(bool favorite) = 0;
    virtual std::uint8_t priority() const = 0;
    // Eight bits wide, so the range is 0 to 255; a larger integer converted on the way in wraps,
    // e.g. 256 arrives as 0.
    virtual void setPriority(std::uint8_t priority) = 0;
    virtual float amount() const = 0;
    virtual void setAmount(float amount) = 0;
    // Returned by value: editing the result leaves the look unchanged until the map goes back
    // through setLayersInfo.
    virtual QVariantMap layersInfo() const = 0;
    virtual void setLayersInfo(const QVariantMap& info) = 0;

    virtual QString name() const = 0;
    virtual QString path() const = 0;
    virtual bool isInContainersGroup() const = 0;

    virtual bool isEqualTo(const QXPresetModelProtocol* other) const = 0;
    virtual bool isAssociatedWithUUID(const QString& uuid) const = 0;
    virtual bool isAssociatedWithName(const QString& name) const = 0;
    virtual void generateNewUUID() = 0;

    virtual bool save(platform::Error* error) = 0;
    virtual bool saveAtFolder(const QString& folder, platform::Error* error) = 0;
    virtual bool saveAsFile(platform::Error* error) = 0;
    virtual bool saveAsFileAtPath(const QString& path, platform::Error* error) = 0;
    virtual bool saveAsBundle(platform::Error* error) = 0;
    virtual bool remove(platform::Error* error) = 0;
    virtual bool updateName(const QString& name, platform::Error* error) = 0;
    virtual bool update(platform::Error* error) = 0;
};

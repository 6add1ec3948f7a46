/*
 * Holds one process-wide table, class name to protocol name to factory, behind a single mutex.
 */
#include "app/Service/Services/QXClassRegistry.h"

QHash<QString, QHash<QString, QXClassRegistry::Factory>>& QXClassRegistry::classes()
{
    static QHash<QString, QHash<QString, Factory>> table;
    return table;
}

std::mutex& QXClassRegistry::mutex()
{
    static std::mutex lock;
    return lock;
}

void QXClassRegistry::unregisterClass(const QString& className)
{
    std::lock_guard lock(mutex());
    classes().remove(className);
}

bool QXClassRegistry::hasClass(const QString& className)
{
    std::lock_guard lock(mutex());
    return classes().contains(className);
}

QString QXClassRegistry::properClassName(const QString& className)
{
    // "QXMainView" becomes "QXHelMainView"; a name without "QX" comes back unchanged.
    static const QString product = QStringLiteral("QXHel");
    if (className.contains(product))
        return className;
    QString name = className;
    const qsizetype at = name.indexOf(QStringLiteral("QX"));
    if (at >= 0)
        name.replace(at, 2, product);
    return name;
}

QString QXClassRegistry::properClass(const QString& className)
{
    const QString name = properClassName(className);
    // hasClass takes the mutex itself, and std::mutex is not recursive, so this must run without
    // the lock held. An empty result means that no such class is registered.
    return hasClass(name) ? name : QString();
}

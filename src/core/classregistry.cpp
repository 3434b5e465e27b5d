/*
 * Maps class names to the factories that make components of them, so a class must be registered
 * before a component can be created by its name.
 */
#include "classregistry.h"

#include <QCoreApplication>
#include <QHash>

namespace core {

namespace {

QHash<QString, ComponentFactory> &Registry()
{
    // Built on the first call, so registrations run during other files' static initialization find
    // it ready.
    static QHash<QString, ComponentFactory> registry;
    return registry;
}

} // namespace

void RegisterClass(const QString &className, ComponentFactory factory)
{
    Q_ASSERT(!className.isEmpty() && factory);
    Registry().insert(className, std::move(factory));
}

TComponent *CreateComponent(const QString &className, TComponent *owner)
{
    const auto it = Registry().constFind(className);
    if (it == Registry().constEnd())
        throw EReadError(QCoreApplication::translate("core::ClassRegistry", "Class %1 not found")
                             .arg(className));
    return (*it)(owner);
}

} // namespace core

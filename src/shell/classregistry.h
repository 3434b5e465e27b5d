#pragma once

#include "component.h"

#include <QString>

#include <functional>

// The classes that stored settings may name, looked up by class name when a form is read.
namespace shell {

using ComponentFactory = std::function<TComponent *(TComponent *owner)>;

void RegisterClass(const QString &className, ComponentFactory factory);

template <class T>
void RegisterClass()
{
    RegisterClass(QString::fromLatin1(T::staticMetaObject.className()),
                  [](TComponent *owner) -> TComponent * { return new T(owner); });
}

bool IsClassRegistered(const QString &className);

// Creates a component of a registered class with the given owner; throws EReadError
// ("Class TFoo not found") for an unknown class.
TComponent *CreateComponent(const QString &className, TComponent *owner);

} // namespace shell

// Registers every class that the program's stored settings name; defined beside the
// framework's folders (registerclasses.cpp) because it names classes of all of them.
void RegisterComponentClasses();

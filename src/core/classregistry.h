#pragma once

#include "component.h"

#include <QString>

#include <functional>

// The classes that stored settings may name, looked up by class name when a form is read.
namespace core {

using ComponentFactory = std::function<TComponent *(TComponent *owner)>;

// `className` is not empty and `factory` not null; a second registration replaces the first.
void RegisterClass(const QString &className, ComponentFactory factory);

template <class T>
void RegisterClass()
{
    RegisterClass(QString::fromLatin1(T::staticMetaObject.className()),
                  [](TComponent *owner) -> TComponent * { return new T(owner); });
}

// Creates a component of a registered class with the given owner; throws EReadError
// ("Class TFoo not found") for an unknown class.
TComponent *CreateComponent(const QString &className, TComponent *owner);

} // namespace core

#pragma once

#include <QString>

#include <cstdint>
#include <exception>

// The last-resort handling of the entry point: an exception that escapes it (a failure while
// the application object or a form is created, other than what the default reporting takes)
// is shown in a box titled "Application Error" and the process exits with code 1.
namespace shell {

// Runs the entry point's steps. Returns 0 after a normal end; 1 after the box.
int RunEntryPoint(void (*steps)());

// The class name for the box: Exception::ClassName(), else the demangled C++ type.
QString ExceptionClassName(const std::exception_ptr &error);

// The box's text: class, module, address and message.
QString LastResortText(const std::exception_ptr &error, const QString &module,
                       std::uintptr_t address);

} // namespace shell

/*
 * Runs the program's entry steps and turns an exception that escapes them into a stop box and exit
 * code 1. LastResortText builds the box's text from the exception's class name, the module, an
 * address and the message; the class name and the message are each found by rethrowing the stored
 * exception.
 */
#include "lastresort.h"

#include "errorbox.h"
#include "core/exceptions.h"
#include "core/filename.h"
#include "core/systemerror.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>
#include <QCoreApplication>

namespace shell {

namespace {

QString Demangled(const std::type_info *type)
{
    if (!type)
        return QCoreApplication::translate("shell::LastResort", "unknown exception");
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence free as the deleter. If it fails, the
    // raw type name is shown.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return QString::fromLatin1(status == 0 && name ? name.get() : type->name());
}

QString ExceptionMessage(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return core::ExceptionText(e);
    } catch (...) {
        // A thrown value of another type, such as an int, carries no text, so the message part
        // stays empty.
        return {};
    }
}

} // namespace

QString ExceptionClassName(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return QString::fromLatin1(e.ClassName());
    } catch (...) {
        // The current exception's type can be asked for only while it is being handled, so this
        // call must stay inside the handler.
        return Demangled(abi::__cxa_current_exception_type());
    }
}

QString LastResortText(const std::exception_ptr &error, const QString &module,
                       std::uintptr_t address)
{
    // The four texts go in with one arg() call, so a "%1" inside a message is not taken for a
    // placeholder. The address is padded to 16 hexadecimal digits: 0x401000 shows as
    // 0000000000401000.
    return QCoreApplication::translate("shell::LastResort",
                                       "Exception %1 in module %2 at %3.\n\n%4")
        .arg(ExceptionClassName(error), module,
             QStringLiteral("%1").arg(static_cast<qulonglong>(address), 16, 16, QLatin1Char('0')),
             ExceptionMessage(error));
}

int RunEntryPoint(void (*steps)())
{
    try {
        steps();
        return 0;
    } catch (...) {
        // The throw site is not known once the exception is caught; the address shown is that
        // of the entry point's steps, the code from which the exception escaped.
        const QString module = core::DisplayFileName(core::ProgramFile());
        ShowErrorBox(QCoreApplication::translate("shell::LastResort", "Application Error"),
                     LastResortText(std::current_exception(), module,
                                    reinterpret_cast<std::uintptr_t>(steps)));
        return 1;
    }
}

} // namespace shell

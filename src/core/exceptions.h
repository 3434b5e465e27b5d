#pragma once

#include <QString>

#include <cstdint>
#include <exception>

// The failures of this framework. Every one carries a user-facing message; the class name is
// what the last-resort box shows. Derived classes must override ClassName().
class Exception : public std::exception {
public:
    explicit Exception(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}

    const QString &Message() const noexcept { return message_; }
    virtual const char *ClassName() const noexcept { return "Exception"; }
    const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

#define LOADTIMER_EXCEPTION_CLASS(Name, Base) \
    class Name : public Base { \
    public: \
        using Base::Base; \
        const char *ClassName() const noexcept override { return #Name; } \
    };

// A silent abort: the default reporting drops it without a message.
LOADTIMER_EXCEPTION_CLASS(EAbort, Exception)
// A value that cannot be converted (text that is not a number, a number out of range, a NULL).
LOADTIMER_EXCEPTION_CLASS(EConvertError, Exception)
// An operation that the object's current state does not allow.
LOADTIMER_EXCEPTION_CLASS(EInvalidOperation, Exception)
// A failure of the data access components themselves (not of the engine).
LOADTIMER_EXCEPTION_CLASS(EDatabaseError, Exception)
// Memory could not be had: std::bad_alloc said with what was being done. The engines raise it
// for their libraries' own shortage (SQLite's SQLITE_NOMEM); a load that meets either stops,
// gives back what it held and says how far it got (BackgroundFetch::StoppedPartWay).
LOADTIMER_EXCEPTION_CLASS(EOutOfMemory, Exception)
// Stored settings that cannot be read (unknown class, property or reference).
LOADTIMER_EXCEPTION_CLASS(EReadError, Exception)

// A failure reported by a database engine. The message is the engine's own description,
// trimmed by ProviderMessage().
class EOleException : public Exception {
public:
    EOleException(const QString &providerDescription, std::int32_t errorCode)
        : Exception(ProviderMessage(providerDescription, errorCode)), errorCode_(errorCode)
    {}

    std::int32_t ErrorCode() const noexcept { return errorCode_; }
    const char *ClassName() const noexcept override { return "EOleException"; }

    // The engine's description with trailing U+0000..U+0020 and trailing full stops removed;
    // when nothing remains, the system's text for the code, else "OLE error %.8x".
    static QString ProviderMessage(const QString &description, std::int32_t errorCode);

private:
    std::int32_t errorCode_;
};

// A file operation failed; carries the operating system's error code (errno).
class EInOutError : public Exception {
public:
    EInOutError(const QString &message, int errorCode) : Exception(message), errorCode_(errorCode)
    {}

    int ErrorCode() const noexcept { return errorCode_; }
    const char *ClassName() const noexcept override { return "EInOutError"; }

private:
    int errorCode_;
};

#pragma once

#include "engines/secretbuffer.h"

#include <QString>

#include <memory>

namespace engines {
class ConnectionString;
}

namespace engines::odbc {

// What a connection to an ODBC data source is made with, password included, kept only in
// secret buffers (SecretBuffer): the ODBC connection string (OdbcConnectionString) and the
// password, as written and as the string quotes it, for blotting out of any text of the
// driver's. None of it is ever shown, logged or written anywhere; it goes to the driver manager
// at SQLDriverConnect alone (OdbcSession::Connect). While an object holds a password, every
// driver text read through Diagnostics has it blotted out (WithoutLivePasswords), on whichever
// connection the text arose.
class OdbcCredentials {
public:
    OdbcCredentials() noexcept;
    // From the program's connection string; the copies made on the way are overwritten.
    static OdbcCredentials FromSettings(const ConnectionString &settings);
    ~OdbcCredentials();
    OdbcCredentials(OdbcCredentials &&other) noexcept;
    OdbcCredentials &operator=(OdbcCredentials &&other) noexcept;
    OdbcCredentials(const OdbcCredentials &) = delete;
    OdbcCredentials &operator=(const OdbcCredentials &) = delete;

    // Buffers of its own, for a call that may outlive this holder (RunAttended's job).
    OdbcCredentials Copy() const;

    // The ODBC connection string, zero-terminated UTF-16. Precondition: made by FromSettings
    // (or a copy of such).
    const char16_t *OdbcText() const;
    // `text` with the password, in either form, replaced by "***" wherever it occurs. A password
    // of fewer than three characters is left: blotting it out would garble the message and
    // tell nothing that matters.
    QString Masked(QString text) const;

    struct Secrets;

private:
    // On the heap, so that its address, which the register of live passwords holds, stays
    // when the object moves.
    std::unique_ptr<Secrets> secrets_;
};

// `text` with the password of every OdbcCredentials alive in the process blotted out, as
// OdbcCredentials::Masked does. Safe from any thread.
QString WithoutLivePasswords(QString text);

} // namespace engines::odbc

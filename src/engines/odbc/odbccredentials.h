#pragma once

#include "engines/secretbuffer.h"

#include <QString>

namespace engines {
class ConnectionString;
}

namespace engines::odbc {

// What a connection to an ODBC data source is made with, password included, kept only in
// secret buffers (SecretBuffer): the ODBC connection string (OdbcConnectionString) and the
// password, as written and as the string quotes it, for blotting out of any text of the
// driver's. None of it is ever shown, logged or written anywhere; it goes to the driver manager
// at SQLDriverConnect alone (OdbcSession::Connect).
class OdbcCredentials {
public:
    OdbcCredentials() = default;
    // From the program's connection string; the copies made on the way are overwritten.
    static OdbcCredentials FromSettings(const ConnectionString &settings);
    OdbcCredentials(OdbcCredentials &&) noexcept = default;
    OdbcCredentials &operator=(OdbcCredentials &&) noexcept = default;

    // Buffers of its own, for a call that may outlive this holder (RunAttended's job).
    OdbcCredentials Copy() const;

    // The ODBC connection string, zero-terminated UTF-16.
    const char16_t *OdbcText() const;
    // `text` with the password, in either form, replaced by "***" wherever it occurs. A password
    // of fewer than three characters is left: blotting it out would garble the message and
    // tell nothing that matters.
    QString Masked(QString text) const;

private:
    SecretBuffer odbc_;
    SecretBuffer password_;
    SecretBuffer quoted_;
};

} // namespace engines::odbc

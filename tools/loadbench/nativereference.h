#pragma once

#include "referenceload.h"

#include <memory>

namespace loadbench {

class NativeConnection; // libmariadb's, where loadbench is built with it

// MariaDB's own client reading the table as fast as it can, beside its ODBC driver: libmariadb
// on the server the ODBC connection reached (its socket, or Server's TCP port), "select * from
// Table1" streamed (mysql_use_result, mysql_fetch_row, mysql_fetch_lengths), every value folded
// into a checksum as the floor does and none kept. Its values are the server's text, not the
// driver's binding of them, so only its rows are checked against the floor's.
class NativeReference final : public ReferenceLoad {
public:
    // Null with `why` set where there is none: a source other than MariaDB (or MySQL), or
    // loadbench built without libmariadb. Throws std::runtime_error when the source is one but
    // cannot be reached, never with the password in the message.
    static std::unique_ptr<NativeReference> Make(const QString &connectionString, QString *why);
    ~NativeReference() override;

    QString Name() const override { return QStringLiteral("native"); }
    ReferenceSample Run() override;

private:
    explicit NativeReference(std::unique_ptr<NativeConnection> connection);

    std::unique_ptr<NativeConnection> connection_;
};

} // namespace loadbench

#pragma once

#include "referenceload.h"

#include <memory>

namespace engines::odbc {
class OdbcSession;
}

namespace loadbench {

// An ODBC connection of the driver manager made from the program's connection string as the
// program makes it (the same keywords); throws std::runtime_error "<name> reference: <the
// driver's message>", never with the password in it.
std::shared_ptr<engines::odbc::OdbcSession> ConnectAsTheProgram(const QString &connectionString,
                                                                const QString &name);

// What a client of the driver manager can read at best: one ODBC connection of its own, "select
// * from Table1" fetched in blocks of rows (SQL_ATTR_ROW_ARRAY_SIZE, column-wise binding),
// SQLGetData only for the values the driver cannot bind in a block (long ones, or any where the
// database keeps no declared size, as SQLite), a row at a time then, as the program's cursor
// does. Text is read as the driver's own bytes (SQL_C_CHAR), with no conversion of the
// program's. `engine` copies each value into a CellArena; `floor` folds each into a checksum
// and keeps none.
class OdbcReference final : public ReferenceLoad {
public:
    enum class Kind { Engine, Floor };

    // Connects as the program does (the same ODBC keywords); throws std::runtime_error with the
    // driver's message, never with the password in it.
    OdbcReference(const QString &connectionString, Kind kind);
    ~OdbcReference() override;

    QString Name() const override
    {
        return kind_ == Kind::Floor ? QStringLiteral("floor") : QStringLiteral("engine");
    }
    ReferenceSample Run() override;

private:
    template <class Sink>
    std::int64_t Load(Sink &sink);

    std::shared_ptr<engines::odbc::OdbcSession> session_;
    Kind kind_;
};

} // namespace loadbench

/*
 * Helpers for engine tests that open a database file, read a whole result into a snapshot and turn
 * one cell into a QVariant.
 */
#include "enginetesthelpers.h"

std::unique_ptr<engines::Connection> ConnectTo(const QString &path)
{
    QString quoted = path;
    // Doubling keeps a quote in the path from ending the quoted value early: a"b becomes a""b.
    quoted.replace(u'"', QStringLiteral("\"\""));
    return engines::Connect(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"%1\";"
                                           "Persist Security Info=False")
                                .arg(quoted));
}

std::unique_ptr<engines::Snapshot> FetchAll(engines::Connection &connection, const QString &sql)
{
    auto cursor = connection.Execute(sql);
    auto snapshot = std::make_unique<engines::Snapshot>(cursor->Columns());
    while (cursor->FetchInto(*snapshot, 1000))
        snapshot->Publish();
    // Publishes any rows added by the FetchInto call that returned false, which skips the loop
    // body.
    snapshot->Publish();
    return snapshot;
}

QVariant CellValue(const engines::Snapshot &snapshot, std::int64_t row, int column)
{
    const engines::CellView c = snapshot.Cell(row, column);
    switch (c.type) {
    case engines::CellType::Null:
        return {};
    case engines::CellType::Real:
        return c.real;
    case engines::CellType::Text:
    // A decimal stays text, so no digits are lost through a double.
    case engines::CellType::Decimal:
        return QString::fromUtf8(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
    case engines::CellType::Blob:
        return QByteArray(c.bytes.data(), static_cast<qsizetype>(c.bytes.size()));
    // Booleans and dates also end here, as their plain stored integer.
    default:
        return qlonglong(c.integer);
    }
}

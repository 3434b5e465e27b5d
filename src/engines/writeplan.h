#pragma once

#include "engine.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

// The plan of an optimistic row write, shared by the engines that write rows back: which
// columns name the row, which are checked against their original values, and the text of the
// statement. The engine brings what is its own (its SQL dialect and what its catalog says of
// the table), binds the values and reads the written row back. Which table is written, and the
// errors of a write that found no row, are writeback.h's.
namespace engines {

// How one engine spells the parts of a row write that differ between engines.
struct SqlDialect {
    // The engine's one rule for quoting an identifier (a function, not a pointer: ODBC's
    // quote is the driver's, known once connected).
    std::function<QString(const QString &name)> quoteIdentifier;
    // The text of parameter `number`, counted from 1.
    std::function<QString(int number)> placeholder;
    // The operator that compares a column with a parameter in a condition, spaces included.
    QString matchOperator;
    // Whether a condition on a null original value reads "is null" (and takes no parameter):
    // for an engine whose null-safe comparison cannot use an index, the operator is "=" and
    // the null gets a condition of its own.
    bool nullAsIsNull = false;
};

// How a result column stands to the table written, as the engine's catalog tells.
struct TargetColumn {
    enum class Role {
        Elsewhere, // not a column of the table (computed, or another table's)
        Column,    // a column of the table
        Key,       // a column of the table's primary key
        Rowid,     // the engine's own row number
        Generated, // a column the table computes from its other columns: read back, never written
    };
    Role role = Role::Elsewhere;
    QString name; // its name in the table, unquoted, as the statement spells it
};

// What the write statement returns of the row it wrote (nothing for a delete).
enum class ReadBack {
    Nothing,
    Rowid,        // "returning rowid"
    TableColumns, // every result column of the table, in the result's order
};

// The table a change is written to, and each of the change's columns as it stands to it.
struct WriteTarget {
    QString schema;                    // unquoted; empty where the table is named alone
    QString table;                     // unquoted
    std::size_t keyColumns = 0;        // the columns of the table's primary key, 0 without one
    std::vector<TargetColumn> columns; // one per result column
    ReadBack readBack = ReadBack::Nothing;
    // The name ReadBack::Rowid asks for the rowid by, written as it is: "rowid", "oid" or
    // "_rowid_", whichever no column of the table takes.
    QString rowidName = QStringLiteral("rowid");
    // What a condition compares with the parameter of result column `column`, given the
    // column's quoted name; unset: the column itself. (PostgreSQL compares a type without an
    // equality operator, json, as its text.)
    std::function<QString(std::size_t column, const QString &quoted)> matchedAs;
};

// Where the value of one statement parameter comes from: a result column's current (written)
// or original (as read) value. The engine turns it into the value it binds.
struct PlanParam {
    enum class Value { Current, Original };
    std::size_t column = 0;
    Value value = Value::Current;

    bool operator==(const PlanParam &) const = default;
};

// A statement and its parameters in the order of their placeholders.
struct PlannedStatement {
    QString sql;
    std::vector<PlanParam> params;
};

struct WritePlan {
    PlannedStatement statement;
    // The result columns whose original values name the row: the whole primary key when the
    // result holds it, else the rowid when it holds that, else every column of the table but
    // the generated ones.
    std::vector<std::size_t> identifying;
    // The changed columns besides those, which must still hold their original values.
    std::vector<std::size_t> checked;
    // The result columns that ReadBack::TableColumns returns, in the order returned.
    std::vector<std::size_t> returned;
};

// The result columns that are columns of the target's table (its rowid and its generated
// columns included), in order.
std::vector<std::size_t> ColumnsOfTable(const WriteTarget &target);

// Plans the write of `change` (an update with at least one change, an insert or a delete) to
// `target`. Throws EOleException (kNotSupported) when a changed column is not a column of
// the table, or one that the table generates.
WritePlan PlanWrite(const RowChange &change, const WriteTarget &target, const SqlDialect &dialect);

// "select <selected> from <table> where <matches>": the conditions compare each column with
// the value `matches` names, nulls included; without matches there is no where clause.
PlannedStatement SelectRow(const RowChange &change, const WriteTarget &target,
                           const SqlDialect &dialect, const std::vector<std::size_t> &selected,
                           const std::vector<PlanParam> &matches);

// The row that the plan's write finds, as SelectRow of `selected`: matched as the write
// matches it.
PlannedStatement SelectMatching(const WritePlan &plan, const RowChange &change,
                                const WriteTarget &target, const SqlDialect &dialect,
                                const std::vector<std::size_t> &selected);

} // namespace engines

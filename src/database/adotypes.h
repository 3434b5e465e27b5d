#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>

// The enumerated settings of the data access components. Stored settings name their members
// by identifier (Mode = cmShareDenyNone); the *FromIdentifier functions read them and throw
// EReadError for a name that is not a member.

enum TConnectMode {
    cmUnknown,
    cmRead,
    cmWrite,
    cmReadWrite,
    cmShareDenyRead,
    cmShareDenyWrite,
    cmShareExclusive,
    cmShareDenyNone
};
enum TCursorLocation { clUseServer, clUseClient };
enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCommandType { cmdUnknown, cmdText, cmdTable, cmdStoredProc, cmdFile, cmdTableDirect };
enum TConnectOption { coConnectUnspecified, coAsyncConnect };
enum TExecuteOption { eoAsyncExecute, eoAsyncFetch, eoAsyncFetchNonBlocking, eoExecuteNoRecords };

// What a data set is doing: closed, positioned on a row, or holding a row buffer that is
// being changed (Edit) or that will become a new row (Insert).
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

namespace database {

// The value a stored setting names by its identifier ("cmdText", "clUseClient", ...). Throws
// EReadError for an identifier that is not one of the type's.
TConnectMode ConnectModeFromIdentifier(const QString &identifier);
TCursorLocation CursorLocationFromIdentifier(const QString &identifier);
TCursorType CursorTypeFromIdentifier(const QString &identifier);
TADOLockType LockTypeFromIdentifier(const QString &identifier);
TCommandType CommandTypeFromIdentifier(const QString &identifier);
TConnectOption ConnectOptionFromIdentifier(const QString &identifier);
TExecuteOption ExecuteOptionFromIdentifier(const QString &identifier);

} // namespace database

// A set of TExecuteOption. Built like a set literal: TExecuteOptions{eoAsyncFetch}, or
// TExecuteOptions() << eoAsyncFetch.
class TExecuteOptions {
public:
    TExecuteOptions() = default;
    TExecuteOptions(std::initializer_list<TExecuteOption> options)
    {
        for (TExecuteOption o : options)
            *this << o;
    }

    TExecuteOptions &operator<<(TExecuteOption o)
    {
        bits_ |= Bit(o);
        return *this;
    }
    bool Contains(TExecuteOption o) const { return (bits_ & Bit(o)) != 0; }
    bool Empty() const { return bits_ == 0; }
    friend bool operator==(TExecuteOptions a, TExecuteOptions b) { return a.bits_ == b.bits_; }

    // The sum of the members' values as the ADO layer numbers them (16, 32, 64, 128).
    int AdoValue() const;

    // Reads a stored set ([eoAsyncFetch]); throws EReadError for an unknown member.
    static TExecuteOptions FromIdentifiers(const QStringList &identifiers);

private:
    static std::uint8_t Bit(TExecuteOption o) { return static_cast<std::uint8_t>(1u << o); }
    std::uint8_t bits_ = 0;
};

Q_DECLARE_METATYPE(TExecuteOptions)

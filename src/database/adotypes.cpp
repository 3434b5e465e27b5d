/*
 * Turns the identifiers found in stored settings into enumeration values, and a set of execute
 * options into one integer. Each public conversion passes its own table of names to a single
 * template search, where the position of the matching name is the value of the enumerator. The
 * tables must therefore follow the declarations in the header, and compile-time checks stop the
 * build when a table's length or last name no longer fits. Reading a set of options goes through
 * the same search, one identifier at a time.
 */
#include "adotypes.h"

#include "core/exceptions.h"

#include <array>
#include <span>
#include <QCoreApplication>

namespace {

// Compares the whole identifier with each name, ignoring case but not surrounding blanks, and
// casts the index of the match: "CTSTATIC" matches entry 4 of kCursorTypes and gives ctStatic.
// This needs enumerators that count up from 0 without gaps. An empty or unknown identifier matches
// nothing and throws, with the type's name in the message.
template <class E>
E FromIdentifier(const QString &identifier, std::span<const char *const> names, const char *type)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (identifier.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<E>(i);
    throw EReadError(
        QCoreApplication::translate("database::AdoTypes", "Invalid property value: %1 is not a %2")
            .arg(identifier, QLatin1String(type)));
}

constexpr std::array kConnectModes{"cmUnknown",        "cmRead",          "cmWrite",
                                   "cmReadWrite",      "cmShareDenyRead", "cmShareDenyWrite",
                                   "cmShareExclusive", "cmShareDenyNone"};
constexpr std::array kCursorLocations{"clUseServer", "clUseClient"};
constexpr std::array kCursorTypes{"ctUnspecified", "ctOpenForwardOnly", "ctKeyset", "ctDynamic",
                                  "ctStatic"};
constexpr std::array kLockTypes{"ltUnspecified", "ltReadOnly", "ltPessimistic", "ltOptimistic",
                                "ltBatchOptimistic"};
constexpr std::array kCommandTypes{"cmdUnknown",    "cmdText", "cmdTable",
                                   "cmdStoredProc", "cmdFile", "cmdTableDirect"};
constexpr std::array kConnectOptions{"coConnectUnspecified", "coAsyncConnect"};
constexpr std::array kExecuteOptions{"eoAsyncExecute", "eoAsyncFetch", "eoAsyncFetchNonBlocking",
                                     "eoExecuteNoRecords"};

// A table of names is indexed by its enumeration: it holds one name per member, in the
// members' order, so its last name is that of the last member.
constexpr bool SameName(const char *a, const char *b)
{
    // If b ends first, its terminator differs from *a and stops the loop, so neither string is
    // read past its end.
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}
template <std::size_t N>
constexpr bool NamesEnum(const std::array<const char *, N> &names, int lastMember,
                         const char *lastName)
{
    // For kCursorTypes, 5 names must equal ctStatic (4) + 1. The order of the names before the
    // last is not compared, so keep it by hand when adding a member.
    return N == static_cast<std::size_t>(lastMember) + 1 && SameName(names[N - 1], lastName);
}
static_assert(NamesEnum(kConnectModes, cmShareDenyNone, "cmShareDenyNone"));
static_assert(NamesEnum(kCursorLocations, clUseClient, "clUseClient"));
static_assert(NamesEnum(kCursorTypes, ctStatic, "ctStatic"));
static_assert(NamesEnum(kLockTypes, ltBatchOptimistic, "ltBatchOptimistic"));
static_assert(NamesEnum(kCommandTypes, cmdTableDirect, "cmdTableDirect"));
static_assert(NamesEnum(kConnectOptions, coAsyncConnect, "coAsyncConnect"));
static_assert(NamesEnum(kExecuteOptions, eoExecuteNoRecords, "eoExecuteNoRecords"));

} // namespace

namespace database {

TConnectMode ConnectModeFromIdentifier(const QString &id)
{
    return FromIdentifier<TConnectMode>(id, kConnectModes, "TConnectMode");
}

TCursorLocation CursorLocationFromIdentifier(const QString &id)
{
    return FromIdentifier<TCursorLocation>(id, kCursorLocations, "TCursorLocation");
}

TCursorType CursorTypeFromIdentifier(const QString &id)
{
    return FromIdentifier<TCursorType>(id, kCursorTypes, "TCursorType");
}

TADOLockType LockTypeFromIdentifier(const QString &id)
{
    return FromIdentifier<TADOLockType>(id, kLockTypes, "TADOLockType");
}

TCommandType CommandTypeFromIdentifier(const QString &id)
{
    return FromIdentifier<TCommandType>(id, kCommandTypes, "TCommandType");
}

TConnectOption ConnectOptionFromIdentifier(const QString &id)
{
    return FromIdentifier<TConnectOption>(id, kConnectOptions, "TConnectOption");
}

TExecuteOption ExecuteOptionFromIdentifier(const QString &id)
{
    return FromIdentifier<TExecuteOption>(id, kExecuteOptions, "TExecuteOption");
}

} // namespace database

int TExecuteOptions::AdoValue() const
{
    // Indexed by the enumerator, so {eoAsyncFetch, eoExecuteNoRecords} gives 32 + 128 = 160, and
    // an empty set gives 0.
    static constexpr int kValues[] = {16, 32, 64, 128}; // by TExecuteOption
    static_assert(std::size(kValues) == eoExecuteNoRecords + 1);
    int sum = 0;
    for (int i = 0; i < static_cast<int>(std::size(kValues)); ++i)
        if (Contains(static_cast<TExecuteOption>(i)))
            sum += kValues[i];
    return sum;
}

TExecuteOptions TExecuteOptions::FromIdentifiers(const QStringList &identifiers)
{
    // A repeated identifier sets the same bit again and changes nothing; an empty list gives an
    // empty set. One unknown identifier throws, so no partly filled set is returned.
    TExecuteOptions result;
    for (const QString &id : identifiers)
        result << database::ExecuteOptionFromIdentifier(id.trimmed());
    return result;
}

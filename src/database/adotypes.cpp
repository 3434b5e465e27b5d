#include "adotypes.h"

#include "core/exceptions.h"

#include <array>
#include <span>
#include <QCoreApplication>

namespace {

template <class E>
E FromIdentifier(const QString &identifier, std::span<const char *const> names, const char *type)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (identifier.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0)
            return static_cast<E>(i);
    throw EReadError(QCoreApplication::translate("database::AdoTypes", "Invalid property value: %1 is not a %2")
                         .arg(identifier, QLatin1String(type)));
}

constexpr std::array kConnectModes{"cmUnknown", "cmRead", "cmWrite", "cmReadWrite",
                                   "cmShareDenyRead", "cmShareDenyWrite", "cmShareExclusive",
                                   "cmShareDenyNone"};
constexpr std::array kCursorLocations{"clUseServer", "clUseClient"};
constexpr std::array kCursorTypes{"ctUnspecified", "ctOpenForwardOnly", "ctKeyset", "ctDynamic",
                                  "ctStatic"};
constexpr std::array kLockTypes{"ltUnspecified", "ltReadOnly", "ltPessimistic", "ltOptimistic",
                                "ltBatchOptimistic"};
constexpr std::array kCommandTypes{"cmdUnknown", "cmdText", "cmdTable", "cmdStoredProc",
                                   "cmdFile", "cmdTableDirect"};
constexpr std::array kConnectOptions{"coConnectUnspecified", "coAsyncConnect"};
constexpr std::array kExecuteOptions{"eoAsyncExecute", "eoAsyncFetch", "eoAsyncFetchNonBlocking",
                                     "eoExecuteNoRecords"};

} // namespace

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

int TExecuteOptions::AdoValue() const
{
    static constexpr int kValues[] = {16, 32, 64, 128};
    int sum = 0;
    for (int i = 0; i < 4; ++i)
        if (Contains(static_cast<TExecuteOption>(i)))
            sum += kValues[i];
    return sum;
}

TExecuteOptions TExecuteOptions::FromIdentifiers(const QStringList &identifiers)
{
    TExecuteOptions result;
    for (const QString &id : identifiers)
        result << ExecuteOptionFromIdentifier(id.trimmed());
    return result;
}

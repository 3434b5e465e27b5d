#include "engine.h"

#include "uiwait.h"

#include <QCoreApplication>

namespace engines {

// The engine boundary: one wait around each call that may take long, whoever makes it.

bool Cursor::FetchInto(Snapshot &into, std::int64_t maxRows)
{
    const UiWait wait;
    return DoFetchInto(into, maxRows);
}

std::unique_ptr<Cursor> Connection::Execute(const QString &sql)
{
    const UiWait wait;
    return DoExecute(sql);
}

std::unique_ptr<Cursor> Connection::ExecuteForBackground(const QString &sql)
{
    const UiWait wait;
    return DoExecuteForBackground(sql);
}

std::vector<QVariant> Connection::Apply(const RowChange &change)
{
    const UiWait wait;
    return DoApply(change);
}

QString FetchCancelledText()
{
    // One text for every engine: the user cancelled the fetch, whichever engine ran it.
    return QCoreApplication::translate("engines::Cursor", "The fetch was cancelled");
}

} // namespace engines

#include "engine.h"

#include <QCoreApplication>

namespace engines {

QString FetchCancelledText()
{
    // One text for every engine: the user cancelled the fetch, whichever engine ran it.
    return QCoreApplication::translate("engines::Cursor", "The fetch was cancelled");
}

} // namespace engines

/*
 * Makes seven component classes, controls and database parts alike, known to the core registry,
 * with one template call per type; nothing is created here, and the order of the calls carries no
 * dependency.
 */
#include "registerclasses.h"

#include "controls/button.h"
#include "controls/dbgrid.h"
#include "controls/progressbar.h"
#include "core/classregistry.h"
#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"

namespace shell {

void RegisterComponentClasses()
{
    core::RegisterClass<TButton>();
    core::RegisterClass<TProgressBar>();
    core::RegisterClass<TDBGrid>();
    core::RegisterClass<TADOConnection>();
    core::RegisterClass<TADODataSet>();
    core::RegisterClass<TDataSource>();
    core::RegisterClass<TADOCommand>();
}

} // namespace shell

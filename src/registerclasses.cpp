/*
 * Registers the component classes that TForm1's members use, one call for each class rather than
 * each member, so both buttons rely on the single TButton entry.
 */
#include "controls/button.h"
#include "controls/dbgrid.h"
#include "controls/progressbar.h"
#include "database/adocommand.h"
#include "database/adoconnection.h"
#include "database/adodataset.h"
#include "database/datasource.h"
#include "shell/classregistry.h"

void RegisterComponentClasses()
{
    shell::RegisterClass<TButton>();
    shell::RegisterClass<TProgressBar>();
    shell::RegisterClass<TDBGrid>();
    shell::RegisterClass<TADOConnection>();
    shell::RegisterClass<TADODataSet>();
    shell::RegisterClass<TDataSource>();
    shell::RegisterClass<TADOCommand>();
}

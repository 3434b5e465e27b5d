/*
 * Builds both application objects before handing Main to RunEntryPoint; Main creates the form and
 * then enters Run.
 */
#include "Unit1.h"

#include "shell/application.h"
#include "shell/guiapplication.h"
#include "shell/lastresort.h"

namespace {

void Main()
{
    Application->Initialize();
    Application->CreateForm(Form1);
    Application->Run();
}

} // namespace

int main(int argc, char *argv[])
{
    TGuiApplication qtApplication(argc, argv);
    TApplication application;
    return shell::RunEntryPoint(&Main);
}

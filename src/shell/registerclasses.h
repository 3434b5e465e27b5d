#pragma once

// Registers every class that the program's stored settings may name: the controls' and the
// database components'. The application does it once before the first form is read.
namespace shell {
void RegisterComponentClasses();
}

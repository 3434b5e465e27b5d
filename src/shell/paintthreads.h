#pragma once

namespace shell {

// Starts the threads of Qt's global thread pool once, for the life of the program.
//
// Qt's raster engine (6.4, the Qt of Debian 12) splits a large fill or blend over the global
// pool and waits for every part. A pool thread that cannot be created (the address space or the
// thread limit reached, as when a load runs the program out of memory) is counted as running its
// part all the same: the part never runs and the paint, with the window, waits for ever. So the
// threads are started at the start, while there is room, and kept: a paint never makes one later.
//
// Call once on the UI thread after the application object exists, before any window is shown.
// If a thread cannot be had even now, this waits a moment for it and goes on.
void KeepPaintThreads();

} // namespace shell

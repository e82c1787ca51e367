#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Load entries of libraries. A library registers its entry while it is statically initialised
// (a static object's constructor in one of its files); the app runs the registered entries on
// the main thread once its sandbox is set up (AppSandbox::setUp does it), each one once, in the
// order of registration. An entry that throws ends the run there (it counts as run);
// the entries after it stay pending for the next run.
void registerLibraryLoadEntry(std::string library, std::function<void()> entry);

// Runs every registered entry that has not run yet; answers how many ran.
std::size_t runLibraryLoadEntries();

// The names of the libraries whose entries have run, in order.
std::vector<std::string> loadedLibraryEntries();

}  // namespace platform

/*
 * Registers load entries that record their names, then runs them in several rounds to check order,
 * count and what a throwing entry does to the rest.
 */
#include "platform/kernel/library_load.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(LibraryLoad, EntriesRunOnceInRegistrationOrderAndAThrowingOneEndsTheRun) {
  std::vector<std::string> ran;
  registerLibraryLoadEntry("First", [&] { ran.push_back("First"); });
  registerLibraryLoadEntry("Broken", [&] {
    ran.push_back("Broken");
    throw std::runtime_error("load failed");
  });
  registerLibraryLoadEntry("Late", [&] {
    ran.push_back("Late");
    registerLibraryLoadEntry("Loaded by Late", [&] { ran.push_back("Loaded by Late"); });
  });
  // Broken counts as run although it threw: the next round goes on with Late and does not try
  // Broken again.
  EXPECT_THROW(runLibraryLoadEntries(), std::runtime_error);
  EXPECT_EQ(ran, (std::vector<std::string>{"First", "Broken"}));
  EXPECT_EQ(runLibraryLoadEntries(), 2u);  // the rest, including one registered while loading
  EXPECT_EQ(runLibraryLoadEntries(), 0u);
  EXPECT_EQ(ran, (std::vector<std::string>{"First", "Broken", "Late", "Loaded by Late"}));
  EXPECT_EQ(loadedLibraryEntries(), ran);
}

}  // namespace
}  // namespace platform

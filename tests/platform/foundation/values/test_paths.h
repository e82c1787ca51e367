#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <string>

namespace platform::test {

// A fresh folder for one test's files: below $QVX_TEST_TMP when set, else under /tmp.
inline std::string makeTestFolder(const std::string& name) {
  const char* root = std::getenv("QVX_TEST_TMP");
  std::string base = root != nullptr && *root != '\0' ? std::string(root) : std::string("/tmp");
  if (root != nullptr) {
    std::string mk = base;  // create the root folder if CTest has not yet
    for (std::size_t i = 1; i <= mk.size(); ++i) {
      if (i == mk.size() || mk[i] == '/') {
        std::string part = mk.substr(0, i);
        (void)mkdir(part.c_str(), 0755);
      }
    }
  }
  std::string templ = base + "/values-" + name + "-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base);
  return templ;
}

// The project's source folder, found from this header's own path. A compiler cache may have made
// that path relative to the folder the test was compiled in, which is also the folder CTest runs
// it in.
inline std::string sourceRoot() {
  const std::string here = __FILE__;
  std::string root = here.substr(0, here.rfind("tests/platform/foundation/values/"));
  if (root.empty()) root = ".";
  std::string absolute = std::filesystem::absolute(root).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

// The folder of checked-in fixture files.
inline std::string fixturePath(const std::string& file) {
  return sourceRoot() + "/tests/platform/foundation/values/fixtures/" + file;
}

}  // namespace platform::test

#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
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

// The folder of checked-in fixture files.
inline std::string fixturePath(const std::string& file) {
  std::string here = __FILE__;
  return here.substr(0, here.rfind('/')) + "/fixtures/" + file;
}

}  // namespace platform::test

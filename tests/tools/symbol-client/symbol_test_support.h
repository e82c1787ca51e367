/*
 * Gives the tests fresh folders, the paths of the generated dSYMs and a fixture that isolates the
 * log and the settings. Folders come from makeFolder(), which builds on testRoot(). SymbolToolTest
 * uses it for root_, points HOME and TMPDIR there, and clears the process-wide state before and
 * after each test. Tests then read what was logged through messages().
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/host/host_paths.h"
#include "platform/oslog/log_sink.h"
#include "tools/symbol-client/Sources/qvx_diagnostics.h"
#include "tools/symbol-client/Sources/qvx_properties.h"

namespace qvx::symbols::test {

inline std::string testRoot() {
  const char* root = std::getenv("QVX_TEST_TMP");
  std::string base = root != nullptr && *root != '\0' ? root : "/tmp";
  // Creates each parent in turn: for "/a/b" it makes "/a" at the second slash and "/a/b" at the
  // end. Starting at 1 skips the empty text before the first slash. Errors are ignored because the
  // folders often exist already.
  for (std::size_t i = 1; i <= base.size(); ++i) {
    if (i == base.size() || base[i] == '/') (void)::mkdir(base.substr(0, i).c_str(), 0755);
  }
  // Links are resolved here so that paths built on the result equal those the tool resolves
  // itself.
  return *platform::realPath(base);
}

// A fresh folder for one test below $QVX_TEST_TMP.
inline std::string makeFolder(const std::string& name) {
  // mkdtemp overwrites the six X in place, so the string then holds the name of the new folder.
  std::string templ = testRoot() + "/symbols-" + name + "-XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return templ;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The generated device dSYM and its DWARF file.
inline std::string fixtureDSYM(const std::string& variant = "ios-arm64") {
  return std::string(QVX_SYMBOL_FIXTURES) + "/" + variant + "/Hello.app.dSYM";
}
inline std::string fixtureDWARF(const std::string& variant = "ios-arm64") {
  return fixtureDSYM(variant) + "/Contents/Resources/DWARF/Hello";
}

// The log as at program start, its lines captured; TMPDIR and HOME point at the test folder.
class SymbolToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = makeFolder("run");
    ::setenv("TMPDIR", root_.c_str(), 1);
    ::setenv("HOME", root_.c_str(), 1);
    QVXDiagnostics::resetForTesting();
    setSettingsSource(std::nullopt);
  }
  void TearDown() override {
    QVXDiagnostics::resetForTesting();
    setSettingsSource(std::nullopt);
  }

  // The captured lines without their "<level>\t<category>\t[<file>:<line>-<thread>] " prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& line : log_->lines()) {
      const std::size_t end = line.find("] ");
      out.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return out;
  }

  std::string root_;
  // Has to be declared before scopedLog_, which is built from it.
  std::shared_ptr<platform::CaptureLogSink> log_ = std::make_shared<platform::CaptureLogSink>();
  platform::ScopedLogSink scopedLog_{log_};
};

}  // namespace qvx::symbols::test

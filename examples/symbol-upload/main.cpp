// The symbol-file tool against the symbolication service: the service runs over HTTPS on
// 127.0.0.1 with a certificate made now; the tool uploads the fixture dSYM and lists what is
// stored. Its work folder (made anew) is the first argument, else the build's. Exits 1 unless a
// valid upload arrived and both runs succeeded.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/time/clock.h"
#include "platform/xcode/child_process.h"
#include "tests/support/symbol_service.h"
#include "tests/support/test_certificates.h"

namespace {

namespace fs = std::filesystem;

// A token made for this run only.
std::string freshToken() {
  std::random_device random;
  std::string token = "demo-";
  for (int i = 0; i < 16; ++i) token += "0123456789abcdef"[random() % 16];
  return token;
}

// Runs the tool with an argument vector and shows its standard output; the exit status, or -1.
int runTool(const std::string& title, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), QVX_TOOL_BINARY);
  std::cout << "\n--- " << title << ": QVXJyqClient";
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const bool secret = arguments[i].rfind("apitoken=", 0) == 0;
    std::cout << ' ' << (secret ? "apitoken=********" : arguments[i]);
  }
  std::cout << "\n";
  const auto result = platform::runChildProcess(
      arguments, platform::machTimeNow() + 600ull * 1000000000ull);
  if (!result.launchError.empty()) {
    std::cout << "could not start the tool: " << result.launchError << "\n";
    return -1;
  }
  std::cout << result.standardOutput;
  std::cout << "--- exit status " << result.terminationStatus << "\n";
  return result.terminationReason == 1 ? result.terminationStatus : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::path(QVX_DEMO_WORK_DIR);
  fs::remove_all(work);
  fs::create_directories(work / "out");
  fs::create_directories(work / "tmp");

  qvx::testing::CertificateChain::Options certificate;
  certificate.host = "127.0.0.1";
  const auto chain = qvx::testing::CertificateChain::make(certificate);
  const std::string token = freshToken();
  auto service = qvx::testing::SymbolService::https(token, chain.chainPem, chain.leafKeyPem);
  const std::string server = "server=https://127.0.0.1:" + std::to_string(service->port());
  std::cout << "Symbolication service listening on https://127.0.0.1:" << service->port()
            << " (certificate made now, its root not trusted: allowAnyCert=1)\n";

  const int uploaded =
      runTool("upload", {"-upload", server, "appid=demo-app", "apitoken=" + token,
                         "symbolsfile=" QVX_DEMO_DSYM, "outdir=" + (work / "out").string(),
                         "tempdir=" + (work / "tmp").string(), "allowAnyCert=1"});

  bool valid = false;
  std::cout << "\n--- what the service checked\n";
  for (const auto& upload : service->uploads()) {
    std::cout << "PUT " << upload.target << "\n  type " << upload.contentType << ", length "
              << upload.contentLength << "\n";
    for (const auto& extract : upload.extracts) {
      const auto meta = nlohmann::json::parse(extract.meta, nullptr, false);
      std::cout << "  entry " << extract.name << "\n    size " << extract.size << ", arch "
                << meta.value("arch", "?") << ", uuid " << meta.value("uuid", "?") << "\n";
    }
    if (upload.problem.empty()) {
      valid = valid || !upload.extracts.empty();
    } else {
      std::cout << "  refused: " << upload.problem << "\n";
    }
  }
  if (service->uploads().empty()) std::cout << "nothing arrived\n";

  const int listed = runTool("status", {"-status", server, "appid=demo-app",
                                        "apitoken=" + token, "allowAnyCert=1"});
  const bool ok = valid && uploaded == 0 && listed == 0;
  std::cout << "\n" << (ok ? "Symbol upload demo: OK" : "Symbol upload demo: FAILED") << "\n";
  return ok ? 0 : 1;
}

// QVXJyqClient: turns dSYM bundles into the symbol files that the server needs to symbolicate
// crash reports. For now it reads and checks its options: "key=value" arguments and one
// "-<command>" form the option dictionary.

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/host/standard_output.h"
#include "platform/oslog/log_sink.h"
#include "tools/symbol-client/Sources/qvx_runtime_options.h"

namespace {

using qvx::symbols::QVXRuntimeOptions;

int terminate() {
  platform::printLine("*** Invalid runtime options - program terminating ***");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::installLogSink(std::make_shared<platform::PrefixedStderrLogSink>("QVXJyqClient"));
  platform::ValueDict options;
  bool commandSeen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.starts_with("-verbose") || argument.starts_with("verbose")) {
      options["verbose"] = platform::Value(true);
    } else if (const std::size_t eq = argument.find('='); eq != std::string_view::npos) {
      options[std::string(argument.substr(0, eq))] = platform::Value(argument.substr(eq + 1));
    } else if (QVXRuntimeOptions::isCmd(argument)) {
      if (commandSeen) return terminate();
      commandSeen = true;
      options["cmd"] = platform::Value(argument.substr(1));
    }
  }
  const auto runtimeOptions = QVXRuntimeOptions::initWithOptions(options);
  if (!runtimeOptions || !runtimeOptions->isOptionsValid()) return terminate();
  return 0;
}

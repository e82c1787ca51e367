#pragma once

// Helpers of the benchmarks that run child processes.

#include <string>
#include <vector>

namespace qvx::bench {

// The texts as the null-terminated pointer array posix_spawn takes for argv and envp; valid while
// `texts` lives unchanged.
inline std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace qvx::bench

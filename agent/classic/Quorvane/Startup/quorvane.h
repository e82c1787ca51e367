#pragma once

#include <cstdint>

namespace qvx {

// The agent's public class (only what the classic core asks of it so far).
class Quorvane {
 public:
  // 2 while the classic shared state says the agent runs, else 1.
  static int32_t status();
};

}  // namespace qvx

#pragma once

namespace qvx::replay {

// Tells whether the network the upload needs is reachable. Constructed with nothing; its
// default-route handle is made on first use.
// A placeholder: a later change fills in its operations.
class Reachability {
 public:
  Reachability() = default;
  virtual ~Reachability() = default;

  Reachability(const Reachability&) = delete;
  Reachability& operator=(const Reachability&) = delete;
};

}  // namespace qvx::replay

#pragma once

namespace qvx {

// Whether the user of this installation is new, decided once at the first start and kept.
class NewUserChecking {
 public:
  virtual ~NewUserChecking() = default;
  virtual void initialize() = 0;
  virtual bool isNewUser() = 0;
  virtual void markSent() = 0;
};

}  // namespace qvx

#pragma once

namespace qvx {

// "true" or "false", as the new-user log lines write Booleans.
constexpr const char* boolText(bool value) {
  return value ? "true" : "false";
}

// Whether the user of this installation is new, decided once at the first start and kept.
class NewUserChecking {
 public:
  virtual ~NewUserChecking() = default;
  virtual void initialize() = 0;
  virtual bool isNewUser() = 0;
  virtual void markSent() = 0;
};

}  // namespace qvx

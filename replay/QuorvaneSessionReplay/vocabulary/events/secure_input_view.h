#pragma once

namespace qvx::replay {

// An input control that may hide what is typed into it.
class SecureInputView {
 public:
  virtual ~SecureInputView() = default;
  virtual bool isSecureTextEntry() const = 0;
  virtual void setSecureTextEntry(bool secure) = 0;
};

}  // namespace qvx::replay

#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace qvx::replay {

class TrackableInputView;

// Gives the text input being edited, and replaces it.
class CurrentTrackableInputDataSource {
 public:
  virtual ~CurrentTrackableInputDataSource() = default;
  virtual std::shared_ptr<TrackableInputView> currentInput() const = 0;
  virtual void setCurrentInput(std::shared_ptr<TrackableInputView> input) = 0;
};

// The one holder of the current input (key "CurrentTrackableInputDataSource"); made with no
// current input. The input observer writes it, the keyboard capture reads it.
class CurrentTrackableInputDataSourceImpl : public CurrentTrackableInputDataSource {
 public:
  std::shared_ptr<TrackableInputView> currentInput() const override {
    std::lock_guard lock(lock_);
    return currentInput_;
  }
  void setCurrentInput(std::shared_ptr<TrackableInputView> input) override {
    std::lock_guard lock(lock_);
    currentInput_ = std::move(input);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<TrackableInputView> currentInput_;
};

}  // namespace qvx::replay

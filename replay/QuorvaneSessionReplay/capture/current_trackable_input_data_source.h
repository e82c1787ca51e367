#pragma once

namespace qvx::replay {

// Gives the text input being edited. The input itself comes with the text-input capture, which a
// later change adds.
class CurrentTrackableInputDataSource {
 public:
  virtual ~CurrentTrackableInputDataSource() = default;
};

// The one holder of the current input (key "CurrentTrackableInputDataSource"); made with no
// current input.
class CurrentTrackableInputDataSourceImpl : public CurrentTrackableInputDataSource {};

}  // namespace qvx::replay

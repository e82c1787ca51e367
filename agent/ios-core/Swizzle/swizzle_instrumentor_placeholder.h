/*
 * Keeps swizzle requests as pairs of lists under a lock and hands them out as a copy.
 */
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "agent/ios-core/Swizzle/swizzling_protocol.h"

namespace qvx {

// Stands where the method-exchange engine will stand: exchanges nothing, keeps every request.
class SwizzleInstrumentorPlaceholder final : public SwizzlingProtocol {
 public:
  using Call = std::pair<std::vector<SwizzledMethod>, std::vector<SwizzledMethod>>;

  void swizzleMe(const std::vector<SwizzledMethod>& selectors,
                 const std::vector<SwizzledMethod>& with) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Requests are kept in order of arrival, and repeated ones are not merged.
    calls_.emplace_back(selectors, with);
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    // The copy is made while the guard is held, so later requests do not alter the caller's list.
    return calls_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace qvx

#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qvx {

// One method of a class and its twin.
struct SwizzledMethod {
  std::string selector;
  std::string className;
};

// The method-exchange engine: exchanges each listed method of a class with its twin, once per
// class.
class SwizzlingProtocol {
 public:
  virtual ~SwizzlingProtocol() = default;
  virtual void swizzleMe(const std::vector<SwizzledMethod>& selectors,
                         const std::vector<SwizzledMethod>& with) = 0;
};

}  // namespace qvx

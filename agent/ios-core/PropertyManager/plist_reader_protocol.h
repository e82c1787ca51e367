#pragma once

#include "platform/foundation/values/value.h"

namespace qvx {

class PlistReaderProtocol {
 public:
  virtual ~PlistReaderProtocol() = default;
  // The main bundle's info dictionary, whole; empty when it has none.
  virtual platform::ValueDict readInfoPlist() const = 0;
  // The settings file of the main bundle: "quorvane.plist" when it exists and reads as a
  // dictionary, else "Quorvane.plist", else empty.
  virtual platform::ValueDict readQuorvanePlists() const = 0;
};

}  // namespace qvx

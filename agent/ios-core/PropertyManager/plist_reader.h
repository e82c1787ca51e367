#pragma once

#include <memory>

#include "agent/ios-core/PropertyManager/plist_reader_protocol.h"

namespace platform {
class Bundle;
}

namespace qvx {

class LoggerProtocol;

// Reads Info.plist and the settings file of the main bundle (or of the bundle given).
class PlistReader final : public PlistReaderProtocol {
 public:
  explicit PlistReader(std::shared_ptr<LoggerProtocol> logger);

  platform::ValueDict readInfoPlist() const override;
  platform::ValueDict readQuorvanePlists() const override;

  platform::ValueDict readInfoPlist(const platform::Bundle& bundle) const;
  platform::ValueDict readQuorvanePlists(const platform::Bundle& bundle) const;

 private:
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

/*
 * Copies from the process environment just those variables whose names propertyModelFromRawValue
 * recognises, and leaves their values as text for the caller to convert.
 */
#include "agent/ios-core/PropertyManager/environment_reader.h"

#include "agent/ios-core/PropertyManager/property_model.h"
#include "platform/foundation/system/process_info.h"

namespace qvx {

EnvironmentDict EnvironmentReader::readProcessEnvironment() const {
  EnvironmentDict result;
  for (auto& [name, value] : platform::ProcessInfo::processInfo().environment()) {
    if (propertyModelFromRawValue(name)) result.emplace(name, value);
  }
  return result;
}

}  // namespace qvx

/*
 * Stands in for the self-monitoring manager in tests: it accepts each event, ignores installed
 * providers and appends name and message as one string to a public list, without any locking.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/ios-core/SelfMonitoring/self_monitoring.h"

namespace qvx {

// Keeps every reported event as "<reporting name> <message>".
class RecordingSelfMonitoring final : public SelfMonitoring {
 public:
  void setLegacySelfMonitoringProvider(Provider) override {}
  void setLegacySelfMonitoringProviderObjc(Provider) override {}
  bool log(SelfMonitoringEventName name, std::string_view message) override {
    events.push_back(std::string(reportingName(name)) + " " + std::string(message));
    return true;
  }
  std::vector<std::string> events;
};

}  // namespace qvx

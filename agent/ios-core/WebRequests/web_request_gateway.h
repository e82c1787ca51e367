#pragma once

#include <memory>

namespace qvx {

class HttpRequestEventData;

// Validates manually reported web request data and schedules it as a web request event. Takes
// nothing until the web request instrumentation lands.
class WebRequestGateway {
 public:
  virtual ~WebRequestGateway() = default;
  virtual void forward(const std::shared_ptr<HttpRequestEventData>& data) { (void)data; }
};

}  // namespace qvx

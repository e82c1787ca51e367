#pragma once

#include <memory>

#include "platform/runtime/ns_object.h"

namespace qvx {

class QVXAgentBehaviour;

// Tags requests as the app creates them: the request creators of NSURLRequest, its
// `mutableCopyWithZone:` and NSMutableURLRequest's `setURL:` are exchanged with twins that run the
// platform code first and then tag the result (header, trace headers, and the annotations that the
// URL connection timing finds when the request is sent). An immutable request comes back as its
// tagged mutable copy. Installed only while the core module's web request instrumentation is off.
class QVXURLRequestTagging : public platform::NSObject {
  QVX_OBJECT(QVXURLRequestTagging)
 public:
  // The five creator and setter hooks; the copy hook follows with the first tagging.
  static void install();
  // Each installer runs once for the process and answers whether its hook is in place.
  static bool tagRequestWithURL();
  static bool tagInitWithURL();
  static bool tagRequestWithURL_cachePolicy_timeoutInterval();
  static bool tagInitWithURL_cachePolicy_timeoutInterval();
  static bool tagMutableCopyWithZone();
  static bool tagSetUrl();
  // The request to use in place of `request`: itself, tagged in place when mutable, or a tagged
  // mutable copy; unchanged when tagging is refused.
  static platform::Id createTaggedRequestFromRequest(const platform::Id& request);
  // The agent behaviour, fetched once and kept.
  static std::shared_ptr<QVXAgentBehaviour> agentBehaviour();

 protected:
  QVXURLRequestTagging() = default;
};

// "http" or "https", in any letter case.
bool qvx_isQVXAllowedURLScheme(const std::string& scheme);

}  // namespace qvx

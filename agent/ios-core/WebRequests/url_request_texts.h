#pragma once

// Texts and checks of URL requests for the web request instrumentation. Log texts never carry a
// header value or a URL's user, query or fragment: they may reach the server as self-monitoring
// messages.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/url/url_request.h"
#include "platform/foundation/url/url_request_objects.h"

namespace qvx {

// `hasSupportedScheme`: the URL's scheme is "http" or "https", in any case.
bool hasSupportedScheme(const platform::NSURLRequestObject& request);

// Names as a list text: ["A", "b"].
std::string namesListText(const std::vector<std::string>& names);
// The header names of the fields, sorted ascending.
std::vector<std::string> sortedHeaderNames(const platform::HTTPHeaderFields& fields);

// The request's log text: "NSURLRequest [<class and address>]\nurl: <scheme, host, port and
// path>\nheaders: <sorted header names>", "nil" for a missing URL or header fields.
std::string requestText(const platform::NSURLRequestObject& request);
std::string requestText(const platform::NSURLRequestObject* request);

// The request's URL text without user data, or none without URL.
std::optional<std::string> requestURLWithoutUserData(const platform::NSURLRequestObject& request);

}  // namespace qvx

/*
 * Keeps HTTP header fields as an ordered list whose names match without regard to case, and builds
 * request and response behaviour on it. Requests check names and values before they touch the
 * list, and a rejected change leaves it as it was. Responses read their length from the same list,
 * and status codes are turned into fixed English phrases.
 */
#include "platform/foundation/url/url_request.h"

#include <strings.h>

namespace platform {
namespace {

// `strcasecmp` stops at a NUL; names set through a request contain none, because `isClean` has
// rejected them.
bool sameName(const std::string& a, const std::string& b) {
  return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// No CR, LF or NUL (a plain loop: find_first_of looks each byte up in the set with a call).
bool isClean(const std::string& text) {
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> HTTPHeaderFields::value(const std::string& name) const {
  for (const auto& [key, value] : fields_) {
    if (sameName(key, name)) return value;
  }
  return std::nullopt;
}

// Replaces the value in place, so the field keeps its position and the spelling it was first
// given. No value removes the field, or does nothing if it is absent.
void HTTPHeaderFields::set(const std::string& name, std::optional<std::string> value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (!sameName(it->first, name)) continue;
    if (value) {
      it->second = std::move(*value);
    } else {
      // Erasing invalidates `it`, so the loop must not advance afterwards; the return below
      // ensures that.
      fields_.erase(it);
    }
    return;
  }
  if (value) fields_.emplace_back(name, std::move(*value));
}

// Joins onto an existing field: "a" followed by "b" gives "a, b". Together with `set` this keeps
// one entry per name, whatever its case.
void HTTPHeaderFields::add(const std::string& name, const std::string& value) {
  for (auto& [key, existing] : fields_) {
    if (sameName(key, name)) {
      existing += ", " + value;
      return;
    }
  }
  fields_.emplace_back(name, value);
}

ValueDict HTTPHeaderFields::dictionary() const {
  ValueDict dict;
  for (const auto& [key, value] : fields_) dict.emplace(key, Value(value));
  return dict;
}

bool NSMutableURLRequest::setValue(std::optional<std::string> value, const std::string& field) {
  // A CR or LF would end the header line early, so such text is refused before the list changes. A
  // missing value passes, since it means removal.
  if (field.empty() || !isClean(field) || (value && !isClean(*value))) return false;
  headers_.set(field, std::move(value));
  return true;
}

bool NSMutableURLRequest::addValue(const std::string& value, const std::string& field) {
  if (field.empty() || !isClean(field) || !isClean(value)) return false;
  headers_.add(field, value);
  return true;
}

std::string NSHTTPURLResponse::localizedStringForStatusCode(long long statusCode) {
  switch (statusCode) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 426: return "Upgrade Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: break;
  }
  // Codes without a phrase of their own fall back to their class; this range check keeps the index
  // below within 0 to 4.
  if (statusCode < 100 || statusCode > 599) return "";
  static constexpr const char* kClassPhrases[] = {"Informational", "Successful", "Redirection",
                                                  "Client Error", "Server Error"};
  // For example, 418 gives 418 / 100 - 1 = 3, "Client Error".
  return kClassPhrases[statusCode / 100 - 1];
}

// Gives -1 when the length is missing or is not plain digits, so "+5" and "12, 12" both count as
// unknown.
long long NSHTTPURLResponse::expectedContentLength() const {
  const auto text = headers_.value("Content-Length");
  // Eighteen digits stay below 10^18, which fits a `long long`, so the loop cannot overflow.
  if (!text || text->empty() || text->size() > 18) return -1;
  long long length = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length;
}

}  // namespace platform

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/values/date.h"

namespace platform {

// The HTTP date forms as a date formatter with the locale "en_US_POSIX" and the time zone "GMT"
// reads and writes them:
//   rfc1123  "EEE, dd MMM yyyy HH:mm:ss z"    Sun, 06 Nov 1994 08:49:37 GMT
//   rfc850   "EEEE, dd-MMM-yy HH:mm:ss z"     Sunday, 06-Nov-94 08:49:37 GMT
// A two-digit year is taken from 1950 to 2049. The zone must be "GMT". Text in any other form,
// or naming a day that does not exist, gives none.
class HTTPDateFormatter {
 public:
  enum class Form { rfc1123, rfc850 };
  explicit HTTPDateFormatter(Form form) : form_(form) {}

  std::optional<Date> dateFromString(std::string_view text) const;
  std::string stringFromDate(Date date) const;

 private:
  Form form_;
};

}  // namespace platform

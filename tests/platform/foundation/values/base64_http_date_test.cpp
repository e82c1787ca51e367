/*
 * Pins a Base64 codec and an HTTP date formatter to fixed texts. The Base64 half encodes and
 * decodes known pairs, sends awkward bytes through both directions, and then lists texts the
 * decoder has to refuse. The date half builds one formatter per form, reads both against seconds
 * since 1970, and writes in the rfc1123 form. A refused text shows as an empty result, so the
 * refusal tests check for false.
 */
#include <gtest/gtest.h>

#include "platform/foundation/values/base64.h"
#include "platform/foundation/values/http_date_formatter.h"

namespace platform {
namespace {

TEST(Base64Test, EncodesAndDecodesEveryPaddingLength) {
  // Lengths 0 to 6 meet each remainder of three: 1 and 4 bytes end in "==", 2 and 5 in "=", 0, 3
  // and 6 in no padding.
  const std::string texts[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const std::string encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    const Bytes bytes(texts[i].begin(), texts[i].end());
    EXPECT_EQ(base64Encoded(bytes), encoded[i]);
    EXPECT_EQ(base64Decoded(encoded[i]), bytes) << encoded[i];
  }
  // Encodes to "APv/Pj8=", so a leading zero byte and the '/' digit both have to survive the round
  // trip.
  const Bytes all = {0x00, 0xFB, 0xFF, 0x3E, 0x3F};
  EXPECT_EQ(base64Decoded(base64Encoded(all)), all);
}

TEST(Base64Test, StrictDecodingRefusesEverythingElse) {
  // "Zh==" has good length and padding, but 'h' is 33 (100001): two bits finish the byte 'f' and
  // the remaining 0001 is not zero. "Zm-_" uses the URL alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm 9v", "Z===", "Zm=v", "Zh==", "Zm9v====",
                          "Zm-_", "====", "Zm9vYg=a"}) {
    EXPECT_FALSE(base64Decoded(bad)) << bad;
  }
}

TEST(HTTPDateFormatterTest, ReadsBothFormsAndWritesRFC1123) {
  const HTTPDateFormatter rfc1123(HTTPDateFormatter::Form::rfc1123);
  const HTTPDateFormatter rfc850(HTTPDateFormatter::Form::rfc850);
  const Date expected(784111777);  // 1994-11-06 08:49:37 UTC
  EXPECT_EQ(rfc1123.dateFromString("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(rfc850.dateFromString("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  // The two-digit year needs a century: 94 above reads as 1994, 24 here as 2024.
  EXPECT_EQ(rfc850.dateFromString("Monday, 01-Jan-24 00:00:00 GMT"), Date(1704067200));
  EXPECT_EQ(rfc1123.stringFromDate(expected), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(rfc1123.stringFromDate(Date(951782400)), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(rfc1123.dateFromString(rfc1123.stringFromDate(Date(1800000000))), Date(1800000000));
}

TEST(HTTPDateFormatterTest, RefusesOtherForms) {
  const HTTPDateFormatter rfc1123(HTTPDateFormatter::Form::rfc1123);
  const HTTPDateFormatter rfc850(HTTPDateFormatter::Form::rfc850);
  for (const char* bad : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                          "Sun, 06 Nov 1994 08:49:37 CET", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ",
                          "120", ""}) {
    EXPECT_FALSE(rfc1123.dateFromString(bad)) << bad;
  }
  EXPECT_FALSE(rfc850.dateFromString("Sun, 06 Nov 1994 08:49:37 GMT"));
}

}  // namespace
}  // namespace platform

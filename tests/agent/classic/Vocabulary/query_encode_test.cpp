/*
 * Checks the query encoder, which turns an ordered item list or a dictionary into one
 * percent-encoded query string.
 */
#include <gtest/gtest.h>

#include "agent/classic/Quorvane/Vocabulary/qvx_query_encode.h"

namespace qvx {
namespace {

using platform::Value;

// Lists keep their order, while dictionary keys come out sorted. Empty text, none and arrays leave
// just the name, é is escaped as its two UTF-8 bytes, and empty input gives nullopt rather than an
// empty string.
TEST(QueryEncodeTest, ItemsByValueKind) {
  EXPECT_EQ(qvx_QueryEncode(QVXQueryItems{}), std::nullopt);
  EXPECT_EQ(qvx_QueryEncode(platform::ValueDict{}), std::nullopt);
  EXPECT_EQ(qvx_QueryEncode(QVXQueryItems{{"type", Value("m")},
                                          {"a b", Value("x&y=é")},
                                          {"n", Value(42)},
                                          {"r", Value(0.0)},
                                          {"f", Value(1.5)},
                                          {"empty", Value("")},
                                          {"none", Value()},
                                          {"list", Value::array({1})}}),
            "type=m&a%20b=x%26y%3D%C3%A9&n=42&r=0&f=1.5&empty&none&list");
  EXPECT_EQ(qvx_QueryEncode(platform::ValueDict{{"b", Value("2")}, {"a", Value("1")}}), "a=1&b=2");
}

}  // namespace
}  // namespace qvx

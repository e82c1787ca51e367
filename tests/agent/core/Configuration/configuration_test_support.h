#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/value.h"

namespace qvx::testing_support {

// JSON text as a value (fragments allowed); fails the test on bad text.
inline platform::Value json(std::string_view text) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(
      text, platform::JSONSerialization::Options::FragmentsAllowed);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error();
  return parsed.ok() ? parsed.value() : platform::Value();
}

// The value at a slash-separated path of dictionary keys; nullptr when a key is missing.
inline const platform::Value* at(const platform::Value& root, std::string_view path) {
  const platform::Value* current = &root;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    current = current->find(path.substr(0, slash));
    if (current == nullptr) return nullptr;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return current;
}

}  // namespace qvx::testing_support

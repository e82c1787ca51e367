#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The whole text of a small file the kernel makes on reading (/proc/self/status, /proc/meminfo),
// read with plain system calls; none when it cannot be opened or read. Such files report a size of
// 0, so they are read until their end.
std::optional<std::string> readKernelText(const char* path);

// The line of `text` that begins with `key`, without the key and without its line end; none when
// no line begins with it.
std::optional<std::string_view> kernelTextLine(std::string_view text, std::string_view key);

// The whole number at the start of `text` after blanks (spaces and tabs), in `base`; none when no
// digit follows the blanks.
std::optional<std::uint64_t> leadingUnsigned(std::string_view text, int base = 10);
std::optional<std::int64_t> leadingSigned(std::string_view text);

}  // namespace platform

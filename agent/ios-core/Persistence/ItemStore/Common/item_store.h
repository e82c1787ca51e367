#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/value.h"

namespace qvx {

class LoggerProtocol;

// Whole files as raw bytes.
class ItemStoreProtocol {
 public:
  virtual ~ItemStoreProtocol() = default;
  // The whole file, or nothing (missing or unreadable).
  virtual std::optional<platform::Bytes> read(const platform::URL& url) = 0;
  // Replaces the file atomically; failures are logged.
  virtual void persist(const platform::Bytes& data, const platform::URL& url) = 0;
};

// The one store of the core module's small files: every read and write runs, one at a time, on
// "com.quorvane.itemstore.queue"; callers wait for their operation. Never call it from a task on
// that queue.
//
// Files are read as this store writes them: a regular file, reached through no link, of at most
// kLargestItemBytes (a larger item is not written). Anything else is skipped with one WARNING line
// and removed, so the next write starts afresh. A file this store would write as it is stays.
class ItemStore final : public ItemStoreProtocol {
 public:
  static constexpr std::uint64_t kLargestItemBytes = 4 * 1024 * 1024;

  explicit ItemStore(std::shared_ptr<LoggerProtocol> logger);

  std::optional<platform::Bytes> read(const platform::URL& url) override;
  void persist(const platform::Bytes& data, const platform::URL& url) override;

 private:
  std::shared_ptr<platform::DispatchQueue> serialQueue_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

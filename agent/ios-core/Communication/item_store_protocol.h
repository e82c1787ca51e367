#pragma once

#include <optional>

#include "platform/foundation/system/url.h"
#include "platform/foundation/values/value.h"

namespace qvx {

// Whole-file storage of the agent's small files.
class ItemStoreProtocol {
 public:
  virtual ~ItemStoreProtocol() = default;
  virtual void persist(const platform::Bytes& data, const platform::URL& url) = 0;
  // The file's contents; nothing when it is missing or unreadable.
  virtual std::optional<platform::Bytes> read(const platform::URL& url) = 0;
};

// Stores nothing and reads nothing; stands behind getItemStore() until the store lands.
class ItemStorePlaceholder final : public ItemStoreProtocol {
 public:
  void persist(const platform::Bytes&, const platform::URL&) override {}
  std::optional<platform::Bytes> read(const platform::URL&) override { return std::nullopt; }
};

}  // namespace qvx

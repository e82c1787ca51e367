#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/json_serialization.h"

namespace qvx {

// A store of one JSON-encoded record of type T in one file.
template <class T>
class JSONDataStoreProtocol {
 public:
  virtual ~JSONDataStoreProtocol() = default;
  virtual bool isDataFileReachable() const = 0;
  // The stored record; nothing when there is no file or it cannot be read or decoded.
  virtual std::optional<T> read() const = 0;
  // Replaces the file's content with the record; false when it could not be written.
  virtual bool persist(const T& record) = 0;
  virtual void clear() = 0;
};

// The file-backed store. T provides `static platform::Value toJSON(const T&)` and
// `static std::optional<T> fromJSON(const platform::Value&)`.
//
// Reads and writes are serialised, and a write replaces the file atomically (a temporary file
// renamed over it), so a reader, also the next launch, sees either the old record or the new one
// whole. Writes are synchronous: a write made in an exit handler has reached the file when it
// returns.
template <class T>
class JSONDataStore final : public JSONDataStoreProtocol<T> {
 public:
  JSONDataStore(std::shared_ptr<platform::FileManager> fileManager, platform::URL dataFileURL,
                std::shared_ptr<LoggerProtocol> logger)
      : fileManager_(std::move(fileManager)),
        dataFileURL_(std::move(dataFileURL)),
        logger_(std::move(logger)) {}

  const platform::URL& dataFileURL() const { return dataFileURL_; }

  bool isDataFileReachable() const override {
    return fileManager_->fileExistsAtPath(dataFileURL_.path());
  }

  std::optional<T> read() const override {
    std::lock_guard guard(lock_);
    const auto bytes = fileManager_->contentsAtPath(dataFileURL_.path());
    if (!bytes) return std::nullopt;
    const auto decoded = platform::JSONSerialization::jsonObjectWithData(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!decoded.ok()) {
      log("Unable to decode " + dataFileURL_.path());
      return std::nullopt;
    }
    auto record = T::fromJSON(decoded.value());
    if (!record) log("Unable to decode " + dataFileURL_.path());
    return record;
  }

  bool persist(const T& record) override {
    const auto encoded = platform::JSONSerialization::dataWithJSONObject(T::toJSON(record));
    if (!encoded.ok()) {
      log("Unable to encode the record for " + dataFileURL_.path());
      return false;
    }
    const std::string& text = encoded.value();
    std::lock_guard guard(lock_);
    if (!fileManager_->writeData(dataFileURL_.path(), platform::Bytes(text.begin(), text.end()),
                                 true)) {
      log("Unable to write " + dataFileURL_.path());
      return false;
    }
    return true;
  }

  void clear() override {
    std::lock_guard guard(lock_);
    fileManager_->removeItemAtPath(dataFileURL_.path());
  }

 private:
  void log(const std::string& message) const {
    if (logger_) logger_->warning(LogCategory::general, __FILE__, __LINE__, message);
  }

  std::shared_ptr<platform::FileManager> fileManager_;
  platform::URL dataFileURL_;
  std::shared_ptr<LoggerProtocol> logger_;
  mutable std::mutex lock_;
};

}  // namespace qvx

#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "agent/Packages/QuorvaneLogging/Sources/QuorvaneLogging/logger_protocol.h"
#include "agent/ios-core/Contracts/type_name.h"
#include "agent/ios-core/Persistence/Database/sqlite_manager.h"
#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/SelfMonitoring/self_monitoring_event_name.h"
#include "platform/foundation/system/file_error.h"
#include "platform/foundation/system/file_manager.h"
#include "platform/foundation/system/url.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/text.h"

namespace qvx {

// Record dates are written as seconds since 2001-01-01: `withRecordDates` turns every date in a
// record into that number (containers walked), and `recordDate` reads one back.
platform::Value withRecordDates(const platform::Value& record);
std::optional<platform::Date> recordDate(const platform::Value& json);

// A store of one JSON-encoded record of type T in one file.
template <class T>
class JSONDataStoreProtocol {
 public:
  virtual ~JSONDataStoreProtocol() = default;
  virtual bool isDataFileReachable() const = 0;
  // The stored record; nothing when there is no file or it cannot be read or decoded.
  virtual std::optional<T> read() const = 0;
  // Replaces the file's content with the record; false when it could not be encoded.
  virtual bool persist(const T& record) = 0;
  virtual void clear() = 0;
};

// The file-backed store, through the shared item store (which serialises every read and write
// and replaces files atomically). T provides `static platform::Value toJSON(const T&)` and
// `static std::optional<T> fromJSON(const platform::Value&)` (which reads dates with
// `recordDate`). A null logger keeps it silent.
template <class T>
class JSONDataStore final : public JSONDataStoreProtocol<T> {
 public:
  JSONDataStore(std::shared_ptr<ItemStoreProtocol> itemStore,
                std::shared_ptr<platform::FileManager> fileManager, platform::URL dataFileURL,
                std::shared_ptr<LoggerProtocol> logger)
      : itemStore_(std::move(itemStore)),
        fileManager_(std::move(fileManager)),
        dataFileURL_(std::move(dataFileURL)),
        logger_(std::move(logger)) {}

  const platform::URL& dataFileURL() const { return dataFileURL_; }

  bool isDataFileReachable() const override {
    return fileManager_->checkPromisedItemIsReachable(dataFileURL_);
  }

  std::optional<T> read() const override {
    const auto bytes = itemStore_->read(dataFileURL_);
    const std::string& type = plainTypeName<T>();
    if (!bytes) {
      if (logger_) {
        logger_->info(LogCategory::persistence, __FILE__, __LINE__,
                      "unable to read persisted data for type " + type);
      }
      return std::nullopt;
    }
    const std::string text(bytes->begin(), bytes->end());
    const auto decoded = platform::JSONSerialization::jsonObjectWithData(text);
    std::optional<T> record;
    if (decoded.ok()) record = T::fromJSON(decoded.value());
    if (!record && logger_) {
      const std::string error =
          decoded.ok() ? "The data couldn't be read because it is missing." : decoded.error();
      logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                      "unable to decode persisted data for type " + type + ", error: " + error);
      logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                      "file content as string: " +
                          (platform::isValidUTF8(text) ? text : "unable to read data as string"));
      logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                      "raw file content: " + hexString(*bytes));
    }
    return record;
  }

  bool persist(const T& record) override {
    const platform::Value json = withRecordDates(T::toJSON(record));
    const auto encoded = platform::JSONSerialization::dataWithJSONObject(json);
    if (!encoded.ok()) {
      if (logger_) {
        logger_->severe(LogCategory::persistence, __FILE__, __LINE__,
                        "unable to persist data for type " + plainTypeName<T>() + ", data: " +
                            json.description() + ", error: " + encoded.error(),
                        SelfMonitoringEventName::coreAgentUnableToPersistDataInDataStore);
      }
      return false;
    }
    const std::string& text = encoded.value();
    itemStore_->persist(platform::Bytes(text.begin(), text.end()), dataFileURL_);
    return true;
  }

  void clear() override {
    platform::FileError error;
    // Through no link: a linked folder on the way keeps what it holds.
    if (fileManager_->removeStoredItemAtPath(dataFileURL_.path(), &error) || error.code == ENOENT) {
      return;
    }
    if (logger_) {
      logger_->all(LogCategory::persistence, __FILE__, __LINE__,
                   "unable to delete persisted data for type " + plainTypeName<T>() +
                       ", error: " + error.description());
    }
  }

 private:
  std::shared_ptr<ItemStoreProtocol> itemStore_;
  std::shared_ptr<platform::FileManager> fileManager_;
  platform::URL dataFileURL_;
  std::shared_ptr<LoggerProtocol> logger_;
};

}  // namespace qvx

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/values/value.h"

namespace qvx {
// The classic model lives apart from the core module's configuration documents, which have a
// part concept of the same name.
namespace classic {

class BeaconResponsePart;
using BeaconResponsePartPtr = std::shared_ptr<BeaconResponsePart>;

// What a part class is: its name, its leaf keys and its branch keys (each with the class of the
// sub-part), in declared order, and how it updates itself from a dictionary.
struct BeaconResponsePartClass {
  enum class Update { Root, Base, AppConfig, ZazozaVozivConfig, RageTap };
  const char* name;
  std::vector<std::string> leafProperties;
  std::vector<std::pair<std::string, const BeaconResponsePartClass*>> branchProperties;
  Update update;
};

// The value of one property: a leaf (the none value for absent) or a sub-part (null for absent).
struct BeaconResponsePropertyValue {
  platform::Value leaf;
  BeaconResponsePartPtr part;
};

// One part of the classic configuration answer: leaf values as received (numbers keep their kind,
// absent differs from zero) and sub-parts, with the keys set by its last update or merge.
// A leaf never holds an array or a dictionary (such a value is absent). Copies made with the copy
// constructor are deep and keep the updated lists; copy() empties them.
class BeaconResponsePart {
 public:
  // The classes of the parts are never destroyed: answers may still be read on the
  // communication thread while the process exits.
  static const BeaconResponsePartClass& kAppConfig;
  static const BeaconResponsePartClass& kDynamicConfig;
  static const BeaconResponsePartClass& kZazozaVozivConfig;
  static const BeaconResponsePartClass& kRageTapConfig;
  static const BeaconResponsePartClass& kReplayAgentAppConfig;
  static const BeaconResponsePartClass& kReplayAgentZazozaVozivConfig;

  explicit BeaconResponsePart(const BeaconResponsePartClass& cls);
  BeaconResponsePart(const BeaconResponsePart& other);
  BeaconResponsePart& operator=(const BeaconResponsePart&) = delete;
  virtual ~BeaconResponsePart() = default;

  // A new instance: every leaf absent, except the initialiser values of the zazozaVozivConfig
  // replay part (protocolVersion 1, selfmonitoring 0, colorMasking true).
  static BeaconResponsePartPtr make(const BeaconResponsePartClass& cls);
  // The class defaults: rage tap 100/100/300/3, the app replay part capture 0 and retention 1440,
  // the zazozaVozivConfig replay part as made; other classes as made.
  static BeaconResponsePartPtr defaultConfig(const BeaconResponsePartClass& cls);
  // A new part updated from the dictionary (absent or no dictionary: only made).
  static BeaconResponsePartPtr initWithJSONDictionary(const BeaconResponsePartClass& cls,
                                                      const platform::Value* dictionary);

  const BeaconResponsePartClass& partClass() const { return *cls_; }
  const std::vector<std::string>& updatedProperties() const { return updated_; }
  // Leaf keys first, then branch keys.
  std::vector<std::string> properties() const;

  // Stores the value when the key is a property and lists the key as updated; other keys are
  // ignored. colorMasking is a plain Boolean: an absent value leaves it unchanged and unlisted.
  void setValue(const BeaconResponsePropertyValue& value, std::string_view key);
  void setLeaf(std::string_view key, platform::Value value) { setValue({std::move(value), {}}, key); }
  void setPart(std::string_view key, BeaconResponsePartPtr part) { setValue({{}, std::move(part)}, key); }

  // The leaf (none when absent or no leaf key), the sub-part (null when absent or no branch key).
  const platform::Value& value(std::string_view key) const;
  BeaconResponsePartPtr part(std::string_view key) const;

  // Readings of a leaf: integer (numbers truncated and saturated, text by its leading integer,
  // absent 0), Boolean (integer reading non-zero), unsigned 16 bits (integer reading saturated to
  // 0..65535), real.
  int64_t integerValue(std::string_view key) const;
  bool boolValue(std::string_view key) const;
  uint16_t uint16Value(std::string_view key) const;
  double realValue(std::string_view key) const;

  virtual void updateUsingDictionary(const platform::Value* dictionary);
  platform::Value asDictionary() const;
  std::vector<std::string> changedKeys() const;
  BeaconResponsePartPtr mergedWithPart(const BeaconResponsePart& other) const;
  bool isEqual(const BeaconResponsePart& other) const;
  BeaconResponsePartPtr copy() const;
  std::string description() const;

 protected:
  // A new, empty instance of the same class (the root makes a response).
  virtual BeaconResponsePartPtr makeSibling() const;
  void clearUpdated() { updated_.clear(); }
  void removeUpdated(std::string_view key);
  void storeLeaf(std::string_view key, platform::Value value);  // unlisted

 private:
  friend class QVXBeaconResponse;
  BeaconResponsePropertyValue get(std::string_view key) const;
  void applyBaseRule(const std::vector<std::pair<std::string, BeaconResponsePropertyValue>>& entries);
  int leafIndex(std::string_view key) const;
  int branchIndex(std::string_view key) const;

  const BeaconResponsePartClass* cls_;
  std::vector<platform::Value> leaves_;
  std::vector<BeaconResponsePartPtr> branches_;
  std::vector<std::string> updated_;
};

// The classic core's configuration from the server: appConfig, dynamicConfig, zazozaVozivConfig
// and the time stamp.
class QVXBeaconResponse final : public BeaconResponsePart {
 public:
  static const BeaconResponsePartClass& kRoot;  // never destroyed, as the parts' classes

  QVXBeaconResponse();
  QVXBeaconResponse(const QVXBeaconResponse& other) = default;

  // Every basic value; gen3Enabled as the core configuration manager reports the event pipeline
  // (or as given).
  static QVXBeaconResponse basicResponse();
  static QVXBeaconResponse basicResponse(bool gen3Enabled);
  static QVXBeaconResponse defaultResponse() { return basicResponse(); }
  // debug_session_store_version when non-zero, else 2.
  static int64_t defaultVisitStoreVersion();

  // A server answer: a JSON object with entries (sanitised unless switched off), else the legacy
  // text. Never fails.
  static QVXBeaconResponse responseFromData(std::string_view data);
  // The same for an answer already read as JSON: `parsed` is the object read from `data`, or
  // null when `data` is no JSON object.
  static QVXBeaconResponse responseFromParsed(const platform::Value* parsed, std::string_view data);
  static QVXBeaconResponse fromLegacyString(std::string_view text);
  // The basic response updated from the dictionary (absent or no dictionary: basic).
  static QVXBeaconResponse initWithJSONDictionary(const platform::Value* dictionary);

  void updateUsingDictionary(const platform::Value* dictionary) override;
  QVXBeaconResponse responseByMergingResponse(const QVXBeaconResponse& other) const;
  QVXBeaconResponse mergedWith(const QVXBeaconResponse& other) const;
  QVXBeaconResponse copyResponse() const;

  BeaconResponsePartPtr appConfig() const { return part("appConfig"); }
  BeaconResponsePartPtr dynamicConfig() const { return part("dynamicConfig"); }
  BeaconResponsePartPtr zazozaVozivConfig() const { return part("zazozaVozivConfig"); }
  // The time stamp as a real (absent or unreadable: 0).
  double timestamp() const { return realValue("timestamp"); }
  void setTimestamp(double timestamp) { setLeaf("timestamp", platform::Value(timestamp)); }

  bool configOK() const;
  bool isErrorResponse() const;
  bool shouldSwitchServer() const;
  bool matchesAppId(std::string_view appId) const;

 protected:
  BeaconResponsePartPtr makeSibling() const override;
};

using QVXBeaconResponsePtr = std::shared_ptr<const QVXBeaconResponse>;

// The process-wide switches of the configuration answer, set once at boot.
struct QVXBeaconResponseSwitches {
  // Non-zero: answers are not sanitised.
  static int64_t debugDisableBeaconResponseSanitize();
  static void setDebugDisableBeaconResponseSanitize(int64_t value);
  // 0..2; non-zero replaces the default visit-store version.
  static int64_t debugSessionStoreVersion();
  static void setDebugSessionStoreVersion(int64_t value);
};

// The legacy answer: "k=v" pairs joined by "&".
class QVXParameterContainer {
 public:
  static QVXParameterContainer parse(std::string_view text);
  template <class Filter>
  static QVXParameterContainer parse(std::string_view text, Filter filter) {
    return parse(std::string_view(filter(std::string(text))));
  }

  bool has(const std::string& key) const;
  std::optional<std::string> stringFor(const std::string& key) const;
  std::string stringFor(const std::string& key, const std::string& fallback) const;
  // The leading integer as a 32-bit number; nothing for a missing key.
  std::optional<int32_t> numberFor(const std::string& key) const;
  int64_t integerFor(const std::string& key, int64_t fallback = 0) const;
  int64_t longLongFor(const std::string& key, int64_t fallback = 0) const;

  const platform::ValueDict& params() const { return params_; }

 private:
  platform::ValueDict params_;
};

}  // namespace classic

using classic::BeaconResponsePartPtr;
using classic::QVXBeaconResponse;
using classic::QVXBeaconResponsePtr;
using classic::QVXBeaconResponseSwitches;
using classic::QVXParameterContainer;

}  // namespace qvx

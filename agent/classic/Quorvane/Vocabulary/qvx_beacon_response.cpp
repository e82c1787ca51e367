/*
 * Holds the configuration answer as a tree of parts whose keys come from static class tables, and
 * turns server text into that tree. An answer starts from built-in basic values; a non-empty JSON
 * object, sanitised unless switched off, is written over them, and other text goes through a
 * legacy key-value parser. Each part remembers which keys its last update set, and merging copies
 * one tree and takes over what the other lists as updated. Values stored as defaults bypass that
 * list, so they do not count as changes. Parts are shared pointers, so a part fetched from an
 * answer is the answer's own.
 */
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "agent/classic/Quorvane/Core/qvx_core.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_beacon_response_sanitizer.h"
#include "agent/classic/Quorvane/Vocabulary/qvx_log.h"
#include "agent/ios-core/Communication/answer_limits.h"
#include "agent/ios-core/Configuration/config_manager.h"
#include "platform/foundation/values/format.h"
#include "platform/foundation/values/json_serialization.h"
#include "platform/foundation/values/number_reading.h"
#include "platform/foundation/values/text.h"

namespace qvx::classic {

using platform::Value;
using platform::ValueDict;
using Update = BeaconResponsePartClass::Update;
using Entries = std::vector<std::pair<std::string, BeaconResponsePropertyValue>>;

// The tables are defined from the innermost outwards. An outer table takes the address behind an
// inner reference while it is being built, so that reference must already be bound; within one
// source file, initialisation follows the order of definition.
const BeaconResponsePartClass& BeaconResponsePart::kRageTapConfig =
    *new const BeaconResponsePartClass{
        "QVXBeaconResponseRageTapConfig",
        {"tapDuration", "dispersionRadius", "timespanDifference", "minimumNumberOfTaps"},
        {},
        Update::RageTap};
const BeaconResponsePartClass& BeaconResponsePart::kReplayAgentAppConfig =
    *new const BeaconResponsePartClass{"QVXReplayAgentAppConfig",
                                       {"capture", "imageRetentionTimeInMinutes", "crashesEnabled",
                                        "trafficControlPercentage", "isFMSRConfig"},
                                       {},
                                       Update::Base};
const BeaconResponsePartClass& BeaconResponsePart::kReplayAgentZazozaVozivConfig =
    *new const BeaconResponsePartClass{"QVXReplayAgentZazozaVozivConfig",
                                       {"protocolVersion", "selfmonitoring", "colorMasking",
                                        "crossPlatformPreviewRecordingAlgorithm"},
                                       {},
                                       Update::Base};
// The position of a key in these lists is also its index in leaves_ and branches_. basicResponse
// writes replayConfig here as branch 0, so adding or reordering branch keys means changing those
// indexes too.
const BeaconResponsePartClass& BeaconResponsePart::kAppConfig = *new const BeaconResponsePartClass{
    "QVXBeaconResponseAppConfig",
    {"capture", "trafficControlPercentage", "applicationId", "gen3Enabled"},
    {{"replayConfig", &kReplayAgentAppConfig}},
    Update::AppConfig};
const BeaconResponsePartClass& BeaconResponsePart::kDynamicConfig =
    *new const BeaconResponsePartClass{"QVXBeaconResponseDynamicConfig",
                                       {"multiplicity", "serverId", "status", "switchServer"},
                                       {},
                                       Update::Base};
const BeaconResponsePartClass& BeaconResponsePart::kZazozaVozivConfig =
    *new const BeaconResponsePartClass{
        "QVXBeaconResponseZazozaVozivConfig",
        {"selfmonitoring", "maxEventsPerSession", "maxSessionDurationMins", "sendIntervalSec",
         "sessionTimeoutSec", "maxBeaconSizeKb", "visitStoreVersion", "maxCachedCrashesCount"},
        {{"rageTapConfig", &kRageTapConfig}, {"replayConfig", &kReplayAgentZazozaVozivConfig}},
        Update::ZazozaVozivConfig};
// The branch order appConfig, dynamicConfig, zazozaVozivConfig is relied on by basicResponse,
// which assigns all three parts as one list.
const BeaconResponsePartClass& QVXBeaconResponse::kRoot = *new const BeaconResponsePartClass{
    "QVXBeaconResponse",
    {"timestamp"},
    {{"appConfig", &BeaconResponsePart::kAppConfig},
     {"dynamicConfig", &BeaconResponsePart::kDynamicConfig},
     {"zazozaVozivConfig", &BeaconResponsePart::kZazozaVozivConfig}},
    Update::Root};

namespace {

constexpr std::string_view kColorMasking = "colorMasking";

// A leaf holds a number, a Boolean or text; anything else (null, arrays, dictionaries) is absent.
Value leafOf(const Value& value) {
  if (value.isNumber() || value.isString()) return value;
  return Value();
}

// The platform's Boolean reading of text: after blanks and leading zeros, "Y", "y", "T", "t" or a
// digit 1-9.
bool textBool(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // One sign may follow the blanks. " +07" passes the blank, the sign and the zero and reads 7 as
  // true, while "000" runs out of characters and is false.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i >= text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

bool valuesEqual(const BeaconResponsePropertyValue& a, const BeaconResponsePropertyValue& b) {
  // As soon as one side holds a sub-part, the leaves no longer matter: both sides must hold parts,
  // and these are compared in depth.
  if (a.part || b.part) return a.part && b.part && a.part->isEqual(*b.part);
  return platform::numericallyEqual(a.leaf, b.leaf);
}

bool isAbsent(const BeaconResponsePropertyValue& v) { return !v.part && v.leaf.isNone(); }

// Zero is both the starting value and the meaning "not set" for these two switches. They are
// atomic because answers can be built on a different thread from the one that sets them.
std::atomic<int64_t> gDisableSanitize{0};
std::atomic<int64_t> gSessionStoreVersion{0};

}  // namespace

// ---- switches ----

int64_t QVXBeaconResponseSwitches::debugDisableBeaconResponseSanitize() {
  return gDisableSanitize.load();
}
void QVXBeaconResponseSwitches::setDebugDisableBeaconResponseSanitize(int64_t value) {
  gDisableSanitize.store(value);
}
int64_t QVXBeaconResponseSwitches::debugSessionStoreVersion() { return gSessionStoreVersion.load(); }
void QVXBeaconResponseSwitches::setDebugSessionStoreVersion(int64_t value) {
  gSessionStoreVersion.store(value);
}

// ---- parts ----

BeaconResponsePart::BeaconResponsePart(const BeaconResponsePartClass& cls)
    : cls_(&cls), leaves_(cls.leafProperties.size()), branches_(cls.branchProperties.size()) {
  // Table addresses serve as class identity, so a copy of a table would not be recognised here.
  // The values go in through storeLeaf and therefore stay out of the updated list; a later merge
  // does not mistake them for something the server sent.
  if (&cls == &kReplayAgentZazozaVozivConfig) {
    storeLeaf("protocolVersion", Value(1));
    storeLeaf("selfmonitoring", Value(0));
    storeLeaf(kColorMasking, Value(true));
  }
}

// The vector of branches is only sized in the initialiser list and then filled with clones.
// Copying the pointers instead would let a change in one answer show up in the other.
BeaconResponsePart::BeaconResponsePart(const BeaconResponsePart& other)
    : cls_(other.cls_), leaves_(other.leaves_), branches_(other.branches_.size()),
      updated_(other.updated_) {
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    if (other.branches_[i]) branches_[i] = std::make_shared<BeaconResponsePart>(*other.branches_[i]);
  }
}

BeaconResponsePartPtr BeaconResponsePart::make(const BeaconResponsePartClass& cls) {
  // The root has to be created as its derived type, because it overrides the update and the
  // sibling creation, and a plain part of the root class would run the base versions.
  if (&cls == &QVXBeaconResponse::kRoot) return std::make_shared<QVXBeaconResponse>();
  return std::make_shared<BeaconResponsePart>(cls);
}

// Starts from make and adds class defaults with storeLeaf, so the part has values but an empty
// updated list.
BeaconResponsePartPtr BeaconResponsePart::defaultConfig(const BeaconResponsePartClass& cls) {
  auto part = make(cls);
  if (&cls == &kRageTapConfig) {
    part->storeLeaf("dispersionRadius", Value(100));
    part->storeLeaf("tapDuration", Value(100));
    part->storeLeaf("timespanDifference", Value(300));
    part->storeLeaf("minimumNumberOfTaps", Value(3));
  } else if (&cls == &kReplayAgentAppConfig) {
    part->storeLeaf("capture", Value(0));
    part->storeLeaf("imageRetentionTimeInMinutes", Value(1440));
  }
  return part;
}

BeaconResponsePartPtr BeaconResponsePart::initWithJSONDictionary(const BeaconResponsePartClass& cls,
                                                                 const Value* dictionary) {
  auto part = make(cls);
  // When the dictionary is null or is no dictionary, this only clears the updated list, so the
  // part keeps the values make gave it.
  part->updateUsingDictionary(dictionary);
  return part;
}

BeaconResponsePartPtr BeaconResponsePart::makeSibling() const { return make(*cls_); }

std::vector<std::string> BeaconResponsePart::properties() const {
  std::vector<std::string> keys = cls_->leafProperties;
  for (const auto& [key, cls] : cls_->branchProperties) keys.push_back(key);
  return keys;
}

// Returns the position shared by the class table and leaves_, or -1 for a key that is not a leaf.
// Callers must test the sign before using it as an index.
int BeaconResponsePart::leafIndex(std::string_view key) const {
  const auto& keys = cls_->leafProperties;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  return -1;
}

int BeaconResponsePart::branchIndex(std::string_view key) const {
  const auto& keys = cls_->branchProperties;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].first == key) return static_cast<int>(i);
  }
  return -1;
}

// Writes a leaf without listing it as updated, which suits defaults and corrections. Unknown keys
// are ignored, and a value that is no leaf kind is stored as absent.
void BeaconResponsePart::storeLeaf(std::string_view key, Value value) {
  if (const int i = leafIndex(key); i >= 0) leaves_[static_cast<std::size_t>(i)] = leafOf(value);
}

// Erases every occurrence, since setValue appends without looking for an earlier entry of the same
// key.
void BeaconResponsePart::removeUpdated(std::string_view key) {
  std::erase_if(updated_, [key](const std::string& k) { return k == key; });
}

// The single way for a value to be stored and recorded as updated. An absent value is recorded as
// well, which lets a merge carry a removal, except for colorMasking, which returns early.
void BeaconResponsePart::setValue(const BeaconResponsePropertyValue& value, std::string_view key) {
  if (const int i = leafIndex(key); i >= 0) {
    Value leaf = leafOf(value.leaf);
    if (key == kColorMasking && &partClass() == &kReplayAgentZazozaVozivConfig) {
      if (leaf.isNone()) return;  // a plain Boolean is never absent
      // Numbers are tested both as integer and as real, so 0.5, whose integer reading is 0, still
      // counts as true. Text goes through textBool: "yes" gives true and "false" gives false.
      leaf = Value(leaf.isString() ? textBool(*leaf.stringPtr()) : platform::longLongValue(leaf) != 0 ||
                                                                        platform::doubleValue(leaf) != 0);
    }
    leaves_[static_cast<std::size_t>(i)] = std::move(leaf);
  } else if (const int b = branchIndex(key); b >= 0) {
    // Only a part of the branch's own class can stand there.
    const auto* expected = cls_->branchProperties[static_cast<std::size_t>(b)].second;
    // A part of another class is replaced by null, so code that reads the branch can rely on the
    // key table it expects. The key is still listed as updated afterwards.
    branches_[static_cast<std::size_t>(b)] =
        value.part && &value.part->partClass() == expected ? value.part : nullptr;
  } else {
    return;
  }
  updated_.emplace_back(key);
}

const Value& BeaconResponsePart::value(std::string_view key) const {
  static const Value& kNone = *new const Value();  // never destroyed: read on the agent's threads
  const int i = leafIndex(key);
  // The reference points into this part's own storage, so it must not be kept beyond the part's
  // lifetime or across a later change of the same leaf.
  return i >= 0 ? leaves_[static_cast<std::size_t>(i)] : kNone;
}

BeaconResponsePartPtr BeaconResponsePart::part(std::string_view key) const {
  const int i = branchIndex(key);
  return i >= 0 ? branches_[static_cast<std::size_t>(i)] : nullptr;
}

BeaconResponsePropertyValue BeaconResponsePart::get(std::string_view key) const {
  return {value(key), part(key)};
}

int64_t BeaconResponsePart::integerValue(std::string_view key) const {
  return platform::longLongValue(value(key));
}

bool BeaconResponsePart::boolValue(std::string_view key) const { return integerValue(key) != 0; }

uint16_t BeaconResponsePart::uint16Value(std::string_view key) const {
  // The clamp has to come before the cast: 65536 becomes 65535 here, while a bare cast would wrap
  // it to 0.
  return static_cast<uint16_t>(std::clamp<int64_t>(integerValue(key), 0, 65535));
}

double BeaconResponsePart::realValue(std::string_view key) const {
  return platform::doubleValue(value(key));
}

// The updated list is emptied first, so after this call it describes this update alone. Entries
// are applied in order, and a key that is no property of the class drops out in setValue.
void BeaconResponsePart::applyBaseRule(const Entries& entries) {
  updated_.clear();
  for (const auto& [key, value] : entries) setValue(value, key);
}

// Collects the new values as entries according to the class's update rule and applies them
// together. Without a dictionary the stored values stay and just the updated list is emptied, so
// an old update is not merged a second time.
void BeaconResponsePart::updateUsingDictionary(const Value* dictionary) {
  const ValueDict* dict = dictionary != nullptr ? dictionary->dictPtr() : nullptr;
  if (dict == nullptr) {
    updated_.clear();
    return;
  }
  Entries entries;
  const Update rule = cls_->update;
  if (rule == Update::AppConfig || rule == Update::ZazozaVozivConfig) {
    // This rule walks the class's keys, not the dictionary's. A key missing from the dictionary
    // becomes absent and is listed as updated: on a basic appConfig, {"capture":0} also clears
    // trafficControlPercentage from 100 to absent.
    for (const auto& key : cls_->leafProperties) {
      const Value* v = dictionary->find(key);
      entries.push_back({key, {v != nullptr ? *v : Value::null(), {}}});
    }
    const Value& replay = (*dictionary)["replayConfig"];
    if (rule == Update::AppConfig) {
      if (replay.isDict()) {
        // The replay part is built anew, starting from make and not from defaultConfig or the part
        // in place. With {"capture":1} the retention time is therefore absent, not 1440. A
        // replayConfig that is no dictionary leaves the existing part alone.
        entries.push_back({"replayConfig", {{}, initWithJSONDictionary(kReplayAgentAppConfig, &replay)}});
      }
    } else {
      const Value& rage = (*dictionary)["rageTapConfig"];
      if (rage.isDict()) {
        if (auto existing = part("rageTapConfig")) {
          // An existing rage tap part is updated in place, so keys the server leaves out keep
          // their values. The branch key is not listed then; a merge still finds the change by
          // comparing the branches.
          existing->updateUsingDictionary(&rage);
        } else {
          entries.push_back({"rageTapConfig", {{}, initWithJSONDictionary(kRageTapConfig, &rage)}});
        }
      }
      if (replay.isDict()) {
        entries.push_back(
            {"replayConfig", {{}, initWithJSONDictionary(kReplayAgentZazozaVozivConfig, &replay)}});
      }
    }
  } else {
    // The base rule follows the dictionary's own keys, so a leaf that is not mentioned keeps its
    // value, unlike under the rule above.
    for (const auto& [key, value] : *dict) entries.push_back({key, {value, {}}});
  }
  applyBaseRule(entries);
  // Runs after the base rule and turns all four leaves into integers within range. A duration of
  // -5 becomes 0, and a tap count of 1, or an absent one, becomes 3. The updated list still names
  // just the keys that were received.
  if (rule == Update::RageTap) {
    storeLeaf("dispersionRadius", Value(std::max<int64_t>(integerValue("dispersionRadius"), 0)));
    storeLeaf("tapDuration", Value(std::max<int64_t>(integerValue("tapDuration"), 0)));
    storeLeaf("timespanDifference", Value(std::max<int64_t>(integerValue("timespanDifference"), 0)));
    storeLeaf("minimumNumberOfTaps", Value(std::max<int64_t>(integerValue("minimumNumberOfTaps"), 3)));
  }
}

Value BeaconResponsePart::asDictionary() const {
  ValueDict out;
  for (std::size_t i = 0; i < leaves_.size(); ++i) {
    // An absent leaf is written as null so that each leaf key of the class appears in the result,
    // whereas an absent branch is left out altogether.
    out.emplace(cls_->leafProperties[i], leaves_[i].isNone() ? Value::null() : leaves_[i]);
  }
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    if (branches_[i]) out.insert_or_assign(cls_->branchProperties[i].first, branches_[i]->asDictionary());
  }
  return Value(std::move(out));
}

// Gives a flat list: this part's keys, then those of its branches in depth. Names carry no path
// and may repeat, so "capture" can stem from appConfig or from its replayConfig.
std::vector<std::string> BeaconResponsePart::changedKeys() const {
  std::vector<std::string> keys = updated_;
  for (const auto& branch : branches_) {
    if (!branch) continue;
    const auto sub = branch->changedKeys();
    keys.insert(keys.end(), sub.begin(), sub.end());
  }
  return keys;
}

BeaconResponsePartPtr BeaconResponsePart::copy() const {
  // makeSibling is virtual, so copying a root yields a real QVXBeaconResponse, which the casts in
  // copyResponse and mergedWith depend on. The sibling's updated list is empty and is left so.
  auto result = makeSibling();
  for (std::size_t i = 0; i < leaves_.size(); ++i) result->leaves_[i] = leaves_[i];
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    result->branches_[i] = branches_[i] ? branches_[i]->copy() : nullptr;
  }
  return result;
}

// Builds a new part from this one's values and the updated keys of the other; neither input is
// changed. The result lists just what really changed. If the other updated multiplicity to the
// same 1 and serverId from 1 to 3, the merged root's changedKeys are dynamicConfig and serverId.
BeaconResponsePartPtr BeaconResponsePart::mergedWithPart(const BeaconResponsePart& other) const {
  auto result = copy();
  // Key positions only agree within one class, so a part of another class contributes nothing and
  // a plain copy is returned.
  if (other.cls_ != cls_) return result;
  for (const auto& key : other.updated_) {
    const auto mine = result->get(key);
    auto theirs = other.get(key);
    if (isAbsent(mine) && isAbsent(theirs)) continue;
    if (valuesEqual(mine, theirs)) continue;
    // The result owns what it takes over.
    if (theirs.part) theirs.part = std::make_shared<BeaconResponsePart>(*theirs.part);
    result->setValue(theirs, key);
  }
  // Catches branches that changed inside without being listed by their parent, as the root's
  // update leaves them. A branch already taken over whole in the loop above compares equal here
  // and is skipped.
  for (const auto& [key, cls] : cls_->branchProperties) {
    const auto theirs = other.part(key);
    if (!theirs) continue;
    const auto mine = result->part(key);
    if (mine && mine->isEqual(*theirs)) continue;
    result->setPart(key, mine ? mine->mergedWithPart(*theirs)
                              : std::make_shared<BeaconResponsePart>(*theirs));
  }
  return result;
}

// Compares class, leaves and branches but not the updated lists, so two answers with the same
// values are equal whatever their history. An absent leaf differs from one holding 0.
bool BeaconResponsePart::isEqual(const BeaconResponsePart& other) const {
  if (other.cls_ != cls_) return false;
  for (std::size_t i = 0; i < leaves_.size(); ++i) {
    const Value& a = leaves_[i];
    const Value& b = other.leaves_[i];
    if (a.isNone() && b.isNone()) continue;
    if (a.isNone() || b.isNone() || !platform::numericallyEqual(a, b)) return false;
  }
  for (std::size_t i = 0; i < branches_.size(); ++i) {
    const auto& a = branches_[i];
    const auto& b = other.branches_[i];
    if (!a && !b) continue;
    if (!a || !b || !a->isEqual(*b)) return false;
  }
  return true;
}

std::string BeaconResponsePart::description() const {
  std::string out = platform::format("Class name: %@\n", Value(cls_->name));
  for (const auto& key : properties()) {
    const auto v = get(key);
    const std::string text = v.part ? v.part->description() : v.leaf.description();
    out += platform::format("%@: %@\n", Value(key), Value(text));
  }
  return out;
}

// ---- the root ----

QVXBeaconResponse::QVXBeaconResponse() : BeaconResponsePart(kRoot) {}

BeaconResponsePartPtr QVXBeaconResponse::makeSibling() const {
  return std::make_shared<QVXBeaconResponse>();
}

int64_t QVXBeaconResponse::defaultVisitStoreVersion() {
  const int64_t configured = QVXBeaconResponseSwitches::debugSessionStoreVersion();
  return configured != 0 ? configured : 2;
}

QVXBeaconResponse QVXBeaconResponse::basicResponse() {
  return basicResponse(QVXCore::getConfigManager()->gen3Enabled());
}

// Fills the tree with storeLeaf and direct branch assignment, so no key counts as updated, and
// only values received later can take part in a merge. applicationId stays absent, which
// matchesAppId treats as fitting any application.
QVXBeaconResponse QVXBeaconResponse::basicResponse(bool gen3Enabled) {
  QVXBeaconResponse response;
  auto app = make(kAppConfig);
  app->storeLeaf("capture", Value(1));
  app->storeLeaf("trafficControlPercentage", Value(100));
  app->storeLeaf("gen3Enabled", Value(gen3Enabled ? 1 : 0));
  app->branches_[0] = defaultConfig(kReplayAgentAppConfig);
  auto dynamic = make(kDynamicConfig);
  dynamic->storeLeaf("multiplicity", Value(1));
  dynamic->storeLeaf("serverId", Value(1));
  dynamic->storeLeaf("status", Value("OK"));
  dynamic->storeLeaf("switchServer", Value(false));
  auto limits = make(kZazozaVozivConfig);
  limits->storeLeaf("selfmonitoring", Value(1));
  limits->storeLeaf("maxEventsPerSession", Value(200));
  limits->storeLeaf("maxSessionDurationMins", Value(360));
  limits->storeLeaf("sendIntervalSec", Value(120));
  limits->storeLeaf("sessionTimeoutSec", Value(600));
  limits->storeLeaf("maxBeaconSizeKb", Value(150));
  limits->storeLeaf("visitStoreVersion", Value(defaultVisitStoreVersion()));
  limits->storeLeaf("maxCachedCrashesCount", Value(0));
  // Index 0 is rageTapConfig and index 1 replayConfig, as declared in the class table. Direct
  // assignment skips the class check that setValue makes.
  limits->branches_[0] = defaultConfig(kRageTapConfig);
  limits->branches_[1] = defaultConfig(kReplayAgentZazozaVozivConfig);
  response.branches_ = {app, dynamic, limits};
  response.storeLeaf("timestamp", Value(0));
  return response;
}

// Passes each section to its own part and lists only the time stamp on the root itself. Changes in
// the sections are recorded in the parts, where mergedWithPart looks for them.
void QVXBeaconResponse::updateUsingDictionary(const Value* dictionary) {
  const bool isDict = dictionary != nullptr && dictionary->isDict();
  clearUpdated();
  for (const char* key : {"zazozaVozivConfig", "appConfig", "dynamicConfig"}) {
    const Value* sub = isDict ? dictionary->find(key) : nullptr;
    // A part that is not an object counts as absent.
    if (sub != nullptr && !sub->isDict()) sub = nullptr;
    const auto& branch = branches_[static_cast<std::size_t>(branchIndex(key))];
    if (branch) {
      // Called even when the section is missing: the null argument empties the part's updated
      // list, so keys from an earlier answer do not look new.
      branch->updateUsingDictionary(sub);
    } else {
      for (const auto& [name, cls] : kRoot.branchProperties) {
        if (name == key) branches_[static_cast<std::size_t>(branchIndex(key))] =
            BeaconResponsePart::initWithJSONDictionary(*cls, sub);
      }
    }
  }
  const Value* timestamp = isDict ? dictionary->find("timestamp") : nullptr;
  // Without a time stamp, or with one that is neither number nor text, the earlier value remains
  // and is not listed as updated.
  if (timestamp == nullptr) return;
  if (timestamp->isNumber()) {
    setLeaf("timestamp", *timestamp);
  } else if (timestamp->isString()) {
    setLeaf("timestamp", Value(platform::doubleValue(*timestamp->stringPtr())));
  } else {
    removeUpdated("timestamp");
  }
}

QVXBeaconResponse QVXBeaconResponse::initWithJSONDictionary(const Value* dictionary) {
  // Starting from the basic values matters most for dynamicConfig, whose missing keys keep them:
  // {"serverId":5} still leaves multiplicity 1 and status "OK".
  QVXBeaconResponse response = basicResponse();
  response.updateUsingDictionary(dictionary);
  return response;
}

QVXBeaconResponse QVXBeaconResponse::responseFromData(std::string_view data) {
  auto parsed = platform::JSONSerialization::jsonObjectWithData(data);
  // The parsed object lives until this call returns, which is enough because responseFromParsed
  // copies what it needs. Anything that is not a JSON object is passed as null and so reaches the
  // legacy parser.
  return responseFromParsed(parsed.ok() && parsed.value().isDict() ? &parsed.value() : nullptr,
                            data);
}

QVXBeaconResponse QVXBeaconResponse::responseFromParsed(const Value* parsed,
                                                        std::string_view data) {
  // An empty object is treated like no object. The text "{}" then goes to the legacy parser, has
  // no "type" entry and yields the default response.
  if (parsed != nullptr && parsed->isDict() && parsed->size() > 0) {
    // Works on a copy, since sanitising replaces the dictionary while the caller's object is only
    // lent.
    Value dictionary = *parsed;
    QVXLog(All, configuration, "received config: %@", bodyLogText(dictionary.description()));
    if (QVXBeaconResponseSwitches::debugDisableBeaconResponseSanitize() == 0) {
      dictionary = Value(QVXBeaconResponseSanitizer::sanitizeDict(dictionary));
    }
    return initWithJSONDictionary(&dictionary);
  }
  QVXLog(All, configuration, "received config: %@", bodyLogText(data));
  return fromLegacyString(data);
}

QVXBeaconResponse QVXBeaconResponse::fromLegacyString(std::string_view text) {
  QVXBeaconResponse response = defaultResponse();
  const QVXParameterContainer params = QVXParameterContainer::parse(text);
  // Only text with type=m is read as a legacy answer. Other text, including an empty body, returns
  // the defaults with nothing listed as updated.
  if (params.stringFor("type") != std::optional<std::string>("m")) return response;
  // These pointers refer to the response's own parts, so the setters below change the response
  // directly.
  const auto app = response.appConfig();
  const auto limits = response.zazozaVozivConfig();
  const auto dynamic = response.dynamicConfig();
  const auto setNumber = [&params](const BeaconResponsePartPtr& part, const char* legacyKey,
                                   const char* key) {
    // A missing legacy key leaves the basic value and the updated list untouched. setLeaf is used
    // here, not storeLeaf, so that a received value takes part in a later merge.
    if (auto n = params.numberFor(legacyKey)) part->setLeaf(key, Value(*n));
  };
  setNumber(app, "cp", "capture");
  setNumber(limits, "bl", "maxBeaconSizeKb");
  setNumber(limits, "si", "sendIntervalSec");
  setNumber(limits, "sm", "selfmonitoring");
  setNumber(limits, "st", "sessionTimeoutSec");
  // Out-of-range values are clamped with a line naming the value ("ml" for the multiplicity).
  const auto setClamped = [&params](const BeaconResponsePartPtr& part, const char* legacyKey,
                                    const char* label, int64_t fallback, int64_t high,
                                    const char* key) {
    if (!params.has(legacyKey)) return;
    int64_t value = params.integerFor(legacyKey, fallback);
    // Negative values become 1 while 0 passes unchanged. For "tc" with its limit of 100, -5 is
    // stored as 1, 0 as 0 and 250 as 100.
    if (value < 0) {
      QVXLog(All, communication, "To low '%@' value: %ld  using %d ", Value(label), value, 1);
      value = 1;
    } else if (value > high) {
      QVXLog(All, communication, "To high '%@' value: %ld , using %d ", Value(label), value,
             static_cast<int>(high));
      value = high;
    }
    part->setLeaf(key, Value(value));
  };
  setClamped(app, "tc", "tc", 100, 100, "trafficControlPercentage");
  setClamped(dynamic, "mp", "ml", 1, 65535, "multiplicity");
  setNumber(dynamic, "id", "serverId");
  return response;
}

QVXBeaconResponse QVXBeaconResponse::copyResponse() const {
  // The cast holds because copy() creates the root through makeSibling. The returned response is a
  // deep copy with empty updated lists.
  return *std::static_pointer_cast<QVXBeaconResponse>(copy());
}

QVXBeaconResponse QVXBeaconResponse::mergedWith(const QVXBeaconResponse& other) const {
  return *std::static_pointer_cast<QVXBeaconResponse>(mergedWithPart(other));
}

// With sanitising on, this response is first written out, sanitised and rebuilt on the basic
// values, and then the other is merged in. The keys listed by the rebuild vanish in the merge's
// own copy, so the result reports only what the other response changed.
QVXBeaconResponse QVXBeaconResponse::responseByMergingResponse(const QVXBeaconResponse& other) const {
  if (QVXBeaconResponseSwitches::debugDisableBeaconResponseSanitize() != 0) return mergedWith(other);
  const Value normalised(QVXBeaconResponseSanitizer::sanitizeDict(asDictionary()));
  return initWithJSONDictionary(&normalised).mergedWith(other);
}

namespace {
// A missing dynamicConfig or a status that is not text gives an empty string. Such a response is
// neither OK nor an error, so one test cannot stand in for the negation of the other.
std::string statusOf(const QVXBeaconResponse& response) {
  const auto dynamic = response.dynamicConfig();
  const std::string* status = dynamic ? dynamic->value("status").stringPtr() : nullptr;
  return platform::uppercasedASCII(status ? *status : std::string());
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && platform::uppercasedASCII(a) == platform::uppercasedASCII(b);
}
}  // namespace

bool QVXBeaconResponse::configOK() const { return statusOf(*this) == "OK"; }
bool QVXBeaconResponse::isErrorResponse() const { return statusOf(*this) == "ERROR"; }

bool QVXBeaconResponse::shouldSwitchServer() const {
  const auto dynamic = dynamicConfig();
  return dynamic && dynamic->boolValue("switchServer");
}

bool QVXBeaconResponse::matchesAppId(std::string_view appId) const {
  const auto app = appConfig();
  const Value& id = app ? app->value("applicationId") : Value::null();
  const std::string* text = id.stringPtr();
  // An appConfig with an absent or empty applicationId places no restriction and matches whatever
  // id is asked for.
  if (id.isNone() || (text != nullptr && text->empty())) return true;
  // An id received as a number has no text pointer, so its printed form is compared with the given
  // id.
  const std::string given = text != nullptr ? *text : id.description();
  return equalIgnoringCase(given, appId);
}

// ---- legacy text ----

QVXParameterContainer QVXParameterContainer::parse(std::string_view text) {
  QVXParameterContainer container;
  std::size_t start = 0;
  // For "type=m&cp=1" (11 characters) the first piece ends at 6 and the next starts at 7; with no
  // further "&" the end is 11, and start becomes 12, which stops the loop.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('&', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos) {
      const std::string_view rest = piece.substr(eq + 1);
      const std::string key(piece.substr(0, eq));
      // The value ends at a second "=", so "a=1=2" stores "1" under "a". Of repeated keys the last
      // one wins, and a piece without "=" is skipped.
      container.params_.insert_or_assign(key, Value(std::string(rest.substr(0, rest.find('=')))));
    }
    start = end + 1;
  }
  return container;
}

bool QVXParameterContainer::has(const std::string& key) const { return params_.contains(key); }

std::optional<std::string> QVXParameterContainer::stringFor(const std::string& key) const {
  auto it = params_.find(key);
  if (it == params_.end()) return std::nullopt;
  // The pointer can be followed without a test because parse, which alone fills the map, stores
  // nothing but strings.
  return *it->second.stringPtr();
}

std::string QVXParameterContainer::stringFor(const std::string& key,
                                             const std::string& fallback) const {
  return stringFor(key).value_or(fallback);
}

std::optional<int32_t> QVXParameterContainer::numberFor(const std::string& key) const {
  auto text = stringFor(key);
  if (!text) return std::nullopt;
  return platform::intValue(*text);
}

int64_t QVXParameterContainer::integerFor(const std::string& key, int64_t fallback) const {
  auto text = stringFor(key);
  // The fallback stands for a missing key only; text that is present is always converted, whatever
  // it contains.
  return text ? platform::longLongValue(*text) : fallback;
}

int64_t QVXParameterContainer::longLongFor(const std::string& key, int64_t fallback) const {
  return integerFor(key, fallback);
}

}  // namespace qvx::classic

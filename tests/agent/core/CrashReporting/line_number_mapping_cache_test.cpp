/*
 * Checks how a stored line-number mapping is matched against the agent version, appended to a
 * crash report and cut down to a size limit. The cache under test writes to an in-memory store and
 * a recording logger held by the fixture, so a test caches a document, reads it back and compares
 * what was logged meanwhile. The trimmer is tested apart from the cache, on JSON text and byte
 * limits alone.
 */
#include "agent/ios-core/Contracts/line_number_mapping_cache.h"

#include <gtest/gtest.h>

#include <map>

#include "agent/ios-core/Persistence/ItemStore/Common/item_store.h"
#include "agent/ios-core/Events/event_json.h"
#include "agent/ios-core/UserSessions/version_provider.h"
#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

using platform::Value;
using platform::ValueDict;

class MemoryItemStore final : public ItemStoreProtocol {
 public:
  void persist(const platform::Bytes& data, const platform::URL& url) override {
    files[url.path()] = data;
  }
  std::optional<platform::Bytes> read(const platform::URL& url) override {
    const auto found = files.find(url.path());
    // A path that was never written gives no value rather than empty bytes, which keeps a missing
    // file distinct from a stored empty document.
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, platform::Bytes> files;
};

struct MappingFixture : ::testing::Test {
  std::shared_ptr<MemoryItemStore> store = std::make_shared<MemoryItemStore>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // Must stay declared after the store and the logger, because members are initialized in
  // declaration order and this initializer reads both.
  LineNumberMappingCacheStore cache{store, platform::URL::fileURLWithPath("/m.json"),
                                    std::make_shared<VersionProvider>(), logger};

  std::vector<std::string> warnings() {
    std::vector<std::string> result;
    for (const auto& line : logger->take()) {
      if (!line.starts_with("info: ")) result.push_back(line);
    }
    return result;
  }
};

TEST_F(MappingFixture, VersionCheck) {
  EXPECT_EQ(cache.lineMapping(), std::nullopt);
  struct Case {
    std::string document;
    bool returned;
    std::vector<std::string> warnings;
  };
  const std::string mismatch = "warning: SwiftUI Instrumentor version ";
  const std::vector<Case> cases = {
      {R"({"instrumentorVersion":"8.349.0.1","mappings":[]})", true, {}},
      {R"({"instrumentorVersion":"8.350.0.1","mappings":[]})",
       true,
       {mismatch + "8.350.0.1 does not match 8.349.1.1003"}},
      {R"({"instrumentorVersion":"8.349","mappings":[]})",
       true,
       {"warning: Invalid version format for instrumentor version 8.349",
        mismatch + "8.349 does not match 8.349.1.1003"}},
      {R"({"mappings":[]})",
       false,
       {"severe: Could not fetch instrumentor version from line number mapping."}},
      {"", false, {}},
      {"\xff", false, {"warning: Could not convert mapping data to string"}},
  };
  for (const Case& c : cases) {
    cache.cacheLineMapping(c.document);
    EXPECT_EQ(cache.lineMapping(), c.returned ? std::optional<std::string>(c.document) : std::nullopt)
        << c.document;
    EXPECT_EQ(warnings(), c.warnings) << c.document;
  }
}

TEST_F(MappingFixture, AttachToReport) {
  EXPECT_EQ(cache.attachingLineMappingIfAvailable("R"), "R");
  EXPECT_EQ(cache.attachingLineMappingIfAvailableObjc(std::nullopt), "");
  const std::string m = R"({"instrumentorVersion":"8.349.0.1","mappings":[1]})";
  cache.cacheLineMappingObjc(m);
  // Caching nothing is only logged and leaves the earlier mapping in place, which is why the next
  // report still carries m.
  cache.cacheLineMappingObjc(std::nullopt);
  EXPECT_EQ(cache.attachingLineMappingIfAvailable("R"), "R\n\n# SwiftUI Mapping: " + m);
  EXPECT_TRUE(logger->contains("info: mapping is nil"));
  EXPECT_TRUE(logger->contains("info: Attatching SwiftUI line number mapping"));
}

TEST(LineOffsetsTrimmer, Trim) {
  platform::ValueArray entries;
  for (int i = 0; i < 100; ++i) entries.push_back(ValueDict{{"line", i}, {"file", "ContentView"}});
  const std::string document =
      *EventJson::toJson({{"instrumentorVersion", "8.349.0.1"}, {"mappings", entries}}, nullptr);
  const std::string forty = *EventJson::toJson(
      {{"instrumentorVersion", "8.349.0.1"},
       {"mappings", platform::ValueArray(entries.begin(), entries.begin() + 40)}},
      nullptr);
  const std::string none =
      *EventJson::toJson({{"instrumentorVersion", "8.349.0.1"}, {"mappings", platform::ValueArray{}}},
                         nullptr);
  using R = LineOffsetsTrimmer::Result::Case;
  for (const char* bad : {"not json", "[]", "{}", R"({"a":1})", R"({"mappings":{}})"}) {
    EXPECT_EQ(LineOffsetsTrimmer::trimMapping(bad, 1000), std::nullopt) << bad;
  }
  EXPECT_EQ(LineOffsetsTrimmer::trimMapping(document, 100000)->kind, R::fitsAsIs);
  EXPECT_EQ(LineOffsetsTrimmer::trimMapping(document, 1)->kind, R::noMappingFits);
  // A limit that has room for the empty list alone counts as no fit, so a result without entries
  // is not handed out as trimmed.
  EXPECT_EQ(LineOffsetsTrimmer::trimMapping(document, static_cast<std::int64_t>(none.size()))->kind,
            R::noMappingFits);
  // The limit equals the size of the 40-entry document, which shows that it is inclusive and that
  // entries 0 to 39 are kept from the front while the rest are dropped.
  const auto trimmed =
      LineOffsetsTrimmer::trimMapping(document, static_cast<std::int64_t>(forty.size()));
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(trimmed->kind, R::trimmed);
  EXPECT_EQ(trimmed->text, forty);
  EXPECT_EQ(trimmed->originalCount, 100);
  EXPECT_EQ(trimmed->keptCount, 40);
}

}  // namespace
}  // namespace qvx

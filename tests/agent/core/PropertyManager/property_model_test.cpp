/*
 * Pins down the closed set of property keys: their number and order, the exact text of their
 * names, their types, defaults, integer limits and which of them are public. The first test walks
 * the whole set and checks that name and key map to each other both ways. The second samples
 * defaults and limits, then asks for them with the wrong type and compares the warnings. Adding or
 * removing a key means updating the counts here.
 */
#include "agent/ios-core/PropertyManager/property_model.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/agent/core/PropertyManager/recording_logger.h"

namespace qvx {
namespace {

TEST(PropertyModelTest, KeysAreClosedAndOrdered) {
  auto all = allPropertyModels();
  ASSERT_EQ(all.size(), 77u);
  EXPECT_EQ(all.front(), PropertyModel::logLevel);
  EXPECT_EQ(all.back(), PropertyModel::osActivityMode);
  // Filled with each raw name, so a final size of 77 proves that no two keys share one.
  std::set<std::string_view> names;
  for (PropertyModel key : all) {
    names.insert(rawValue(key));
    EXPECT_EQ(propertyModelFromRawValue(rawValue(key)), key);
    if (propertyType(key) == PropertyType::integer) {
      IntegerLimits range = valueRange(key);
      int64_t fallback = getDefaultIntValue(key);
      // A default outside its own limits would be a value that validation refuses to let through
      // unchanged, so both ends are checked for each integer key.
      EXPECT_LE(range.lowerBound, fallback) << rawValue(key);
      EXPECT_GE(range.upperBound, fallback) << rawValue(key);
    }
  }
  EXPECT_EQ(names.size(), 77u);
  // Lookup is exact: letter case and surrounding spaces count. The last entry lacks the underscore
  // that the real name, QVX_AllowSubclassTagging, carries.
  for (const char* other :
       {"qvxLogLevel", " QVXLogLevel", "QVXLogLevel ", "QVXAllowSubclassTagging"}) {
    EXPECT_FALSE(propertyModelFromRawValue(other).has_value()) << other;
  }
  EXPECT_EQ(propertyModelFromRawValue("QVX_AllowSubclassTagging"),
            PropertyModel::allowSubclassTagging);
  EXPECT_EQ(propertyModelFromRawValue("QVXSubclassTagging"), PropertyModel::subclassTagging);
  // The enumerator and the raw name can differ, so neither can be derived from the other.
  EXPECT_EQ(propertyModelFromRawValue("QVXEnableEnvironmentIdSupport"),
            PropertyModel::isEnvironmentIdSupportEnabled);
  EXPECT_EQ(caseName(PropertyModel::anrTimeout), "anrTimeout");

  // Counts the keys marked public. The checks after it fix one public key and three that must stay
  // private, so swapping two keys cannot hide behind an unchanged total.
  int publicKeys = 0;
  for (PropertyModel key : all) publicKeys += isPublicProperty(key) ? 1 : 0;
  EXPECT_EQ(publicKeys, 41);
  EXPECT_TRUE(isPublicProperty(PropertyModel::appStartMaxFirstStageDuration));
  EXPECT_FALSE(isPublicProperty(PropertyModel::excludedSRControls));
  EXPECT_FALSE(isPublicProperty(PropertyModel::startupWithStelkEnabled));
  EXPECT_FALSE(isPublicProperty(PropertyModel::monitorCookie));
}

TEST(PropertyModelTest, DefaultsAndRanges) {
  EXPECT_EQ(defaultValue(PropertyModel::autoStart), platform::Value(true));
  EXPECT_EQ(defaultValue(PropertyModel::logLevel), platform::Value("OFF"));
  EXPECT_EQ(defaultValue(PropertyModel::hybridApplicationMode), platform::Value("cookies"));
  EXPECT_EQ(defaultValue(PropertyModel::anrTimeout), platform::Value(int64_t{2}));
  EXPECT_EQ(defaultValue(PropertyModel::eventThrottlingLimit), platform::Value(int64_t{1000}));
  EXPECT_EQ(defaultValue(PropertyModel::replayAgentNotificationClassMethod),
            platform::Value("handleZazozaVozivNotificationWithType:data:"));
  EXPECT_EQ(defaultValue(PropertyModel::publicKeyPins), platform::Value(platform::ValueArray{}));
  EXPECT_EQ(defaultValue(PropertyModel::urlFilters), platform::Value(platform::ValueArray{}));
  EXPECT_EQ(valueRange(PropertyModel::sessionStoreVersion), (IntegerLimits{0, 2}));
  // No practical upper limit: the largest 64-bit value is itself allowed, so only the lower bound
  // can clamp.
  EXPECT_EQ(valueRange(PropertyModel::viewContextMinDurationMilliseconds).upperBound,
            std::numeric_limits<int64_t>::max());
  EXPECT_EQ(propertyTypeName(propertyType(PropertyModel::publicKeyPins)), "mixedArray");
  EXPECT_EQ(propertyTypeName(propertyType(PropertyModel::autoStart)), "bool");

  // A wrong-type request returns a neutral value and logs one warning. Nothing is converted:
  // autoStart defaults to true, yet its int default is 0 and its string default is empty.
  RecordingLogger logger;
  EXPECT_EQ(valueRange(PropertyModel::logLevel, &logger), (IntegerLimits{0, 0}));
  EXPECT_FALSE(getDefaultBoolValue(PropertyModel::applicationId, &logger));
  EXPECT_EQ(getDefaultStringValue(PropertyModel::autoStart, &logger), "");
  EXPECT_EQ(getDefaultIntValue(PropertyModel::autoStart, &logger), 0);
  // publicKeyPins has the type mixedArray, which this getter does not accept. The result is empty
  // either way, so only the warning reveals the mismatch.
  EXPECT_TRUE(getDefaultArrayValue(PropertyModel::publicKeyPins, &logger).empty());
  EXPECT_EQ(logger.lines(),
            (std::vector<std::string>{
                "warning: Tried to access int property value range value for non-int property: "
                "logLevel",
                "warning: Tried to access bool property default value for non-bool property: "
                "applicationId",
                "warning: Tried to access string property default value for non-string property: "
                "autoStart",
                "warning: Tried to access int property default value for non-int property: "
                "autoStart",
                "warning: Tried to access array property default value for non-array property: "
                "publicKeyPins"}));
  // A request of the right type adds no line, so the log stays at the five above.
  EXPECT_TRUE(getDefaultBoolValue(PropertyModel::autoStart, &logger));
  EXPECT_EQ(logger.lines().size(), 5u);
}

}  // namespace
}  // namespace qvx

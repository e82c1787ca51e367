/*
 * Checks which text a recorded edit may carry, and two helpers that flatten validator errors and
 * choose between optional dates. The value tests put the same text into a text field, a text view
 * and a search bar through one function, so all three controls have to follow the same rule.
 * Secure entry comes before the masking flag and gives a fixed result; otherwise the flag decides
 * between the text itself and a masked form of equal length. The helper tests share no state with
 * them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/text/characters.h"
#include "platform/uikit/ui_content_views.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/capture_helpers.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/mask_input_value.h"
#include "replay/QuorvaneSessionReplay/vocabulary/events/trackable_input_view.h"

namespace qvx::replay {
namespace input_value_test {

// The three controls whose edits are recorded, each holding `text` and hiding it or not.
std::vector<std::unique_ptr<TrackableInputView>> controls(const std::optional<std::string>& text,
                                                          bool secure) {
  std::vector<std::unique_ptr<TrackableInputView>> all;
  all.push_back(std::make_unique<TrackableTextField>(platform::UITextField::make(text)));
  all.push_back(std::make_unique<TrackableTextView>(platform::UITextView::make(text)));
  all.push_back(std::make_unique<TrackableSearchBar>(platform::UISearchBar::make(text)));
  // Set through the common interface after all three are built, so the order of the calls cannot
  // differ between controls.
  for (auto& control : all) control->setSecureTextEntry(secure);
  return all;
}

TEST(RecordedInputValue, SecureTextIsNeverRecordedAndMaskedTextKeepsItsLength) {
  // Missing, empty, short and 5000 characters long all give the same three stars, so the recorded
  // value does not even tell how long a secure text is.
  const std::string longText(5000, 'x');
  for (const std::optional<std::string>& text :
       std::vector<std::optional<std::string>>{std::nullopt, "", "abc", longText}) {
    // The masking flag must make no difference once the entry is secure.
    for (const bool masked : {false, true}) {
      for (const auto& control : controls(text, true)) {
        EXPECT_EQ(control->recordedValue(masked), "***") << masked;
      }
    }
  }
  const std::string typed =
      "Jane Doe, 42 \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9";  // a family
  for (const auto& control : controls(typed, false)) {
    EXPECT_EQ(control->recordedValue(false), typed);
    const std::string recorded = control->recordedValue(true);
    EXPECT_EQ(recorded, maskInputValue(typed));
    // Length is counted in characters as a reader sees them. The family takes 11 bytes but counts
    // as one, so both strings have 14 characters.
    EXPECT_EQ(platform::characterCount(recorded), platform::characterCount(typed));
    EXPECT_EQ(recorded, "**** ***, ** *");  // the separators stay, the family is one star
  }
  // A missing text reads as an empty string. Masked or not, it stays empty, because there is no
  // character to replace with a star.
  for (const auto& control : controls(std::nullopt, false)) {
    EXPECT_EQ(control->text(), "");
    EXPECT_EQ(control->recordedValue(false), "");
    EXPECT_EQ(control->recordedValue(true), "");
  }
}

TEST(CaptureHelpers, FlatteningExpandsOneLevelOfValidatorErrors) {
  const AnyError a = std::make_shared<std::runtime_error>("a");
  const AnyError b = std::make_shared<std::runtime_error>("b");
  const AnyError c = std::make_shared<std::runtime_error>("c");
  const AnyError d = std::make_shared<std::runtime_error>("d");
  const AnyError nested = std::make_shared<ValidatorError>(std::vector<AnyError>{a});

  // Starts with an entry already in the list: flattening nothing must leave it there, so the
  // function does not clear the list itself.
  std::vector<AnyError> result = {d};
  flattenErrors({}, result);
  EXPECT_EQ(result, std::vector<AnyError>{d});

  result.clear();
  // The inner errors take the place of their container in the same order, and the plain error
  // after it keeps its position.
  flattenErrors({std::make_shared<ValidatorError>(std::vector<AnyError>{a, b, c}), d}, result);
  EXPECT_EQ(result, (std::vector<AnyError>{a, b, c, d}));

  result.clear();
  flattenErrors({std::make_shared<ValidatorError>(std::vector<AnyError>{nested, b})}, result);
  // Only the outer container is opened. The nested one stays in the list as a whole, and its inner
  // error a does not appear.
  EXPECT_EQ(result, (std::vector<AnyError>{nested, b}));
}

// A missing date never wins over a present one: with one date, both functions return it, and only
// two missing dates give none.
TEST(CaptureHelpers, OptionalDatesPickTheEarlierAndTheLater) {
  using platform::Date;
  const std::optional<Date> none;
  const Date early(100), late(200);
  struct Case {
    const char* name;
    // The expected results of the two functions. For 100 and 200 the first gives 100 and the
    // second 200, whichever order they are passed in.
    std::optional<Date> first, second, less, greaterOrEqual;
  };
  const std::vector<Case> cases = {
      {"none none", none, none, none, none},    {"none date", none, early, early, early},
      {"date none", early, none, early, early}, {"early late", early, late, early, late},
      {"late early", late, early, early, late},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(optionalDateLess(c.first, c.second), c.less) << c.name;
    EXPECT_EQ(optionalDateGreaterOrEqual(c.first, c.second), c.greaterOrEqual) << c.name;
  }
}

}  // namespace input_value_test
}  // namespace qvx::replay

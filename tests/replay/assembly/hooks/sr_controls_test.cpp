/*
 * Checks the mapping between hookable kinds and their names in both directions: a lookup succeeds
 * only on an exact match of case and spacing, and any other string gives no kind.
 */
#include "replay/QuorvaneSessionReplay/assembly/hooks/sr_controls.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvx::replay {
namespace sr_controls_test {

TEST(SRControlsTest, OnlyTheExactNameGivesAKind) {
  struct Row {
    std::string name;
    std::optional<SRControls> kind;
  };
  const std::vector<Row> rows = {
      {"TabBar", SRControls::tabBar},   {"Lifecycle", SRControls::lifecycle},
      {"TabBarController", std::nullopt}, {"tabbar", std::nullopt},
      {"Tab Bar", std::nullopt},        {" TabBar", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(srControls(row.name), row.kind) << row.name;

  ASSERT_EQ(kAllSRControls.size(), 15u);
  EXPECT_EQ(kAllSRControls.front(), SRControls::application);
  EXPECT_EQ(kAllSRControls.back(), SRControls::lifecycle);
  // Two kinds sharing one raw name would fail here, since the lookup can return only one of them
  // for that name.
  for (const SRControls kind : kAllSRControls) {
    EXPECT_EQ(srControls(rawValue(kind)), kind) << rawValue(kind);
  }
  EXPECT_EQ(rawValue(SRControls::switch_), "Switch");
  EXPECT_EQ(rawValue(SRControls::navigationController), "NavigationController");
}

}  // namespace sr_controls_test
}  // namespace qvx::replay

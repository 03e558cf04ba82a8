#include <gtest/gtest.h>

#include <cmath>

#include "app/explain/explain_mode.hpp"
#include "tests/support/explain_shots.hpp"

namespace kestrova::app {
namespace {

using project::ExplainKind;
using project::TeamFilter;
using test::plain_id;

TEST(ExplainInspector, ProgressRowTextAndBar) {
  EXPECT_EQ(preparing_text(0), "Preparing players");
  EXPECT_EQ(preparing_text(120), "Preparing players · 120 frames");
  // k = 0, 0.5, 1 at 0, 0.4167 and 0.8333 s: the bar crosses the track once every 1.667 s.
  EXPECT_NEAR(progress_bar_phase(0.0), 0.0f, 1e-6f);
  EXPECT_NEAR(progress_bar_phase(0.5 / 1.2), 0.5f, 1e-6f);
  EXPECT_NEAR(progress_bar_phase(1.0 / 1.2), 1.0f, 1e-6f);
  EXPECT_NEAR(progress_bar_phase(2.0 / 1.2), 0.0f, 1e-5f);
}

TEST(ExplainInspector, OrderSwapsAndLinkTexts) {
  const std::vector<project::Uuid> picks = {plain_id(1), plain_id(2), plain_id(3)};
  EXPECT_EQ(swapped_picks(picks, 0, 1),
            (std::vector<project::Uuid>{plain_id(2), plain_id(1), plain_id(3)}));
  EXPECT_EQ(swapped_picks(picks, 2, 3), picks);
  EXPECT_EQ(link_row_text(1), "Shift-click another player");
  EXPECT_EQ(link_row_text(3), "3 linked players");
}

TEST(ExplainInspector, TeamRingsCheckbox) {
  EXPECT_EQ(team_rings_text(TeamFilter::B), "Team rings · Team B");
  EXPECT_EQ(team_rings_text(TeamFilter::A), "Team rings · Team A");
  EXPECT_EQ(team_rings_text(TeamFilter::Both), "Team rings");
  EXPECT_EQ(team_rings_text(TeamFilter::Off), "Team rings");
  EXPECT_TRUE(team_rings_ticked(TeamFilter::B));
  EXPECT_FALSE(team_rings_ticked(TeamFilter::Off));
  EXPECT_EQ(team_rings_change(false), ExplainKind{ExplainKind::TeamRings{TeamFilter::Off}});
  EXPECT_EQ(team_rings_change(true), ExplainKind{ExplainKind::TeamRings{TeamFilter::Both}});
}

TEST(ExplainInspector, TagCommit) {
  const project::Uuid p = plain_id(1);
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> current;
    bool escape;
    std::optional<ExplainKind> expected;
  } cases[] = {
      {"escape", "Runner", std::nullopt, true, std::nullopt},
      {"unchanged", "Nine", "Nine", false, std::nullopt},
      {"still empty", "", std::nullopt, false, std::nullopt},
      {"cleared", "", "Nine", false, ExplainKind{ExplainKind::Name{p, ""}}},
      {"as typed", "  Nine ", "Nine", false, ExplainKind{ExplainKind::Name{p, "  Nine "}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tag_commit({p, c.text, false}, c.current, c.escape), c.expected) << c.name;
  }
}

TEST(ExplainInspector, PlayerMenu) {
  const auto items = player_menu_items();
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].label, "Team A");
  EXPECT_EQ(items[0].team, project::PlayerFix::A);
  EXPECT_EQ(items[1].team, project::PlayerFix::B);
  EXPECT_EQ(items[2].label, "Referee or keeper");
  EXPECT_EQ(items[2].team, project::PlayerFix::Official);
  EXPECT_EQ(items[3].label, "Not a player");
  EXPECT_EQ(items[3].team, project::PlayerFix::NotPlayer);
}

}  // namespace
}  // namespace kestrova::app

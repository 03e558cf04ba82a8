#include "project/explain_kits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/explain_shots.hpp"

namespace kestrova::project {
namespace {

using test::plain_id;
using test::player_of;
using test::seen;
using test::shot_of;

struct Rgb {
  std::uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGrass{40, 160, 40};

// A tightly packed RGB frame.
struct Frame {
  std::uint32_t width, height;
  std::vector<std::uint8_t> bytes;

  Frame(std::uint32_t w, std::uint32_t h, Rgb fill) : width(w), height(h), bytes(w * h * 3) {
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) paint(x, y, fill);
    }
  }
  void paint(std::uint32_t x, std::uint32_t y, Rgb c) {
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    bytes[at] = c.r;
    bytes[at + 1] = c.g;
    bytes[at + 2] = c.b;
  }
  FrameShirts shirts(const std::vector<PersonBox>& boxes) const {
    return sample_shirts(bytes, width, height, boxes);
  }
};

// Feet (50, 90), 20 by 60: the torso is columns 45..54 of rows 40..58.
const PersonBox kBox{{50, 90}, 20, 60, 0.9f};

void expect_sample(const std::optional<ShirtSample>& got, ShirtSample want) {
  ASSERT_TRUE(got);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_FLOAT_EQ((*got)[c], want[c]) << c;
}

TEST(ShirtSamples, UniformTorsoGivesItsLabCodes) {
  struct Case {
    const char* name;
    Rgb colour;
    ShirtSample want;  // 0.6 × L* × 2.55, a* + 128, b* + 128 (a D65 white point)
  };
  const Case cases[] = {
      {"white", kWhite, {0.6f * 255, 128, 128}},
      {"black", kBlack, {0, 128, 128}},
      {"red", {255, 0, 0}, {0.6f * 136, 208, 195}},  // L* 53.24, a* 80.09, b* 67.20
      {"blue", {0, 0, 255}, {0.6f * 82, 207, 20}},   // L* 32.30, a* 79.19, b* −107.86
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_sample(Frame(100, 100, c.colour).shirts({kBox})[0], c.want);
  }
}

TEST(ShirtSamples, GrassIsLeftOutAndSixPixelsAreNeeded) {
  Frame frame(100, 100, kGrass);
  EXPECT_FALSE(frame.shirts({kBox})[0]);
  for (std::uint32_t x = 45; x < 50; ++x) frame.paint(x, 40, kWhite);
  EXPECT_FALSE(frame.shirts({kBox})[0]);  // five
  frame.paint(54, 58, kWhite);
  expect_sample(frame.shirts({kBox})[0], {0.6f * 255, 128, 128});
  // Three black and three white: the median of an even count is the mean of the middle bins.
  for (std::uint32_t x = 45; x < 48; ++x) frame.paint(x, 40, kBlack);
  expect_sample(frame.shirts({kBox})[0], {0.6f * 127.5f, 128, 128});
  // Grey is never grass.
  expect_sample(Frame(100, 100, {128, 128, 128}).shirts({kBox})[0], {0.6f * 137, 128, 128});
}

TEST(ShirtSamples, UnusableBoxesAndBuffersGiveNothing) {
  const Frame frame(100, 100, kWhite);
  const std::vector<PersonBox> boxes = {
      kBox,
      {{50, 90}, 0, 60, 0.9f},       // no width
      {{50, 90}, 20, -1, 0.9f},      // negative height
      {{-100, -100}, 20, 60, 0.9f},  // left of and above the frame
      {{1e30f, 1e30f}, 1e30f, 1e30f, 0.9f},
  };
  const FrameShirts got = frame.shirts(boxes);
  ASSERT_EQ(got.size(), boxes.size());
  EXPECT_TRUE(got[0]);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_FALSE(got[i]) << i;

  // A box reaching past the right and bottom edges is clipped to the frame.
  EXPECT_TRUE(frame.shirts({{{99, 99}, 40, 100, 0.9f}})[0]);

  const std::vector<std::uint8_t> short_buffer(frame.bytes.begin(), frame.bytes.end() - 1);
  const FrameShirts none = sample_shirts(short_buffer, 100, 100, std::vector{kBox, kBox});
  EXPECT_EQ(none, FrameShirts(2));
  // A size whose byte count overflows 64 bits is no frame either.
  EXPECT_EQ(sample_shirts(frame.bytes, 0xFFFFFFFFu, 0xFFFFFFFFu, std::vector{kBox}),
            FrameShirts(1));
}

TEST(PlayerPlausibility, TallNarrowStandingAndLowEnough) {
  const ShotScale scale{0.0f, 300.0f, 0.4f};  // a standing person is 300 px tall everywhere
  struct Case {
    PersonBox box;
    bool plausible;
  };
  const Case cases[] = {
      {{{500, 500}, 100, 200, 0.9f}, true},
      {{{500, 500}, 160, 200, 0.9f}, false},  // height = 1.25 × width
      {{{500, 500}, 100, 160, 0.9f}, false},  // under 0.55 of a person
      {{{500, 500}, 100, 170, 0.9f}, true},
      {{{500, 500}, 100, 470, 0.9f}, true},
      {{{500, 500}, 100, 490, 0.9f}, false},  // over 1.6 of a person
      {{{500, 300}, 100, 200, 0.9f}, false},  // too high in the frame
      {{{500, 1060}, 100, 200, 0.9f}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plausible_person(c.box, scale, 1080), c.plausible)
        << c.box.feet.y << " " << c.box.width << "x" << c.box.height;
  }
  std::vector<PersonBox> five(5, PersonBox{{0, 0}, 10, 300, 0.9f});
  EXPECT_FALSE(wide(five));
  five.push_back(five.back());
  EXPECT_TRUE(wide(five));
  five[3].height = five[4].height = five[5].height = 301;  // median (300 + 301) ÷ 2
  EXPECT_FALSE(wide(five));
}

TEST(KitSamples, ConfidentPlayersOfWideFramesOnly) {
  PitchShot shot;
  shot.scale = {0.0f, 300.0f, 0.4f};
  const auto boxes = [](float height, std::size_t n) {
    return std::vector<PersonBox>(n, PersonBox{{500, 500}, 50, height, 0.9f});
  };
  const auto shirts = [](float tag, std::size_t n) {
    FrameShirts out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(ShirtSample{tag, static_cast<float>(i), 0});
    return out;
  };
  shot.people = {boxes(200, 7), boxes(200, 6), boxes(300.5f, 6), boxes(300, 6)};
  shot.people[0][1].score = 0.6f;  // not confident
  shot.people[0][2].height = 100;  // not plausible, and not counted for the wide test
  shot.people[1][0].width = 200;   // five plausible: not wide
  std::vector<std::vector<FrameShirts>> per_shot = {
      {shirts(0, 7), shirts(1, 6), shirts(2, 6), shirts(3, 4)}};
  per_shot[0][0][3].reset();

  const std::vector<ShirtSample> got = kit_samples(std::vector{shot}, per_shot, 1080);
  const std::vector<ShirtSample> want = {{0, 0, 0}, {0, 4, 0}, {0, 5, 0}, {0, 6, 0},
                                         {3, 0, 0}, {3, 1, 0}, {3, 2, 0}, {3, 3, 0}};
  EXPECT_EQ(got, want);
}

TEST(KitFitting, TwoClustersGiveTheirMeansKitAFirst) {
  std::vector<ShirtSample> samples;
  for (int i = 0; i < 10; ++i) {
    const float j = static_cast<float>(i % 3) - 1.0f;
    samples.push_back({60 + j, 100 + j, 120});
    samples.push_back({90, 200 - j, 150 + j});
  }
  for (const auto& fitted : {fit_kit_samples(samples), fit_on_demand_kit_samples(samples)}) {
    ASSERT_TRUE(fitted);
    // The jitter j averages −0.1. Kit A has the larger component 1.
    EXPECT_NEAR((*fitted)[0][0], 90, 1e-4);
    EXPECT_NEAR((*fitted)[0][1], 200.1, 1e-4);
    EXPECT_NEAR((*fitted)[0][2], 149.9, 1e-4);
    EXPECT_NEAR((*fitted)[1][0], 59.9, 1e-4);
    EXPECT_NEAR((*fitted)[1][1], 99.9, 1e-4);
    EXPECT_NEAR((*fitted)[1][2], 120, 1e-4);
  }

  const std::vector<ShirtSample> pair = {{1, 2, 3}, {4, 5, 6}};
  EXPECT_EQ(fit_kit_samples(pair), (KitPair{ShirtSample{4, 5, 6}, ShirtSample{1, 2, 3}}));
  const std::vector<ShirtSample> same(5, ShirtSample{1, 2, 3});
  EXPECT_FALSE(fit_kit_samples(same));
  EXPECT_FALSE(fit_on_demand_kit_samples(same));
  EXPECT_FALSE(fit_kit_samples(std::vector<ShirtSample>{{1, 2, 3}}));

  // Both samples join A: the empty group ends the fit.
  KitPair centres{ShirtSample{0, 0, 0}, ShirtSample{100, 100, 100}};
  EXPECT_FALSE(converge_kits(std::vector<ShirtSample>{{0, 0, 0}, {0, 0, 1}}, centres));
}

TEST(ShirtClassification, NearKitOrOther) {
  const KitPair kits{ShirtSample{0, 100, 0}, ShirtSample{0, 0, 0}};  // 100 apart
  struct Case {
    std::optional<ShirtSample> shirt;
    ShirtClass want;
  };
  const Case cases[] = {
      {ShirtSample{0, 50, 0}, {ExplainTeam::A, 0}},  // halfway goes to A
      {ShirtSample{0, 90, 0}, {ExplainTeam::A, 0.8f}},
      {ShirtSample{0, 10, 0}, {ExplainTeam::B, 0.8f}},
      {ShirtSample{0, 180, 0}, {ExplainTeam::Other, 0.8f - 0.8f + 0.2f}},
      {std::nullopt, {ExplainTeam::Unknown, 0}},
  };
  for (const Case& c : cases) {
    const ShirtClass got = classify_shirt(c.shirt, kits);
    EXPECT_EQ(got.team, c.want.team);
    EXPECT_NEAR(got.confidence, c.want.confidence, 1e-6);
  }
  const ShirtClass far = classify_shirt(ShirtSample{100, 50, 0}, kits);
  EXPECT_EQ(far.team, ExplainTeam::Other);
  EXPECT_GE(far.confidence, 0.2f);
  EXPECT_EQ(classify_shirt(ShirtSample{0, 0, 0}, std::nullopt), ShirtClass{});
  EXPECT_EQ(
      classify_shirt(ShirtSample{0, 0, 0}, KitPair{ShirtSample{1, 1, 1}, ShirtSample{1, 1, 1}}),
      ShirtClass{});
}

TEST(KitVotes, CountConfidentShirtsAndRememberTheLastPair) {
  const ExplainShot shot = shot_of(0, 20);
  const auto shirt = [](std::uint64_t f, std::optional<ShirtSample> s, float score = 0.9f) {
    ExplainObservation o = seen(f, 0, 0, 60, score);
    o.shirt = s;
    return o;
  };
  ExplainPlayer p = player_of(
      shot, plain_id(1),
      {shirt(0, ShirtSample{0, 95, 0}), shirt(1, ShirtSample{0, 90, 0}),
       shirt(2, ShirtSample{0, 99, 0}), shirt(3, ShirtSample{0, 5, 0}),
       shirt(4, ShirtSample{0, 300, 0}), shirt(5, ShirtSample{0, 50, 0}), shirt(6, std::nullopt)});
  const KitPair kits{ShirtSample{0, 100, 0}, ShirtSample{0, 0, 0}};
  EXPECT_EQ(p.votes_with_kits(kits), (TeamVotes{3, 1, 1}));

  // Asked again with the same pair, the memo answers without counting.
  p.observations[3].shirt = ShirtSample{0, 100, 0};
  EXPECT_EQ(p.votes_with_kits(kits), (TeamVotes{3, 1, 1}));
  const ExplainPlayer copy = p;
  EXPECT_EQ(copy.votes_with_kits(kits), (TeamVotes{3, 1, 1}));
  // Another pair counts again.
  const KitPair swapped{kits[1], kits[0]};
  EXPECT_EQ(p.votes_with_kits(swapped), (TeamVotes{0, 4, 1}));
  EXPECT_EQ(p.votes_with_kits(kits), (TeamVotes{4, 0, 1}));
  const KitPair coincident{kits[0], kits[0]};
  EXPECT_EQ(p.votes_with_kits(coincident), (TeamVotes{0, 0, 0}));
}

TEST(KitVotes, MedianShirtOfConfidentObservations) {
  const ExplainShot shot = shot_of(0, 20);
  const auto shirt = [](std::uint64_t f, ShirtSample s, float score) {
    ExplainObservation o = seen(f, 0, 0, 60, score);
    o.shirt = s;
    return o;
  };
  ExplainPlayer p =
      player_of(shot, plain_id(1),
                {shirt(0, {1, 40, 7}, 0.9f), shirt(1, {3, 10, 5}, 0.9f), shirt(2, {2, 30, 9}, 0.9f),
                 shirt(3, {4, 20, 1}, 0.9f), shirt(4, {100, 100, 100}, 0.6f)});
  EXPECT_EQ(p.median_shirt(), (ShirtSample{2.5f, 25, 6}));
  for (ExplainObservation& o : p.observations) o.bounds.score = 0.6f;
  EXPECT_FALSE(p.median_shirt());
}

}  // namespace
}  // namespace kestrova::project

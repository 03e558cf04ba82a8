#include "export/frame_pool.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova::exporter {
namespace {

constexpr std::uint32_t kW = 160;
constexpr std::uint32_t kH = 90;

// Frame k: a grey level of its own, so that frames handed back out of order would show.
std::shared_ptr<const std::vector<std::uint8_t>> picture(int k) {
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(4u * kW * kH);
  for (std::size_t i = 0; i < bytes->size(); ++i) {
    (*bytes)[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>((k * 37 + i / 4 % kW) % 256);
  }
  return bytes;
}

FrameJob job(int k) {
  FrameJob j;
  j.video = picture(k);
  j.video_id = static_cast<std::uint64_t>(k + 1);
  j.video_width = kW;
  j.video_height = kH;
  j.width = kW;
  j.height = kH;
  if (k % 3 != 0) {
    project::Drawing zone;
    const float x = 0.1f + 0.05f * static_cast<float>(k % 8);
    zone.kind.value = project::DrawingKind::ShadedZone{
        {{x, 0.2f}, {x + 0.3f, 0.2f}, {x + 0.3f, 0.7f}, {x, 0.7f}}};
    zone.style.color = project::ColorRgba{255, 80, 40, 255};
    zone.style.glow = k % 2 == 0;
    j.drawings.emplace_back(std::move(zone), 1.0f);
  }
  if (k % 4 == 1) j.output_aspect = project::OutputAspect::Portrait9x16;
  return j;
}

// What one compositor composing the frames one after the other makes of frame k.
std::vector<std::uint8_t> one_at_a_time(render::Compositor& compositor, const FrameJob& j) {
  render::RenderScene scene;
  scene.drawings = j.drawings;
  scene.video = render::VideoFrameRef{*j.video, j.video_id, j.video_width, j.video_height,
                                      media::PixelFormat::Rgba8};
  scene.output_aspect = j.output_aspect;
  auto rgba = compositor.render_to_rgba(scene, j.width, j.height);
  EXPECT_TRUE(rgba.has_value());
  return rgba ? std::move(*rgba) : std::vector<std::uint8_t>{};
}

// Frames are composed into the bytes of frames written before (given back as they are, or now
// and then as a short piece of junk), and after a warm-up frame that is thrown away: nothing of
// those shows through.
TEST(FramePool, FramesComeBackInOrderAndAsOneCompositorMakesThem) {
  auto single = render::Compositor::new_headless();
  ASSERT_TRUE(single.has_value()) << single.error().display();
  for (const std::size_t size : {std::size_t{1}, std::size_t{3}}) {
    auto pool = FramePool::create(size);
    ASSERT_TRUE(pool.has_value()) << pool.error().display();
    EXPECT_EQ(pool->size(), size);
    pool->warm_up(job(5));
    constexpr int kFrames = 10;
    std::vector<std::vector<std::uint8_t>> got;
    const auto take = [&] {
      auto frame = pool->take();
      ASSERT_TRUE(frame.has_value()) << frame.error().display();
      got.push_back(*frame);
      if (got.size() % 4 == 0) *frame = std::vector<std::uint8_t>(17, 0xab);
      pool->give_back(std::move(*frame));
    };
    for (int k = 0; k < kFrames; ++k) {
      if (pool->full()) take();
      pool->submit(job(k));
    }
    while (got.size() < static_cast<std::size_t>(kFrames)) take();
    for (int k = 0; k < kFrames; ++k) {
      EXPECT_TRUE(got[k] == one_at_a_time(*single, job(k)))
          << "pool of " << size << ", frame " << k;
    }
  }
}

TEST(FramePool, AFrameTooLargeToComposeIsAnErrorInItsPlace) {
  auto pool = FramePool::create(2);
  ASSERT_TRUE(pool.has_value());
  pool->submit(job(1));
  FrameJob too_wide = job(2);
  too_wide.width = render::kMaxTextureSide + 1;
  pool->submit(std::move(too_wide));
  EXPECT_TRUE(pool->take().has_value());
  const auto failed = pool->take();
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().display().starts_with("GPU error: "));
}

TEST(FramePool, OneCompositorBelowFourCoresElseTwo) {
  struct Case {
    unsigned cores;
    std::size_t size;
  };
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{8, 2}, Case{64, 2}}) {
    EXPECT_EQ(frame_pool_size(c.cores), c.size) << c.cores;
  }
}

}  // namespace
}  // namespace kestrova::exporter

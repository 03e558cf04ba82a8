// A busy frame's drawings, shared by the overlay and compositor benchmarks and by
// kestrova-devtool render-speed: 20 drawings of every kind with glow, dashes and long pens, and the
// ball's overlays; its people, Explain overlay and an opaque 1080p video frame, and the composed
// scene of all of them.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "project/ball_look.hpp"
#include "project/model.hpp"
#include "render/compositor.hpp"
#include "render/explain.hpp"

namespace kestrova::bench {

using project::ColorRgba;
using project::Drawing;
using project::DrawingKind;
using project::Vec2Norm;

inline Drawing styled(int n, DrawingKind kind, bool dashed) {
  Drawing d;
  d.id.bytes[15] = static_cast<std::uint8_t>(n);
  d.kind = std::move(kind);
  d.style.color = ColorRgba{static_cast<std::uint8_t>(60 + 9 * n), 214, 245, 255};
  d.style.stroke_width = 6.0f;
  d.style.fill_opacity = 0.3f;
  d.style.glow = true;
  d.style.dashed = dashed;
  d.style.under_players = n % 2 == 0;
  return d;
}

// 20 drawings of every kind, with glow, dashes and long pens, and the ball's overlays: a marker
// ring, a comet trail of 48 rings and a pass line.
inline project::RenderList busy_frame() {
  project::RenderList list;
  for (int i = 0; i < 20; ++i) {
    const float o = 0.03f * static_cast<float>(i % 10);
    const bool dashed = i >= 10;
    DrawingKind kind;
    switch (i % 7) {
      case 0:
        kind.value =
            DrawingKind::PassArrow{{0.1f + o, 0.2f}, {0.6f, 0.5f + o}, Vec2Norm{0.3f, 0.1f}};
        break;
      case 1:
        kind.value = DrawingKind::RunArrow{{0.2f, 0.8f - o}, {0.7f + o, 0.4f}, std::nullopt};
        break;
      case 2:
        kind.value = DrawingKind::Spotlight{{0.5f + o, 0.6f}, 0.04f, 0.03f};
        break;
      case 3:
        kind.value = DrawingKind::PlayerLine{{0.1f, 0.5f + o}, {0.8f, 0.55f}};
        break;
      case 4: {
        std::vector<Vec2Norm> zone;
        for (int k = 0; k < 6; ++k) {
          const float a = static_cast<float>(k) * std::numbers::pi_v<float> / 3.0f;
          zone.push_back({0.5f + o + 0.1f * std::cos(a), 0.5f + 0.15f * std::sin(a)});
        }
        kind.value = DrawingKind::ShadedZone{zone};
        break;
      }
      case 5: {
        std::vector<Vec2Norm> pen;
        for (int k = 0; k < 400; ++k) {
          const float t = static_cast<float>(k) / 400.0f;
          pen.push_back({0.1f + 0.8f * t, 0.5f + o + 0.2f * std::sin(t * 12.0f)});
        }
        kind.value = DrawingKind::FreehandPen{pen};
        break;
      }
      default:
        kind.value = DrawingKind::ZoomRegion{{0.5f, 0.5f}, 2.0f};
        break;
    }
    list.emplace_back(styled(i, std::move(kind), dashed), 1.0f);
  }
  const ColorRgba amber{255, 197, 61, 230};
  std::vector<project::OverlayShape> shapes;
  auto same = [](float x, float y) { return Vec2Norm{x, y}; };
  for (int k = 0; k < 48; ++k) {
    const float x = 0.2f + 0.01f * static_cast<float>(k);
    shapes.push_back(
        project::ball_look::ellipse({x, 0.7f}, {0.004f, 0.006f}, amber, true, 2.0f, same));
  }
  shapes.push_back(
      project::ball_look::ellipse({0.68f, 0.7f}, {0.012f, 0.02f}, amber, true, 3.0f, same));
  shapes.back().glow = ColorRgba{255, 197, 61, 255};
  shapes.back().foreground = true;
  shapes.push_back(
      {{{0.68f, 0.7f}, {0.9f, 0.3f}}, 4.0f, amber, ColorRgba{255, 255, 255, 255}, false});
  auto overlay = project::ball_look::overlay_drawing({}, {}, project::Ticks(0), project::Ticks(1),
                                                     shapes, true);
  list.emplace_back(std::move(*overlay), 1.0f);
  return list;
}

// Twenty people boxes in a row across the middle of a 1080p frame.
inline std::vector<project::PersonBox> busy_people() {
  std::vector<project::PersonBox> people;
  for (int i = 0; i < 20; ++i) {
    people.push_back(
        {{100.0f + 85.0f * static_cast<float>(i), 500.0f + 20.0f * (i % 5)}, 40.0f, 110.0f, 0.8f});
  }
  return people;
}

// The Explain dimming with three tagged players, their boxes and holes.
inline render::ExplainFrame busy_explain() {
  render::ExplainFrame explain;
  explain.dim = 0.8f;
  for (int i = 0; i < 3; ++i) {
    const float x = 0.2f + 0.25f * static_cast<float>(i);
    explain.tags.push_back({"Player " + std::to_string(i + 1), {x, 0.45f}, 1.0f});
    explain.boxes.push_back({{x - 0.015f, 0.45f}, {x + 0.015f, 0.6f}});
    explain.holes.push_back({x, 0.52f, 0.03f, 0.08f});
  }
  return explain;
}

// A 1920 x 1080 RGBA frame of patterned colour, opaque as decoded video is (a translucent frame is
// multisampled whole).
inline std::vector<std::uint8_t> opaque_video_1080p() {
  std::vector<std::uint8_t> video(1920ull * 1080 * 4);
  for (std::size_t i = 0; i < video.size(); ++i) {
    video[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 7 % 251);
  }
  return video;
}

// The busy frame with three text labels on top; without the effects, the ball's overlays (soft
// glow and shadow) are left out.
inline project::RenderList busy_drawings(bool effects) {
  project::RenderList list = busy_frame();
  if (!effects) {
    std::erase_if(list, [](const auto& d) {
      return std::holds_alternative<DrawingKind::Overlay>(d.first.kind.value);
    });
  }
  for (int i = 0; i < 3; ++i) {
    Drawing label;
    label.kind.value = DrawingKind::TextLabel{
        {0.1f + 0.3f * static_cast<float>(i), 0.1f}, "Press " + std::to_string(i + 1), 0.04f};
    label.style.color = ColorRgba{250, 210, 20, 255};
    list.emplace_back(std::move(label), 1.0f);
  }
  return list;
}

// A composed scene of drawings over the opaque 1080p video frame, with the busy people, Explain
// overlay and a timecode when `busy`; each frame() is a new video frame with a new id, uploaded
// every time, as the export's frames are.
class BusyScene {
 public:
  BusyScene(project::RenderList drawings, bool busy, media::PixelFormat format)
      : drawings_(std::move(drawings)), format_(format) {
    scene_.drawings = drawings_;
    if (busy) {
      scene_.people = people_;
      scene_.explain = &explain_;
      scene_.timecode = "00:41:17";
    }
  }
  BusyScene(const BusyScene&) = delete;
  BusyScene& operator=(const BusyScene&) = delete;

  const render::RenderScene& frame() {
    video_[id_ % video_.size() & ~std::size_t{3}] ^= 0x55;
    scene_.video = render::VideoFrameRef{video_, ++id_, 1920, 1080, format_};
    return scene_;
  }

 private:
  project::RenderList drawings_;
  std::vector<project::PersonBox> people_ = busy_people();
  render::ExplainFrame explain_ = busy_explain();
  std::vector<std::uint8_t> video_ = opaque_video_1080p();
  media::PixelFormat format_;
  std::uint64_t id_ = 0;
  render::RenderScene scene_;
};

}  // namespace kestrova::bench

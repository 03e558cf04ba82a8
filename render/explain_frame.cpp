// Replaying the Explain events of a stop into one frame's overlay.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "project/explain_arrow.hpp"
#include "project/explain_state.hpp"
#include "project/follow.hpp"
#include "project/motion.hpp"
#include "project/motion_drawing.hpp"
#include "render/explain.hpp"

namespace kestrova::render {

namespace {

using project::ColorRgba;
using project::ExplainPlayer;
using project::ExplainShot;
using project::ExplainTeam;
using project::OverlayShape;
using project::PersonBox;
using project::PixelPoint;
using project::Ticks;
using project::Uuid;

constexpr ColorRgba kWhite{255, 255, 255, 255};
constexpr ColorRgba kAmber{255, 176, 11, 255};

ColorRgba team_color(ExplainTeam team) {
  switch (team) {
    case ExplainTeam::A:
      return {255, 70, 70, 255};
    case ExplainTeam::B:
      return {60, 170, 255, 255};
    case ExplainTeam::Other:
      return {255, 225, 0, 255};
    case ExplainTeam::Unknown:
      return {200, 200, 200, 255};
  }
  return {200, 200, 200, 255};
}

bool admits(project::TeamFilter filter, ExplainTeam team) {
  switch (filter) {
    case project::TeamFilter::Both:
      return true;
    case project::TeamFilter::A:
      return team == ExplainTeam::A;
    case project::TeamFilter::B:
      return team == ExplainTeam::B;
    case project::TeamFilter::Off:
      return false;
  }
  return false;
}

bool has_visible_text(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f');
  });
}

bool contains(const std::vector<Uuid>& list, const Uuid& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

float seconds(Ticks t) {
  return static_cast<float>(static_cast<double>(t.value) / 90000.0);
}

// Frame pixels and the shot's scale.
struct Geometry {
  float width;
  float height;
  project::ShotScale scale;

  float ppm(float row) const { return scale.pixels_per_metre(row); }

  OverlayShape ellipse(PixelPoint c, float rx, float ry, ColorRgba color, float line) const {
    return project::ball_look::ellipse({c.x, c.y}, {rx, ry}, color, true, line,
                                       [&](float x, float y) {
                                         return project::Vec2Norm{x / width, y / height};
                                       });
  }
  // A ring of r metres lying on the ground around the feet.
  OverlayShape ground(PixelPoint feet, float r, ColorRgba color, float line) const {
    const float rx = r * ppm(feet.y);
    return ellipse(feet, rx, rx * scale.tilt, color, line);
  }
  // The close-up radius with the given cap.
  float closeup_radius(const CloseupTarget& c, float cap) const {
    return std::min({cap, c.x, width - c.x, c.y / 0.4f, (height - c.y) / 0.4f});
  }
  bool standing(const PersonBox& b) const {
    const float p = ppm(b.feet.y);
    const float h = b.height;
    return h > 1.25f * b.width && h > 0.55f * 1.8f * p && b.feet.y > 300.0f / 1080.0f * height &&
           h < 1.6f * 1.8f * p && b.feet.y < 1060.0f / 1080.0f * height;
  }
};

struct Remembered {
  PixelPoint position;
  float opacity = 1.0f;
};

}  // namespace

std::optional<CloseupTarget> closeup_target(const PersonBox& box, float frame_width,
                                            float frame_height) {
  const float x = box.feet.x;
  const float y = box.feet.y;
  const float top = std::max(y - box.height, 0.0f);
  const float vh = std::min(y, frame_height) - top;
  if (!(vh >= 0.2f * frame_height)) return std::nullopt;
  const float left = std::max(x - box.width / 2.0f, 0.0f);
  const float right = std::min(x + box.width / 2.0f, frame_width);
  const float vw = right - left;
  if (!(vw >= 0.12f * vh)) return std::nullopt;
  const float inset = std::min(0.28f * vw, 0.065f * frame_height);
  const bool torso = y >= 0.9975f * frame_height ||
                     (vh > 0.5f * frame_height && y >= 0.9f * frame_height && vw > 0.6f * vh);
  const float ty = torso ? top + 0.68f * vh : std::min(y, frame_height - 0.4f * inset);
  // Bounds that cross (a sliver of a box) must not be handed to std::clamp.
  const float tx = std::min(std::max(x, left + inset), right - inset);
  return CloseupTarget{tx, ty, inset};
}

float player_opacity(const ExplainPlayer& player, Ticks t, project::FrameRate fps,
                     const ExplainView& view, bool track_only) {
  const double rate = fps.as_f64();
  const auto sample = player.path.at(t);
  float opacity = 1.0f;
  if (sample && !sample->estimated) {
    opacity = std::clamp(sample->confidence, 0.0f, 1.0f);
  } else {
    bool held = false;
    if (rate > 0.0) {
      const std::int64_t frame = t.to_frame(fps);
      const auto reach = static_cast<std::int64_t>(std::lround(rate * 0.25));
      for (std::int64_t back = 1; back <= reach; ++back) {
        const auto earlier = player.path.at(Ticks::from_frame(frame - back, fps));
        if (earlier && !earlier->estimated) {
          held = static_cast<double>(back) / rate <= 0.5;
          break;
        }
      }
    }
    if (held) {
      opacity = 1.0f;
    } else if (sample) {
      opacity = std::clamp(sample->confidence, 0.0f, 1.0f);
    } else if (track_only) {
      opacity = view.fade;
    }
  }
  if (const auto since = view.highlights.find(player.id);
      since != view.highlights.end() && rate > 0.0) {
    const auto frames = t.to_frame(fps) - since->second.to_frame(fps);
    const double seconds = static_cast<double>(frames) / rate;
    opacity *= project::ease_out(std::clamp(static_cast<float>((seconds - 0.5) / 0.3), 0.0f, 1.0f));
  }
  return opacity;
}

ExplainFrame frame(const project::MediaAsset& clip, const ExplainShot& shot, Ticks t,
                   const ExplainView& view) {
  ExplainFrame out;
  out.dim = std::clamp(view.dim, 0.0f, 1.0f);
  const auto camera = shot.camera_at(t);
  if (!camera) {
    out.dim = 0.0f;
    return out;
  }
  const Geometry g{static_cast<float>(clip.width), static_cast<float>(clip.height), shot.scale};
  const bool wide = shot.wide_at(t);

  bool normal_view = shot.on_demand && !wide;
  if (normal_view) {
    for (const auto& player : shot.tracks) {
      const auto box = shot.player_box_at(player, t);
      if (box && !g.standing(*box) && closeup_target(*box, g.width, g.height)) {
        normal_view = false;
        break;
      }
    }
  }

  bool any_named = false;
  for (const auto& id : view.picks) {
    const auto name = view.names.find(id);
    if (name != view.names.end() && has_visible_text(name->second)) any_named = true;
  }
  const bool hide_team_rings = view.dim >= 1.0f || view.fade <= 0.0f;

  std::vector<OverlayShape> rings;
  std::vector<OverlayShape> spotlights;
  std::map<Uuid, Remembered> remembered;

  for (const ExplainPlayer& player : shot.tracks) {
    const bool picked = contains(view.picks, player.id);
    const bool linked = std::any_of(view.links.begin(), view.links.end(), [&](const auto& members) {
      return contains(members, player.id);
    });
    const bool hovered = view.hover == player.id;

    bool track_only = false;
    auto box = shot.player_box_at(player, t);
    if (!box && view.after_stop && (picked || linked || any_named)) {
      box = player.nearest_box(t);
      track_only = box.has_value();
    }
    if (!box) continue;

    ExplainTeam team;
    if (const auto fixed = view.teams.find(player.id); fixed != view.teams.end()) {
      if (!fixed->second) continue;
      team = *fixed->second;
    } else {
      team = player.team_at(t);
    }

    std::optional<CloseupTarget> closeup;
    bool stands = true;
    bool ring_possible = true;
    if (!wide) {
      stands = box->score > 0.6f && normal_view && g.standing(*box);
      if (!stands) {
        if (shot.on_demand) {
          closeup = closeup_target(*box, g.width, g.height);
        } else {
          ring_possible = false;
        }
      }
    }
    const bool ring_allowed = ring_possible && admits(view.show, team) && !hide_team_rings &&
                              (stands || closeup) && (closeup || !shot.feet_occluded_at(player, t));
    if (!(picked || linked || hovered || ring_allowed || any_named)) continue;

    PixelPoint position = box->feet;
    const float opacity = player_opacity(player, t, shot.fps, view, track_only);
    if (const auto sample = player.path.at(t); sample && (track_only || opacity < 1.0f)) {
      position = project::apply_camera(*camera, sample->position);
    }
    const bool fading = opacity < 1.0f;
    const float x = position.x;
    const float y = position.y;
    const float w = box->width;
    const float h = box->height;

    if (any_named) {
      out.boxes.emplace_back(project::Vec2Norm{(x - w / 2.0f) / g.width, (y - h) / g.height},
                             project::Vec2Norm{(x + w / 2.0f) / g.width, y / g.height});
    }
    if (picked || linked) {
      out.holes.push_back(
          {x / g.width, (y - h / 2.0f) / g.height, 0.9f * w / g.width, 0.75f * h / g.height});
    }
    if (picked) {
      const auto name = view.names.find(player.id);
      if (name != view.names.end() && has_visible_text(name->second)) {
        out.tags.push_back({name->second, {x / g.width, (y - h) / g.height}, opacity});
      }
    }
    if (linked) remembered[player.id] = {position, opacity};

    const PixelPoint centre = closeup ? PixelPoint{closeup->x, closeup->y} : position;
    if (picked) {
      const ColorRgba fill = kWhite.with_alpha_f32(opacity * 70.0f / 255.0f);
      const ColorRgba line = kWhite.with_alpha_f32(opacity * 245.0f / 255.0f);
      float rx = 0.95f * g.ppm(y);
      float ry = rx * shot.scale.tilt;
      if (closeup) {
        rx = g.closeup_radius(*closeup, 1.72727f * closeup->inset);
        ry = 0.4f * rx;
      }
      spotlights.push_back(g.ellipse(centre, rx, ry, fill, 0.0f));
      if (!(fading || track_only)) {
        spotlights.push_back(g.ellipse(centre, rx, ry, line, 3.0f));
      } else if (closeup) {
        const OverlayShape whole = g.ellipse(centre, rx, ry, line, 3.0f);
        for (std::size_t i = 0; i + 3 <= whole.points.size(); i += 6) {
          OverlayShape dash = whole;
          dash.points.assign(whole.points.begin() + static_cast<std::ptrdiff_t>(i),
                             whole.points.begin() + static_cast<std::ptrdiff_t>(i + 3));
          spotlights.push_back(std::move(dash));
        }
      } else {
        const project::MotionProjection projection{
            {1, 0, 0, 0, 1, 0}, clip.width, clip.height, shot.scale};
        auto ring = projection.ring(position, line, true, 0.95f);
        for (auto& piece : ring) {
          piece.width = 3.0f;
          spotlights.push_back(std::move(piece));
        }
      }
    } else if (hovered) {
      float rx = 0.55f * g.ppm(y);
      float ry = rx * shot.scale.tilt;
      if (closeup) {
        rx = g.closeup_radius(*closeup, closeup->inset);
        ry = 0.4f * rx;
      }
      rings.push_back(g.ellipse(centre, rx, ry, kWhite, 2.5f));
    } else if (ring_allowed && !linked) {
      float rx = 0.55f * g.ppm(y);
      float ry = rx * shot.scale.tilt;
      if (closeup) {
        rx = g.closeup_radius(*closeup, closeup->inset);
        ry = 0.4f * rx;
      }
      const float alpha = (1.0f - out.dim) * view.fade * 0.588235f;
      rings.push_back(g.ellipse(centre, rx, ry, team_color(team).with_alpha_f32(alpha), 1.8f));
    }
  }

  for (const auto& members : view.links) {
    std::vector<Remembered> at;
    for (const auto& id : members) {
      const auto found = remembered.find(id);
      if (found == remembered.end()) break;
      at.push_back(found->second);
    }
    if (at.size() != members.size() || at.empty()) continue;
    float opacity = 1.0f;
    for (const auto& m : at) opacity = std::min(opacity, m.opacity);

    OverlayShape polygon;
    for (const auto& m : at) {
      polygon.points.push_back({m.position.x / g.width, m.position.y / g.height});
    }
    polygon.color = kAmber.with_alpha_f32(opacity * 0.18f);
    rings.push_back(std::move(polygon));
    if (at.size() >= 2) {
      const std::size_t count = at.size() > 2 ? at.size() : 1;
      for (std::size_t i = 0; i < count; ++i) {
        const auto& a = at[i];
        const auto& b = at[(i + 1) % at.size()];
        OverlayShape line;
        line.points = {{a.position.x / g.width, a.position.y / g.height},
                       {b.position.x / g.width, b.position.y / g.height}};
        line.color = kAmber.with_alpha_f32(opacity * 235.0f / 255.0f);
        line.width = 0.12f * g.ppm((a.position.y + b.position.y) / 2.0f) * 1080.0f / g.height;
        rings.push_back(std::move(line));
      }
    }
    for (const auto& m : at) {
      rings.push_back(
          g.ground(m.position, 0.6f, kAmber.with_alpha_f32(opacity * 240.0f / 255.0f), 2.5f));
    }
  }

  out.shapes = std::move(rings);
  for (auto& s : spotlights) out.shapes.push_back(std::move(s));
  return out;
}

std::optional<ExplainFrame> replay_frame(const project::MediaAsset& clip,
                                         const project::ExplainAnalysis& analysis,
                                         std::span<const project::ExplainEvent> events,
                                         const project::ClipTimeline& timeline, Ticks output_time,
                                         Ticks t, std::span<const project::BallTrack> tracks,
                                         std::optional<Uuid> hover) {
  const ExplainShot* shot = analysis.shot_at(t);
  const auto span = timeline.span_at(output_time);
  if (shot == nullptr || !span) return std::nullopt;

  const Ticks stop = project::current_shot_stop(events, clip.id, *shot, timeline, output_time);
  std::optional<project::TimelineSpan> hold;
  for (const auto& s : timeline.spans) {
    if (s.is_freeze && s.output_start == stop) {
      hold = s;
      break;
    }
  }
  const bool on_freeze = span->is_freeze;
  const auto state = project::ExplainState::for_shot(events, clip.id, *shot, stop, output_time,
                                                     on_freeze || hold.has_value());
  if (!state.enabled) return std::nullopt;

  ExplainView view;
  view.hover = hover;
  view.show = state.team_rings;
  view.names = state.names;
  bool picks_shown = true;
  float appear = 1.0f;
  if (!(on_freeze || output_time <= stop)) {
    const Ticks base = hold ? hold->output_end : stop;
    view.elapsed = std::max(seconds(output_time - base), 0.0f);
    appear =
        1.0f - project::ease_out(static_cast<float>(shot->fps.as_f64()) * view.elapsed / 12.0f);
    view.fade = std::clamp(1.0f - view.elapsed / 0.3f, 0.0f, 1.0f);
    picks_shown = state.keep;
    view.after_stop = true;
    if (view.fade <= 0.0f && (!state.dim || appear <= 0.0f) && !hover) {
      const bool nothing_kept = !state.keep || (state.picks.empty() && state.links.empty());
      if (nothing_kept && state.arrows.empty()) return std::nullopt;
    }
  }
  if (picks_shown) {
    view.picks = state.picks;
    for (const auto& group : state.links) view.links.push_back(group.members);
  }

  if (state.kits || !state.fixes.empty()) {
    for (const auto& player : shot->tracks) {
      if (player.nearest_box(t)) view.teams[player.id] = state.team(player, t);
    }
  }

  if (view.after_stop && shot->fps.as_f64() < 24.0) {
    const auto to_source = [&](Ticks out) {
      for (const auto& s : timeline.spans) {
        if (s.output_start <= out && out <= s.output_end) return s.source_at(out);
      }
      return t;
    };
    for (const auto& [player, at] : state.pick_times) view.highlights[player] = to_source(at);
    for (const auto& [key, at] : state.link_times) {
      const Ticks source = to_source(at);
      auto [it, inserted] = view.highlights.try_emplace(key.second, source);
      if (!inserted) it->second = std::max(it->second, source);
    }
  }
  view.dim = picks_shown && state.dim ? appear : 0.0f;

  ExplainFrame out = frame(clip, *shot, t, view);

  for (std::size_t n = 0; n < state.arrows.size(); ++n) {
    const auto drawings = state.arrow_drawings(events, n);
    if (drawings.empty()) continue;
    const Ticks at = events[state.arrows[n]].at;
    for (const auto& drawing : drawings) {
      const Ticks local = drawing.start + (output_time - at);
      std::optional<project::MotionTiming> timing;
      if (drawing.style.motion) {
        timing = project::choreography(drawings, drawing, timeline, output_time);
      }
      if (auto resolved =
              project::resolve_explain_arrow(drawing, clip, tracks, t, local, timing, *shot)) {
        out.arrows.push_back(std::move(*resolved));
      }
    }
  }
  return out;
}

}  // namespace kestrova::render

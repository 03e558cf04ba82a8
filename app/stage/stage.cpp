#include "app/stage/stage.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "app/kestrova_app.hpp"
#include "project/arrow_ball.hpp"
#include "project/ball_overlay.hpp"
#include "project/motion_drawing.hpp"
#include "render/compositor_gl.hpp"

namespace kestrova::app {

using project::Drawing;
using project::Ticks;

StageSize stage_output_size(project::OutputAspect aspect) {
  switch (aspect) {
    case project::OutputAspect::Landscape16x9:
      return {1280, 720};
    case project::OutputAspect::Portrait9x16:
      return {720, 1280};
    case project::OutputAspect::Square1x1:
      return {960, 960};
  }
  return {1280, 720};
}

float output_aspect_ratio(project::OutputAspect aspect) {
  switch (aspect) {
    case project::OutputAspect::Landscape16x9:
      return 1.7777778f;
    case project::OutputAspect::Portrait9x16:
      return 0.5625f;
    case project::OutputAspect::Square1x1:
      return 1.0f;
  }
  return 1.7777778f;
}

StageSize clamp_stage_size(std::uint32_t width, std::uint32_t height) {
  return {std::clamp(width, 320u, 1920u), std::clamp(height, 180u, 1920u)};
}

StageSize stage_compose_size(float width_px, float height_px) {
  if (!(width_px >= 1.0f) || !(height_px >= 1.0f)) return clamp_stage_size(0, 0);
  float scale = std::max({1.0f, 320.0f / width_px, 180.0f / height_px});
  scale = std::min({scale, 1920.0f / width_px, 1920.0f / height_px});
  const auto side = [&](float v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v * scale), 1.0f, 1920.0f));
  };
  return clamp_stage_size(side(width_px), side(height_px));
}

std::optional<render::StageZoom> stage_zoom(
    const std::vector<std::pair<project::Drawing, float>>& list) {
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (const auto* z = std::get_if<project::DrawingKind::ZoomRegion>(&it->first.kind.value)) {
      return render::StageZoom{z->center, (z->scale - 1.0f) * it->second + 1.0f};
    }
  }
  return std::nullopt;
}

namespace {

class WindowStageTextures final : public StageTextures {
 public:
  WindowStageTextures()
      : compositor_(render::Compositor::create()),
        has_debug_(epoxy_has_gl_extension("GL_KHR_debug")) {}
  ~WindowStageTextures() override {
    if (texture_ != 0) glDeleteTextures(1, &texture_);
  }
  WindowStageTextures(const WindowStageTextures&) = delete;
  WindowStageTextures& operator=(const WindowStageTextures&) = delete;

  TextureId allocate(std::optional<TextureId> existing, std::uint32_t width,
                     std::uint32_t height) override {
    GLuint name = existing ? static_cast<GLuint>(*existing) : 0;
    if (name == 0) glGenTextures(1, &name);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    render::detail::label_object(has_debug_, GL_TEXTURE, name, "kestrova-stage-preview");
    texture_ = name;
    return name;
  }

  void compose(const render::RenderScene& scene, TextureId texture, std::uint32_t width,
               std::uint32_t height) override {
    compositor_.render_frame(scene, static_cast<std::uint32_t>(texture), width, height);
  }

 private:
  render::Compositor compositor_;
  bool has_debug_;
  GLuint texture_ = 0;
};

}  // namespace

std::unique_ptr<StageTextures> window_stage_textures() {
  return std::make_unique<WindowStageTextures>();
}

StageRenderer::StageRenderer(std::unique_ptr<StageTextures> textures)
    : textures_(std::move(textures)) {}

TextureId StageRenderer::render(const render::RenderScene& scene, std::uint32_t width,
                                std::uint32_t height) {
  const StageSize size = clamp_stage_size(width, height);
  if (size != size_ || !id_) {
    id_ = textures_->allocate(id_, size.width, size.height);
    size_ = size;
  }
  textures_->compose(scene, *id_, size.width, size.height);
  return *id_;
}

// ---- The stage's decisions on the application state ----

StageTime KestrovaApp::stage_time() const {
  const std::optional<Ticks> shown = displayed_frame_time();
  if (!shown) return {playhead_source, playhead, false};
  // The shown frame lags the playhead by less than a frame while playing: its output time is
  // found in the playhead's span (a freeze holds its frame at the playhead), else in the one
  // before it, and it is never later than the playhead.
  Ticks output = playhead;
  const auto span = clip_timeline.span_at(playhead);
  if (span && !span->is_freeze) {
    output = span->source_start <= *shown && *shown <= span->source_end
                 ? span->output_at(*shown)
                 : clip_timeline.output_at(*shown);
  }
  return {*shown, std::min(output, playhead), true};
}

std::span<const project::BallTrack> KestrovaApp::stage_ball_tracks(const project::Uuid& clip,
                                                                   Ticks t) const {
  if (pending_ball_track && pending_ball_track->clip_id == clip &&
      pending_ball_track->range.start <= t && t < pending_ball_track->range.end) {
    return {&*pending_ball_track, 1};
  }
  return project.ball_tracks;
}

StageDrawings KestrovaApp::stage_drawings(const StageTime& at) const {
  StageDrawings out;
  const Ticks t = at.source;
  const project::MediaAsset* clip = project.active_clip();
  if (clip) {
    for (const Drawing* drawing : project.drawings_for_clip_at(clip->id, t)) {
      const Ticks drawing_time = clip_timeline.drawing_time(*drawing, at.source, at.output);
      const float progress = !playing && selected_drawing == drawing->id
                                 ? 1.0f
                                 : drawing->draw_progress_at(drawing_time);
      std::optional<project::MotionTiming> timing;
      if (drawing->style.motion) {
        timing = project::choreography(project.drawings, *drawing, clip_timeline, at.output);
      }
      if (auto shown = project::resolve_motion(*drawing, *clip, project.ball_tracks, t, progress,
                                               drawing_time, timing)) {
        out.list.push_back(std::move(*shown));
      }
    }
    if (at.frame_shown) {
      const Ticks snapped = Ticks::from_frame(t.to_frame(clip->fps), clip->fps);
      project::append_ball_overlays(stage_ball_tracks(clip->id, snapped), *clip, snapped, false,
                                    out.list);
    }
  }
  if (pending_drawing) out.list.emplace_back(*pending_drawing, 1.0f);
  if (zone_points.size() >= 2 && project.active_clip_id) {
    Drawing zone;
    zone.clip_id = *project.active_clip_id;
    zone.kind = {project::DrawingKind::ShadedZone{zone_points}};
    zone.style = new_drawing_style;
    zone.duration = Ticks(90'000);
    zone.z_order = 9'999;
    out.list.emplace_back(std::move(zone), 1.0f);
  }
  out.zoom = stage_zoom(out.list);
  return out;
}

std::optional<BallSnap> KestrovaApp::ball_snap_candidate(const StageGeometry& stage) const {
  if (from_ball_mode != FromBallMode::FollowBall) return std::nullopt;
  if (tool.kind != DrawingToolKind::Pass && tool.kind != DrawingToolKind::Run) return std::nullopt;
  const project::MediaAsset* clip = project.active_clip();
  const std::optional<Ticks> t = displayed_frame_time();
  if (!clip || !t) return std::nullopt;
  if (pending_ball_track && pending_ball_track->clip_id == clip->id &&
      pending_ball_track->range.start <= *t && *t < pending_ball_track->range.end) {
    return std::nullopt;
  }
  const auto found = project::ball_for_attachment(project.ball_tracks, *clip, *t, std::nullopt);
  if (!found || !found->track || !found->sample) return std::nullopt;
  const project::Vec2Norm ball = found->sample->pos;
  const Vec2 screen = screen_point(stage, ball);
  if (!stage.rect.contains(screen)) return std::nullopt;
  return BallSnap{found->track->id, ball, screen};
}

void KestrovaApp::commit_selection_edit(const Drawing& copy) {
  const auto it = std::ranges::find(project.drawings, copy.id, &Drawing::id);
  if (it == project.drawings.end() || *it == copy) return;
  execute_cmd({project::Command::UpdateDrawing{*it, copy}});
}

}  // namespace kestrova::app

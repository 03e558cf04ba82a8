#include "verify/explain_verification.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/jobs/job_thread.hpp"
#include "app/kestrova_app.hpp"
#include "app/shell/input.hpp"
#include "media/deps.hpp"
#include "media/termination.hpp"
#include "media/text.hpp"
#include "project/atomic_file.hpp"
#include "project/follow.hpp"
#include "project/json.hpp"
#include "project/numeric.hpp"
#include "verify/explain_export_check.hpp"

namespace kestrova::app::explain_verification {

namespace fs = std::filesystem;
namespace json = project::json;
using project::Ticks;

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kModes = "Expected a valid source time, gesture, and completion mode.";
constexpr std::string_view kLostPick =
    "A pick or typed tag did not survive the snapshot-to-shot transition.";

std::unexpected<std::string> failure(std::string_view text) {
  return std::unexpected(std::string(text));
}

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// A decimal number as the float parsers read it: the texts of "inf" and "NaN" included.
template <class F>
std::expected<F, std::string> parse_float(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("cannot parse float from empty string"));
  F value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return std::unexpected(std::string("invalid float literal"));
  }
  return value;
}

// The ImGui context of a run: no window, fonts built and a display size set, so that a frame can
// begin and the shortcut table can ask for text focus.
class HeadlessGui {
 public:
  HeadlessGui() : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280.0f, 720.0f);
    io.DeltaTime = 1.0f / 60.0f;
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  ImGuiContext* context() const { return context_; }

  // One GUI pass whose only work is the shortcut table, with the keys the recorder holds.
  void shortcut_pass(KestrovaApp& app, KeyRecorder& keys) {
    app.frame_keys = keys.take_keys();
    // The application adds its fonts when it is made; the atlas is built after that.
    ImGuiIO& io = ImGui::GetIO();
    if (!io.Fonts->IsBuilt()) {
      unsigned char* pixels = nullptr;
      int width = 0;
      int height = 0;
      io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    ImGui::NewFrame();
    app.handle_shortcuts();
    ImGui::EndFrame();
  }

 private:
  ImGuiContext* context_;
};

// The frame the player showed, copied out of it.
struct CapturedFrame {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  media::PixelFormat format = media::PixelFormat::Bgra8;
  std::uint64_t id = 0;
  Ticks time;
};

struct Renderer {
  render::Compositor& compositor;
  const KestrovaApp& app;
  const project::MediaAsset& clip;
  const CapturedFrame& frame;
  Ticks stop;
  StageSize size;

  std::expected<std::vector<std::uint8_t>, std::string> operator()(
      const render::ExplainFrame* explain) const {
    render::RenderScene scene;
    scene.timecode = stop.format_timecode(clip.fps);
    scene.video =
        render::VideoFrameRef{frame.bytes, frame.id, frame.width, frame.height, frame.format};
    scene.people = project::scene_people(app.project.ball_tracks, clip.id, stop);
    scene.explain = explain;
    scene.output_aspect = app.project.output_aspect;
    auto pixels = compositor.render_to_rgba(scene, size.width, size.height);
    if (!pixels) return std::unexpected(pixels.error().display());
    return std::move(*pixels);
  }
};

std::expected<void, std::string> write_text(const fs::path& path, std::string_view text) {
  if (auto written = project::write_file_atomic(path, text); !written) {
    return std::unexpected(written.error().describe());
  }
  return {};
}

// The RGBA readback as a JPEG; OpenCV writes BGR, so the channels are turned round first.
std::expected<void, std::string> write_jpeg(const fs::path& path, std::vector<std::uint8_t>& rgba,
                                            StageSize size) {
  try {
    const cv::Mat image(static_cast<int>(size.height), static_cast<int>(size.width), CV_8UC4,
                        rgba.data());
    cv::Mat bgr;
    cv::cvtColor(image, bgr, cv::COLOR_RGBA2BGR);
    if (!cv::imwrite(path.string(), bgr)) {
      return std::unexpected(fmt::format("Could not write the image {}", path.string()));
    }
  } catch (const cv::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

std::int64_t saved_ball_tracks(const project::Project& project, const project::Uuid& clip) {
  return std::count_if(project.ball_tracks.begin(), project.ball_tracks.end(),
                       [&](const project::BallTrack& t) { return t.clip_id == clip; });
}

// The first player, in stored order, whose own first observation's feet hit that same player.
std::optional<project::Uuid> automatic_pick(const project::ExplainShot& shot, Ticks stop) {
  for (const project::ExplainPlayer& player : shot.tracks) {
    if (player.observations.empty()) continue;
    if (shot.hit_test(stop, player.observations.front().bounds.feet) == player.id) {
      return player.id;
    }
  }
  return std::nullopt;
}

// The picked player and its typed tag are still there once the stop is covered.
bool pick_survived(const KestrovaApp& app, const project::ExplainAnalysis& analysis,
                   const project::ExplainState& state, const project::Uuid& picked, Ticks stop) {
  const project::ExplainShot* shot = analysis.shot_at(stop);
  if (shot == nullptr) return false;
  const project::ExplainPlayer* player = shot->player(picked);
  if (player == nullptr) return false;
  if (std::find(state.picks.begin(), state.picks.end(), player->id) == state.picks.end()) {
    return false;
  }
  const auto preview = app.explain_preview(stop);
  if (!preview) return false;
  return std::any_of(preview->tags.begin(), preview->tags.end(),
                     [](const render::PlayerTag& tag) { return tag.text == "Runner"; });
}

// Detached jobs still running when a run ends (an export after its time limit, a migration the
// project started) are cancelled and waited for before the application state goes.
class JobsStop {
 public:
  explicit JobsStop(KestrovaApp& app) : app_(app) {}
  ~JobsStop() {
    for (const auto& [id, flag] : app_.import_cancels) flag->store(true);
    if (app_.export_cancel) app_.export_cancel->store(true);
    if (app_.track_cancel) app_.track_cancel->store(true);
    if (!wait_for_job_threads(kJobsLimit)) {
      spdlog::warn("{} job threads still running at the end of the run", running_job_threads());
    }
  }
  JobsStop(const JobsStop&) = delete;
  JobsStop& operator=(const JobsStop&) = delete;

 private:
  static constexpr std::chrono::milliseconds kJobsLimit{60'000};
  KestrovaApp& app_;
};

}  // namespace

std::expected<Arguments, std::string> parse_arguments(std::span<const std::string_view> args) {
  if (args.size() < 6) return failure(kUsage);
  Arguments out;
  out.project = std::string(args[0]);
  if (!media::is_utf8(args[1])) return failure("invalid clip UUID");
  const auto clip = project::Uuid::parse(args[1]);
  if (!clip) return std::unexpected(fmt::format("invalid UUID: {}", args[1]));
  out.clip = *clip;
  if (!media::is_utf8(args[2])) return failure("invalid time");
  auto seconds = parse_float<double>(args[2]);
  if (!seconds) return std::unexpected(seconds.error());
  out.seconds = *seconds;
  out.output = std::string(args[3]);
  const std::string_view gesture = args[4];
  const std::string_view completion = args[5];
  const bool known_completion = completion == "complete" || completion == "snapshot";
  const bool known_gesture = gesture == "e" || gesture == "freeze" || gesture == "export";
  if (!known_completion || !known_gesture || !std::isfinite(out.seconds)) return failure(kModes);
  out.gesture = gesture == "e"        ? Gesture::E
                : gesture == "freeze" ? Gesture::Freeze
                                      : Gesture::Export;
  out.gesture_text = std::string(gesture);
  out.completion = completion == "complete" ? Completion::Complete : Completion::Snapshot;
  if (args.size() == 8) {
    if (!media::is_utf8(args[6])) return failure("invalid x");
    auto x = parse_float<float>(args[6]);
    if (!x) return std::unexpected(x.error());
    if (!media::is_utf8(args[7])) return failure("invalid y");
    auto y = parse_float<float>(args[7]);
    if (!y) return std::unexpected(y.error());
    out.click = project::PixelPoint{*x, *y};
  } else if (args.size() != 6) {
    return failure("Supply both click coordinates.");
  }
  return out;
}

Ticks stop_time(double seconds, project::FrameRate fps) {
  const double frames = std::round(seconds * fps.as_f64());
  return Ticks::from_frame(project::saturating_cast<std::int64_t>(frames), fps);
}

StageSize stage_size(project::OutputAspect aspect) {
  switch (aspect) {
    case project::OutputAspect::Portrait9x16:
      return {720, 1280};
    case project::OutputAspect::Square1x1:
      return {960, 960};
    case project::OutputAspect::Landscape16x9:
      break;
  }
  return {1280, 720};
}

std::uint64_t changed_pixels(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t pixels = std::min(a.size(), b.size()) / 4;
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!std::equal(a.begin() + i * 4, a.begin() + i * 4 + 4, b.begin() + i * 4)) ++changed;
  }
  return changed;
}

void tick() {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::yield();
}

std::expected<void, std::string> run(std::span<const std::string_view> args, std::ostream& out,
                                     const Services& services) {
  if (args.size() < 6) return failure(kUsage);
  const std::atomic<bool>& stop_flag = services.stop ? *services.stop : media::termination_flag();
  const auto stopped = [&] { return stop_flag.load(); };
  auto compositor = services.compositor();
  if (!compositor) return std::unexpected(compositor.error().display());
  auto parsed = parse_arguments(args);
  if (!parsed) return std::unexpected(parsed.error());
  const Arguments& a = *parsed;
  std::error_code ec;
  fs::create_directories(a.output, ec);
  if (ec) {
    return std::unexpected(project::IoError{ec, fmt::format("create {}", a.output)}.describe());
  }
  const fs::path output_dir(a.output);

  // Set-up. The application is dropped before the GUI context, and its explain cache joins its
  // threads when it goes.
  HeadlessGui gui;
  CreationContext context;
  context.gui = gui.context();
  context.has_gpu = false;
  std::unique_ptr<KestrovaApp> app =
      new_at(std::move(context), a.project, media::DepsStatus::detect());
  const JobsStop jobs_stop(*app);
  const auto found = std::find_if(app->project.media.begin(), app->project.media.end(),
                                  [&](const project::MediaAsset& m) { return m.id == a.clip; });
  if (found == app->project.media.end()) return failure("Video missing from project");
  app->select_clip(a.clip);
  const project::MediaAsset* active = app->project.active_clip();
  if (active == nullptr) return failure("Video missing from project");
  const project::MediaAsset clip = *active;
  const Ticks stop = stop_time(a.seconds, clip.fps);

  if (a.gesture == Gesture::Export) {
    if (a.click || a.completion != Completion::Complete) {
      return failure("An export check requires complete mode on an untouched freeze.");
    }
    return export_check::verify(*app, clip, stop, output_dir, *compositor, out, stop_flag);
  }

  // Reaching the frame.
  app->poll_explain();
  app->seek_source(stop);
  const auto seek_start = SteadyClock::now();
  const std::int64_t stop_frame = stop.to_frame(clip.fps);
  const auto on_stop_frame = [&] {
    const auto shown = app->displayed_frame_time();
    return shown && shown->to_frame(clip.fps) == stop_frame;
  };
  while (true) {
    if (stopped()) return failure(kStopped);
    if (std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now() - seek_start).count() >
        2) {
      break;
    }
    app->player->poll();
    if (on_stop_frame()) break;
    tick();
  }
  if (app->player->frame_width() == 0 || app->player->frame_height() == 0 ||
      app->player->frame().empty()) {
    return failure("The player did not display a frame");
  }
  if (!on_stop_frame()) return failure("The player did not reach the requested source frame");
  CapturedFrame frame;
  const auto shown = app->player->frame();
  frame.bytes.assign(shown.begin(), shown.end());
  frame.width = app->player->frame_width();
  frame.height = app->player->frame_height();
  frame.format = app->player->frame_format();
  frame.id = app->player->frame_id();
  frame.time = *app->displayed_frame_time();

  // Plain render.
  const StageSize size = stage_size(app->project.output_aspect);
  const Renderer render{*compositor, *app, clip, frame, stop, size};
  auto plain = render(nullptr);
  if (!plain) return std::unexpected(plain.error());
  const double video_open_to_gesture_ms = ms_since(seek_start);
  const auto gesture_start = SteadyClock::now();

  // Gesture.
  if (a.gesture == Gesture::Freeze) {
    app->add_freeze_frame();
    const auto span = app->clip_timeline.span_at(app->playhead);
    if (!span || !span->is_freeze) {
      return failure("Freeze gesture did not create a hold at the requested time.");
    }
  } else {
    KeyRecorder keys;
    keys.on_key(GLFW_KEY_E, GLFW_PRESS, 0);
    gui.shortcut_pass(*app, keys);
    keys.on_key(GLFW_KEY_E, GLFW_RELEASE, 0);
    gui.shortcut_pass(*app, keys);
    if (!app->explain_enabled()) {
      return failure("The E shortcut did not enable Explain at the requested frame.");
    }
  }
  auto stall_start = SteadyClock::now();
  const double displayed_source_seconds =
      static_cast<double>(frame.time.value) / static_cast<double>(Ticks::kPerSecond);

  // Waiting for the analysis.
  bool previewed = false;
  std::optional<project::Uuid> picked;
  // The running scan's frame count while it serves this clip: a change shows it is alive.
  const auto job_progress = [&]() -> std::optional<std::uint64_t> {
    const ExplainData::Job* running = app->explain_data.job();
    if (running == nullptr || running->clip != clip.id) return std::nullopt;
    return running->progress;
  };
  std::optional<std::uint64_t> job = job_progress();
  while (true) {
    if (stopped()) return failure(kStopped);
    app->poll_explain();
    if (auto error = app->explain_data.error(clip.id)) return std::unexpected(*error);
    if (!previewed) {
      const auto shot = app->explain_shot(stop);
      const auto preview = app->explain_preview(stop);
      if (shot && preview) {
        const double first_stage_plan_ms = ms_since(gesture_start);
        auto shown_preview = render(&*preview);
        if (!shown_preview) return std::unexpected(shown_preview.error());
        const double first_preview_ms = ms_since(gesture_start);
        const std::uint64_t changed = changed_pixels(*plain, *shown_preview);
        if (shown_preview->size() < std::size_t{size.width} * 4 * size.height) {
          return failure("Invalid stage readback");
        }
        if (stopped()) return failure(kStopped);
        if (auto saved = write_jpeg(output_dir / "preview.jpg", *shown_preview, size); !saved) {
          return saved;
        }
        const json::Value timing =
            json::ObjectBuilder()
                .field("changed_pixels", changed)
                .field("displayed_source_seconds", displayed_source_seconds)
                .field("first_preview_ms", first_preview_ms)
                .field("first_stage_plan_ms", first_stage_plan_ms)
                .field("gesture", a.gesture_text)
                .field("rings", static_cast<std::uint64_t>(preview->shapes.size()))
                .field("saved_ball_tracks", saved_ball_tracks(app->project, clip.id))
                .field("seconds", a.seconds)
                .field("stage_size", std::array<std::uint32_t, 2>{size.width, size.height})
                .field("video_open_to_gesture_ms", video_open_to_gesture_ms);
        out << json::write(timing, {json::Layout::Compact, json::NonFinite::Null}) << "\n";
        if (auto w = write_text(
                output_dir / "timing.json",
                json::write(timing, {json::Layout::PrettySorted, json::NonFinite::Null}));
            !w) {
          return w;
        }
        const auto snapshot = app->explain_data.ready(clip.id);
        const project::ExplainAnalysis empty;
        if (auto w = write_text(output_dir / "snapshot.json",
                                json::write(project::to_json(snapshot ? *snapshot : empty)));
            !w) {
          return w;
        }
        if (auto w =
                write_text(output_dir / "rings.json", json::write(json::to_json(preview->shapes)));
            !w) {
          return w;
        }
        if (a.completion == Completion::Snapshot) return {};
        if (a.click) {
          picked = shot->hit_test(stop, *a.click);
          if (!picked) return failure("Requested player click missed at the stop");
        } else {
          picked = automatic_pick(*shot, stop);
        }
        if (picked) {
          app->explain_gestures(
              stop, {project::ExplainKind{project::ExplainKind::Pick{*picked}},
                     project::ExplainKind{project::ExplainKind::Name{*picked, "Runner"}}});
        }
        previewed = true;
      }
    }
    if (previewed && app->explain_data.complete(clip.id, stop)) break;
    const std::optional<std::uint64_t> now_job = job_progress();
    if (now_job != job) {
      job = now_job;
      stall_start = SteadyClock::now();
    }
    if (SteadyClock::now() - stall_start > services.stall_limit) {
      return failure("Explain scan stopped reporting progress");
    }
    tick();
  }

  // Completion.
  if (stopped()) return failure(kStopped);
  const auto final_analysis = app->explain_data.ready(clip.id);
  if (!final_analysis) return failure("missing final shot");
  if (auto w =
          write_text(output_dir / "complete.json", json::write(project::to_json(*final_analysis)));
      !w) {
    return w;
  }
  if (!picked) return {};
  const auto state = app->explain_state(stop);
  if (!state) return failure("missing stop after full scan");
  if (!pick_survived(*app, *final_analysis, *state, *picked, stop)) return failure(kLostPick);
  return {};
}

}  // namespace kestrova::app::explain_verification

#include "export/export.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>

#include "export/frame_pool.hpp"
#include "export/frame_streams.hpp"
#include "media/cores.hpp"
#include "media/decoder.hpp"
#include "media/encoder_budget.hpp"
#include "media/image.hpp"
#include "media/process.hpp"
#include "media/text.hpp"
#include "project/ball_overlay.hpp"
#include "project/follow.hpp"
#include "project/motion_drawing.hpp"
#include "render/compositor.hpp"
#include "render/explain.hpp"

namespace kestrova::exporter {

namespace fs = std::filesystem;
using project::Ticks;

namespace {

constexpr double kTicksPerSecond = 90000.0;

double seconds_of(Ticks t) {
  return static_cast<double>(t.value) / kTicksPerSecond;
}

std::string_view tempo_text(project::PlaybackSpeed speed) {
  switch (speed) {
    case project::PlaybackSpeed::Quarter:
      return ",atempo=0.5,atempo=0.5";
    case project::PlaybackSpeed::Half:
      return ",atempo=0.5";
    case project::PlaybackSpeed::Normal:
      return "";
    case project::PlaybackSpeed::Double:
      return ",atempo=2";
  }
  return "";
}

ExportError error(ExportError::Kind kind, std::string detail) {
  return ExportError{kind, std::move(detail)};
}

ExportError encoder_error(std::string detail) {
  return error(ExportError::Kind::Encoder, std::move(detail));
}

ExportError io_error(const project::IoError& e) {
  return error(ExportError::Kind::Io, e.describe());
}

// Where the frames come from: the clip's video read ahead on a thread, or one decoded still.
struct FrameSource {
  std::optional<ReadAhead> frames;
  ReadAhead::Frame buffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t next = 0;  // the next frame number not yet taken from `frames`
};

}  // namespace

std::uint32_t make_even(std::uint32_t side) {
  return side < 3 ? 2u : side & ~1u;
}

OutputSize dimensions(ExportPreset preset, std::uint32_t clip_width, std::uint32_t clip_height) {
  switch (preset) {
    case ExportPreset::YouTube:
      return {1920, 1080};
    case ExportPreset::Vertical:
      return {1080, 1920};
    case ExportPreset::Square:
      return {1080, 1080};
    case ExportPreset::Master:
      return {make_even(clip_width), make_even(clip_height)};
  }
  return {1920, 1080};
}

namespace {

// The largest levels players accept: H.264 level 6.2 (frame size and rate in 16 × 16 macroblocks,
// a side at most sqrt(8 × frame size)) and HEVC level 6.2, Main tier (luma samples of a picture
// padded to 8, per picture and per second).
constexpr std::uint64_t kH264MaxFrameBlocks = 139'264;
constexpr std::uint64_t kH264MaxBlockRate = 16'711'680;
constexpr std::uint64_t kH264MaxSideBlocks = 1'055;
constexpr std::uint64_t kHevcMaxLumaPicture = 35'651'584;
constexpr std::uint64_t kHevcMaxLumaRate = 4'278'190'080;
constexpr std::uint64_t kHevcMaxSide = 16'888;

std::uint64_t round_up(std::uint64_t v, std::uint64_t unit) {
  return (v + unit - 1) / unit * unit;
}

bool encodable(OutputSize size, ExportCodec codec, project::FrameRate fps) {
  if (size.width > render::kMaxTextureSide || size.height > render::kMaxTextureSide) return false;
  const std::uint64_t num = std::max<std::uint32_t>(fps.num, 1);
  const std::uint64_t den = std::max<std::uint32_t>(fps.den, 1);
  switch (codec) {
    case ExportCodec::H264: {
      const std::uint64_t w = round_up(size.width, 16) / 16;
      const std::uint64_t h = round_up(size.height, 16) / 16;
      return w <= kH264MaxSideBlocks && h <= kH264MaxSideBlocks && w * h <= kH264MaxFrameBlocks &&
             w * h * num <= kH264MaxBlockRate * den;
    }
    case ExportCodec::Hevc: {
      const std::uint64_t w = round_up(size.width, 8);
      const std::uint64_t h = round_up(size.height, 8);
      return w <= kHevcMaxSide && h <= kHevcMaxSide && w * h <= kHevcMaxLumaPicture &&
             w * h * num <= kHevcMaxLumaRate * den;
    }
    case ExportCodec::ProRes:
      return true;
  }
  return true;
}

}  // namespace

OutputSize encodable_size(OutputSize wanted, ExportCodec codec, project::FrameRate fps) {
  if (encodable(wanted, codec, fps) || wanted.width == 0 || wanted.height == 0) return wanted;
  const bool wide = wanted.width >= wanted.height;
  const std::uint64_t long_side = wide ? wanted.width : wanted.height;
  const std::uint64_t short_side = wide ? wanted.height : wanted.width;
  // Down from the longest side the compositor takes, two pixels at a time: at most a few
  // thousand cheap checks.
  for (std::uint64_t side = make_even(
           static_cast<std::uint32_t>(std::min<std::uint64_t>(long_side, render::kMaxTextureSide)));
       side >= 2; side -= 2) {
    const auto other =
        make_even(static_cast<std::uint32_t>((side * short_side + long_side / 2) / long_side));
    const auto s = static_cast<std::uint32_t>(side);
    const OutputSize candidate = wide ? OutputSize{s, other} : OutputSize{other, s};
    if (encodable(candidate, codec, fps)) return candidate;
  }
  return {2, 2};
}

ExportCodec encoded_codec(ExportPreset preset, ExportCodec chosen) {
  return preset == ExportPreset::Master ? ExportCodec::ProRes : chosen;
}

OutputSize output_size(ExportPreset preset, bool match_source_resolution, ExportCodec chosen,
                       project::FrameRate fps, std::uint32_t clip_width,
                       std::uint32_t clip_height) {
  const OutputSize wanted = match_source_resolution && preset == ExportPreset::YouTube
                                ? OutputSize{make_even(clip_width), make_even(clip_height)}
                                : dimensions(preset, clip_width, clip_height);
  return encodable_size(wanted, encoded_codec(preset, chosen), fps);
}

project::OutputAspect output_layout(ExportPreset preset) {
  switch (preset) {
    case ExportPreset::Vertical:
      return project::OutputAspect::Portrait9x16;
    case ExportPreset::Square:
      return project::OutputAspect::Square1x1;
    case ExportPreset::YouTube:
    case ExportPreset::Master:
      return project::OutputAspect::Landscape16x9;
  }
  return project::OutputAspect::Landscape16x9;
}

double bits_per_pixel(ExportQuality quality) {
  switch (quality) {
    case ExportQuality::Good:
      return 0.13;
    case ExportQuality::High:
      return 0.22;
    case ExportQuality::Best:
      return 0.35;
  }
  return 0.22;
}

std::uint64_t video_bitrate(OutputSize size, project::FrameRate fps, ExportQuality quality,
                            ExportCodec codec) {
  const double rate = static_cast<double>(size.width) * static_cast<double>(size.height) *
                      fps.as_f64() * bits_per_pixel(quality) *
                      (codec == ExportCodec::Hevc ? 0.7 : 1.0);
  const double rounded = std::round(rate);
  if (!(rounded >= 256000.0)) return 256000;
  return static_cast<std::uint64_t>(rounded);
}

void set_video_rate(std::vector<std::string>& arguments, OutputSize size, project::FrameRate fps,
                    ExportQuality quality, ExportCodec codec) {
  arguments.emplace_back("-b:v");
  arguments.push_back(fmt::format("{}", video_bitrate(size, fps, quality, codec)));
}

std::string audio_filter(const project::ClipTimeline& range, Ticks s0, double total_seconds) {
  const double start_seconds = seconds_of(s0);
  const auto& spans = range.spans;
  const std::size_t k = static_cast<std::size_t>(
      std::count_if(spans.begin(), spans.end(), [](const auto& s) { return !s.is_freeze; }));
  std::string graph;
  if (k > 1) {
    graph += fmt::format("[1:a:0]asplit={}", k);
    for (std::size_t i = 0; i < k; ++i) graph += fmt::format("[in{}]", i);
    graph += ";";
  }
  std::size_t input = 0;
  for (std::size_t j = 0; j < spans.size(); ++j) {
    const auto& span = spans[j];
    const double d = seconds_of(span.output_end - span.output_start);
    if (span.is_freeze) {
      graph += fmt::format("anullsrc=r=48000:cl=stereo:d={:.8f}[part{}];", d, j);
      continue;
    }
    const std::string label = k <= 1 ? std::string("[1:a:0]") : fmt::format("[in{}]", input);
    ++input;
    graph += fmt::format(
        "{}atrim=start={:.8f}:end={:.8f},asetpts=PTS-STARTPTS{},aformat=sample_rates=48000:"
        "channel_layouts=stereo,apad=whole_dur={:.8f},atrim=duration={:.8f}[part{}];",
        label, seconds_of(span.source_start) - start_seconds,
        seconds_of(span.source_end) - start_seconds, tempo_text(span.speed), d, d, j);
  }
  for (std::size_t j = 0; j < spans.size(); ++j) graph += fmt::format("[part{}]", j);
  graph += fmt::format("concat=n={}:v=0:a=1,apad=whole_dur={:.8f},atrim=duration={:.8f}[audio]",
                       spans.size(), total_seconds, total_seconds);
  return graph;
}

std::vector<std::string> encoder_arguments(const EncoderPlan& plan) {
  std::vector<std::string> a{"-y",
                             "-v",
                             "error",
                             "-f",
                             "rawvideo",
                             "-pix_fmt",
                             "rgba",
                             "-s",
                             fmt::format("{}x{}", plan.size.width, plan.size.height),
                             "-r",
                             fmt::format("{}/{}", plan.fps.num, plan.fps.den)};
  const bool audio = plan.audio_source.has_value();
  if (audio) {
    const auto queue = media::piped_frames_budget(plan.size.width, plan.size.height).input;
    a.insert(a.end(), queue.begin(), queue.end());
  }
  a.insert(a.end(), {"-i", "pipe:0"});
  if (audio) {
    a.insert(a.end(), {"-ss", fmt::format("{:.8f}", seconds_of(plan.s0)), "-i",
                       media::path_arg(*plan.audio_source), "-filter_complex", plan.audio_graph,
                       "-map", "0:v:0", "-map", "[audio]"});
  } else {
    a.insert(a.end(), {"-map", "0:v:0"});
  }
  const auto bounded = [&](media::VideoEncoder encoder) {
    const auto budget =
        media::encoder_budget(encoder, plan.size.width, plan.size.height, plan.cores).encoder;
    a.insert(a.end(), budget.begin(), budget.end());
  };
  switch (plan.codec) {
    case ExportCodec::H264:
      a.insert(a.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
      bounded(media::VideoEncoder::H264);
      break;
    case ExportCodec::Hevc:
      a.insert(a.end(), {"-c:v", "libx265", "-tag:v", "hvc1", "-pix_fmt", "yuv420p"});
      bounded(media::VideoEncoder::Hevc);
      break;
    case ExportCodec::ProRes:
      a.insert(a.end(), {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le"});
      bounded(media::VideoEncoder::ProRes);
      if (audio) a.insert(a.end(), {"-c:a", "pcm_s16le"});
      return a;
  }
  set_video_rate(a, plan.size, plan.fps, plan.quality, plan.codec);
  if (audio) a.insert(a.end(), {"-c:a", "aac", "-b:a", "192k"});
  a.insert(a.end(), {"-movflags", "+faststart"});
  return a;
}

std::vector<std::pair<std::string, std::string>> encoder_environment(const EncoderPlan& plan) {
  if (!plan.audio_source) return {};
  return media::piped_frames_budget(plan.size.width, plan.size.height).environment;
}

std::string ExportError::text() const {
  switch (kind) {
    case Kind::Io:
      return "I/O error: " + detail;
    case Kind::Media:
      return "Media error: " + detail;
    case Kind::Render:
      return "Render error: " + detail;
    case Kind::Encoder:
      return "Encoder error: " + detail;
    case Kind::Cancelled:
      return "Export cancelled";
  }
  return detail;
}

std::optional<std::pair<std::string, float>> frame_progress(std::uint64_t k, std::uint64_t n) {
  if (k % 3 != 0 && k + 1 != n) return std::nullopt;
  const float fraction =
      std::min(static_cast<float>(static_cast<double>(k + 1) /
                                  static_cast<double>(std::max<std::uint64_t>(n, 1))),
               0.99f);
  return std::pair(fmt::format("Encoding frame {} / {}", k + 1, n), fraction);
}

std::expected<fs::path, ExportError> export_clip(const std::string& ffmpeg,
                                                 const ExportRequest& request,
                                                 const std::atomic<bool>& cancel,
                                                 const ExportProgress& progress,
                                                 const LinkFn& link) {
  const auto report = [&](std::string_view text, float fraction) {
    if (progress) progress(text, fraction);
  };
  const auto& clip = request.clip;

  // 1. Never over an existing file.
  {
    std::error_code ec;
    const bool exists = fs::exists(fs::symlink_status(request.output, ec));
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(
          io_error(project::IoError{std::error_code(ec.value(), std::generic_category()),
                                    "check " + request.output.string()}));
    }
    if (exists) {
      return std::unexpected(encoder_error(fmt::format(
          "A file already exists at {}. Choose another file name.", request.output.string())));
    }
  }

  // Partial files that killed exports left beside the target.
  remove_stale_pending(request.output.parent_path(), fs::file_time_type::clock::now(),
                       std::chrono::hours(1));

  // 2–3. The range and where it lies on the whole edited timeline.
  const auto range = project::ClipTimeline::for_range(clip, request.segments, request.range.start,
                                                      request.range.end);
  if (range.spans.empty()) {
    return std::unexpected(encoder_error("The selected range contains no footage"));
  }
  const auto full = project::ClipTimeline::full(clip, request.segments);
  const Ticks s0 = range.spans.front().source_start;
  const Ticks offset = full.output_at(s0);

  const project::FrameRate fps = request.fps.value_or(clip.fps);
  const OutputSize size = output_size(request.preset, request.match_source_resolution,
                                      request.codec, fps, clip.width, clip.height);

  // 4–5.
  // The compositors are made while the decoder and the encoder start. A compositor that could not
  // be made is still the export's error whatever fails after it. Each holds its targets at the
  // output size, a multisampled one among them: beyond 4K UHD one alone keeps the memory down.
  report("Initializing OpenGL compositor...", 0.0f);
  const bool beyond_uhd = std::uint64_t{size.width} * size.height > 3840ull * 2160ull;
  FramePool compositors = FramePool::start(beyond_uhd ? 1 : frame_pool_size(media::usable_cores()));
  const auto compositors_ready = [&]() -> std::expected<void, ExportError> {
    if (auto made = compositors.ready(); !made) {
      return std::unexpected(error(ExportError::Kind::Render, made.error().display()));
    }
    return {};
  };
  const auto fail = [&](ExportError e) -> std::unexpected<ExportError> {
    if (auto made = compositors_ready(); !made) return std::unexpected(std::move(made.error()));
    return std::unexpected(std::move(e));
  };

  // 6–8.
  const std::int64_t frame_count = std::max<std::int64_t>(range.duration().to_frame(fps), 1);
  const auto n = static_cast<std::uint64_t>(frame_count);
  const std::int64_t first = std::max<std::int64_t>(s0.frame_at_or_before(clip.fps), 0);
  const std::int64_t clip_last =
      std::max<std::int64_t>((clip.duration - Ticks(1)).frame_at_or_before(clip.fps), first);
  const std::int64_t range_last =
      std::clamp(range.spans.back().source_end.frame_at_or_before(clip.fps), first, clip_last);

  // 9–10.
  const fs::path media_file =
      request.project_folder.resolve_rel(clip.analysis_path.value_or(clip.original_path));
  FrameSource source;
  const bool still = clip.kind == project::MediaKind::Image;
  if (still) {
    auto image = media::decode_image_file(media_file);
    if (!image) {
      return fail(encoder_error(fmt::format("Failed to open image: {}", image.error())));
    }
    source.buffer = std::make_shared<const std::vector<std::uint8_t>>(std::move(image->rgba));
    source.width = image->width;
    source.height = image->height;
  } else {
    auto reader = media::SequentialFrameReader::open(
        ffmpeg, media_file, clip.fps, static_cast<std::uint64_t>(first),
        static_cast<std::uint64_t>(range_last - first + 1), make_even(clip.width),
        make_even(clip.height));
    if (!reader) return fail(error(ExportError::Kind::Media, reader.error().text()));
    source.width = reader->width();
    source.height = reader->height();
    // Up to three frames ahead of the one being turned into a job (see the frame loop).
    auto frames = ReadAhead::start(std::move(*reader), 3);
    if (!frames) return fail(error(ExportError::Kind::Media, frames.error()));
    source.frames.emplace(std::move(*frames));
    source.next = first;
  }

  // Output frame k's scene, but for its video (source frame f, which the caller reads).
  const std::span<const project::Drawing> drawings = request.drawings;
  const auto frame_job = [&](std::uint64_t k, std::int64_t& f) {
    const Ticks t = Ticks::from_frame(static_cast<std::int64_t>(k), fps);
    const auto span = range.span_at(t);
    const Ticks m = span ? span->source_at(t) : s0;
    f = std::clamp(m.frame_at_or_before(clip.fps), first, clip_last);
    const Ticks frame_time = Ticks::from_frame(f, clip.fps);
    const Ticks out_time = offset + t;

    project::RenderList shown;
    for (const auto& drawing : drawings) {
      if (!(drawing.start <= m && m <= drawing.start + drawing.duration)) continue;
      const Ticks drawing_time = full.drawing_time(drawing, m, out_time);
      std::optional<project::MotionTiming> timing;
      if (drawing.style.motion) {
        timing = project::choreography(drawings, drawing, full, out_time);
      }
      const float drawn = drawing.draw_progress_at(drawing_time);
      if (auto resolved = project::resolve_motion(drawing, clip, request.ball_tracks, m, drawn,
                                                  drawing_time, timing)) {
        shown.push_back(std::move(*resolved));
      }
    }
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
      return a.first.z_order < b.first.z_order;
    });
    project::append_ball_overlays(request.ball_tracks, clip, frame_time, true, shown);

    std::optional<render::SceneZoom> zoom;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
      if (const auto* z = std::get_if<project::DrawingKind::ZoomRegion>(&it->first.kind.value)) {
        zoom = render::SceneZoom{z->center, 1.0f + (z->scale - 1.0f) * it->second};
        break;
      }
    }

    std::optional<render::ExplainFrame> explain;
    if (request.explain_analysis) {
      explain = render::replay_frame(clip, *request.explain_analysis, request.explain_events, full,
                                     out_time, frame_time, request.ball_tracks);
    }

    FrameJob job;
    job.drawings = std::move(shown);
    job.zoom = zoom;
    job.video_width = source.width;
    job.video_height = source.height;
    const auto people = project::scene_people(request.ball_tracks, clip.id, frame_time);
    job.people.assign(people.begin(), people.end());
    job.explain = std::move(explain);
    job.output_aspect = output_layout(request.preset);
    job.width = size.width;
    job.height = size.height;
    return job;
  };

  // 11–12.
  EncoderPlan plan;
  plan.size = size;
  plan.fps = fps;
  plan.codec = encoded_codec(request.preset, request.codec);
  plan.quality = request.quality;
  plan.s0 = s0;
  plan.cores = media::usable_cores();
  if (!still && clip.has_audio) {
    plan.audio_source = media_file;
    plan.audio_graph = audio_filter(range, s0, static_cast<double>(frame_count) / fps.as_f64());
  }
  media::Command command(ffmpeg);
  command.arguments = encoder_arguments(plan);
  command.environment = encoder_environment(plan);
  auto pending =
      PendingExport::create(request.output, request.preset == ExportPreset::Master ? "mov" : "mp4");
  if (!pending) return fail(io_error(pending.error()));
  command.arg(media::path_arg(pending->path()));
  command.in = media::Stdio::Pipe;
  command.out = media::Stdio::Null;
  command.err = media::Stdio::Pipe;
  auto child = media::Child::spawn(command);
  if (!child) {
    return fail(
        encoder_error(fmt::format("Failed to launch ffmpeg encoder: {}", child.error().message())));
  }
  media::UniqueFd stdin_pipe = std::move(child->stdin_pipe());
  if (!stdin_pipe.valid()) return fail(encoder_error("Encoder stdin unavailable"));
  // A frame in fewer, larger writes; a smaller pipe still works, only slower.
  ::fcntl(stdin_pipe.get(), F_SETPIPE_SZ, 1 << 20);

  if (auto made = compositors_ready(); !made) return std::unexpected(std::move(made.error()));
  // While the decoder starts, the compositors compose the first frame's scene over a black frame,
  // which compiles what its passes need: the first frames then wait for the decoder only.
  if (source.frames) {
    std::int64_t f = 0;
    FrameJob sample = frame_job(0, f);
    auto black = std::make_shared<std::vector<std::uint8_t>>(4ull * source.width * source.height);
    for (std::size_t i = 3; i < black->size(); i += 4) (*black)[i] = 255;
    sample.video = std::move(black);
    compositors.warm_up(sample);
  }

  // 13. The frame loop.
  // Frames are composed several at a time and handed, in order as they are finished, to a thread
  // that writes them to the encoder.
  std::optional<PipeWriter> writer;
  if (auto started = PipeWriter::start(
          stdin_pipe.get(), 3,
          [&](std::vector<std::uint8_t> frame) { compositors.give_back(std::move(frame)); });
      started) {
    writer.emplace(std::move(*started));
  } else {
    child->kill();
    return std::unexpected(encoder_error(started.error()));
  }
  const auto write_failed = [](std::error_code e) {
    return error(ExportError::Kind::Io, "write to the ffmpeg encoder: " + e.message());
  };
  std::uint64_t written_frames = 0;
  const auto write_next = [&]() -> std::expected<void, ExportError> {
    auto pixels = compositors.take();
    if (!pixels) return std::unexpected(error(ExportError::Kind::Render, pixels.error().display()));
    if (const auto pushed = writer->push(std::move(*pixels)); pushed) {
      return std::unexpected(write_failed(pushed));
    }
    if (const auto step = frame_progress(written_frames, n)) report(step->first, step->second);
    ++written_frames;
    return {};
  };
  const auto frame_loop = [&]() -> std::expected<void, ExportError> {
    for (std::uint64_t k = 0; k < n; ++k) {
      if (cancel.load()) return std::unexpected(error(ExportError::Kind::Cancelled, {}));
      if (compositors.full()) {
        if (auto written = write_next(); !written) return written;
        if (cancel.load()) return std::unexpected(error(ExportError::Kind::Cancelled, {}));
      }
      std::int64_t f = 0;
      FrameJob job = frame_job(k, f);
      if (source.frames) {
        while (source.next <= f) {
          source.buffer = nullptr;
          source.buffer = source.frames->next();
          if (!source.buffer) {
            return std::unexpected(
                encoder_error(fmt::format("Could not decode source frame {}", source.next)));
          }
          ++source.next;
        }
      }
      job.video = source.buffer;
      job.video_id = still ? 1u : static_cast<std::uint64_t>(f + 1);
      compositors.submit(std::move(job));
    }
    while (written_frames < n) {
      if (cancel.load()) return std::unexpected(error(ExportError::Kind::Cancelled, {}));
      if (auto written = write_next(); !written) return written;
    }
    if (const auto finished = writer->finish(); finished) {
      return std::unexpected(write_failed(finished));
    }
    return {};
  };
  const auto looped = frame_loop();

  // 14. The encoder sees the end of its input; a failed loop's encoder is not waited out (and
  // killing it ends a write that waits for it).
  if (!looped) child->kill();
  writer.reset();
  stdin_pipe.reset();
  const auto status = child->wait();
  const std::string stderr_lossy =
      media::without_log_addresses(media::utf8_lossy(child->take_stderr()));
  const std::string stderr_text(media::trim(stderr_lossy));

  // 15. The outcome, first rule that applies.
  if (!looped && looped.error().kind == ExportError::Kind::Cancelled) {
    return std::unexpected(looped.error());
  }
  if (cancel.load()) return std::unexpected(error(ExportError::Kind::Cancelled, {}));
  if (!status) {
    return std::unexpected(
        io_error(project::IoError{status.error(), "wait for the ffmpeg encoder"}));
  }
  if (!status->success() && !stderr_text.empty()) {
    return std::unexpected(
        encoder_error(fmt::format("ffmpeg encoder export failed: {}", stderr_text)));
  }
  if (!looped) return std::unexpected(looped.error());
  if (!status->success()) {
    return std::unexpected(
        encoder_error(fmt::format("ffmpeg encoder exited with {}", status->text())));
  }
  if (auto committed = commit_no_replace(pending->path(), request.output, link); !committed) {
    return std::unexpected(io_error(committed.error()));
  }
  report("Export complete", 1.0f);
  return request.output;
}

}  // namespace kestrova::exporter

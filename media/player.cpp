#include "media/player.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <tuple>

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/cores.hpp"
#include "media/image.hpp"
#include "media/probe.hpp"
#include "project/numeric.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;
using project::Ticks;

namespace {

// The most converted frames queued ahead, for frames small enough to fit kQueueBytes.
constexpr std::size_t kQueueFrames = 4;
// A decoder this many frame periods behind the clock skips ahead to a key frame when one lies
// between it and the clock.
constexpr std::int64_t kSkipBehindFrames = 6;
// While the clock runs, a decoder with a full queue looks at it again at least this often.
constexpr auto kClockRecheck = std::chrono::milliseconds(20);
// A non-exact seek lands on the first frame within this distance of its target (40 ms).
constexpr std::int64_t kSeekTolerance = 3600;
constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;
// Sound queued ahead beyond this many bytes (one second) is dropped rather than queued.
constexpr std::uint32_t kMaxQueuedSoundBytes = kSoundRate * kSoundChannels * sizeof(float);
constexpr AVRational kTickBase{1, static_cast<int>(Ticks::kPerSecond)};

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

bool on_main_thread() {
  return ::gettid() == ::getpid();
}

double ticks_to_seconds(Ticks t) {
  return static_cast<double>(t.value) / static_cast<double>(Ticks::kPerSecond);
}

Ticks seconds_to_ticks(double s) {
  return Ticks(project::round_saturating<std::int64_t>(s * static_cast<double>(Ticks::kPerSecond)));
}

float speed_factor_f32(project::PlaybackSpeed speed) {
  switch (speed) {
    case project::PlaybackSpeed::Quarter:
      return 0.25f;
    case project::PlaybackSpeed::Half:
      return 0.5f;
    case project::PlaybackSpeed::Normal:
      return 1.0f;
    case project::PlaybackSpeed::Double:
      return 2.0f;
  }
  return 1.0f;
}

// The sound device layer: SDL's audio subsystem, started once per process.
bool sound_subsystem() {
  static const bool ready = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
  }();
  return ready;
}

void log_no_sound_once(const char* reason) {
  static std::once_flag once;
  std::call_once(once, [&] { spdlog::info("No sound device, playing silently: {}", reason); });
}

SDL_AudioDeviceID open_sound_device() {
  if (!sound_subsystem()) {
    log_no_sound_once(SDL_GetError());
    return 0;
  }
  SDL_AudioSpec want{};
  want.freq = kSoundRate;
  want.format = AUDIO_F32SYS;
  want.channels = kSoundChannels;
  want.samples = 1024;
  SDL_AudioSpec have{};
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) log_no_sound_once(SDL_GetError());
  return device;
}

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsFreer {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct SwrFreer {
  void operator()(SwrContext* c) const { swr_free(&c); }
};
struct GraphFreer {
  void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using SwsPtr = std::unique_ptr<SwsContext, SwsFreer>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFreer>;
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphFreer>;

// `threads`: libavcodec's thread count, 0 for its own choice.
std::expected<CodecPtr, std::string> open_decoder(const AVStream* stream, int threads) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) {
    return std::unexpected(
        fmt::format("no decoder for {}", avcodec_get_name(stream->codecpar->codec_id)));
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::unexpected("out of memory");
  int r = avcodec_parameters_to_context(context.get(), stream->codecpar);
  if (r >= 0) {
    context->pkt_timebase = stream->time_base;
    context->thread_count = threads;
    r = avcodec_open2(context.get(), codec, nullptr);
  }
  if (r < 0) return std::unexpected(av_error_text(r));
  return context;
}

// The bytes of a picture converted for the stage (BGRA, no larger than kMaxImageSide a side).
std::uint64_t converted_bytes(std::uint32_t width, std::uint32_t height) {
  const auto [w, h] = fit_within(std::max(width, 1u), std::max(height, 1u), kMaxImageSide);
  return std::uint64_t{w} * h * 4;
}

// The queue's length for converted frames of `frame_bytes`: the queued frames and the one being
// filled fit kQueueBytes, with at least one queued.
std::size_t queue_frames_for(std::uint64_t frame_bytes) {
  const std::uint64_t fitting = kQueueBytes / std::max<std::uint64_t>(frame_bytes, 1);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(fitting, 2, kQueueFrames + 1) - 1);
}

struct QueuedFrame {
  std::vector<std::uint8_t> bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Ticks> time;
  bool seek_frame = false;  // the frame a seek landed on: shown whatever the clock says
};

struct SeekRequest {
  Ticks target;
  bool exact = false;
  std::shared_ptr<std::atomic<bool>> flag;
};

}  // namespace

float effective_rate(project::PlaybackSpeed speed, project::PlaybackSpeed segment_speed) {
  return speed_factor_f32(speed) * speed_factor_f32(segment_speed);
}

bool muted_at(bool mute_below_1x, float rate) {
  return mute_below_1x && rate < 1.0f;
}

std::vector<double> atempo_stages(double rate) {
  std::vector<double> stages;
  if (!(rate > 0.0) || rate == 1.0) return stages;
  double rest = rate;
  while (rest < 0.5) {
    stages.push_back(0.5);
    rest /= 0.5;
  }
  while (rest > 100.0) {
    stages.push_back(100.0);
    rest /= 100.0;
  }
  if (rest != 1.0) stages.push_back(rest);
  return stages;
}

PlayerBudget player_budget(std::uint32_t width, std::uint32_t height, std::uint64_t picture_bytes,
                           unsigned cores) {
  PlayerBudget budget;
  budget.queue_frames = queue_frames_for(converted_bytes(width, height));
  // libavcodec's own choice: one more than the processors, at most 16.
  const std::uint64_t automatic = cores > 1 ? std::min(cores + 1u, 16u) : 1u;
  const std::uint64_t fitting =
      std::max<std::uint64_t>(kDecoderBytes / std::max<std::uint64_t>(picture_bytes, 1), 1);
  budget.decoder_threads = fitting < automatic ? static_cast<int>(fitting) : 0;
  return budget;
}

std::uint64_t dropped_between(double dt, double p) {
  if (!(p > 0.0) || !(dt > 1.65 * p) || !(dt < 2.0)) return 0;
  const auto frames = std::max<std::int64_t>(std::llround(dt / p), 1);
  return static_cast<std::uint64_t>(frames - 1);
}

void PlaybackClock::anchor(double media_seconds, SteadyTime now) {
  anchor_media_ = media_seconds;
  anchor_wall_ = now;
}

void PlaybackClock::set_rate(double rate, SteadyTime now) {
  anchor(at(now), now);
  rate_ = rate;
}

void PlaybackClock::set_running(bool running, SteadyTime now) {
  anchor(at(now), now);
  running_ = running;
}

double PlaybackClock::at(SteadyTime now) const {
  double t = anchor_media_;
  if (running_) {
    t += std::chrono::duration<double>(now - anchor_wall_).count() * rate_;
  }
  return std::min(t, std::max(end_, anchor_media_));
}

// ------------------------------------------------------------------------------------------------
// The decoder thread of one loaded video.

class AvPlayerEngine::Video {
 public:
  project::Uuid clip_id;
  project::FrameRate fps;
  Ticks duration;             // the clip's, at least 0
  double item_seconds = 0.0;  // the file's own duration, 0 when unknown

  static std::expected<std::unique_ptr<Video>, MediaError> open(const fs::path& path,
                                                                project::FrameRate fps,
                                                                std::function<SteadyTime()> now,
                                                                std::function<void()> before_seek);
  ~Video();

  // The running playback clock, or none while paused or held for a seek: while it runs, pictures
  // that are already superseded at its time are dropped.
  void set_clock(std::optional<PlaybackClock> clock);
  // See AvPlayerEngine::decoder_waiting.
  bool waiting() const;

  // Replaces whatever is queued with the frame the seek lands on; the decoder clears the flag
  // once that frame is queued or the seek failed.
  void request_seek(SeekRequest request);
  // The newest queued frame that is due at `clock` (or the frame a seek landed on), with every
  // older one dropped.
  std::optional<QueuedFrame> take_due(Ticks clock);
  // Takes back the buffer of a frame that take_due handed out.
  void recycle(std::vector<std::uint8_t> buffer);
  // The bytes of the converted frames held now, and the most held since the video was opened.
  std::pair<std::uint64_t, std::uint64_t> held_bytes() const;
  std::optional<std::string> error() const;
  void set_sound(float rate, bool muted, bool playing);
  bool sound_open() const { return sound_device_ != 0; }

 private:
  Video() = default;
  void run() noexcept;
  void loop();
  void seek_to(const SeekRequest& request);
  void fail(std::string message);
  // The clock's time now, when it runs. Called with the mutex held.
  std::optional<Ticks> clock_now() const;
  // Drops queued frames that a later queued frame has superseded at `clock`. Mutex held.
  void drop_superseded(std::optional<Ticks> clock);
  // Converts a picture and queues it, unless a seek or stop came meanwhile.
  void push(const AVFrame* picture);
  // When `at` lies far behind the clock and a key frame lies between them: moves the input to
  // the last key frame at or before the clock. Returns whether it moved.
  bool skip_ahead(Ticks at, Ticks clock);
  // The next decoded picture with its time; false at the end of the stream.
  std::expected<bool, std::string> decode_next(AVFrame* out);
  std::optional<Ticks> time_of(const AVFrame* frame) const;
  bool convert(const AVFrame* picture, QueuedFrame& out);
  // A buffer of `bytes` for a converted picture: a spare one when there is one.
  std::vector<std::uint8_t> buffer_for(std::size_t bytes);
  // Keeps a held buffer as a spare while the held frames stay within the limit, else frees it.
  // Mutex held.
  void keep_spare(std::vector<std::uint8_t> buffer);
  void decode_sound(const AVPacket* packet);
  void play_sound(const AVFrame* decoded);
  void queue_sound(const float* samples, int frames);
  bool ensure_tempo(double rate);
  void reset_sound();

  // Owned by the decoder thread once it runs.
  FormatPtr format_;
  CodecPtr video_codec_;
  CodecPtr sound_codec_;
  int video_stream_ = -1;
  int sound_stream_ = -1;
  std::int64_t start_ticks_ = 0;
  Ticks period_{3600};  // one frame period of the clip
  std::function<SteadyTime()> now_;
  PacketPtr packet_;
  FramePtr carry_;                   // a picture decoded past a seek's target, shown next
  std::optional<Ticks> skipped_to_;  // the key frame of the last skip ahead since the last seek
  bool input_ended_ = false;
  SwsPtr scaler_;
  SwrPtr resampler_;
  FramePtr sound_frame_;
  GraphPtr tempo_graph_;
  AVFilterContext* tempo_in_ = nullptr;
  AVFilterContext* tempo_out_ = nullptr;
  double tempo_rate_ = 1.0;
  std::int64_t tempo_pts_ = 0;
  std::vector<float> sound_buffer_;
  std::function<void()> before_seek_;

  SDL_AudioDeviceID sound_device_ = 0;
  std::atomic<float> sound_rate_{1.0f};
  std::atomic<bool> sound_muted_{false};

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
  bool dead_ = false;  // the decoder thread ended on a failure
  std::optional<SeekRequest> pending_;
  std::optional<PlaybackClock> clock_;
  std::deque<QueuedFrame> queue_;
  std::vector<std::vector<std::uint8_t>> spares_;
  // The queue's length, from the size of the converted frames. The decoder checks for room
  // before it decodes but may queue the picture it held back too, so it holds at most one frame
  // more: the queued, the spare and the one being filled stay within `held_limit_` bytes.
  std::size_t depth_ = kQueueFrames;
  std::uint64_t held_limit_ = 0;
  std::uint64_t held_bytes_ = 0;  // capacity of the queued, spare and in-hand buffers
  std::uint64_t held_peak_ = 0;
  std::optional<std::string> error_;
  std::thread thread_;
};

std::expected<std::unique_ptr<AvPlayerEngine::Video>, MediaError> AvPlayerEngine::Video::open(
    const fs::path& path, project::FrameRate fps, std::function<SteadyTime()> now,
    std::function<void()> before_seek) {
  auto failed = [&](std::string_view cause) {
    return std::unexpected(
        MediaError::process(fmt::format("Failed to open video {}: {}", path.string(), cause)));
  };
  std::unique_ptr<Video> video(new Video());
  video->before_seek_ = std::move(before_seek);
  video->now_ = std::move(now);
  video->period_ = std::max(Ticks::from_frame(1, fps), Ticks(1));
  AVFormatContext* raw = nullptr;
  // Only a video container, and only the file itself: a playlist or list among the project's
  // files opens nothing it names.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", std::string(kVideoFormats).c_str(), 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return failed(av_error_text(opened));
  video->format_.reset(raw);
  if (const int r = avformat_find_stream_info(raw, nullptr); r < 0) {
    return failed(av_error_text(r));
  }
  video->video_stream_ = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video->video_stream_ < 0) return failed("no video stream");
  const AVCodecParameters* params = raw->streams[video->video_stream_]->codecpar;
  const auto width = static_cast<std::uint32_t>(std::max(params->width, 0));
  const auto height = static_cast<std::uint32_t>(std::max(params->height, 0));
  const int picture_size =
      params->format >= 0 && width > 0 && height > 0
          ? av_image_get_buffer_size(static_cast<AVPixelFormat>(params->format), params->width,
                                     params->height, 1)
          : -1;
  // Without a known pixel format, 8-bit 4:2:0.
  const std::uint64_t picture_bytes = picture_size > 0 ? static_cast<std::uint64_t>(picture_size)
                                                       : std::uint64_t{width} * height * 3 / 2;
  const PlayerBudget budget = player_budget(width, height, picture_bytes, usable_cores());
  video->depth_ = budget.queue_frames;
  video->held_limit_ = std::max(kQueueBytes, 2 * converted_bytes(width, height));
  spdlog::debug("Playing {} x {}: {} decoder threads, {} frames queued ahead", width, height,
                budget.decoder_threads == 0 ? std::string("automatic")
                                            : std::to_string(budget.decoder_threads),
                budget.queue_frames);
  auto codec = open_decoder(raw->streams[video->video_stream_], budget.decoder_threads);
  if (!codec) return failed(codec.error());
  video->video_codec_ = std::move(*codec);
  if (raw->start_time != AV_NOPTS_VALUE) {
    video->start_ticks_ = av_rescale_q(raw->start_time, AV_TIME_BASE_Q, kTickBase);
  }
  if (raw->duration != AV_NOPTS_VALUE && raw->duration > 0) {
    video->item_seconds = static_cast<double>(raw->duration) / AV_TIME_BASE;
  }

  const int sound = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (sound >= 0) {
    if (auto sound_codec = open_decoder(raw->streams[sound], 0)) {
      video->sound_device_ = open_sound_device();
      if (video->sound_device_ != 0) {
        video->sound_codec_ = std::move(*sound_codec);
        video->sound_stream_ = sound;
      }
    } else {
      spdlog::warn("Playing {} without sound: {}", path.string(), sound_codec.error());
    }
  }
  // Only the streams played are demuxed.
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    if (static_cast<int>(i) != video->video_stream_ && static_cast<int>(i) != video->sound_stream_)
      raw->streams[i]->discard = AVDISCARD_ALL;
  }
  video->packet_.reset(av_packet_alloc());
  video->carry_.reset(av_frame_alloc());
  video->sound_frame_.reset(av_frame_alloc());
  if (!video->packet_ || !video->carry_ || !video->sound_frame_) return failed("out of memory");
  try {
    video->thread_ = std::thread([v = video.get()] { v->run(); });
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return video;
}

AvPlayerEngine::Video::~Video() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  if (sound_device_ != 0) SDL_CloseAudioDevice(sound_device_);
}

void AvPlayerEngine::Video::request_seek(SeekRequest request) {
  {
    std::lock_guard lock(mutex_);
    if (dead_) {
      request.flag->store(false);
      return;
    }
    for (QueuedFrame& frame : queue_) keep_spare(std::move(frame.bgra));
    queue_.clear();
    pending_ = std::move(request);
  }
  wake_.notify_all();
}

std::optional<QueuedFrame> AvPlayerEngine::Video::take_due(Ticks clock) {
  std::optional<QueuedFrame> taken;
  {
    std::lock_guard lock(mutex_);
    std::size_t due = 0;
    while (due < queue_.size()) {
      const QueuedFrame& frame = queue_[due];
      if (!frame.seek_frame && frame.time && *frame.time > clock) break;
      ++due;
    }
    if (due == 0) return std::nullopt;
    taken = std::move(queue_[due - 1]);
    held_bytes_ -= taken->bgra.capacity();
    for (std::size_t i = 0; i + 1 < due; ++i) keep_spare(std::move(queue_[i].bgra));
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(due));
  }
  wake_.notify_all();
  return taken;
}

void AvPlayerEngine::Video::recycle(std::vector<std::uint8_t> buffer) {
  std::lock_guard lock(mutex_);
  if (buffer.capacity() == 0 || held_bytes_ + buffer.capacity() > held_limit_) return;
  held_bytes_ += buffer.capacity();
  held_peak_ = std::max(held_peak_, held_bytes_);
  spares_.push_back(std::move(buffer));
}

void AvPlayerEngine::Video::keep_spare(std::vector<std::uint8_t> buffer) {
  if (held_bytes_ <= held_limit_) {
    spares_.push_back(std::move(buffer));
  } else {
    held_bytes_ -= buffer.capacity();
  }
}

std::pair<std::uint64_t, std::uint64_t> AvPlayerEngine::Video::held_bytes() const {
  std::lock_guard lock(mutex_);
  return {held_bytes_, held_peak_};
}

void AvPlayerEngine::Video::set_clock(std::optional<PlaybackClock> clock) {
  {
    std::lock_guard lock(mutex_);
    clock_ = clock;
  }
  wake_.notify_all();
}

std::optional<Ticks> AvPlayerEngine::Video::clock_now() const {
  if (!clock_ || !clock_->running()) return std::nullopt;
  const double t = clock_->at(now_());
  if (!std::isfinite(t)) return std::nullopt;
  return seconds_to_ticks(t);
}

void AvPlayerEngine::Video::drop_superseded(std::optional<Ticks> clock) {
  if (!clock) return;
  while (queue_.size() >= 2 && !queue_[0].seek_frame && queue_[1].time &&
         *queue_[1].time <= *clock) {
    keep_spare(std::move(queue_[0].bgra));
    queue_.pop_front();
  }
}

bool AvPlayerEngine::Video::waiting() const {
  std::lock_guard lock(mutex_);
  if (dead_ || ended_) return !pending_;
  if (pending_ || queue_.size() < depth_) return false;
  // A single queued frame waits for the engine to take it.
  if (queue_.size() < 2) return true;
  const std::optional<Ticks> clock = clock_now();
  return !clock || !queue_[1].time || *queue_[1].time > *clock || queue_[0].seek_frame;
}

std::optional<std::string> AvPlayerEngine::Video::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void AvPlayerEngine::Video::set_sound(float rate, bool muted, bool playing) {
  sound_rate_ = rate;
  sound_muted_ = muted;
  if (sound_device_ != 0) SDL_PauseAudioDevice(sound_device_, playing ? 0 : 1);
}

void AvPlayerEngine::Video::fail(std::string message) {
  spdlog::error("Playback stopped: {}", message);
  std::lock_guard lock(mutex_);
  if (!error_) error_ = std::move(message);
  ended_ = true;
}

void AvPlayerEngine::Video::run() noexcept {
  try {
    loop();
    return;
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown decoder failure");
  }
  // The thread is gone: a seek asked for from now on fails at once.
  std::lock_guard lock(mutex_);
  dead_ = true;
  if (pending_) pending_->flag->store(false);
  pending_.reset();
}

void AvPlayerEngine::Video::loop() {
  // The newest decoded picture that was already late when it came (a period past its time): it
  // is converted only once the next picture shows that nothing newer is due (or the clock stops,
  // or the input ends).
  FramePtr held(av_frame_alloc());
  FramePtr picture(av_frame_alloc());
  if (!held || !picture) throw std::bad_alloc();
  bool holding = false;
  for (;;) {
    std::optional<SeekRequest> seek;
    bool release_held = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop_) return;
        if (pending_) {
          seek = std::move(pending_);
          pending_.reset();
          ended_ = false;
          break;
        }
        const std::optional<Ticks> clock = clock_now();
        if (holding && !clock) {
          release_held = true;
          break;
        }
        drop_superseded(clock);
        if (!ended_ && queue_.size() < depth_) break;
        if (!clock) {
          wake_.wait(lock);
          continue;
        }
        // Sleep until the second queued frame is due (the first is then superseded).
        auto until_due = kClockRecheck;
        const double rate = clock_->rate();
        if (queue_.size() >= 2 && queue_[1].time && rate > 0.0) {
          const double seconds = ticks_to_seconds(*queue_[1].time - *clock) / rate;
          until_due = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::duration<double>(std::max(seconds, 0.0)));
        }
        wake_.wait_for(lock, std::clamp(until_due, std::chrono::milliseconds(1), kClockRecheck));
      }
    }
    if (seek) {
      av_frame_unref(held.get());
      holding = false;
      try {
        seek_to(*seek);
      } catch (...) {
        seek->flag->store(false);
        throw;
      }
      continue;
    }
    if (release_held) {
      push(held.get());
      av_frame_unref(held.get());
      holding = false;
      continue;
    }
    auto decoded = decode_next(picture.get());
    if (!decoded) {
      fail(decoded.error());
      continue;
    }
    if (!*decoded) {
      if (holding) push(held.get());
      av_frame_unref(held.get());
      holding = false;
      std::lock_guard lock(mutex_);
      ended_ = true;
      continue;
    }
    const std::optional<Ticks> time = time_of(picture.get());
    std::optional<Ticks> clock;
    {
      std::lock_guard lock(mutex_);
      clock = clock_now();
    }
    if (clock && time && *time + period_ <= *clock) {
      // Late (the next picture is due too): it supersedes the held picture, which is dropped
      // unconverted.
      av_frame_unref(held.get());
      av_frame_move_ref(held.get(), picture.get());
      holding = true;
      if (skip_ahead(*time, *clock)) {
        av_frame_unref(held.get());
        holding = false;
      }
      continue;
    }
    if (holding) push(held.get());
    av_frame_unref(held.get());
    holding = false;
    push(picture.get());
    av_frame_unref(picture.get());
  }
}

void AvPlayerEngine::Video::push(const AVFrame* decoded) {
  QueuedFrame frame;
  if (!convert(decoded, frame)) return;
  std::lock_guard lock(mutex_);
  if (!pending_ && !stop_) {
    queue_.push_back(std::move(frame));
  } else {
    keep_spare(std::move(frame.bgra));
  }
}

bool AvPlayerEngine::Video::skip_ahead(Ticks at, Ticks clock) {
  if (clock - at < Ticks(period_.value * kSkipBehindFrames)) return false;
  AVStream* stream = format_->streams[video_stream_];
  const std::int64_t ts =
      av_rescale_q(project::sat_add(clock.value, start_ticks_), kTickBase, stream->time_base);
  const AVIndexEntry* key =
      avformat_index_get_entry_from_timestamp(stream, ts, AVSEEK_FLAG_BACKWARD);
  if (key == nullptr) return false;
  const Ticks key_time(
      project::sat_sub(av_rescale_q(key->timestamp, stream->time_base, kTickBase), start_ticks_));
  // Decoding on reaches a key frame this close as soon as a skip would. The index's times need
  // not be the pictures' (the demuxer may land on an earlier key frame), so a skip never aims at
  // a key frame at or before the last one.
  if (key_time <= at + period_ || (skipped_to_ && key_time <= *skipped_to_)) return false;
  if (av_seek_frame(format_.get(), video_stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) return false;
  skipped_to_ = key_time;
  spdlog::debug("Decoder {:.2f} s behind the clock: skipping ahead to {:.2f} s",
                ticks_to_seconds(clock - at), ticks_to_seconds(key_time));
  avcodec_flush_buffers(video_codec_.get());
  av_frame_unref(carry_.get());
  input_ended_ = false;
  reset_sound();
  return true;
}

void AvPlayerEngine::Video::seek_to(const SeekRequest& request) {
  if (before_seek_) before_seek_();
  auto settle = [&](std::optional<QueuedFrame> landed) {
    std::lock_guard lock(mutex_);
    if (landed) queue_.push_back(std::move(*landed));
    request.flag->store(false);
  };

  AVStream* stream = format_->streams[video_stream_];
  const std::int64_t wanted = project::sat_add(request.target.value, start_ticks_);
  const std::int64_t ts = av_rescale_q(wanted, kTickBase, stream->time_base);
  if (av_seek_frame(format_.get(), video_stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(format_.get(), video_stream_, INT64_MIN, ts, ts, 0) < 0) {
    spdlog::warn("Seek to {} failed", request.target.value);
    settle(std::nullopt);
    return;
  }
  avcodec_flush_buffers(video_codec_.get());
  av_frame_unref(carry_.get());
  input_ended_ = false;
  skipped_to_.reset();
  reset_sound();

  // Exact: the last picture that starts at or before the target (the one whose interval holds
  // it), else the first after it. Otherwise the first picture within the tolerance.
  FramePtr candidate(av_frame_alloc());
  FramePtr picture(av_frame_alloc());
  if (!candidate || !picture) throw std::bad_alloc();
  bool have_candidate = false;
  for (;;) {
    if (stopping_) return;
    auto decoded = decode_next(picture.get());
    if (!decoded) {
      fail(decoded.error());
      break;
    }
    if (!*decoded) break;
    const std::optional<Ticks> time = time_of(picture.get());
    const bool past =
        !time || (request.exact ? *time > request.target
                                : time->value >= request.target.value - kSeekTolerance);
    if (past) {
      if (!request.exact || !have_candidate) {
        av_frame_unref(candidate.get());
        av_frame_move_ref(candidate.get(), picture.get());
        have_candidate = true;
      } else {
        av_frame_move_ref(carry_.get(), picture.get());
      }
      break;
    }
    av_frame_unref(candidate.get());
    av_frame_move_ref(candidate.get(), picture.get());
    have_candidate = true;
  }
  std::optional<QueuedFrame> landed;
  if (have_candidate) {
    QueuedFrame frame;
    if (convert(candidate.get(), frame)) {
      frame.seek_frame = true;
      landed = std::move(frame);
    }
  }
  settle(std::move(landed));
}

std::optional<Ticks> AvPlayerEngine::Video::time_of(const AVFrame* frame) const {
  std::int64_t pts = frame->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame->pts;
  if (pts == AV_NOPTS_VALUE) return std::nullopt;
  const std::int64_t ticks =
      av_rescale_q(pts, format_->streams[video_stream_]->time_base, kTickBase);
  if (ticks == AV_NOPTS_VALUE) return std::nullopt;  // out of range
  return Ticks(project::sat_sub(ticks, start_ticks_));
}

std::expected<bool, std::string> AvPlayerEngine::Video::decode_next(AVFrame* out) {
  if (carry_->buf[0] != nullptr) {
    av_frame_unref(out);
    av_frame_move_ref(out, carry_.get());
    return true;
  }
  for (;;) {
    if (stopping_) return false;
    const int received = avcodec_receive_frame(video_codec_.get(), out);
    if (received == 0) return true;
    if (received == AVERROR_EOF) return false;
    if (received != AVERROR(EAGAIN)) return std::unexpected(av_error_text(received));
    if (input_ended_) return false;

    const int read = av_read_frame(format_.get(), packet_.get());
    if (read == AVERROR_EOF) {
      input_ended_ = true;
      avcodec_send_packet(video_codec_.get(), nullptr);
      continue;
    }
    if (read < 0) return std::unexpected("Failed to read video: " + av_error_text(read));
    if (packet_->stream_index == video_stream_) {
      const int sent = avcodec_send_packet(video_codec_.get(), packet_.get());
      if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA) {
        av_packet_unref(packet_.get());
        return std::unexpected("Failed to decode video: " + av_error_text(sent));
      }
    } else if (packet_->stream_index == sound_stream_) {
      decode_sound(packet_.get());
    }
    av_packet_unref(packet_.get());
  }
}

std::vector<std::uint8_t> AvPlayerEngine::Video::buffer_for(std::size_t bytes) {
  std::vector<std::uint8_t> buffer;
  {
    std::lock_guard lock(mutex_);
    depth_ = queue_frames_for(bytes);
    held_limit_ = std::max<std::uint64_t>(kQueueBytes, 2 * std::uint64_t{bytes});
    if (!spares_.empty()) {
      buffer = std::move(spares_.back());
      spares_.pop_back();
    }
  }
  const std::size_t before = buffer.capacity();
  buffer.resize(bytes);
  std::lock_guard lock(mutex_);
  held_bytes_ += buffer.capacity() - before;
  held_peak_ = std::max(held_peak_, held_bytes_);
  return buffer;
}

bool AvPlayerEngine::Video::convert(const AVFrame* picture, QueuedFrame& out) {
  if (picture->width <= 0 || picture->height <= 0 || picture->format < 0) return false;
  const auto [width, height] =
      fit_within(static_cast<std::uint32_t>(picture->width),
                 static_cast<std::uint32_t>(picture->height), kMaxImageSide);
  scaler_.reset(sws_getCachedContext(scaler_.release(), picture->width, picture->height,
                                     static_cast<AVPixelFormat>(picture->format),
                                     static_cast<int>(width), static_cast<int>(height),
                                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler_) return false;
  out.bgra = buffer_for(static_cast<std::size_t>(width) * height * 4);
  std::uint8_t* planes[4] = {out.bgra.data(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(width * 4), 0, 0, 0};
  if (sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, planes,
                strides) <= 0) {
    std::lock_guard lock(mutex_);
    keep_spare(std::move(out.bgra));
    return false;
  }
  out.width = width;
  out.height = height;
  out.time = time_of(picture);
  return true;
}

// ------------------------------------------------------------------------------------------------
// Sound: decoded, resampled to 48 kHz stereo floats, stretched by atempo at other rates and queued
// on the SDL device. The video clock leads; sound that runs too far ahead is dropped.

void AvPlayerEngine::Video::reset_sound() {
  if (!sound_codec_) return;
  avcodec_flush_buffers(sound_codec_.get());
  resampler_.reset();
  tempo_graph_.reset();
  tempo_in_ = tempo_out_ = nullptr;
  SDL_ClearQueuedAudio(sound_device_);
}

void AvPlayerEngine::Video::decode_sound(const AVPacket* packet) {
  if (!sound_codec_) return;
  if (avcodec_send_packet(sound_codec_.get(), packet) < 0) return;
  while (avcodec_receive_frame(sound_codec_.get(), sound_frame_.get()) == 0) {
    play_sound(sound_frame_.get());
    av_frame_unref(sound_frame_.get());
  }
}

bool AvPlayerEngine::Video::ensure_tempo(double rate) {
  if (tempo_graph_ && tempo_rate_ == rate) return true;
  tempo_graph_.reset(avfilter_graph_alloc());
  tempo_in_ = tempo_out_ = nullptr;
  if (!tempo_graph_) return false;
  const std::string source_args = fmt::format(
      "time_base=1/{0}:sample_rate={0}:sample_fmt=flt:channel_layout=stereo", kSoundRate);
  if (avfilter_graph_create_filter(&tempo_in_, avfilter_get_by_name("abuffer"), "in",
                                   source_args.c_str(), nullptr, tempo_graph_.get()) < 0 ||
      avfilter_graph_create_filter(&tempo_out_, avfilter_get_by_name("abuffersink"), "out", nullptr,
                                   nullptr, tempo_graph_.get()) < 0) {
    tempo_graph_.reset();
    return false;
  }
  AVFilterContext* last = tempo_in_;
  int index = 0;
  for (const double stage : atempo_stages(rate)) {
    AVFilterContext* tempo = nullptr;
    const std::string name = fmt::format("tempo{}", index++);
    const std::string args = fmt::format("tempo={}", stage);
    if (avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), name.c_str(),
                                     args.c_str(), nullptr, tempo_graph_.get()) < 0 ||
        avfilter_link(last, 0, tempo, 0) < 0) {
      tempo_graph_.reset();
      return false;
    }
    last = tempo;
  }
  if (avfilter_link(last, 0, tempo_out_, 0) < 0 ||
      avfilter_graph_config(tempo_graph_.get(), nullptr) < 0) {
    tempo_graph_.reset();
    return false;
  }
  tempo_rate_ = rate;
  tempo_pts_ = 0;
  return true;
}

void AvPlayerEngine::Video::play_sound(const AVFrame* decoded) {
  if (!resampler_) {
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, kSoundRate,
                            const_cast<AVChannelLayout*>(&decoded->ch_layout),
                            static_cast<AVSampleFormat>(decoded->format), decoded->sample_rate, 0,
                            nullptr) < 0) {
      return;
    }
    resampler_.reset(raw);
    if (swr_init(raw) < 0) {
      resampler_.reset();
      return;
    }
  }
  const int room = swr_get_out_samples(resampler_.get(), decoded->nb_samples);
  if (room <= 0) return;
  sound_buffer_.resize(static_cast<std::size_t>(room) * kSoundChannels);
  auto* out = reinterpret_cast<std::uint8_t*>(sound_buffer_.data());
  const int frames =
      swr_convert(resampler_.get(), &out, room,
                  const_cast<const std::uint8_t**>(decoded->extended_data), decoded->nb_samples);
  if (frames <= 0) return;

  const double rate = sound_rate_.load();
  if (rate == 1.0) {
    queue_sound(sound_buffer_.data(), frames);
    return;
  }
  if (!ensure_tempo(rate)) return;
  FramePtr block(av_frame_alloc());
  if (!block) return;
  block->format = AV_SAMPLE_FMT_FLT;
  block->sample_rate = kSoundRate;
  block->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  block->nb_samples = frames;
  block->pts = tempo_pts_;
  tempo_pts_ += frames;
  if (av_frame_get_buffer(block.get(), 0) < 0) return;
  std::memcpy(block->data[0], sound_buffer_.data(),
              static_cast<std::size_t>(frames) * kSoundChannels * sizeof(float));
  if (av_buffersrc_add_frame(tempo_in_, block.get()) < 0) return;
  while (av_buffersink_get_frame(tempo_out_, block.get()) >= 0) {
    queue_sound(reinterpret_cast<const float*>(block->data[0]), block->nb_samples);
    av_frame_unref(block.get());
  }
}

void AvPlayerEngine::Video::queue_sound(const float* samples, int frames) {
  const auto bytes = static_cast<std::uint32_t>(frames) * kSoundChannels * sizeof(float);
  if (SDL_GetQueuedAudioSize(sound_device_) + bytes > kMaxQueuedSoundBytes) return;
  if (sound_muted_) {
    static const std::vector<float> silence(kSoundRate * kSoundChannels, 0.0f);
    SDL_QueueAudio(sound_device_, silence.data(),
                   std::min<std::uint32_t>(bytes, silence.size() * sizeof(float)));
    return;
  }
  SDL_QueueAudio(sound_device_, samples, bytes);
}

// ------------------------------------------------------------------------------------------------
// The engine.

AvPlayerEngine::AvPlayerEngine() : AvPlayerEngine(PlayerOptions{}) {}

AvPlayerEngine::AvPlayerEngine(PlayerOptions options)
    : options_(std::move(options)), seek_in_flight_(std::make_shared<std::atomic<bool>>(false)) {}

AvPlayerEngine::~AvPlayerEngine() = default;

SteadyTime AvPlayerEngine::now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

std::expected<void, MediaError> AvPlayerEngine::load_video(const project::Uuid& clip_id,
                                                           const fs::path& path,
                                                           project::FrameRate fps, Ticks duration) {
  stop_and_clear();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    return std::unexpected(MediaError::process("Video file is missing: " + path.string()));
  }
  if (!on_main_thread()) {
    return std::unexpected(
        MediaError::process("The player must be initialized on the main thread"));
  }
  auto video = Video::open(
      path, fps, [this] { return now(); }, options_.before_seek);
  if (!video) return std::unexpected(video.error());
  video_ = std::move(*video);
  video_->clip_id = clip_id;
  video_->fps = fps;
  // A clip's duration comes from the project file as a plain integer; a negative one is empty.
  video_->duration = std::max(duration, Ticks(0));
  clock_ = PlaybackClock();
  clock_.set_end(video_->item_seconds > 0.0 ? video_->item_seconds
                                            : ticks_to_seconds(video_->duration));
  clock_.set_rate(rate(), now());
  playing_ = false;
  last_display_time_.reset();
  position_ = Ticks(0);
  dropped_frames_ = 0;
  frame_instants_.clear();
  video_->set_sound(rate(), muted(), false);
  seek(Ticks(0), true);
  return {};
}

std::expected<void, MediaError> AvPlayerEngine::load_image(const project::Uuid& clip_id,
                                                           const fs::path& path) {
  stop_and_clear();
  auto image = decode_image_file(path);
  if (!image) return std::unexpected(MediaError::process("Failed to open image: " + image.error()));
  show_image(clip_id, std::move(*image));
  return {};
}

void AvPlayerEngine::show_image(const project::Uuid& clip_id, DecodedImage image) {
  stop_and_clear();
  frame_ = std::move(image.rgba);
  frame_width_ = image.width;
  frame_height_ = image.height;
  frame_format_ = PixelFormat::Rgba8;
  ++frame_id_;
  image_ = clip_id;
}

void AvPlayerEngine::stop_and_clear() {
  video_.reset();  // stops and joins the decoder thread, closes the sound device
  image_.reset();
  playing_ = false;
  position_ = Ticks(0);
  parked_seek_.reset();
  seek_in_flight_ = std::make_shared<std::atomic<bool>>(false);
  seek_started_.reset();
  poll_until_.reset();
  frame_ = {};
  frame_width_ = frame_height_ = 0;
  frame_time_.reset();
  frame_instants_.clear();
  drift_ms_ = 0.0f;
  seek_ms_.reset();
  dropped_frames_ = 0;
  last_display_time_.reset();
  clock_held_at_.reset();
  settle_ = false;
  clock_ = PlaybackClock();
}

bool AvPlayerEngine::muted() const {
  return video_ && muted_at(mute_below_1x_, rate());
}

bool AvPlayerEngine::audio() const {
  return video_ && video_->sound_open();
}

void AvPlayerEngine::apply_rate() {
  if (!video_) return;
  if (playing_) last_display_time_.reset();
  clock_.set_rate(rate(), now());
  share_clock();
  video_->set_sound(rate(), muted(), playing_);
}

void AvPlayerEngine::share_clock() {
  if (!video_) return;
  video_->set_clock(playing_ && !clock_held_at_ ? std::optional(clock_) : std::nullopt);
}

bool AvPlayerEngine::shows(Ticks t) const {
  if (!video_ || !frame_time_ || frame_.empty()) return false;
  const Ticks period = std::max(Ticks::from_frame(1, video_->fps), Ticks(1));
  return *frame_time_ <= t && t - *frame_time_ < period;
}

void AvPlayerEngine::set_speed(project::PlaybackSpeed speed) {
  if (speed == speed_) return;
  speed_ = speed;
  apply_rate();
}

void AvPlayerEngine::set_segment_speed(project::PlaybackSpeed speed) {
  if (speed == segment_speed_) return;
  segment_speed_ = speed;
  apply_rate();
}

void AvPlayerEngine::set_playing(bool playing) {
  if (!video_) {
    playing_ = false;
    return;
  }
  if (playing == playing_) return;
  playing_ = playing;
  last_display_time_.reset();
  const SteadyTime at = now();
  if (playing) {
    dropped_frames_ = 0;
    settle_ = false;
    clock_.set_rate(rate(), at);
    clock_.set_running(true, at);
  } else {
    // Playback stops where the last poll reported it, and the frame there is made sure of.
    clock_.set_running(false, at);
    if (!clock_held_at_) clock_.anchor(ticks_to_seconds(position_), at);
    settle_ = true;
  }
  share_clock();
  video_->set_sound(rate(), muted(), playing);
}

void AvPlayerEngine::set_mute_below_1x(bool mute) {
  mute_below_1x_ = mute;
  if (video_) video_->set_sound(rate(), muted(), playing_);
}

void AvPlayerEngine::seek(Ticks target, bool exact) {
  if (!video_) {
    position_ = target;
    return;
  }
  target = target.clamp(Ticks(0), video_->duration);
  position_ = target;
  settle_ = false;
  last_display_time_.reset();
  const SteadyTime at = now();
  poll_until_ = at + std::chrono::seconds(1);
  seek_started_ = exact ? std::optional(at) : std::nullopt;
  if (!seek_in_flight_->load()) {
    parked_seek_.reset();
    dispatch_seek(target, exact);
  } else {
    parked_seek_ = std::pair(target, exact);
  }
}

void AvPlayerEngine::dispatch_seek(Ticks target, bool exact) {
  seek_in_flight_->store(true);
  clock_held_at_ = target;
  share_clock();
  video_->request_seek({target, exact, seek_in_flight_});
}

bool AvPlayerEngine::poll() {
  if (!seek_in_flight_->load() && parked_seek_) {
    const auto [target, exact] = *parked_seek_;
    parked_seek_.reset();
    dispatch_seek(target, exact);
  }
  if (!video_) return false;

  const SteadyTime at = now();
  const bool in_flight = seek_in_flight_->load();
  if (!in_flight && clock_held_at_) {
    clock_.anchor(ticks_to_seconds(*clock_held_at_), at);
    clock_held_at_.reset();
    share_clock();
  }
  const double t = clock_held_at_ ? ticks_to_seconds(*clock_held_at_) : clock_.at(at);
  const double d = video_->item_seconds;
  if (std::isfinite(t) && t >= 0.0 && !in_flight) {
    position_ = playing_ && d > 0.0 && d <= t
                    ? video_->duration
                    : seconds_to_ticks(t).clamp(Ticks(0), video_->duration);
  }

  bool stored = false;
  if (auto frame = video_->take_due(seconds_to_ticks(t))) {
    // The seek may have landed since the flag was read above: the clock starts from now.
    if (clock_held_at_ && !seek_in_flight_->load()) {
      clock_.anchor(ticks_to_seconds(*clock_held_at_), at);
      clock_held_at_.reset();
      share_clock();
    }
    // The queued buffer becomes the frame, and the frame's buffer goes back to the decoder.
    frame_.swap(frame->bgra);
    frame_width_ = frame->width;
    frame_height_ = frame->height;
    frame_format_ = PixelFormat::Bgra8;
    ++frame_id_;
    frame_instants_.push_back(at);
    if (!parked_seek_ && !seek_in_flight_->load()) {
      poll_until_.reset();
      if (seek_started_) {
        seek_ms_ = std::chrono::duration<float, std::milli>(at - *seek_started_).count();
        seek_started_.reset();
      }
    }
    frame_time_ = frame->time;
    if (frame->time) {
      const double s = ticks_to_seconds(*frame->time);
      if (std::isfinite(t)) drift_ms_ = static_cast<float>((s - t) * 1000.0);
      if (playing_) {
        if (last_display_time_) {
          dropped_frames_ += dropped_between(s - *last_display_time_, 1.0 / video_->fps.as_f64());
        }
        last_display_time_ = s;
      }
    }
    video_->recycle(std::move(frame->bgra));
    stored = true;
  }
  if (playing_ && frame_time_ && std::isfinite(t)) {
    spdlog::debug("playback lag {:.2f} frame periods, {} dropped",
                  (t - ticks_to_seconds(*frame_time_)) * video_->fps.as_f64(), dropped_frames_);
  }
  if (settle_ && !playing_ && !is_seeking()) {
    settle_ = false;
    if (!shows(position_)) seek(position_, true);
  }
  while (!frame_instants_.empty() && frame_instants_.front() < at - std::chrono::seconds(1)) {
    frame_instants_.pop_front();
  }
  return stored;
}

bool AvPlayerEngine::needs_poll() const {
  if (is_seeking() || settle_) return true;
  return poll_until_ && now() < *poll_until_;
}

bool AvPlayerEngine::is_seeking() const {
  return parked_seek_ || seek_in_flight_->load();
}

bool AvPlayerEngine::decoder_waiting() const {
  return video_ && video_->waiting();
}

std::optional<std::string> AvPlayerEngine::error() const {
  return video_ ? video_->error() : std::nullopt;
}

PlaybackStats AvPlayerEngine::stats() const {
  PlaybackStats stats;
  stats.decoder = "FFmpeg (libavcodec)";
  stats.frames_last_second = static_cast<float>(frame_instants_.size());
  stats.target_fps =
      video_ ? static_cast<float>(static_cast<double>(rate()) * video_->fps.as_f64()) : 0.0f;
  stats.dropped_frames = dropped_frames_;
  stats.buffer_bytes = frame_.capacity();
  if (video_) std::tie(stats.queued_bytes, stats.queued_bytes_peak) = video_->held_bytes();
  stats.drift_ms = drift_ms_;
  stats.seek_ms = seek_ms_;
  stats.width = frame_width_;
  stats.height = frame_height_;
  return stats;
}

}  // namespace kestrova::media

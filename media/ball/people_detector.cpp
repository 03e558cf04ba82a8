#include "media/ball/people_detector.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <spdlog/spdlog.h>
#include <opencv2/imgproc.hpp>

#include "media/ball/backend_error.hpp"
#include "media/ball/model_rewrite.hpp"
#include "media/ball/ort.hpp"
#include "media/ball/runtime.hpp"
#include "project/atomic_file.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using project::PersonBox;

constexpr float kMinScore = 0.3f;
constexpr float kOverlap = 0.55f;
constexpr float kUnionFloor = 1.1920929e-7f;
constexpr float kLargeScore = 0.6f;
constexpr float kLargeHeight = 0.4f;
constexpr int kIntraOpThreads = 6;
constexpr int kPreferCpuPolicy = 1;

struct PeopleSession {
  std::filesystem::path model;
  std::filesystem::path library;
  std::uint64_t height = 0;
  std::uint64_t width = 0;
  ort::Session session;
  std::vector<Anchor> anchors;
  std::vector<float> input;
};

std::expected<PeopleSession, MediaError> build_session(const std::filesystem::path& model,
                                                       const std::filesystem::path& library,
                                                       std::uint64_t height, std::uint64_t width) {
  const auto started = std::chrono::steady_clock::now();
  auto text = project::read_file(model);
  if (!text) return std::unexpected(MediaError::io(std::move(text.error())));
  Bytes bytes(text->begin(), text->end());
  text->clear();
  if (height != kTileSide || width != kTileSide) {
    auto resized = resized_model(bytes, height, width);
    if (!resized) return std::unexpected(std::move(resized.error()));
    bytes = std::move(*resized);
  }
  auto env = runtime_environment(library);
  if (!env) return std::unexpected(std::move(env.error()));
  auto options = ort::SessionOptions::create(std::move(*env));
  if (!options) return std::unexpected(backend_error(options.error()));
  if (auto ok = options->set_ep_selection_policy(kPreferCpuPolicy); !ok) {
    return std::unexpected(backend_error(ok.error()));
  }
  if (auto ok = options->set_intra_op_threads(kIntraOpThreads); !ok) {
    return std::unexpected(backend_error(ok.error()));
  }
  // Between runs the intra-op workers wait asleep instead of spinning: the scan's reading
  // threads, its camera estimators and ffmpeg need those cores while the detector has nothing to
  // run.
  if (auto ok = options->add_config_entry("session.intra_op.allow_spinning", "0"); !ok) {
    return std::unexpected(backend_error(ok.error()));
  }
  // The CPU provider is built in; its arena stays on, and failing to say so is not an error.
  (void)options->enable_cpu_arena();
  auto session = options->commit_from_memory(bytes);
  if (!session) return std::unexpected(backend_error(session.error()));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  spdlog::debug(
      "[kestrova_media::ball::detector::people] Initialized Explain people detector shape=[{}, {}] "
      "elapsed_ms={}",
      height, width, elapsed.count());
  PeopleSession out{model, library, height, width, std::move(*session), grid(height, width), {}};
  out.input.assign(3 * height * width, 0.0f);
  return out;
}

// One process-wide session: the lock is held for a whole build or run. A build that fails keeps
// the held session; an exception escaping a build or a run leaves the slot refusing every call.
class SessionSlot {
 public:
  template <class Work>
  auto with(const std::filesystem::path& model, const std::filesystem::path& library,
            std::uint64_t height, std::uint64_t width, Work&& work)
      -> std::invoke_result_t<Work, PeopleSession&> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(backend_error(PoisonedLock{}));
    try {
      const bool reuse = held_ && held_->height == height && held_->width == width &&
                         same_library_path(held_->model, model) &&
                         same_library_path(held_->library, library);
      if (!reuse) {
        auto built = build_session(model, library, height, width);
        if (!built) return std::unexpected(std::move(built.error()));
        held_.reset();
        held_.emplace(std::move(*built));
      }
      return work(*held_);
    } catch (const cv::Exception& e) {
      poisoned_ = true;
      return std::unexpected(backend_error(e));
    } catch (const std::exception& e) {
      poisoned_ = true;
      return std::unexpected(backend_error(e));
    }
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::optional<PeopleSession> held_;
};

SessionSlot& slot_of(PeopleSlot slot) {
  static std::array<SessionSlot, 2> slots;
  return slots[slot == PeopleSlot::Patch ? 0 : 1];
}

std::span<const std::uint8_t> bgr_bytes(const cv::Mat& image) {
  CV_Assert(image.type() == CV_8UC3 && image.isContinuous());
  return {image.data, image.total() * 3};
}

float iou(const PersonBox& a, const PersonBox& b) {
  const float left = std::max(a.feet.x - a.width / 2.0f, b.feet.x - b.width / 2.0f);
  const float right = std::min(a.feet.x + a.width / 2.0f, b.feet.x + b.width / 2.0f);
  const float top = std::max(a.feet.y - a.height, b.feet.y - b.height);
  const float bottom = std::min(a.feet.y, b.feet.y);
  const float inter = std::max(0.0f, right - left) * std::max(0.0f, bottom - top);
  const float uni = std::max(a.width * a.height + b.width * b.height - inter, kUnionFloor);
  return inter / uni;
}

std::expected<std::vector<PersonBox>, MediaError> run_patch_or_full(
    PeopleSlot slot, const std::filesystem::path& model, const std::filesystem::path& library,
    const cv::Mat& image) {
  if (image.cols <= 0 || image.rows <= 0) {
    return std::unexpected(MediaError::process("Empty Explain frame"));
  }
  const auto cols = static_cast<std::uint64_t>(image.cols);
  const auto rows = static_cast<std::uint64_t>(image.rows);
  const std::uint64_t height = people::input_side(rows);
  const std::uint64_t width = people::input_side(cols);
  return slot_of(slot).with(model, library, height, width, [&](PeopleSession& s) {
    return catch_backend([&]() -> std::expected<std::vector<PersonBox>, MediaError> {
      if (auto filled = fill_input(s.input, bgr_bytes(image), cols, rows, 0, 0, height, width);
          !filled) {
        return std::unexpected(std::move(filled.error()));
      }
      const std::array<std::int64_t, 4> shape = {1, 3, static_cast<std::int64_t>(height),
                                                 static_cast<std::int64_t>(width)};
      auto output = s.session.run(s.input, shape);
      if (!output) return std::unexpected(backend_error(output.error()));
      const std::vector<std::int64_t> expected = {1, static_cast<std::int64_t>(s.anchors.size()),
                                                  static_cast<std::int64_t>(kRowLength)};
      if (!output->is_tensor() || output->element_type() != ort::kFloat ||
          output->shape() != expected) {
        return std::unexpected(MediaError::process(fmt::format(
            "Unexpected whole-frame YOLOX output [{}]", fmt::join(output->shape(), ", "))));
      }
      return people::decode_people({output->data(), s.anchors.size() * kRowLength}, s.anchors,
                                   static_cast<std::uint32_t>(cols),
                                   static_cast<std::uint32_t>(rows));
    });
  });
}

}  // namespace

namespace people {

std::uint64_t input_side(std::uint64_t length) {
  return (length + 31) / 32 * 32;
}

std::vector<PersonBox> decode_people(std::span<const float> rows, std::span<const Anchor> anchors,
                                     std::uint32_t image_width, std::uint32_t image_height) {
  std::vector<PersonBox> boxes;
  const std::size_t count = std::min(rows.size() / kRowLength, anchors.size());
  const auto columns = static_cast<float>(image_width);
  const auto lines = static_cast<float>(image_height);
  for (std::size_t i = 0; i < count; ++i) {
    const float* r = rows.data() + i * kRowLength;
    const Anchor& a = anchors[i];
    const float score = r[4] * r[kPersonColumn];
    if (!std::isfinite(score) || score < kMinScore) continue;
    const float w = std::exp(r[2]) * a.stride;
    const float h = std::exp(r[3]) * a.stride;
    const float cx = (r[0] + a.x) * a.stride;
    const float cy = (r[1] + a.y) * a.stride;
    if (!std::isfinite(w) || !std::isfinite(h)) continue;
    if (!(cx >= 0.0f && cx < columns && cy >= 0.0f && cy < lines)) continue;
    boxes.push_back({{cx, cy + h / 2.0f}, w, h, score});
  }
  std::ranges::stable_sort(boxes, [](const PersonBox& a, const PersonBox& b) {
    return project::total_cmp(a.score, b.score) > 0;
  });
  return suppress_overlaps(boxes);
}

std::vector<PersonBox> suppress_overlaps(const std::vector<PersonBox>& boxes) {
  std::vector<PersonBox> kept;
  for (const PersonBox& box : boxes) {
    const bool overlaps =
        std::ranges::any_of(kept, [&](const PersonBox& k) { return iou(box, k) > kOverlap; });
    if (!overlaps) kept.push_back(box);
  }
  return kept;
}

Letterbox letterbox(std::uint32_t columns, std::uint32_t rows) {
  const double scale =
      static_cast<double>(kTileSide) / static_cast<double>(std::max(columns, rows));
  const auto side = [&](std::uint32_t n) {
    const auto v = project::round_saturating<std::int64_t>(static_cast<double>(n) * scale);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, kTileSide));
  };
  return {side(columns), side(rows)};
}

std::vector<PersonBox> letterbox_choice(std::vector<PersonBox> boxes, Letterbox content) {
  const auto w = static_cast<float>(content.width);
  const auto h = static_cast<float>(content.height);
  std::erase_if(
      boxes, [&](const PersonBox& b) { return !(b.feet.x < w && b.feet.y - b.height / 2.0f < h); });
  const bool large = std::ranges::any_of(boxes, [&](const PersonBox& b) {
    return b.score >= kLargeScore && b.height > kLargeHeight * h;
  });
  if (!large) boxes.clear();
  return boxes;
}

std::vector<PersonBox> torso_filter(const std::vector<PersonBox>& boxes,
                                    std::span<const float> details) {
  float top_score = 0.0f;
  float top_height = 0.0f;
  for (const PersonBox& b : boxes) {
    top_score = project::nan_max(top_score, b.score);
    top_height = project::nan_max(top_height, b.height);
  }
  const auto prominent = [&](const PersonBox& b) {
    return b.height >= 0.4f * top_height && b.score >= 0.5f * top_score;
  };
  float top_detail = 0.0f;
  for (std::size_t i = 0; i < boxes.size() && i < details.size(); ++i) {
    if (prominent(boxes[i])) top_detail = project::nan_max(top_detail, details[i]);
  }
  std::vector<PersonBox> out;
  for (std::size_t i = 0; i < boxes.size() && i < details.size(); ++i) {
    if (prominent(boxes[i]) && details[i] >= 0.3f * top_detail) out.push_back(boxes[i]);
  }
  return out;
}

std::expected<std::vector<PersonBox>, MediaError> detect_with(const cv::Mat& frame,
                                                              const PassRunner& pass) {
  if (frame.cols <= 0 || frame.rows <= 0) {
    return std::unexpected(MediaError::process("Empty Explain frame"));
  }
  const auto content =
      letterbox(static_cast<std::uint32_t>(frame.cols), static_cast<std::uint32_t>(frame.rows));
  auto padded = catch_backend([&]() -> std::expected<cv::Mat, MediaError> {
    cv::Mat resized;
    cv::resize(frame, resized,
               cv::Size(static_cast<int>(content.width), static_cast<int>(content.height)), 0.0,
               0.0, cv::INTER_LINEAR);
    cv::Mat out;
    cv::copyMakeBorder(resized, out, 0, static_cast<int>(kTileSide - content.height), 0,
                       static_cast<int>(kTileSide - content.width), cv::BORDER_CONSTANT,
                       cv::Scalar(kPadValue, kPadValue, kPadValue));
    return out;
  });
  if (!padded) return std::unexpected(std::move(padded.error()));
  auto patch = pass(PeopleSlot::Patch, *padded);
  if (!patch) return std::unexpected(std::move(patch.error()));
  auto boxes = letterbox_choice(std::move(*patch), content);
  if (boxes.empty()) return pass(PeopleSlot::Full, frame);

  const float sx = static_cast<float>(frame.cols) / static_cast<float>(content.width);
  const float sy = static_cast<float>(frame.rows) / static_cast<float>(content.height);
  std::vector<float> details;
  details.reserve(boxes.size());
  for (PersonBox& b : boxes) {
    b.feet.x *= sx;
    b.width *= sx;
    b.feet.y *= sy;
    b.height *= sy;
    auto detail = body_detail(frame, b);
    if (!detail) return std::unexpected(std::move(detail.error()));
    details.push_back(*detail);
  }
  return torso_filter(boxes, details);
}

}  // namespace people

std::expected<std::vector<PersonBox>, MediaError> predict(
    PeopleSlot slot, const std::filesystem::path& model,
    const std::optional<std::filesystem::path>& library, const cv::Mat& image) {
  return run_patch_or_full(slot, model, runtime_library_path(library), image);
}

std::expected<std::vector<PersonBox>, MediaError> detect(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& library,
    const cv::Mat& frame) {
  const std::filesystem::path lib = runtime_library_path(library);
  return people::detect_with(frame, [&](PeopleSlot slot, const cv::Mat& image) {
    return run_patch_or_full(slot, model, lib, image);
  });
}

std::expected<float, MediaError> body_detail(const cv::Mat& frame, const PersonBox& box) {
  return catch_backend([&]() -> std::expected<float, MediaError> {
    if (frame.cols <= 2 || frame.rows <= 2) return 0.0f;
    const auto bytes = bgr_bytes(frame);
    const auto cols = static_cast<std::uint64_t>(frame.cols);
    const auto rows = static_cast<std::uint64_t>(frame.rows);
    // Clamped in floats, truncated with saturation (NaN to 0), and kept inside 1 … side − 1 so
    // that the neighbours of every sampled pixel lie in the frame.
    const auto edge = [](float v, std::uint64_t side) {
      const float hi = static_cast<float>(side - 1);
      const auto cut = project::saturating_cast<std::uint64_t>(std::clamp(v, 1.0f, hi));
      return std::clamp<std::uint64_t>(cut, 1, side - 1);
    };
    const std::uint64_t left = edge(box.feet.x - 0.32f * box.width, cols);
    const std::uint64_t right = edge(box.feet.x + 0.32f * box.width, cols);
    const std::uint64_t top = edge(box.feet.y - 0.93f * box.height, rows);
    const std::uint64_t bottom = edge(box.feet.y - 0.08f * box.height, rows);
    const std::uint64_t step = std::max<std::uint64_t>(1, cols / kTileSide);
    const auto count = [&](std::uint64_t lo, std::uint64_t hi) -> std::uint64_t {
      return hi > lo ? (hi - lo + step - 1) / step : 0;
    };
    const std::uint64_t ny = count(top, bottom);
    const std::uint64_t nx = count(left, right);
    if (ny == 0 || nx == 0) return 0.0f;
    const auto green = [&](std::uint64_t x, std::uint64_t y) {
      return static_cast<int>(bytes[(y * cols + x) * 3 + 1]);
    };
    std::uint64_t sum = 0;
    for (std::uint64_t j = 0; j < ny; ++j) {
      const std::uint64_t y = top + j * step;
      for (std::uint64_t i = 0; i < nx; ++i) {
        const std::uint64_t x = left + i * step;
        sum += static_cast<std::uint64_t>(std::abs(green(x + 1, y) - green(x - 1, y)) +
                                          std::abs(green(x, y + 1) - green(x, y - 1)));
      }
    }
    return static_cast<float>(static_cast<double>(sum) / static_cast<double>(ny * nx));
  });
}

std::expected<void, MediaError> warm_people_detector(
    const std::filesystem::path& model, const std::optional<std::filesystem::path>& library,
    std::uint32_t width, std::uint32_t height) {
  const std::filesystem::path lib = runtime_library_path(library);
  const auto nothing = [](PeopleSession&) -> std::expected<void, MediaError> { return {}; };
  if (auto ok = slot_of(PeopleSlot::Patch).with(model, lib, kTileSide, kTileSide, nothing); !ok) {
    return ok;
  }
  if (width == 0 || height == 0) return {};
  return slot_of(PeopleSlot::Full)
      .with(model, lib, people::input_side(height), people::input_side(width), nothing);
}

std::expected<cv::Mat, MediaError> rgb_to_bgr(std::uint32_t width, std::uint32_t height,
                                              std::span<const std::uint8_t> bytes) {
  return catch_backend([&]() -> std::expected<cv::Mat, MediaError> {
    CV_Assert(width <= INT_MAX && height <= INT_MAX);
    CV_Assert(static_cast<std::uint64_t>(bytes.size()) ==
              static_cast<std::uint64_t>(height) * width * 3);
    const cv::Mat view(static_cast<int>(height), static_cast<int>(width), CV_8UC3,
                       const_cast<std::uint8_t*>(bytes.data()));
    cv::Mat out;
    cv::cvtColor(view, out, cv::COLOR_RGB2BGR);
    return out;
  });
}

}  // namespace kestrova::media::ball

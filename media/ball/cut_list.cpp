#include "media/ball/cut_list.hpp"

#include <optional>
#include <utility>

#include "media/ball/backend_error.hpp"
#include "media/ball/camera.hpp"
#include "media/ball/decoding_thread.hpp"
#include "media/channel.hpp"
#include "project/numeric.hpp"

namespace kestrova::media::ball {

namespace {

using FrameItem = std::expected<cv::Mat, MediaError>;

constexpr std::size_t kChannelFrames = 2;

std::int64_t window_frame(std::int64_t first, std::uint64_t index) {
  return project::sat_narrow(static_cast<project::i128>(first) + static_cast<project::i128>(index));
}

}  // namespace

std::expected<std::vector<std::int64_t>, MediaError> list_cuts(VideoFrames frames,
                                                               const ScanKey& key,
                                                               const std::atomic<bool>& cancel) {
  return catch_backend([&]() -> std::expected<std::vector<std::int64_t>, MediaError> {
    auto [sender, receiver] = bounded_channel<FrameItem>(kChannelFrames);
    DecodingThread<FrameItem> reader(receiver);
    auto started = reader.start([frames = std::move(frames), out = std::move(sender), &cancel,
                                 first = key.first_frame,
                                 count = key.count](const std::atomic<bool>& stop) mutable {
      VideoFrames source = std::move(frames);
      Sender<FrameItem> channel = std::move(out);
      feed(channel, stop, count, [&](std::uint64_t i) -> FrameItem {
        if (auto cancelled = check_cancel(cancel); !cancelled) {
          return std::unexpected(std::move(cancelled.error()));
        }
        return source.frame(window_frame(first, i));
      });
    });
    if (!started) return std::unexpected(std::move(started.error()));

    std::vector<std::int64_t> cuts;
    std::optional<CameraView> previous;
    for (std::uint64_t i = 0; i < key.count; ++i) {
      if (auto cancelled = check_cancel(cancel); !cancelled) {
        return std::unexpected(std::move(cancelled.error()));
      }
      auto frame = receive(receiver);
      if (!frame) return std::unexpected(std::move(frame.error()));
      auto view = camera_view(*frame, false, false);
      if (!view) return std::unexpected(std::move(view.error()));
      if (previous && starts_new_shot(*previous, *view)) {
        cuts.push_back(window_frame(key.first_frame, i));
      }
      previous = std::move(*view);
    }
    return cuts;
  });
}

}  // namespace kestrova::media::ball

#include "media/ball/camera.hpp"

#include <algorithm>
#include <cmath>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "media/ball/backend_error.hpp"

namespace kestrova::media::ball {

namespace {

constexpr int kSmallWidth = 480;
constexpr int kSmallHeight = 270;
constexpr int kThumbWidth = 64;
constexpr int kThumbHeight = 36;
constexpr double kHistogramCut = 0.3;
constexpr double kThumbnailCut = 0.7;
constexpr std::size_t kMinTracks = 12;

std::array<double, 1024> hue_saturation_histogram(const cv::Mat& small) {
  cv::Mat hsv;
  cv::cvtColor(small, hsv, cv::COLOR_BGR2HSV);
  std::array<double, 1024> bins{};
  for (int r = 0; r < hsv.rows; ++r) {
    const auto* p = hsv.ptr<cv::Vec3b>(r);
    for (int c = 0; c < hsv.cols; ++c) {
      const unsigned h = p[c][0];
      const unsigned s = p[c][1];
      bins[(h * 32 / 180) * 32 + s / 8] += 1.0;
    }
  }
  const double total = static_cast<double>(kSmallWidth) * kSmallHeight;
  for (double& b : bins) b /= total;
  return bins;
}

double histogram_distance(const std::array<double, 1024>& a, const std::array<double, 1024>& b) {
  double bc = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) bc += std::sqrt(a[i] * b[i]);
  return std::sqrt(std::max(1.0 - bc, 0.0));
}

// The best correlation of the current thumbnail with the previous one over shifts of up to 4
// pixels across and 2 down or up; -1 when no shift has variance in both.
double best_thumbnail_correlation(const std::array<std::uint8_t, 2304>& current,
                                  const std::array<std::uint8_t, 2304>& previous) {
  double best = -1.0;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -4; dx <= 4; ++dx) {
      std::uint32_t sc = 0, sp = 0, scc = 0, spp = 0, scp = 0;
      for (int y = std::max(0, -dy); y < std::min(kThumbHeight, kThumbHeight - dy); ++y) {
        for (int x = std::max(0, -dx); x < std::min(kThumbWidth, kThumbWidth - dx); ++x) {
          const std::uint32_t c = current[static_cast<std::size_t>(y * kThumbWidth + x)];
          const std::uint32_t p =
              previous[static_cast<std::size_t>((y + dy) * kThumbWidth + (x + dx))];
          sc += c;
          sp += p;
          scc += c * c;
          spp += p * p;
          scp += c * p;
        }
      }
      const double n =
          static_cast<double>((kThumbWidth - std::abs(dx)) * (kThumbHeight - std::abs(dy)));
      const double vc = static_cast<double>(scc) - static_cast<double>(sc) * sc / n;
      const double vp = static_cast<double>(spp) - static_cast<double>(sp) * sp / n;
      if (vc * vp > 0.0) {
        const double r =
            (static_cast<double>(scp) - static_cast<double>(sc) * sp / n) / std::sqrt(vc * vp);
        if (!std::isnan(r)) best = std::max(best, r);
      }
    }
  }
  return best;
}

}  // namespace

cv::Mat corner_mask(int width, int height) {
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(255));
  const int r68 = static_cast<int>(0.68 * height);
  const int r19 = static_cast<int>(0.19 * height);
  const int c27 = static_cast<int>(0.27 * width);
  const int c87 = static_cast<int>(0.87 * width);
  for (int r = 0; r < height; ++r) {
    auto* row = mask.ptr<std::uint8_t>(r);
    if (r >= r68) {
      std::fill(row, row + width, 0);
    } else if (r < r19) {
      std::fill(row, row + std::min(c27, width), 0);
      std::fill(row + std::min(c87, width), row + width, 0);
    }
  }
  return mask;
}

std::expected<std::pair<std::vector<cv::Point2f>, std::vector<std::uint8_t>>, MediaError> flow(
    const cv::Mat& previous, const cv::Mat& next, const std::vector<cv::Point2f>& points) {
  using Result =
      std::expected<std::pair<std::vector<cv::Point2f>, std::vector<std::uint8_t>>, MediaError>;
  return catch_backend([&]() -> Result {
    std::vector<cv::Point2f> tracked;
    std::vector<std::uint8_t> status;
    std::vector<float> errors;
    cv::calcOpticalFlowPyrLK(
        previous, next, points, tracked, status, errors, cv::Size(21, 21), 4,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01), 0, 1e-4);
    return std::pair{std::move(tracked), std::move(status)};
  });
}

std::expected<CameraView, MediaError> camera_view(const cv::Mat& frame, bool compact,
                                                  bool with_grey) {
  return catch_backend([&]() -> std::expected<CameraView, MediaError> {
    CV_Assert(frame.type() == CV_8UC3);
    cv::Mat small;
    cv::resize(frame, small, cv::Size(kSmallWidth, kSmallHeight), 0.0, 0.0, cv::INTER_AREA);
    CameraView current;
    current.histogram = hue_saturation_histogram(small);
    cv::Mat thumb_colour, thumb;
    cv::resize(small, thumb_colour, cv::Size(kThumbWidth, kThumbHeight), 0.0, 0.0, cv::INTER_AREA);
    cv::cvtColor(thumb_colour, thumb, cv::COLOR_BGR2GRAY);
    CV_Assert(thumb.isContinuous() && thumb.total() == current.thumbnail.size());
    std::copy(thumb.data, thumb.data + thumb.total(), current.thumbnail.begin());
    if (!with_grey) return current;

    cv::Mat work;
    if (compact) {
      // The same resize of the same frame as the small colour image.
      work = small;
      current.sx = static_cast<double>(frame.cols) / kSmallWidth;
      current.sy = static_cast<double>(frame.rows) / kSmallHeight;
    } else {
      cv::resize(frame, work, cv::Size(), 0.5, 0.5, cv::INTER_AREA);
    }
    cv::cvtColor(work, current.grey, cv::COLOR_BGR2GRAY);
    return current;
  });
}

bool starts_new_shot(const CameraView& previous, const CameraView& current) {
  return histogram_distance(current.histogram, previous.histogram) > kHistogramCut ||
         best_thumbnail_correlation(current.thumbnail, previous.thumbnail) < kThumbnailCut;
}

std::expected<CameraStep, MediaError> CameraEstimator::update(const cv::Mat& frame) {
  auto current = camera_view(frame, compact_);
  if (!current) return std::unexpected(std::move(current.error()));
  return update(std::move(*current));
}

std::expected<CameraStep, MediaError> CameraEstimator::update(CameraView current) {
  return catch_backend([&]() -> std::expected<CameraStep, MediaError> {
    const double sx = current.sx;
    const double sy = current.sy;
    auto commit = [&](CameraStep result, std::optional<Affine> new_step) {
      if (new_step) step_ = *new_step;
      previous_ = std::move(current);
      return result;
    };

    if (!previous_) {
      mask_ = corner_mask(current.grey.cols, current.grey.rows);
      return commit({Affine::identity(), true}, Affine::identity());
    }
    const CameraView& prev = *previous_;
    if (starts_new_shot(prev, current)) {
      return commit({Affine::identity(), true}, Affine::identity());
    }

    const CameraStep repeated{step_, false};
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(prev.grey, corners, compact_ ? 400 : 1500, 0.005, 6.0, mask_, 3, false,
                            0.04);
    if (corners.size() < kMinTracks) return commit(repeated, std::nullopt);
    auto forward = flow(prev.grey, current.grey, corners);
    if (!forward) return std::unexpected(forward.error());
    auto backward = flow(current.grey, prev.grey, forward->first);
    if (!backward) return std::unexpected(backward.error());
    std::vector<cv::Point2f> from, to;
    for (std::size_t j = 0; j < corners.size(); ++j) {
      if (forward->second[j] != 1 || backward->second[j] != 1) continue;
      const cv::Point2f back = backward->first[j];
      const float distance = std::hypot(back.x - corners[j].x, back.y - corners[j].y);
      if (distance < 0.5f) {
        from.push_back(corners[j]);
        to.push_back(forward->first[j]);
      }
    }
    if (from.size() < kMinTracks) return commit(repeated, std::nullopt);
    cv::Mat inliers;
    const cv::Mat fit =
        cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, 1.0, 4000, 0.99, 20);
    if (fit.empty() || cv::countNonZero(inliers) < static_cast<int>(kMinTracks)) {
      return commit(repeated, std::nullopt);
    }
    const auto m = [&](int r, int c) { return fit.at<double>(r, c); };
    const double scale = std::hypot(m(0, 0), m(1, 0));
    if (!(scale > 0.9 && scale < 1.1)) return commit(repeated, std::nullopt);
    const Affine step{
        {m(0, 0), m(0, 1) * sx / sy, m(0, 2) * sx, m(1, 0) * sy / sx, m(1, 1), m(1, 2) * sy}};
    return commit({step, false}, step);
  });
}

}  // namespace kestrova::media::ball

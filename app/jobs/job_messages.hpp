// The messages background jobs send to the frame loop: one channel each for imports, the export,
// the tracking jobs (pin-and-track, ball tracking, legacy migration, cached-path restore) and the
// thumbnails of the media panel.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "media/image.hpp"
#include "project/ball.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::app {

namespace import_msg {
struct Progress {
  project::Uuid id;
  project::MediaStatus status;
};
struct Done {
  project::MediaAsset asset;
};
struct Failed {
  project::Uuid id;
  std::string error;
};
}  // namespace import_msg

struct ImportMsg {
  using Progress = import_msg::Progress;
  using Done = import_msg::Done;
  using Failed = import_msg::Failed;
  std::variant<Progress, Done, Failed> value;
};

namespace export_msg {
struct Progress {
  std::string text;
  float fraction = 0.0f;
};
struct Done {
  std::filesystem::path path;
};
struct Failed {
  std::string error;
};
struct Cancelled {};
}  // namespace export_msg

struct ExportMsg {
  using Progress = export_msg::Progress;
  using Done = export_msg::Done;
  using Failed = export_msg::Failed;
  using Cancelled = export_msg::Cancelled;
  std::variant<Progress, Done, Failed, Cancelled> value;
};

namespace track_msg {
struct Progress {
  float fraction = 0.0f;
};
struct MotionTracked {
  project::Drawing before;  // as it was when tracking started
  project::Drawing after;
  bool lost = false;  // a followed point left the picture
};
struct BallTracked {
  project::BallTrack track;
};
struct BallPartial {
  project::BallPath path;
  project::Ticks start;
  project::Ticks end;
};
struct BallFailed {
  std::string error;
};
struct LegacyUpdated {
  project::BallTrack track;
};
struct PathRestored {
  project::Uuid project_id;
  project::Uuid track_id;
  project::BallPath path;
};
struct MigrationFinished {
  std::optional<std::string> summary;
};
struct Cancelled {};
struct Failed {
  std::string error;
};
}  // namespace track_msg

struct TrackMsg {
  using Progress = track_msg::Progress;
  using MotionTracked = track_msg::MotionTracked;
  using BallTracked = track_msg::BallTracked;
  using BallPartial = track_msg::BallPartial;
  using BallFailed = track_msg::BallFailed;
  using LegacyUpdated = track_msg::LegacyUpdated;
  using PathRestored = track_msg::PathRestored;
  using MigrationFinished = track_msg::MigrationFinished;
  using Cancelled = track_msg::Cancelled;
  using Failed = track_msg::Failed;
  std::variant<Progress, MotionTracked, BallTracked, BallPartial, BallFailed, LegacyUpdated,
               PathRestored, MigrationFinished, Cancelled, Failed>
      value;
};

// A clip's thumbnail decoded on a job thread, with the size and time its file had when it was read.
struct ThumbnailMsg {
  project::Uuid clip_id;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type time;
  std::expected<media::DecodedImage, std::string> picture;
};

}  // namespace kestrova::app

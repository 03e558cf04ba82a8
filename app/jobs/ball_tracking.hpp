// Ball tracking from a click on the stage: the scope of the next job, and the pieces of the job
// thread (its final message and how the drivers' reports become tracking messages).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/jobs/job_messages.hpp"
#include "app/shell/repaint.hpp"
#include "media/ball/whole.hpp"
#include "media/channel.hpp"
#include "media/error.hpp"
#include "project/ball.hpp"

namespace kestrova::app {

enum class BallTrackingScope : std::uint8_t { WholeVideo = 0, Moment = 1 };

// "Whole video" or "Moment".
std::string_view label_of(BallTrackingScope scope);

// The message that ends a ball-tracking job: Cancelled when the flag is set whatever the result,
// else BallTracked, else BallFailed with the bare text of a process error, Cancelled for a
// cancelled result, BallFailed with the display text of any other error.
TrackMsg final_ball_message(const std::expected<project::BallTrack, media::MediaError>& result,
                            bool cancel_set);

// The toast for a finished track: "Ball track ready", saying how little was found when the track
// could not follow the ball (no sample, or only the clicked one). The track is kept as it is.
std::string ball_track_ready_text(const project::BallTrack& track);

// The tracking message of a whole-video update; a partial result leaves its samples behind.
TrackMsg ball_update_message(media::ball::whole::WholeTrackUpdate update);

// Sends on the tracking channel and wakes the window; a failed send is ignored.
struct TrackReporter {
  media::Sender<TrackMsg> sender;
  RepaintHandle repaint;

  // False when the receiving end has gone.
  bool send(TrackMsg message);
};

// The body of the ball-tracking thread around `run`: exactly one final message on every path, a
// thrown exception included (reported as a failure with its text, or as cancelled).
void run_ball_job(TrackReporter& reporter, const std::atomic<bool>& cancel,
                  const std::function<std::expected<project::BallTrack, media::MediaError>()>& run);

}  // namespace kestrova::app

// The people analysis of a clip for Explain mode: analysed shots with their linked players,
// detections, team votes, hidden feet and crossings, and the read-only queries that find the shot
// of a time, the player carrying an id, a player's box, the player under a point and a player's
// team; the linking pass that builds an analysed shot from a camera shot's person boxes; and the
// cache form in which an analysis is stored. Shirt colours and kit votes are in explain_kits.hpp;
// the crossing search and the identity carry-over are defined in explain_identity.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/explain_events.hpp"
#include "project/follow.hpp"
#include "project/pitch.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// As a vote index: A 0, B 1, Other 2.
enum class ExplainTeam : std::uint8_t { A = 0, B = 1, Other = 2, Unknown = 3 };

// Votes for A, B and Other, in that order.
using TeamVotes = std::array<std::uint32_t, 3>;

// The team with the most votes and its count: B only with more votes than A, Other only with more
// than both (ties go to A, then B). A with count 0 when there are no votes.
struct TeamLead {
  ExplainTeam team = ExplainTeam::A;
  std::uint32_t count = 0;
};
TeamLead leading_team(const TeamVotes& votes);

namespace detail {

// A value computed at most once, on first use, shared by every copy of its owner and not part of
// the owner's value (it compares equal to any other). A moved-from holder still holds its cell:
// moving copies the pointer.
template <class T>
class SharedOnce {
 public:
  SharedOnce() = default;
  SharedOnce(const SharedOnce&) = default;
  SharedOnce& operator=(const SharedOnce&) = default;

  // Concurrent first callers compute once; the others wait and read.
  template <class Compute>
  const T& get(Compute&& compute) const {
    Cell& cell = *cell_;
    std::call_once(cell.once, [&] { cell.value = std::forward<Compute>(compute)(); });
    return cell.value;
  }
  // Detaches from the shared cell: the value is computed again on next use.
  void reset() { cell_ = std::make_shared<Cell>(); }

  bool operator==(const SharedOnce&) const { return true; }

 private:
  struct Cell {
    std::once_flag once;
    T value{};
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

// The last kit pair asked of a player's kit votes with its answer, shared by copies of the player
// and not part of its value.
class VotesMemo {
 public:
  VotesMemo() = default;
  VotesMemo(const VotesMemo&) = default;
  VotesMemo& operator=(const VotesMemo&) = default;

  // The remembered votes when `kits` equals the remembered pair in all six values.
  std::optional<TeamVotes> find(const KitPair& kits) const;
  void store(const KitPair& kits, const TeamVotes& votes) const;
  void reset() { cell_ = std::make_shared<Cell>(); }

  bool operator==(const VotesMemo&) const { return true; }

 private:
  struct Cell {
    std::shared_mutex lock;
    std::optional<std::pair<KitPair, TeamVotes>> entry;
  };
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
};

}  // namespace detail

// One detection of a player.
struct ExplainObservation {
  std::uint64_t frame = 0;  // frame index within the shot
  PersonBox bounds;         // frame pixels
  std::optional<ShirtSample> shirt;
  ExplainTeam raw_team = ExplainTeam::Unknown;  // judged from this shirt alone
  float confidence = 0.0f;

  bool operator==(const ExplainObservation&) const = default;
};

// Counts the observation for its raw team when that is A, B or Other with a confidence above 0.15;
// whether it counted.
bool count_vote(TeamVotes& votes, const ExplainObservation& observation);

// One linked player of a shot. Players made by the linking pass carry a detection key as id.
struct ExplainPlayer {
  Uuid id;
  PlayerTrack path;  // sample k belongs to shot frame observations[0].frame + k
  std::vector<ExplainObservation> observations;  // strictly ascending by frame
  TeamVotes votes{};
  bool ambiguous_shirt = false;
  std::vector<std::uint64_t> hidden_feet;  // ascending frame indices

  // Computed on first use, shared by copies; see forget_computed.
  detail::VotesMemo votes_cache;
  detail::SharedOnce<std::uint64_t> confident_memo;

  bool operator==(const ExplainPlayer&) const = default;

  // The box of the observation exactly at t's path frame.
  std::optional<PersonBox> box_at(Ticks t) const;
  // The box of the observation nearest t's path frame (a tie goes to the earlier one); none
  // outside the path.
  std::optional<PersonBox> nearest_box(Ticks t) const;
  // The team from the stored votes at the height of the nearest box.
  ExplainTeam team_at(Ticks t) const;
  // The vote rule: the leading team when it holds at least 80 % of at least M votes and the player
  // has at least M confident observations, M being 15 under a 45-pixel box and 5 otherwise.
  ExplainTeam team_from_votes(const TeamVotes& counts, float box_height) const;
  // Observations whose box score is above 0.6.
  std::uint64_t confident_count() const;

  // Votes of the observations' shirts against `kits` (explain_kits.cpp); remembered for the last
  // pair asked.
  TeamVotes votes_with_kits(const KitPair& kits) const;
  // Per-component median of the shirts of observations scoring above 0.6 (explain_kits.cpp).
  std::optional<ShirtSample> median_shirt() const;

  // Gives the player fresh, empty computed values; call after changing its observations, since
  // copies share them.
  void forget_computed();
};

struct Crossing {
  Ticks at;                     // time of the frame in which the two came close
  std::array<Uuid, 2> players;  // the one earlier in the track list first

  bool operator==(const Crossing&) const = default;
};

// One analysed camera shot.
struct ExplainShot {
  bool on_demand = false;  // made in snapshot mode
  Ticks start;             // time of frame index 0
  FrameRate fps;
  ShotScale scale;
  std::uint64_t frame_count = 0;
  std::vector<CameraTransform> camera;  // entry i for frame i; may be shorter than frame_count
  std::vector<bool> wide_frames;
  std::vector<std::uint64_t> crop_frames;  // ascending
  std::vector<ExplainPlayer> tracks;       // ids unique within the shot
  std::uint64_t box_count = 0;
  std::vector<Crossing> crossings;  // same-team crossings found when the shot was built

  // The crossings of all players, computed on first use (nearby_pairs) and shared by copies.
  detail::SharedOnce<std::vector<Crossing>> all_crossings;

  bool operator==(const ExplainShot&) const = default;

  // to_frame(t) − to_frame(start) when t ≥ start and the index is below frame_count.
  std::optional<std::uint64_t> index(Ticks t) const;
  std::optional<CameraTransform> camera_at(Ticks t) const;
  bool wide_at(Ticks t) const;

  // The player whose id is `id`, else the player holding the detection `id` names as a detection
  // key.
  const ExplainPlayer* player(const Uuid& id) const;
  // The player's detected box at t, or on an isolated crop frame the box carried between the
  // detections of the frames on either side.
  std::optional<PersonBox> player_box_at(const ExplainPlayer& player, Ticks t) const;
  bool feet_occluded_at(const ExplainPlayer& player, Ticks t) const;
  // The player under a point (frame pixels) at t: feet within 0.55 m beat lying inside a box.
  std::optional<Uuid> hit_test(Ticks t, PixelPoint point) const;
  // hit_test over the players that `accept` accepts (all of them when `accept` is empty).
  std::optional<Uuid> hit_test_where(Ticks t, PixelPoint point,
                                     const std::function<bool(const ExplainPlayer&)>& accept) const;

  // Crossings and identity carry-over (explain_identity.cpp).
  //
  // The moments two players' feet come within 0.8 m after not being so in the frame before, at
  // most once a second per pair; with `same_team` only pairs of one team, A or B.
  std::vector<Crossing> find_crossings(bool same_team) const;
  // find_crossings of all players, computed once and shared.
  const std::vector<Crossing>& nearby_pairs() const;
  // Gives players of this (new) analysis the ids of the earlier analysis's players that share the
  // most of their detections.
  void retain_identities_from(const ExplainShot& earlier);
  // Adds the players of a one-frame analysis that this analysis does not know, as one-frame
  // players at that frame.
  void keep_frozen_observations(const ExplainShot& frozen);
};

// The analysis of one clip.
struct ExplainAnalysis {
  std::optional<KitPair> kits;
  std::vector<ExplainShot> shots;  // ascending by start, not overlapping

  bool operator==(const ExplainAnalysis&) const = default;

  // Of the shots holding t, the one with the latest start (the last of equal starts).
  const ExplainShot* shot_at(Ticks t) const;
  // Inserts the shot in start order, removing the stored shots it overlaps.
  void upsert_shot(ExplainShot shot);
};

// The id the linking pass gives a player: the absolute frame number of its first detection
// (big-endian, bytes 0–7) and the bit patterns of that detection's feet x and y (big-endian,
// bytes 8–11 and 12–15).
Uuid detection_key(std::int64_t absolute_frame, PixelPoint feet);

// ---- Linking ----

enum class LinkMode {
  WholeShot,  // a player needs 5 detections; weak unmatched detections start no track
  Snapshot,   // one detection makes a player; the shot is marked on_demand
};

// Links the person boxes of a camera shot into players: each followed frame to frame in reference
// coordinates through gated greedy matching, with a detection key as id, team votes from the
// shirts against `kits`, a smoothed path that runs on 0.8 s past the last detection, wide-view
// flags, hidden feet and same-team crossings; shots with crop frames also grow tracks back with
// weak detections and flag conflicting shirts. `shirts[i][j]` is the shirt of box j of frame i
// (sample_shirts, explain_kits.hpp); missing entries have none. Linking the same input again gives
// the same players.
ExplainShot link_players(const PitchShot& shot,
                         std::span<const std::vector<std::optional<ShirtSample>>> shirts,
                         std::uint32_t frame_height, const std::optional<KitPair>& kits,
                         LinkMode mode);
ExplainShot build_people_shot(const PitchShot& shot,
                              std::span<const std::vector<std::optional<ShirtSample>>> shirts,
                              std::uint32_t frame_height, const std::optional<KitPair>& kits);
ExplainShot build_people_snapshot(const PitchShot& shot,
                                  std::span<const std::vector<std::optional<ShirtSample>>> shirts,
                                  std::uint32_t frame_height, const std::optional<KitPair>& kits);

// ---- Cache form ----
//
// Objects with keys in field order; "on_demand" and "ambiguous_shirt" only when true,
// "crop_frames" and "hidden_feet" only when not empty, absent kits and shirts as null. The
// computed-on-first-use values are not written; read values get fresh, empty ones.

json::Status from_json(const json::Value& v, ExplainTeam& out);
json::Value to_json(ExplainTeam team);
json::Status from_json(const json::Value& v, ExplainObservation& out);
json::Value to_json(const ExplainObservation& observation);
json::Status from_json(const json::Value& v, ExplainPlayer& out);
json::Value to_json(const ExplainPlayer& player);
json::Status from_json(const json::Value& v, Crossing& out);
json::Value to_json(const Crossing& crossing);
json::Status from_json(const json::Value& v, ExplainShot& out);
json::Value to_json(const ExplainShot& shot);
json::Status from_json(const json::Value& v, ExplainAnalysis& out);
json::Value to_json(const ExplainAnalysis& analysis);

// The text of a cache or verification file: compact, without a final newline. A float that is not
// finite is written as null, so that the text no longer reads and a cache counts it as missing.
std::string write_analysis(const ExplainAnalysis& analysis);
// One analysis object, white space allowed around and between tokens; errors carry a line and
// column.
json::Result<ExplainAnalysis> read_analysis(std::string_view text);

}  // namespace kestrova::project

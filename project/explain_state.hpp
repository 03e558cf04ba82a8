// The Explain state of one analysed shot at one stop, rebuilt from the event log on every request:
// spotlights, tags, link groups, switches, arrows, team corrections and kit colours, with the
// team, crossing-check and crossing questions the drawing code asks of it, and the stop a
// playhead belongs to.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "project/explain_events.hpp"
#include "project/explain_tracks.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/timeline.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

struct LinkGroup {
  Uuid id;                    // the Link event that started it
  std::vector<Uuid> members;  // joining order, no duplicates, never empty

  bool operator==(const LinkGroup&) const = default;
};

struct ExplainState {
  std::optional<Ticks> dim_at;
  std::vector<Uuid> picks;  // spotlight order, no duplicates
  std::vector<LinkGroup> links;
  // Positions in the event list passed to for_shot of the Arrow events applied; read their
  // drawings with arrow_drawings.
  std::vector<std::uint64_t> arrows;
  std::map<Uuid, Ticks> pick_times;
  std::map<Uuid, std::string> names;                  // never an empty text
  std::map<std::pair<Uuid, Uuid>, Ticks> link_times;  // (group, player)
  std::map<Uuid, PlayerFix> fixes;                    // by resolved player id
  std::optional<KitPair> kits;
  bool enabled = false;
  bool dim = false;
  bool keep = true;
  TeamFilter team_rings = TeamFilter::Both;

  bool operator==(const ExplainState&) const = default;

  // Replays the events of `clip` that lie in `shot`, belong to `stop` and are not after `at`, in
  // order of `at`; Fix (for the shot) and Kit (for the clip) act at every stop and time. `enabled`
  // is the value before any event.
  static ExplainState for_shot(std::span<const ExplainEvent> events, const Uuid& clip,
                               const ExplainShot& shot, Ticks stop, Ticks at, bool enabled);

  void link_member(const Uuid& group, const Uuid& player, Ticks at);

  // The player's team: the user's fix, else the vote rule over votes against the chosen kits,
  // else the stored votes; none for a player marked as not a player.
  std::optional<ExplainTeam> team(const ExplainPlayer& player, Ticks at) const;
  // Whether a crossing of the player (by stored id) to be checked began within the last second.
  bool check_at(const ExplainShot& shot, const Uuid& player, Ticks t) const;
  // The crossings of the shot to show, in list order.
  std::vector<const Crossing*> crossings(const ExplainShot& shot) const;

  // The drawings of arrows[n] in `events`, which must be the list passed to for_shot; empty when n
  // or the index it holds is out of range or does not name an Arrow event.
  std::span<const Drawing> arrow_drawings(std::span<const ExplainEvent> events,
                                          std::size_t n) const;
};

// The stop a playhead belongs to: the freeze hold of the shot it is on, else the latest recorded
// stop not before the last hold passed, else the playhead itself.
Ticks current_shot_stop(std::span<const ExplainEvent> events, const Uuid& clip,
                        const ExplainShot& shot, const ClipTimeline& timeline, Ticks playhead);

}  // namespace kestrova::project

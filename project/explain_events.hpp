// The Explain-mode log: one event per action the user took in Explain mode (spotlights, tags, link
// groups, switches, arrows, team corrections, kit colours, repairs), with the clip, analysed shot,
// stop and playhead time it was recorded at, and its form in the project file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "project/json.hpp"
#include "project/model.hpp"
#include "project/time.hpp"
#include "project/uuid.hpp"

namespace kestrova::project {

// Three weighted 8-bit CIE Lab codes: 0.6 × lightness code, a* + 128, b* + 128.
using ShirtSample = std::array<float, 3>;
// Two kit colours, team A's first.
using KitPair = std::array<ShirtSample, 2>;

// Which team rings are shown.
enum class TeamFilter : std::uint8_t { Both = 0, A = 1, B = 2, Off = 3 };

// The user's correction of a player's team.
enum class PlayerFix : std::uint8_t {
  A = 0,
  B = 1,
  Official = 2,   // offered as "Referee or keeper"
  NotPlayer = 3,  // offered as "Not a player"
};

// The variants of ExplainKind (outside it for the reason given at camera_layout in model.hpp).
// Player ids are ExplainPlayer ids of the clip's analysis; group ids are the id of the Link event
// that started the group.
namespace explain_kind {
// Explain mode was switched on or off.
struct Enabled {
  bool on = false;

  bool operator==(const Enabled&) const = default;
};
// The player was spotlighted.
struct Pick {
  Uuid player;

  bool operator==(const Pick&) const = default;
};
// The player's spotlight was removed.
struct Unpick {
  Uuid player;

  bool operator==(const Unpick&) const = default;
};
// The spotlights were cleared.
struct Clear {
  bool operator==(const Clear&) const = default;
};
// The player's tag was set to the text.
struct Name {
  Uuid player;
  std::string text;

  bool operator==(const Name&) const = default;
};
// A new link group of these players, named by the event's id.
struct Link {
  std::vector<Uuid> players;

  bool operator==(const Link&) const = default;
};
// The player joined the group `id`.
struct ExtendLink {
  Uuid id;
  Uuid player;

  bool operator==(const ExtendLink&) const = default;
};
// The group `id` was removed.
struct Unlink {
  Uuid id;

  bool operator==(const Unlink&) const = default;
};
// The spotlights were reordered: all spotlighted players in their new order.
struct Order {
  std::vector<Uuid> players;

  bool operator==(const Order&) const = default;
};
// The "Dim others" switch.
struct Dim {
  bool on = false;

  bool operator==(const Dim&) const = default;
};
// Which team rings are shown.
struct TeamRings {
  TeamFilter show = TeamFilter::Both;

  bool operator==(const TeamRings&) const = default;
};
// The "Keep picks while playing" switch.
struct Keep {
  bool on = false;

  bool operator==(const Keep&) const = default;
};
// The runs and passes the Explain arrow tool made in one gesture.
struct Arrow {
  std::vector<Drawing> drawings;

  bool operator==(const Arrow&) const = default;
};
// The user corrected the player's team.
struct Fix {
  Uuid player;
  PlayerFix team = PlayerFix::A;

  bool operator==(const Fix&) const = default;
};
// The kit colours chosen for the clip.
struct Kit {
  KitPair centres{};

  bool operator==(const Kit&) const = default;
};
// A spotlight moved from the wrongly identified player `from` to the player `to`.
struct Repair {
  Uuid from;
  Uuid to;

  bool operator==(const Repair&) const = default;
};
}  // namespace explain_kind

// What an Explain event did, with its data.
struct ExplainKind {
  using Enabled = explain_kind::Enabled;
  using Pick = explain_kind::Pick;
  using Unpick = explain_kind::Unpick;
  using Clear = explain_kind::Clear;
  using Name = explain_kind::Name;
  using Link = explain_kind::Link;
  using ExtendLink = explain_kind::ExtendLink;
  using Unlink = explain_kind::Unlink;
  using Order = explain_kind::Order;
  using Dim = explain_kind::Dim;
  using TeamRings = explain_kind::TeamRings;
  using Keep = explain_kind::Keep;
  using Arrow = explain_kind::Arrow;
  using Fix = explain_kind::Fix;
  using Kit = explain_kind::Kit;
  using Repair = explain_kind::Repair;

  std::variant<Enabled, Pick, Unpick, Clear, Name, Link, ExtendLink, Unlink, Order, Dim, TeamRings,
               Keep, Arrow, Fix, Kit, Repair>
      value;

  // Floats compare as numbers: +0 equals -0 and NaN equals nothing.
  bool operator==(const ExplainKind&) const = default;
};

// One recorded Explain action. Events are plain values; the project's list keeps recording order.
struct ExplainEvent {
  Uuid id;     // names the event; for a Link event also the group it starts
  Uuid clip;   // the media asset the event belongs to
  Ticks shot;  // a source time inside the analysed shot the event belongs to
  Ticks stop;  // output time of the stop the event belongs to
  Ticks at;    // output time of the playhead when the action was taken
  ExplainKind kind;

  // An event with a fresh random version-4 id.
  static ExplainEvent make(Uuid clip, Ticks shot, Ticks stop, Ticks at, ExplainKind kind);

  bool operator==(const ExplainEvent&) const = default;
};

// Variant names as written in files.
std::string_view name_of(TeamFilter f);
std::string_view name_of(PlayerFix f);
std::string_view name_of(const ExplainKind& kind);
// The text under which the timeline's Explain lane shows an event of this kind.
std::string_view label_of(const ExplainKind& kind);

json::Status from_json(const json::Value& v, TeamFilter& out);
json::Value to_json(TeamFilter f);
json::Status from_json(const json::Value& v, PlayerFix& out);
json::Value to_json(PlayerFix f);
json::Status from_json(const json::Value& v, ExplainKind& out);
json::Value to_json(const ExplainKind& kind);
json::Status from_json(const json::Value& v, ExplainEvent& out);
json::Value to_json(const ExplainEvent& event);

}  // namespace kestrova::project

#include "project/explain_state.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <variant>

namespace kestrova::project {
namespace {

// The id of the player of the shot that carries `id`, or `id` itself.
Uuid resolved(const ExplainShot& shot, const Uuid& id) {
  const ExplainPlayer* p = shot.player(id);
  return p ? p->id : id;
}

bool lies_in(const ExplainShot& shot, const ExplainEvent& e) {
  return shot.index(e.shot).has_value();
}

void remove_duplicates(std::vector<Uuid>& ids) {
  std::vector<Uuid> kept;
  kept.reserve(ids.size());
  for (const Uuid& id : ids) {
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  ids = std::move(kept);
}

class Replay {
 public:
  Replay(ExplainState& state, const ExplainShot& shot) : s_(state), shot_(shot) {}

  void apply(const ExplainKind& kind, const ExplainEvent& e, std::uint64_t position) {
    const Ticks t = e.at;
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ExplainKind::Enabled>) {
            s_.enabled = k.on;
          } else if constexpr (std::is_same_v<K, ExplainKind::Pick>) {
            s_.enabled = true;
            const Uuid p = resolved(shot_, k.player);
            if (std::find(s_.picks.begin(), s_.picks.end(), p) == s_.picks.end()) {
              s_.picks.push_back(p);
              s_.pick_times.insert_or_assign(p, t);
            }
          } else if constexpr (std::is_same_v<K, ExplainKind::Unpick>) {
            const Uuid p = resolved(shot_, k.player);
            std::erase(s_.picks, p);
            s_.pick_times.erase(p);
          } else if constexpr (std::is_same_v<K, ExplainKind::Clear>) {
            s_.picks.clear();
            s_.pick_times.clear();
            s_.links.clear();
            s_.link_times.clear();
            s_.names.clear();
            s_.arrows.clear();
            s_.dim = false;
            s_.dim_at.reset();
          } else if constexpr (std::is_same_v<K, ExplainKind::Name>) {
            const Uuid p = resolved(shot_, k.player);
            if (k.text.empty()) {
              s_.names.erase(p);
            } else {
              s_.names.insert_or_assign(p, k.text);
            }
          } else if constexpr (std::is_same_v<K, ExplainKind::Link>) {
            for (const Uuid& p : k.players) s_.link_member(e.id, resolved(shot_, p), t);
          } else if constexpr (std::is_same_v<K, ExplainKind::ExtendLink>) {
            s_.link_member(k.id, resolved(shot_, k.player), t);
          } else if constexpr (std::is_same_v<K, ExplainKind::Unlink>) {
            std::erase_if(s_.links, [&](const LinkGroup& g) { return g.id == k.id; });
            std::erase_if(s_.link_times,
                          [&](const auto& entry) { return entry.first.first == k.id; });
          } else if constexpr (std::is_same_v<K, ExplainKind::Order>) {
            order(k.players);
          } else if constexpr (std::is_same_v<K, ExplainKind::Dim>) {
            s_.dim = k.on;
            s_.dim_at = t;
          } else if constexpr (std::is_same_v<K, ExplainKind::TeamRings>) {
            s_.team_rings = k.show;
          } else if constexpr (std::is_same_v<K, ExplainKind::Keep>) {
            s_.keep = k.on;
          } else if constexpr (std::is_same_v<K, ExplainKind::Arrow>) {
            s_.arrows.push_back(position);
          } else if constexpr (std::is_same_v<K, ExplainKind::Repair>) {
            repair(resolved(shot_, k.from), resolved(shot_, k.to), t);
          }
          // Fix and Kit act in the settings pass.
        },
        kind.value);
  }

  // Leaves out every player fixed as not a player.
  void drop_non_players() {
    std::set<Uuid> gone;
    for (const auto& [id, fix] : s_.fixes) {
      if (fix == PlayerFix::NotPlayer) gone.insert(id);
    }
    if (gone.empty()) return;
    std::erase_if(s_.picks, [&](const Uuid& p) { return gone.contains(p); });
    std::erase_if(s_.pick_times, [&](const auto& entry) { return gone.contains(entry.first); });
    std::erase_if(s_.names, [&](const auto& entry) { return gone.contains(entry.first); });
    std::erase_if(s_.link_times,
                  [&](const auto& entry) { return gone.contains(entry.first.second); });
    for (LinkGroup& g : s_.links) {
      std::erase_if(g.members, [&](const Uuid& p) { return gone.contains(p); });
    }
    std::erase_if(s_.links, [](const LinkGroup& g) { return g.members.empty(); });
  }

 private:
  void order(const std::vector<Uuid>& listed) {
    std::vector<Uuid> next;
    next.reserve(s_.picks.size());
    for (const Uuid& id : listed) {
      const Uuid p = resolved(shot_, id);
      const bool picked = std::find(s_.picks.begin(), s_.picks.end(), p) != s_.picks.end();
      if (picked && std::find(next.begin(), next.end(), p) == next.end()) next.push_back(p);
    }
    for (const Uuid& p : s_.picks) {
      if (std::find(next.begin(), next.end(), p) == next.end()) next.push_back(p);
    }
    s_.picks = std::move(next);
  }

  void repair(const Uuid& from, const Uuid& to, Ticks t) {
    if (from == to) return;
    std::replace(s_.picks.begin(), s_.picks.end(), from, to);
    remove_duplicates(s_.picks);
    if (s_.pick_times.erase(from) > 0) s_.pick_times.insert_or_assign(to, t);
    if (const auto name = s_.names.find(from); name != s_.names.end()) {
      std::string text = std::move(name->second);
      s_.names.erase(name);
      s_.names.insert_or_assign(to, std::move(text));
    }
    for (LinkGroup& g : s_.links) {
      bool moved = false;
      for (Uuid& m : g.members) {
        if (m == from) {
          m = to;
          moved = true;
        }
      }
      if (!moved) continue;
      s_.link_times.erase({g.id, from});
      s_.link_times.insert_or_assign({g.id, to}, t);
      remove_duplicates(g.members);
    }
  }

  ExplainState& s_;
  const ExplainShot& shot_;
};

// Both players of the crossing are players of the shot of the same team, A or B, at its time.
bool same_team_crossing(const ExplainState& state, const ExplainShot& shot, const Crossing& c) {
  const ExplainPlayer* first = shot.player(c.players[0]);
  const ExplainPlayer* second = shot.player(c.players[1]);
  if (!first || !second) return false;
  const auto a = state.team(*first, c.at);
  const auto b = state.team(*second, c.at);
  return a && b && *a == *b && (*a == ExplainTeam::A || *a == ExplainTeam::B);
}

bool uses_stored_crossings(const ExplainState& state) {
  return state.fixes.empty() && !state.kits;
}

}  // namespace

ExplainState ExplainState::for_shot(std::span<const ExplainEvent> events, const Uuid& clip,
                                    const ExplainShot& shot, Ticks stop, Ticks at, bool enabled) {
  ExplainState state;
  state.enabled = enabled;
  for (const ExplainEvent& e : events) {
    if (e.clip != clip) continue;
    if (const auto* kit = std::get_if<ExplainKind::Kit>(&e.kind.value)) {
      state.kits = kit->centres;
    } else if (const auto* fix = std::get_if<ExplainKind::Fix>(&e.kind.value)) {
      if (lies_in(shot, e)) state.fixes.insert_or_assign(resolved(shot, fix->player), fix->team);
    }
  }

  std::vector<std::size_t> timed;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const ExplainEvent& e = events[i];
    if (e.clip == clip && lies_in(shot, e) && e.stop == stop && e.at <= at) timed.push_back(i);
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [&](std::size_t a, std::size_t b) { return events[a].at < events[b].at; });

  Replay replay(state, shot);
  for (const std::size_t i : timed) replay.apply(events[i].kind, events[i], i);
  replay.drop_non_players();
  return state;
}

void ExplainState::link_member(const Uuid& group, const Uuid& player, Ticks at) {
  const auto g =
      std::find_if(links.begin(), links.end(), [&](const LinkGroup& l) { return l.id == group; });
  if (g == links.end()) {
    links.push_back({group, {player}});
  } else {
    if (std::find(g->members.begin(), g->members.end(), player) != g->members.end()) return;
    g->members.push_back(player);
  }
  link_times.insert_or_assign({group, player}, at);
}

std::optional<ExplainTeam> ExplainState::team(const ExplainPlayer& player, Ticks at) const {
  if (const auto fix = fixes.find(player.id); fix != fixes.end()) {
    switch (fix->second) {
      case PlayerFix::A:
        return ExplainTeam::A;
      case PlayerFix::B:
        return ExplainTeam::B;
      case PlayerFix::Official:
        return ExplainTeam::Other;
      case PlayerFix::NotPlayer:
        return std::nullopt;
    }
    return std::nullopt;
  }
  if (kits) {
    const TeamVotes votes = player.votes_with_kits(*kits);
    if (player.ambiguous_shirt) return ExplainTeam::Unknown;
    const auto box = player.nearest_box(at);
    if (!box) return ExplainTeam::Unknown;
    return player.team_from_votes(votes, box->height);
  }
  return player.team_at(at);
}

bool ExplainState::check_at(const ExplainShot& shot, const Uuid& player, Ticks t) const {
  const auto recent = [&](const Crossing& c) {
    return (c.players[0] == player || c.players[1] == player) && c.at <= t &&
           t < c.at + Ticks(Ticks::kPerSecond);
  };
  if (uses_stored_crossings(*this)) {
    return std::any_of(shot.crossings.begin(), shot.crossings.end(), recent);
  }
  const auto& all = shot.nearby_pairs();
  return std::any_of(all.begin(), all.end(), [&](const Crossing& c) {
    return recent(c) && same_team_crossing(*this, shot, c);
  });
}

std::vector<const Crossing*> ExplainState::crossings(const ExplainShot& shot) const {
  std::vector<const Crossing*> out;
  if (uses_stored_crossings(*this)) {
    for (const Crossing& c : shot.crossings) out.push_back(&c);
    return out;
  }
  for (const Crossing& c : shot.nearby_pairs()) {
    if (same_team_crossing(*this, shot, c)) out.push_back(&c);
  }
  return out;
}

std::span<const Drawing> ExplainState::arrow_drawings(std::span<const ExplainEvent> events,
                                                      std::size_t n) const {
  if (n >= arrows.size() || arrows[n] >= events.size()) return {};
  const auto* arrow =
      std::get_if<ExplainKind::Arrow>(&events[static_cast<std::size_t>(arrows[n])].kind.value);
  if (!arrow) return {};
  return arrow->drawings;
}

Ticks current_shot_stop(std::span<const ExplainEvent> events, const Uuid& clip,
                        const ExplainShot& shot, const ClipTimeline& timeline, Ticks playhead) {
  std::optional<Ticks> hold;
  for (auto span = timeline.spans.rbegin(); span != timeline.spans.rend(); ++span) {
    if (!span->is_freeze || span->output_start > playhead || !shot.index(span->source_start)) {
      continue;
    }
    if (playhead < span->output_end) return span->output_start;
    hold = span->output_start;
    break;
  }
  std::optional<Ticks> recorded;
  for (const ExplainEvent& e : events) {
    if (e.clip == clip && lies_in(shot, e) && e.stop <= playhead && e.at <= playhead &&
        (!recorded || e.stop > *recorded)) {
      recorded = e.stop;
    }
  }
  if (hold && recorded) return std::max(*hold, *recorded);
  if (hold) return *hold;
  if (recorded) return *recorded;
  return playhead;
}

}  // namespace kestrova::project

#include "project/explain_events.hpp"

#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrova::project {

namespace {

using KindVariant = decltype(ExplainKind::value);

constexpr std::array<std::string_view, 4> kTeamFilterNames{"Both", "A", "B", "Off"};
constexpr std::array<std::string_view, 4> kPlayerFixNames{"A", "B", "Official", "NotPlayer"};
constexpr std::array<std::string_view, 16> kKindNames{
    "Enabled", "Pick", "Unpick",    "Clear", "Name",  "Link", "ExtendLink", "Unlink",
    "Order",   "Dim",  "TeamRings", "Keep",  "Arrow", "Fix",  "Kit",        "Repair"};
constexpr std::array<std::string_view, 16> kKindLabels{
    "Explain",       "Spotlight",      "Remove spotlight", "Clear picks",
    "Tag",           "Link players",   "Link players",     "Remove link",
    "Reorder picks", "Dim others",     "Team rings",       "Keep picks",
    "Draw arrow",    "Correct player", "Set kit colours",  "Repair pick"};
static_assert(std::variant_size_v<KindVariant> == kKindNames.size());

// One field of a variant: its key and the member it reads into or writes from.
template <class T>
struct Key {
  std::string_view name;
  T& value;
};
template <class T>
Key<T> key(std::string_view name, T& value) {
  return {name, value};
}

// The fields of each variant in their order, for reading (K non-const) and writing (K const).
template <class K>
auto fields_of(K& k) {
  using T = std::remove_const_t<K>;
  if constexpr (std::is_same_v<T, ExplainKind::Clear>) {
    return std::tuple{};
  } else if constexpr (std::is_same_v<T, ExplainKind::Enabled> ||
                       std::is_same_v<T, ExplainKind::Dim> ||
                       std::is_same_v<T, ExplainKind::Keep>) {
    return std::tuple{key("on", k.on)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Pick> ||
                       std::is_same_v<T, ExplainKind::Unpick>) {
    return std::tuple{key("player", k.player)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Name>) {
    return std::tuple{key("player", k.player), key("text", k.text)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Link> ||
                       std::is_same_v<T, ExplainKind::Order>) {
    return std::tuple{key("players", k.players)};
  } else if constexpr (std::is_same_v<T, ExplainKind::ExtendLink>) {
    return std::tuple{key("id", k.id), key("player", k.player)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Unlink>) {
    return std::tuple{key("id", k.id)};
  } else if constexpr (std::is_same_v<T, ExplainKind::TeamRings>) {
    return std::tuple{key("show", k.show)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Arrow>) {
    return std::tuple{key("drawings", k.drawings)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Fix>) {
    return std::tuple{key("player", k.player), key("team", k.team)};
  } else if constexpr (std::is_same_v<T, ExplainKind::Kit>) {
    return std::tuple{key("centres", k.centres)};
  } else {
    static_assert(std::is_same_v<T, ExplainKind::Repair>);
    return std::tuple{key("from", k.from), key("to", k.to)};
  }
}

template <class K>
constexpr bool kIsUnit = std::tuple_size_v<decltype(fields_of(std::declval<K&>()))> == 0;

// Reads the variant at index I of the kind, given by name as `t`.
template <std::size_t I>
json::Status read_variant(const json::Tagged& t, ExplainKind& out) {
  using K = std::variant_alternative_t<I, KindVariant>;
  K kind;
  if constexpr (kIsUnit<K>) {
    if (auto s = json::expect_unit(t); !s) return s;
  } else {
    auto payload = json::expect_payload(t);
    if (!payload) return std::unexpected(payload.error());
    const std::string type_name = "variant ExplainKind::" + std::string(kKindNames[I]);
    auto status = std::apply(
        [&](auto... keys) {
          json::Fields f(**payload, type_name, {keys.name...});
          (f.req(keys.name, keys.value), ...);
          return f.status();
        },
        fields_of(kind));
    if (!status) return status;
  }
  out = ExplainKind{std::move(kind)};
  return {};
}

template <std::size_t... I>
json::Status read_kind(const json::Tagged& t, ExplainKind& out, std::index_sequence<I...>) {
  json::Status status = std::unexpected(json::unknown_variant(t, kKindNames));
  ((t.name == kKindNames[I] ? (status = read_variant<I>(t, out), true) : false) || ...);
  return status;
}

}  // namespace

ExplainEvent ExplainEvent::make(Uuid clip, Ticks shot, Ticks stop, Ticks at, ExplainKind kind) {
  return ExplainEvent{Uuid::new_v4(), clip, shot, stop, at, std::move(kind)};
}

std::string_view name_of(TeamFilter f) {
  return kTeamFilterNames.at(static_cast<std::size_t>(f));
}
std::string_view name_of(PlayerFix f) {
  return kPlayerFixNames.at(static_cast<std::size_t>(f));
}
std::string_view name_of(const ExplainKind& kind) {
  return kKindNames[kind.value.index()];
}
std::string_view label_of(const ExplainKind& kind) {
  return kKindLabels[kind.value.index()];
}

json::Status from_json(const json::Value& v, TeamFilter& out) {
  return json::read_unit_enum(v, out, kTeamFilterNames, "TeamFilter");
}
json::Value to_json(TeamFilter f) {
  return json::write_unit_enum(f, kTeamFilterNames);
}

json::Status from_json(const json::Value& v, PlayerFix& out) {
  return json::read_unit_enum(v, out, kPlayerFixNames, "PlayerFix");
}
json::Value to_json(PlayerFix f) {
  return json::write_unit_enum(f, kPlayerFixNames);
}

json::Status from_json(const json::Value& v, ExplainKind& out) {
  auto t = json::read_tagged(v, "ExplainKind");
  if (!t) return std::unexpected(t.error());
  return read_kind(*t, out, std::make_index_sequence<kKindNames.size()>{});
}

json::Value to_json(const ExplainKind& kind) {
  return std::visit(
      [&](const auto& k) -> json::Value {
        const std::string name(name_of(kind));
        if constexpr (kIsUnit<std::decay_t<decltype(k)>>) {
          return json::Value(name);
        } else {
          json::ObjectBuilder fields;
          std::apply([&](auto... keys) { (fields.field(std::string(keys.name), keys.value), ...); },
                     fields_of(k));
          return json::tagged(name, fields.build());
        }
      },
      kind.value);
}

json::Status from_json(const json::Value& v, ExplainEvent& out) {
  ExplainEvent e;
  json::Fields f(v, "ExplainEvent", {"id", "clip", "shot", "stop", "at", "kind"});
  f.req("id", e.id)
      .req("clip", e.clip)
      .req("shot", e.shot)
      .req("stop", e.stop)
      .req("at", e.at)
      .req("kind", e.kind);
  if (!f.ok()) return f.status();
  out = std::move(e);
  return {};
}

json::Value to_json(const ExplainEvent& event) {
  return json::ObjectBuilder()
      .field("id", event.id)
      .field("clip", event.clip)
      .field("shot", event.shot)
      .field("stop", event.stop)
      .field("at", event.at)
      .field("kind", event.kind);
}

}  // namespace kestrova::project

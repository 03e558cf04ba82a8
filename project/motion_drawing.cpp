#include "project/motion_drawing.hpp"

#include <array>
#include <utility>

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 3> kAnchorNames{"Pitch", "Ball", "Player"};
constexpr std::array<std::string_view, 3> kStartNames{"AfterPrevious", "WithPrevious", "MeetWith"};

}  // namespace

std::string_view name_of(const MotionAnchor& anchor) {
  return kAnchorNames[anchor.value.index()];
}

std::string_view name_of(const MotionStart& start) {
  return kStartNames[start.value.index()];
}

json::Status from_json(const json::Value& v, MotionAnchor& out) {
  auto t = json::read_tagged(v, "MotionAnchor");
  if (!t) return std::unexpected(t.error());
  if (t->name != "Pitch" && t->name != "Ball" && t->name != "Player") {
    return std::unexpected(json::unknown_variant(*t, {"Pitch", "Ball", "Player"}));
  }
  auto payload = json::expect_payload(*t);
  if (!payload) return std::unexpected(payload.error());
  if (t->name == "Player") {
    MotionAnchor::Player player;
    json::Fields f(**payload, "MotionAnchor::Player", {"track", "initial"});
    f.req("track", player.track).req("initial", player.initial);
    if (!f.ok()) return f.status();
    out = MotionAnchor{std::move(player)};
    return {};
  }
  PixelPoint point;
  if (auto s = from_json(**payload, point); !s) return s;
  if (t->name == "Pitch") {
    out = MotionAnchor{MotionAnchor::Pitch{point}};
  } else {
    out = MotionAnchor{MotionAnchor::Ball{point}};
  }
  return {};
}

json::Value to_json(const MotionAnchor& anchor) {
  const std::string name(name_of(anchor));
  if (const auto* player = std::get_if<MotionAnchor::Player>(&anchor.value)) {
    return json::tagged(
        name,
        json::ObjectBuilder().field("track", player->track).field("initial", player->initial));
  }
  if (const auto* pitch = std::get_if<MotionAnchor::Pitch>(&anchor.value)) {
    return json::tagged(name, to_json(pitch->point));
  }
  return json::tagged(name, to_json(std::get<MotionAnchor::Ball>(anchor.value).point));
}

json::Status from_json(const json::Value& v, MotionStart& out) {
  auto t = json::read_tagged(v, "MotionStart");
  if (!t) return std::unexpected(t.error());
  if (t->name == "AfterPrevious" || t->name == "WithPrevious") {
    if (auto s = json::expect_unit(*t); !s) return s;
    out = t->name == "AfterPrevious" ? MotionStart{MotionStart::AfterPrevious{}}
                                     : MotionStart{MotionStart::WithPrevious{}};
    return {};
  }
  if (t->name == "MeetWith") {
    auto payload = json::expect_payload(*t);
    if (!payload) return std::unexpected(payload.error());
    MotionStart::MeetWith meet;
    if (auto s = from_json(**payload, meet.id); !s) return s;
    out = MotionStart{meet};
    return {};
  }
  return std::unexpected(json::unknown_variant(*t, {"AfterPrevious", "WithPrevious", "MeetWith"}));
}

json::Value to_json(const MotionStart& start) {
  if (const auto* meet = std::get_if<MotionStart::MeetWith>(&start.value)) {
    return json::tagged("MeetWith", to_json(meet->id));
  }
  return json::Value(name_of(start));
}

json::Status from_json(const json::Value& v, MotionDrawing& out) {
  MotionDrawing m;
  json::Fields f(v, "MotionDrawing",
                 {"from", "to", "bend", "profile", "start", "scale", "shot_start"});
  f.req("from", m.from)
      .req("to", m.to)
      .req("bend", m.bend)
      .req("profile", m.profile)
      .opt("start", m.start)
      .req("scale", m.scale)
      .opt("shot_start", m.shot_start);
  if (!f.ok()) return f.status();
  out = std::move(m);
  return {};
}

json::Value to_json(const MotionDrawing& m) {
  return json::ObjectBuilder()
      .field("from", m.from)
      .field("to", m.to)
      .field("bend", m.bend)
      .field("profile", m.profile)
      .field("start", m.start)
      .field("scale", m.scale)
      .field("shot_start", m.shot_start);
}

json::Status from_json(const json::Value& v, FollowDrawing& out) {
  FollowDrawing d;
  json::Fields f(v, "FollowDrawing",
                 {"player", "initial", "attached_at", "detached_at", "shot_start", "scale"});
  f.req("player", d.player)
      .req("initial", d.initial)
      .req("attached_at", d.attached_at)
      .opt("detached_at", d.detached_at)
      .opt("shot_start", d.shot_start)
      .req("scale", d.scale);
  if (!f.ok()) return f.status();
  out = std::move(d);
  return {};
}

json::Value to_json(const FollowDrawing& d) {
  return json::ObjectBuilder()
      .field("player", d.player)
      .field("initial", d.initial)
      .field("attached_at", d.attached_at)
      .field_if_present("detached_at", d.detached_at)
      .field("shot_start", d.shot_start)
      .field("scale", d.scale);
}

}  // namespace kestrova::project

#include "project/arrow_ball.hpp"

#include <array>

namespace kestrova::project {

namespace {
constexpr std::array<std::string_view, 2> kAnchorNames{"Fixed", "Ball"};
}  // namespace

std::string_view name_of(const EndpointAnchor& anchor) {
  return kAnchorNames[anchor.value.index()];
}

json::Status from_json(const json::Value& v, EndpointAnchor& out) {
  auto t = json::read_tagged(v, "EndpointAnchor");
  if (!t) return std::unexpected(t.error());
  if (t->name == "Fixed") {
    if (auto s = json::expect_unit(*t); !s) return s;
    out = EndpointAnchor{EndpointAnchor::Fixed{}};
    return {};
  }
  if (t->name == "Ball") {
    auto payload = json::expect_payload(*t);
    if (!payload) return std::unexpected(payload.error());
    EndpointAnchor::Ball ball;
    json::Fields f(**payload, "EndpointAnchor::Ball", {"track_id", "attached_at", "attached_pos"});
    f.req("track_id", ball.track_id)
        .req("attached_at", ball.attached_at)
        .req("attached_pos", ball.attached_pos);
    if (!f.ok()) return f.status();
    out = EndpointAnchor{ball};
    return {};
  }
  return std::unexpected(json::unknown_variant(*t, {"Fixed", "Ball"}));
}

json::Value to_json(const EndpointAnchor& anchor) {
  if (const auto* ball = std::get_if<EndpointAnchor::Ball>(&anchor.value)) {
    return json::tagged("Ball", json::ObjectBuilder()
                                    .field("track_id", ball->track_id)
                                    .field("attached_at", ball->attached_at)
                                    .field("attached_pos", ball->attached_pos));
  }
  return json::Value(name_of(anchor));
}

}  // namespace kestrova::project

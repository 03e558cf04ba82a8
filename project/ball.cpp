#include "project/ball.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <utility>

#include "project/numeric.hpp"

namespace kestrova::project {

namespace {

// Moves every element of `from` to the end of `to`, keeping their order.
template <class T>
void append_all(std::vector<T>& to, std::vector<T>&& from) {
  if (to.empty()) {
    to = std::move(from);
  } else {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }
  from.clear();
}

// Number of samples whose time is before t.
std::size_t count_before(std::span<const BallSample> samples, Ticks t) {
  return static_cast<std::size_t>(
      std::ranges::partition_point(samples, [t](const BallSample& s) { return s.time < t; }) -
      samples.begin());
}

bool within_one_tick(Ticks a, Ticks b) {
  const std::int64_t d = sat_sub(a.value, b.value);
  return d >= -1 && d <= 1;
}

}  // namespace

std::string_view name_of(const BallEventKind& kind) {
  struct Names {
    std::string_view operator()(const BallEventKind::Pass&) const { return "Pass"; }
    std::string_view operator()(const BallEventKind::Carry&) const { return "Carry"; }
    std::string_view operator()(const BallEventKind::Loose&) const { return "Loose"; }
  };
  return std::visit(Names{}, kind.value);
}

void BallPath::append(BallPath&& other) {
  append_all(shots, std::move(other.shots));
  append_all(samples, std::move(other.samples));
  append_all(camera, std::move(other.camera));
  append_all(touches, std::move(other.touches));
  append_all(passes, std::move(other.passes));
}

BallTrack BallTrack::make(Uuid clip_id, TimeRange range) {
  BallTrack track;
  track.id = Uuid::new_v4();
  track.clip_id = clip_id;
  track.range = range;
  return track;
}

void BallTrack::set_path(BallPath&& path) {
  samples = std::move(path.samples);
  metadata = BallPathMetadata{
      .events = {},
      .shots = std::move(path.shots),
      .camera = std::move(path.camera),
      .touches = std::move(path.touches),
      .passes = std::move(path.passes),
  };
  update_events(0);
}

void BallTrack::append_path(BallPath&& path) {
  const std::size_t first_new_shot = metadata.shots.size();
  append_all(samples, std::move(path.samples));
  append_all(metadata.shots, std::move(path.shots));
  append_all(metadata.camera, std::move(path.camera));
  append_all(metadata.touches, std::move(path.touches));
  append_all(metadata.passes, std::move(path.passes));
  update_events(first_new_shot);
}

const BallSample* BallTrack::sample_at(Ticks t) const {
  const std::size_t i = count_before(samples, t);
  if (i < samples.size() && within_one_tick(samples[i].time, t)) return &samples[i];
  if (i > 0 && within_one_tick(samples[i - 1].time, t)) return &samples[i - 1];
  return nullptr;
}

std::optional<Vec2Norm> BallTrack::position_at(Ticks t) const {
  if (const BallSample* s = sample_at(t)) return s->pos;
  return std::nullopt;
}

std::optional<CameraTransform> BallTrack::camera_at(Ticks t) const {
  const BallSample* s = sample_at(t);
  if (s == nullptr) return std::nullopt;
  const std::size_t j = count_before(samples, s->time);
  if (j < metadata.camera.size()) return metadata.camera[j];
  return std::nullopt;
}

Ticks BallTrack::shot_start(Ticks t) const {
  const auto c = std::ranges::partition_point(cut_times, [t](Ticks cut) { return cut <= t; });
  if (c != cut_times.begin()) return *std::prev(c);
  return range.start;
}

const PitchShot* BallTrack::pitch_shot(Ticks t) const {
  return shot_at(metadata.shots, t);
}

std::span<const BallSample> BallTrack::observed_leg(Ticks from, Ticks t, FrameRate fps) const {
  const std::size_t n = static_cast<std::size_t>(
      std::ranges::partition_point(samples, [t](const BallSample& s) { return s.time <= t; }) -
      samples.begin());
  if (n == 0 || samples[n - 1].time != t) return {};
  const Ticks lower = std::max(from, shot_start(t));
  const Ticks max_gap = ball_look::gap_limit(fps);

  std::size_t first = n;
  Ticks previous = t;
  while (first > 0) {
    const BallSample& s = samples[first - 1];
    if (s.time < lower) break;
    if (previous - s.time > max_gap) break;
    if (s.status == BallStatus::Uncertain || !s.ref) break;
    previous = s.time;
    --first;
  }
  return std::span<const BallSample>(samples).subspan(first, n - first);
}

void BallTrack::replace_from(BallAnchor anchor, std::vector<BallSample>&& replacement) {
  std::erase_if(anchors, [&](const BallAnchor& a) { return a.time >= anchor.time; });
  std::erase_if(samples, [&](const BallSample& s) { return s.time >= anchor.time; });
  anchors.push_back(anchor);
  append_all(samples, std::move(replacement));
}

}  // namespace kestrova::project

// ---------------------------------------------------------------------------------------------
// JSON forms

namespace kestrova::project {

namespace {

constexpr std::array<std::string_view, 3> kStatusNames{"Seen", "Estimated", "Uncertain"};

// A fixed-length array of floats, with the expected form named in errors.
template <std::size_t N>
json::Status read_floats(const json::Value& v, std::array<float, N>& out,
                         std::string_view expected) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, expected));
  if (const std::size_t count = v.item_count(); count != N) {
    return std::unexpected(json::invalid_length(v, count, expected));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (auto s = json::from_json(v.items()[i], out[i]); !s) return s;
  }
  return {};
}

json::Status read_ref(const json::Value& v, std::optional<PixelPoint>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::array<float, 2> xy{};
  if (auto s = read_floats(v, xy, "an array of length 2"); !s) return s;
  out = PixelPoint{xy[0], xy[1]};
  return {};
}

json::Status read_camera(const json::Value& v, std::vector<CameraTransform>& out) {
  if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
  out.clear();
  return v.for_each_item([&](const json::Value& item) -> json::Status {
    CameraTransform transform{};
    if (auto s = read_floats(item, transform, "an array of length 6"); !s) return s;
    out.push_back(transform);
    return {};
  });
}

// The reading form of a track: its own keys, the legacy sections and the path metadata.
struct Wire {
  Uuid id;
  Uuid clip_id;
  TimeRange range;
  std::vector<BallAnchor> anchors;
  std::vector<BallSample> samples;
  std::vector<Ticks> cut_times;
  std::optional<std::vector<LegacySection>> sections;
  BallPathMetadata metadata;
  BallPreset preset = BallPreset::Broadcast;
  bool pass_lines = true;
  bool ball_movement = true;
  bool trail = true;
  bool marker = true;
  std::string model;
};

// A key that may occur once in an object; a second occurrence fails the read.
class KeyOnce {
 public:
  explicit KeyOnce(std::string_view key) : key_(key) {}

  std::string_view key() const { return key_; }
  bool seen() const { return seen_; }

  template <class T>
  json::Status read(const json::Value& v, T& out) {
    return read_with(v, out, [](const json::Value& x, T& o) {
      using json::from_json;
      return from_json(x, o);
    });
  }
  template <class T, class F>
  json::Status read_with(const json::Value& v, T& out, F&& reader) {
    if (seen_) {
      return std::unexpected(json::error_at(v, "duplicate field `" + std::string(key_) + "`"));
    }
    seen_ = true;
    return reader(v, out);
  }

 private:
  std::string_view key_;
  bool seen_ = false;
};

json::Status read_wire(const json::Value& v, Wire& w) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct Wire"));

  KeyOnce id("id"), clip_id("clip_id"), range("range"), anchors("anchors"), samples("samples"),
      cut_times("cut_times"), sections("sections"), preset("preset"), pass_lines("pass_lines"),
      ball_movement("ball_movement"), trail("trail"), marker("marker"), model("model");
  std::vector<const json::Member*> set_aside;
  for (const auto& member : v.members()) {
    const std::string& key = member.first;
    const json::Value& x = member.second;
    json::Status s;
    if (key == id.key()) {
      s = id.read(x, w.id);
    } else if (key == clip_id.key()) {
      s = clip_id.read(x, w.clip_id);
    } else if (key == range.key()) {
      s = range.read(x, w.range);
    } else if (key == anchors.key()) {
      s = anchors.read(x, w.anchors);
    } else if (key == samples.key()) {
      s = samples.read(x, w.samples);
    } else if (key == cut_times.key()) {
      s = cut_times.read(x, w.cut_times);
    } else if (key == sections.key()) {
      s = sections.read(x, w.sections);
    } else if (key == preset.key()) {
      s = preset.read(x, w.preset);
    } else if (key == pass_lines.key()) {
      s = pass_lines.read(x, w.pass_lines);
    } else if (key == ball_movement.key()) {
      s = ball_movement.read(x, w.ball_movement);
    } else if (key == trail.key()) {
      s = trail.read(x, w.trail);
    } else if (key == marker.key()) {
      s = marker.read(x, w.marker);
    } else if (key == model.key()) {
      s = model.read(x, w.model);
    } else {
      set_aside.push_back(&member);
    }
    if (!s) return s;
  }
  for (const KeyOnce* required : {&id, &clip_id, &range, &trail, &marker}) {
    if (!required->seen()) {
      return std::unexpected(
          json::error_at(v, "missing field `" + std::string(required->key()) + "`"));
    }
  }

  // The path metadata shares the track's object: it is read from the keys set aside.
  KeyOnce events("events"), shots("shots"), camera("camera"), touches("touches"), passes("passes");
  for (const json::Member* member : set_aside) {
    const std::string& key = member->first;
    const json::Value& x = member->second;
    json::Status s;
    if (key == events.key()) {
      s = events.read(x, w.metadata.events);
    } else if (key == shots.key()) {
      s = shots.read(x, w.metadata.shots);
    } else if (key == camera.key()) {
      s = camera.read_with(x, w.metadata.camera, read_camera);
    } else if (key == touches.key()) {
      s = touches.read(x, w.metadata.touches);
    } else if (key == passes.key()) {
      s = passes.read(x, w.metadata.passes);
    }
    if (!s) return s;
  }
  return {};
}

// The samples of one legacy section: its keyframes before `lost_at`, placed at seed + offset and
// kept within the frame.
std::vector<BallSample> legacy_samples(const LegacySection& section) {
  std::vector<BallSample> out;
  out.reserve(section.samples.keyframes.size());
  for (const MotionKeyframe& k : section.samples.keyframes) {
    if (section.samples.lost_at && k.time >= *section.samples.lost_at) continue;
    const Vec2Norm pos =
        Vec2Norm{section.seed.x + k.offset.x, section.seed.y + k.offset.y}.clamped();
    out.push_back(BallSample{.time = k.time,
                             .pos = pos,
                             .status = BallStatus::Estimated,
                             .score = 0.0f,
                             .ref = std::nullopt,
                             .size = std::nullopt});
  }
  return out;
}

BallTrack track_of(Wire&& w) {
  BallTrack t;
  t.id = w.id;
  t.clip_id = w.clip_id;
  t.range = w.range;
  t.anchors = std::move(w.anchors);
  t.samples = std::move(w.samples);
  t.cut_times = std::move(w.cut_times);
  t.metadata = std::move(w.metadata);
  t.preset = w.preset;
  t.pass_lines = w.pass_lines;
  t.ball_movement = w.ball_movement;
  t.trail = w.trail;
  t.marker = w.marker;
  t.model = std::move(w.model);
  if (w.sections) {
    t.model = std::string(kLegacyTemplateModel);
    for (const LegacySection& section : *w.sections) {
      if (section.samples.keyframes.empty()) continue;
      const BallAnchor anchor{section.samples.keyframes.front().time, section.seed};
      t.replace_from(anchor, legacy_samples(section));
    }
  }
  return t;
}

json::Value actor_or_null(const std::optional<BallActor>& actor) {
  return actor ? to_json(*actor) : json::Value();
}

}  // namespace

std::string_view name_of(BallStatus status) {
  return kStatusNames.at(static_cast<std::size_t>(status));
}

json::Status from_json(const json::Value& v, BallStatus& out) {
  return json::read_unit_enum(v, out, kStatusNames, "BallStatus");
}

json::Value to_json(BallStatus status) {
  return json::write_unit_enum(status, kStatusNames);
}

json::Status from_json(const json::Value& v, BallSample& out) {
  BallSample s;
  json::Fields f(v, "BallSample", {"time", "pos", "status", "score", "ref", "size"});
  f.req("time", s.time)
      .req("pos", s.pos)
      .req("status", s.status)
      .req("score", s.score)
      .opt_with("ref", s.ref, read_ref)
      .opt("size", s.size);
  if (!f.ok()) return f.status();
  out = s;
  return {};
}

json::Value to_json(const BallSample& s) {
  return json::ObjectBuilder()
      .field("time", s.time)
      .field("pos", s.pos)
      .field("status", s.status)
      .field("score", s.score)
      .field_if_present("ref", s.ref)
      .field_if_present("size", s.size);
}

json::Status from_json(const json::Value& v, BallAnchor& out) {
  BallAnchor a;
  json::Fields f(v, "BallAnchor", {"time", "pos"});
  f.req("time", a.time).req("pos", a.pos);
  if (!f.ok()) return f.status();
  out = a;
  return {};
}

json::Value to_json(const BallAnchor& a) {
  return json::ObjectBuilder().field("time", a.time).field("pos", a.pos);
}

json::Status from_json(const json::Value& v, BallActor& out) {
  BallActor a;
  json::Fields f(v, "BallActor", {"at", "feet"});
  f.req("at", a.at).req("feet", a.feet);
  if (!f.ok()) return f.status();
  out = a;
  return {};
}

json::Value to_json(const BallActor& a) {
  return json::ObjectBuilder().field("at", a.at).field("feet", a.feet);
}

json::Status from_json(const json::Value& v, BallEventKind& out) {
  auto t = json::read_tagged(v, "BallEventKind");
  if (!t) return std::unexpected(t.error());
  if (t->name == "Loose") {
    const json::Value* p = t->payload;
    // The unit case also comes as {"Loose": {}}.
    if (p != nullptr && p->is_object() && p->members().empty()) p = nullptr;
    if (p != nullptr && !p->is_null()) {
      return std::unexpected(json::invalid_type(*p, "unit variant `Loose`"));
    }
    out.value = BallEventKind::Loose{};
    return {};
  }
  if (t->name == "Pass" || t->name == "Carry") {
    auto payload = json::expect_payload(*t);
    if (!payload) return std::unexpected(payload.error());
    if (t->name == "Pass") {
      BallEventKind::Pass pass;
      json::Fields f(**payload, "BallEventKind::Pass", {"passer", "receiver"});
      f.opt("passer", pass.passer).opt("receiver", pass.receiver);
      if (!f.ok()) return f.status();
      out.value = pass;
      return {};
    }
    BallEventKind::Carry carry;
    json::Fields f(**payload, "BallEventKind::Carry", {"player"});
    f.req("player", carry.player);
    if (!f.ok()) return f.status();
    out.value = carry;
    return {};
  }
  return std::unexpected(json::unknown_variant(*t, {"Pass", "Carry", "Loose"}));
}

json::Value to_json(const BallEventKind& kind) {
  if (const auto* pass = std::get_if<BallEventKind::Pass>(&kind.value)) {
    return json::tagged("Pass", json::ObjectBuilder()
                                    .field("passer", actor_or_null(pass->passer))
                                    .field("receiver", actor_or_null(pass->receiver)));
  }
  if (const auto* carry = std::get_if<BallEventKind::Carry>(&kind.value)) {
    return json::tagged("Carry", json::ObjectBuilder().field("player", carry->player));
  }
  return json::Value("Loose");
}

json::Status from_json(const json::Value& v, BallEvent& out) {
  BallEvent e;
  json::Fields f(v, "BallEvent", {"start", "end", "kind"});
  f.req("start", e.start).req("end", e.end).req("kind", e.kind);
  if (!f.ok()) return f.status();
  out = std::move(e);
  return {};
}

json::Value to_json(const BallEvent& e) {
  return json::ObjectBuilder().field("start", e.start).field("end", e.end).field("kind", e.kind);
}

json::Status from_json(const json::Value& v, LegacySection& out) {
  LegacySection s;
  json::Fields f(v, "LegacySection", {"seed", "samples"});
  f.req("seed", s.seed).req("samples", s.samples);
  if (!f.ok()) return f.status();
  out = std::move(s);
  return {};
}

json::Status from_json(const json::Value& v, BallTrack& out) {
  Wire w;
  if (auto s = read_wire(v, w); !s) return s;
  out = track_of(std::move(w));
  return {};
}

json::Value to_json(const BallTrack& t) {
  const BallPathMetadata& m = t.metadata;
  return json::ObjectBuilder()
      .field("id", t.id)
      .field("clip_id", t.clip_id)
      .field("range", t.range)
      .field("anchors", t.anchors)
      .field("samples", t.samples)
      .field_if(!t.cut_times.empty(), "cut_times", t.cut_times)
      .field_if(!m.events.empty(), "events", m.events)
      .field_if(!m.shots.empty(), "shots", m.shots)
      .field_if(!m.camera.empty(), "camera", m.camera)
      .field_if(!m.touches.empty(), "touches", m.touches)
      .field_if(!m.passes.empty(), "passes", m.passes)
      .field("preset", t.preset)
      .field("pass_lines", t.pass_lines)
      .field("ball_movement", t.ball_movement)
      .field("trail", t.trail)
      .field("marker", t.marker)
      .field("model", t.model);
}

}  // namespace kestrova::project

#include "tests/support/match_fixture.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "media/process.hpp"
#include "project/atomic_file.hpp"
#include "project/json.hpp"

namespace kestrova::test {

namespace fs = std::filesystem;
namespace json = project::json;

std::expected<MatchFixture, std::string> load_match_fixture(const fs::path& dir) {
  auto text = project::read_file(dir / "fixture.json");
  if (!text) return std::unexpected(text.error().describe());
  auto doc = json::parse(*text);
  if (!doc) return std::unexpected(doc.error().text());
  MatchFixture f;
  f.dir = dir;
  std::string analysis, labels, project_dir, legacy_dir, freeze_dir;
  json::Fields fields(*doc, "Fixture",
                      {"width", "height", "frames", "cuts", "touches", "occlusions", "analysis",
                       "labels", "project", "legacy_project", "freeze_project", "freeze_frame"});
  fields.req("width", f.width)
      .req("height", f.height)
      .req("frames", f.frames)
      .req("cuts", f.cuts)
      .req("touches", f.touches)
      .req("occlusions", f.occlusions)
      .req("analysis", analysis)
      .req("labels", labels)
      .req("project", project_dir)
      .req("legacy_project", legacy_dir)
      .req("freeze_project", freeze_dir)
      .req("freeze_frame", f.freeze_frame);
  if (!fields.ok()) return std::unexpected(fields.status().error().text());
  f.analysis = dir / analysis;
  f.labels = dir / labels;
  f.project = dir / project_dir;
  f.legacy_project = dir / legacy_dir;
  f.freeze_project = dir / freeze_dir;
  f.full_scan_project = dir / "project-full-scan";
  return f;
}

namespace {

const MatchFixture& built(const fs::path& dir) {
  static std::map<fs::path, MatchFixture> loaded;
  auto it = loaded.find(dir);
  if (it != loaded.end()) return it->second;
  auto fixture = load_match_fixture(dir);
  if (!fixture) {
    ADD_FAILURE() << "the match fixture in " << dir << " is missing (build the target "
                  << "kestrova_match_fixtures): " << fixture.error();
    return loaded[dir];
  }
  return loaded.emplace(dir, std::move(*fixture)).first->second;
}

}  // namespace

const MatchFixture& full_match_fixture() {
  return built(KESTROVA_MATCH_FIXTURE_DIR);
}
const MatchFixture& small_match_fixture() {
  return built(KESTROVA_SMALL_MATCH_FIXTURE_DIR);
}

std::expected<MatchFixture, std::string> match_fixture_variant(
    const std::vector<std::string>& arguments) {
  std::string joined;
  for (const auto& a : arguments) joined += a + '\n';
  const fs::path dir = fs::path(KESTROVA_MATCH_FIXTURE_DIR).parent_path() /
                       fmt::format("match-{:016x}", std::hash<std::string>{}(joined));
  media::Command command(KESTROVA_MATCH_FIXTURE_TOOL);
  command.arg(dir.string());
  for (const auto& a : arguments) command.arg(a);
  auto run = media::run_output(command);
  if (!run) return std::unexpected("cannot start the fixture generator: " + run.error().message());
  if (!run->status.success()) return std::unexpected(run->status.text() + ": " + run->err);
  return load_match_fixture(dir);
}

std::map<std::int64_t, std::array<double, 2>> read_labels(const fs::path& path) {
  std::map<std::int64_t, std::array<double, 2>> out;
  auto text = project::read_file(path);
  if (!text) {
    ADD_FAILURE() << "cannot read " << path << ": " << text.error().describe();
    return out;
  }
  auto doc = json::parse(*text);
  const json::Value* labels = doc ? doc->find("labels") : nullptr;
  if (labels == nullptr || !labels->is_object()) {
    ADD_FAILURE() << path << " holds no labels";
    return out;
  }
  for (const auto& [key, label] : labels->members()) {
    std::int64_t frame = 0;
    std::from_chars(key.data(), key.data() + key.size(), frame);
    double x = 0.0;
    double y = 0.0;
    const json::Value* vx = label.find("x");
    const json::Value* vy = label.find("y");
    if (vx == nullptr || vy == nullptr || !json::from_json(*vx, x) || !json::from_json(*vy, y)) {
      ADD_FAILURE() << "label of frame " << key << " is malformed";
      continue;
    }
    out[frame] = {x, y};
  }
  return out;
}

}  // namespace kestrova::test

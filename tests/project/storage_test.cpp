#include "project/storage.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "project/json.hpp"
#include "tests/project/project_samples.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::project {
namespace {

namespace fs = std::filesystem;
using samples::id;

const std::vector<std::string> kFolderEntries{"media", "project.json", "recordings"};

// The value at a path of keys and indexes in a document; fails the test when it is not there.
const json::Value& at(const json::Value& v,
                      std::initializer_list<std::variant<const char*, int>> path) {
  const json::Value* cur = &v;
  for (const auto& step : path) {
    if (const auto* key = std::get_if<const char*>(&step)) {
      cur = cur->find(*key);
    } else {
      const auto i = static_cast<std::size_t>(std::get<int>(step));
      cur = cur->is_array() && i < cur->items().size() ? &cur->items()[i] : nullptr;
    }
    if (cur == nullptr) {
      ADD_FAILURE() << "missing step in path";
      static const json::Value kNull;
      return kNull;
    }
  }
  return *cur;
}

std::vector<std::string> keys_of(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& [key, value] : v.members()) out.push_back(key);
  return out;
}

// --- Whole project round trip ----------------------------------------------------------------

TEST(ProjectFile, FullProjectRoundTripsThroughTheFolder) {
  test::TempDir dir;
  const auto created = ProjectFolder::create_new(dir / "match", "Match Analysis");
  ASSERT_TRUE(created.has_value()) << created.error().text();
  const Project project = samples::full_project();
  ASSERT_TRUE(created->folder.save_atomic(project).has_value());

  const auto loaded = ProjectFolder::load(dir / "match");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->project, project);
  EXPECT_EQ(loaded->folder.root, dir / "match");
  EXPECT_EQ(dir.entries("match"), kFolderEntries);

  const std::string text = dir.read("match/project.json");
  EXPECT_EQ(text, project_file_text(project));
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"id\": \""));
  EXPECT_TRUE(text.ends_with("\n}"));

  // Nulls and omissions as the file form has them.
  const json::Value doc = *json::parse(text);
  EXPECT_TRUE(at(doc, {"media", 0, "source_url"}).is_null());
  EXPECT_TRUE(at(doc, {"media", 1, "analysis_path"}).is_null());
  EXPECT_EQ(at(doc, {"drawings", 0}).find("arrow_tracking"), nullptr);
  EXPECT_EQ(at(doc, {"drawings", 0, "style"}).find("motion"), nullptr);
  EXPECT_NE(at(doc, {"drawings", 1, "style"}).find("motion"), nullptr);
  EXPECT_TRUE(at(doc, {"drawings", 2, "kind", "RunArrow", "control"}).is_null());
  EXPECT_EQ(at(doc, {"drawings", 2, "arrow_tracking", "tip_anchor"}), json::Value("Fixed"));
  EXPECT_EQ(keys_of(at(doc, {"ball_tracks", 0, "samples", 0})),
            (std::vector<std::string>{"time", "pos", "status", "score", "ref", "size"}));
  EXPECT_EQ(keys_of(at(doc, {"ball_tracks", 0, "samples", 1})),
            (std::vector<std::string>{"time", "pos", "status", "score"}));
  EXPECT_TRUE(at(doc, {"ball_tracks", 0, "events", 0, "kind", "Pass", "receiver"}).is_null());
  EXPECT_EQ(at(doc, {"ball_tracks", 0, "events", 2, "kind"}), json::Value("Loose"));
  EXPECT_EQ(at(doc, {"explain_events", 7, "kind"}), json::Value("Clear"));
}

TEST(ProjectFile, LayoutIsPrettyWithoutAFinalLineBreak) {
  Project p;
  p.id = id(1);
  p.name = "P";
  p.created_at = Timestamp{1'714'557'600, 0};
  p.updated_at = Timestamp{1'714'557'600, 500'000'000};
  p.moments = {
      Moment{id(0x201), samples::kClipA, "Goal", TimeRange{Ticks(90'000), Ticks(450'000)}}};
  p.camera_layout = CameraLayout{CameraLayout::Bubble{Corner::BottomRight, 0.22f}};
  EXPECT_EQ(project_file_text(p), R"({
  "schema_version": 1,
  "id": "00000000-0000-4000-8000-000000000001",
  "name": "P",
  "created_at": "2024-05-01T10:00:00Z",
  "updated_at": "2024-05-01T10:00:00.500Z",
  "active_clip_id": null,
  "media": [],
  "moments": [
    {
      "id": "00000000-0000-4000-8000-000000000201",
      "clip_id": "00000000-0000-4000-8000-00000000000a",
      "name": "Goal",
      "range": {
        "start": 90000,
        "end": 450000
      }
    }
  ],
  "drawings": [],
  "timeline": [],
  "camera_layout": {
    "Bubble": {
      "corner": "BottomRight",
      "size_norm": 0.22
    }
  },
  "output_aspect": "Landscape16x9"
})");
}

TEST(ProjectFile, LegacyBallTracksAreConvertedOnLoading) {
  test::TempDir dir;
  Project project = samples::full_project();
  json::Value doc = to_json(project);
  json::Value legacy = *json::parse(
      R"({"id":"00000000-0000-4000-8000-000000000303","clip_id":"00000000-0000-4000-8000-00000000000b",)"
      R"("range":{"start":0,"end":90000},"trail":true,"marker":false,"model":"template",)"
      R"("sections":[{"seed":{"x":0.5,"y":0.5},"samples":{"keyframes":[)"
      R"({"time":0,"offset":{"x":0.0,"y":0.0}},{"time":3003,"offset":{"x":0.75,"y":0.0}}]}}]})");
  for (auto& [key, value] : doc.members()) {
    if (key == "ball_tracks") value.push(legacy);
  }
  ASSERT_TRUE(create_dirs(dir / "p").has_value());
  dir.write("p/project.json", json::write(doc, {.layout = json::Layout::Pretty}));

  auto loaded = ProjectFolder::load(dir / "p");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  ASSERT_EQ(loaded->project.ball_tracks.size(), 3u);
  const BallTrack& converted = loaded->project.ball_tracks[2];
  EXPECT_EQ(converted.model, "legacy-template");
  EXPECT_FALSE(converted.marker);
  EXPECT_EQ(converted.anchors, (std::vector<BallAnchor>{{Ticks(0), {0.5f, 0.5f}}}));
  ASSERT_EQ(converted.samples.size(), 2u);
  EXPECT_EQ(converted.samples[1].pos, (Vec2Norm{1.0f, 0.5f}));
  EXPECT_EQ(converted.samples[1].status, BallStatus::Estimated);
  loaded->project.ball_tracks.pop_back();
  EXPECT_EQ(loaded->project, project);
}

TEST(ProjectFile, FloatsThatAreNotFiniteLeaveTheFileReadable) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMax = std::numeric_limits<float>::max();
  test::TempDir dir;
  const auto created = ProjectFolder::create_new(dir / "p", "P");
  ASSERT_TRUE(created.has_value());
  Project project = samples::full_project();
  project.ball_tracks[0].samples[0].score = kNaN;
  project.ball_tracks[0].metadata.camera[0][2] = -kInf;
  std::get<DrawingKind::Overlay>(project.drawings[0].kind.value).shapes[0].points[1].x = kInf;
  std::get<ExplainKind::Kit>(project.explain_events[6].kind.value).centres[1][2] = kNaN;
  ASSERT_TRUE(created->folder.save_atomic(project).has_value());

  const auto loaded = ProjectFolder::load(dir / "p");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  const Project& p = loaded->project;
  EXPECT_EQ(p.ball_tracks[0].samples[0].score, 0.0f);
  EXPECT_EQ(p.ball_tracks[0].metadata.camera[0][2], -kMax);
  EXPECT_EQ(std::get<DrawingKind::Overlay>(p.drawings[0].kind.value).shapes[0].points[1].x, kMax);
  EXPECT_EQ(std::get<ExplainKind::Kit>(p.explain_events[6].kind.value).centres[1][2], 0.0f);
}

// --- Opening and creating --------------------------------------------------------------------

TEST(ProjectFolderOpen, CreatesAMissingFolderWithANewProject) {
  test::TempDir dir;
  const auto opened = ProjectFolder::open_or_create(dir / "a" / "b", "Match Analysis");
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_EQ(dir.entries("a/b"), kFolderEntries);
  const Project& p = opened->project;
  EXPECT_EQ(p.name, "Match Analysis");
  EXPECT_EQ(p.created_at, p.updated_at);
  const std::string text = dir.read("a/b/project.json");
  EXPECT_EQ(text.find("ball_tracks"), std::string::npos);
  EXPECT_EQ(text.find("explain_events"), std::string::npos);
  EXPECT_NE(text.find("\"active_clip_id\": null"), std::string::npos);

  const auto again = ProjectFolder::open_or_create(dir / "a" / "b", "Other");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->project, p);
}

struct BadFile {
  const char* label;
  std::string content;
  bool io;               // an Io error (else Json)
  std::string fragment;  // part of the error's text
};

TEST(ProjectFolderOpen, AFileThatDoesNotReadIsReportedAndLeftAlone) {
  std::string valid = project_file_text(samples::full_project());
  std::string duplicate = valid;
  duplicate.insert(duplicate.find("\n  \"id\""), "\n  \"name\": \"again\",");
  std::string no_timeline = valid;
  no_timeline.replace(no_timeline.find("\"timeline\""), 1, "\"x");
  const BadFile cases[] = {
      {"empty", "", false,
       "JSON serialization error: EOF while parsing a value at line 1 column 1"},
      {"invalid JSON", "{ nope }", false,
       "JSON serialization error: key must be a string at line 1"},
      {"truncated", valid.substr(0, valid.find("\"drawings\"")), false,
       "JSON serialization error: EOF"},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false, "byte-order mark"},
      {"not UTF-8", "{\"name\": \"caf\xE9\"}", true, "I/O error: "},
      {"key given twice", duplicate, false, "duplicate field `name` at line 5 column 3"},
      {"missing timeline", no_timeline, false, "missing field `timeline`"},
      {"form feed around the object", "\f" + valid, false, "expected value"},
  };
  for (const BadFile& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    dir.write("project.json", c.content);
    const auto opened = ProjectFolder::open_or_create(dir.path(), "Match Analysis");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().io_cause() != nullptr, c.io) << opened.error().debug();
    EXPECT_NE(opened.error().text().find(c.fragment), std::string::npos) << opened.error().text();
    EXPECT_EQ(dir.read("project.json"), c.content);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
  }
}

TEST(ProjectFolderOpen, TextThatIsNotUtf8IsAnIoError) {
  test::TempDir dir;
  dir.write("project.json", "{\"name\": \"\xC0\xAF\"}");
  const auto loaded = ProjectFolder::load(dir.path());
  ASSERT_FALSE(loaded.has_value());
  ASSERT_NE(loaded.error().io_cause(), nullptr);
  EXPECT_TRUE(loaded.error().io_cause()->is(std::errc::illegal_byte_sequence));
}

TEST(ProjectFolderOpen, AProjectFileThatCannotBeReadIsNeverReplaced) {
  test::TempDir dir;
  ASSERT_TRUE(create_dirs(dir / "project.json").has_value());
  dir.write("project.json/keep", "x");
  const auto opened = ProjectFolder::open_or_create(dir.path(), "Match Analysis");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().is_not_found());
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"project.json"});
  EXPECT_EQ(dir.read("project.json/keep"), "x");
}

TEST(ProjectFolderOpen, LoadNeverCreatesAnything) {
  test::TempDir dir;
  const auto loaded = ProjectFolder::load(dir / "missing");
  ASSERT_FALSE(loaded.has_value());
  EXPECT_TRUE(loaded.error().is_not_found());
  EXPECT_EQ(loaded.error().text(), "I/O error: open " +
                                       (dir / "missing" / "project.json").string() +
                                       ": No such file or directory");
  EXPECT_TRUE(dir.entries().empty());
}

TEST(ProjectFolderCreate, NeverReplacesAnExistingProjectFile) {
  test::TempDir dir;
  dir.write("project.json", "old");
  const auto created = ProjectFolder::create_new(dir.path(), "New");
  ASSERT_FALSE(created.has_value());
  ASSERT_NE(created.error().io_cause(), nullptr);
  EXPECT_TRUE(created.error().io_cause()->is(std::errc::file_exists));
  EXPECT_EQ(dir.read("project.json"), "old");
  EXPECT_EQ(dir.entries(), kFolderEntries);
}

// --- Saving ----------------------------------------------------------------------------------

TEST(ProjectFolderSave, LeavesOnlyTheNewestFileAndRecreatesFolders) {
  test::TempDir dir;
  auto opened = ProjectFolder::open_or_create(dir.path(), "Match Analysis");
  ASSERT_TRUE(opened.has_value());
  Project& p = opened->project;
  const Timestamp stamped = p.updated_at;
  p.name = "First";
  ASSERT_TRUE(opened->folder.save_atomic(p).has_value());
  p.name = "Second";
  fs::remove(dir / "media");
  ASSERT_TRUE(opened->folder.save_atomic(p).has_value());
  EXPECT_EQ(p.updated_at, stamped);
  EXPECT_EQ(dir.entries(), kFolderEntries);
  EXPECT_EQ(dir.read("project.json"), project_file_text(p));
  EXPECT_FALSE(dir.read("project.json").ends_with("\n"));
}

TEST(ProjectFolderSave, AFolderInTheWayIsAnIoError) {
  test::TempDir dir;
  dir.write("recordings", "a file where a folder belongs");
  const ProjectFolder folder{dir.path()};
  const auto saved = folder.save_atomic(samples::full_project());
  ASSERT_FALSE(saved.has_value());
  ASSERT_NE(saved.error().io_cause(), nullptr);
  EXPECT_EQ(saved.error().name(), "Io");
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"media", "recordings"}));
}

// --- Paths -----------------------------------------------------------------------------------

// A project of a thousand drawings, named apart so that two versions differ in their text.
Project large_project(std::string name) {
  Project p = samples::full_project();
  p.name = std::move(name);
  const auto kinds = samples::every_drawing_kind(samples::kClipA);
  p.drawings.clear();
  for (std::uint64_t i = 0; i < 1000; ++i) {
    p.drawings.push_back(samples::drawing(0x10000 + i, samples::kClipA,
                                          kinds[i % kinds.size()].kind, static_cast<int>(i)));
  }
  return p;
}

std::vector<std::string> save_temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".project-")) out.push_back(name);
  }
  return out;
}

// A process killed at any instant of a save leaves the old or the new file, never a damaged one;
// the temporaries it leaves are removed by the clean-up of a later writer once they are old
// enough. Loading alone removes nothing (a read-only window loads too).
TEST(ProjectFolderSave, KilledSavesLeaveTheOldOrTheNewFileAndTheCleanUpRemovesStaleTemporaries) {
  test::TempDir dir;
  const Project versions[] = {large_project("First"), large_project("Second")};
  const std::string texts[] = {project_file_text(versions[0]), project_file_text(versions[1])};
  const ProjectFolder folder{dir.path()};
  ASSERT_TRUE(folder.save_atomic(versions[0]).has_value());

  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> delay_us(0, 20'000);
  for (int kill = 0; kill < 40; ++kill) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      for (std::size_t i = 0;; ++i) (void)folder.save_atomic(versions[i % 2]);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto loaded = ProjectFolder::load(dir.path());
    ASSERT_TRUE(loaded.has_value()) << "after kill " << kill << ": " << loaded.error().text();
    const std::string text = dir.read("project.json");
    EXPECT_TRUE(text == texts[0] || text == texts[1]) << "after kill " << kill;
  }

  // Make every leftover an old one, then add a save of this instant and files that are not ours.
  const auto now = fs::file_time_type::clock::now();
  std::vector<std::string> stale = save_temporaries(dir.path());
  stale.push_back(".project-" + Uuid::new_v4().to_string() + ".tmp");
  dir.write(stale.back(), "left by a killed save");
  for (const auto& name : stale) fs::last_write_time(dir / name, now - std::chrono::hours(2));
  const std::string fresh = ".project-" + Uuid::new_v4().to_string() + ".tmp";
  dir.write(fresh, "in progress");
  const std::vector<std::string> foreign = {
      ".project-notauuid.tmp", ".project-" + Uuid::new_v4().to_string() + ".json",
      ".track-" + Uuid::new_v4().to_string() + ".tmp", "notes.tmp",
      ".PROJECT-" + Uuid::new_v4().to_string() + ".tmp"};
  for (const auto& name : foreign) {
    dir.write(name, "keep");
    fs::last_write_time(dir / name, now - std::chrono::hours(2));
  }
  const std::string upper = ".project-" + Uuid::new_v4().to_string() + ".tmp";
  const std::string upper_name = fmt::format(".project-{}.tmp", [&] {
    std::string id = upper.substr(9, 36);
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return id;
  }());
  dir.write(upper_name, "keep");
  fs::last_write_time(dir / upper_name, now - std::chrono::hours(2));
  const fs::path folder_named_so = dir / (".project-" + Uuid::new_v4().to_string() + ".tmp");
  fs::create_directory(folder_named_so);
  fs::last_write_time(folder_named_so, now - std::chrono::hours(2));

  ASSERT_TRUE(ProjectFolder::load(dir.path()).has_value());
  for (const auto& name : stale) EXPECT_TRUE(fs::exists(dir / name)) << "load removed " << name;
  EXPECT_EQ(folder.remove_stale_temporaries(now, std::chrono::hours(1)), stale.size());
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / fresh));
  for (const auto& name : foreign) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::exists(dir / upper_name));
  EXPECT_TRUE(fs::is_directory(folder_named_so));
}

// Files an import left behind without a clip go once they are old; everything a clip names, a
// young file (an import running elsewhere) and names of other patterns stay.
TEST(ProjectFolderMedia, OpeningRemovesOldMediaFilesNoClipOwns) {
  test::TempDir dir;
  const ProjectFolder folder{dir.path()};
  ASSERT_TRUE(folder.ensure_dirs().has_value());
  Project project = Project::make("Media");
  MediaAsset clip;
  clip.id = Uuid::new_v4();
  clip.original_path = "media/" + clip.id.to_string() + "_orig.mp4";
  clip.analysis_path = "media/" + clip.id.to_string() + "_analysis.mp4";
  project.media.push_back(clip);
  MediaAsset downloaded;  // a clip whose stored name was picked by the downloader
  downloaded.id = Uuid::new_v4();
  const std::string foreign_owned = Uuid::new_v4().to_string() + "_orig.webm";
  downloaded.original_path = "media/" + foreign_owned;
  project.media.push_back(downloaded);

  const std::string orphan = Uuid::new_v4().to_string();
  struct Case {
    std::string name;
    bool old;
    bool removed;
  };
  const std::vector<Case> cases{
      {orphan + "_orig.mp4", true, true},
      {orphan + "_analysis.mp4", true, true},
      {orphan + "_thumb.png", true, true},
      {orphan + "_orig.mp4.part", true, true},
      {Uuid::new_v4().to_string() + "_orig.png", false, false},  // young: an import running
      {clip.id.to_string() + "_orig.mp4", true, false},
      {clip.id.to_string() + "_thumb.png", true, false},  // the clip's own, not named yet
      {foreign_owned, true, false},
      {orphan + "_notes.txt", true, false},
      {"holiday.mp4", true, false},
      {orphan.substr(0, 35) + "x_orig.mp4", true, false},
  };
  const auto now = fs::file_time_type::clock::now();
  for (const Case& c : cases) {
    dir.write("media/" + c.name, "x");
    if (c.old) fs::last_write_time(dir / ("media/" + c.name), now - std::chrono::hours(2));
  }
  EXPECT_EQ(folder.remove_stale_media(project, now, std::chrono::hours(1)), 4u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(dir / ("media/" + c.name)), !c.removed) << c.name;
  }
}

// A clip's file is never removed, however its stored path spells it: "./media/x", "media//x",
// "media/./x", through ".." back into the folder, absolute, or through a link; links in the media
// folder are never removed nor followed; a true left-over still goes.
TEST(ProjectFolderMedia, TheCleanUpKeepsEveryFileAClipNamesInAnySpelling) {
  test::TempDir outside;
  test::TempDir dir;
  const fs::path root = dir / "match";
  const ProjectFolder folder{root};
  ASSERT_TRUE(folder.ensure_dirs().has_value());
  const auto now = fs::file_time_type::clock::now();
  const auto old_file = [&](const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    fs::last_write_time(path, now - std::chrono::hours(2));
  };
  const auto orphan_name = [](std::string_view what) {
    return Uuid::new_v4().to_string() + std::string(what);
  };

  Project project = Project::make("Spellings");
  std::vector<std::string> kept;
  // Each clip's id is not the one in its file names: only the stored path says the file is its.
  const auto add_clip = [&](std::string stored, std::string name) {
    MediaAsset clip;
    clip.id = Uuid::new_v4();
    clip.original_path = std::move(stored);
    project.media.push_back(clip);
    kept.push_back(std::move(name));
  };
  for (const std::string& prefix :
       {std::string("./media/"), std::string("media//"), std::string("media/./"),
        std::string("media/../media/"), std::string("./media//./"), std::string("../match/media/"),
        (root / "media").string() + "/", (dir / "." / "match" / "media").string() + "//"}) {
    const std::string name = orphan_name("_orig.mp4");
    old_file(root / "media" / name, "footage");
    add_clip(prefix + name, name);
  }
  // Through a link outside the media folder that leads into it, and as an analysis copy and a
  // thumbnail.
  const std::string by_link = orphan_name("_orig.mkv");
  old_file(root / "media" / by_link, "footage");
  fs::create_symlink(root / "media" / by_link, root / "shortcut.mkv");
  add_clip("shortcut.mkv", by_link);
  const std::string analysis = orphan_name("_analysis.mp4");
  const std::string thumb = orphan_name("_thumb.png");
  old_file(root / "media" / analysis, "copy");
  old_file(root / "media" / thumb, "picture");
  project.media.back().analysis_path = "media//" + analysis;
  project.media.back().thumbnail_path = "./media/" + thumb;
  kept.push_back(analysis);
  kept.push_back(thumb);

  // Links in the media folder named like left-overs: neither they nor their targets go.
  const std::string link_out = orphan_name("_orig.mp4");
  old_file(outside / "footage.mp4", "the user's footage");
  fs::create_symlink(outside / "footage.mp4", root / "media" / link_out);
  const std::string dangling = orphan_name("_orig.mp4");
  fs::create_symlink(outside / "missing.mp4", root / "media" / dangling);
  kept.push_back(link_out);
  kept.push_back(dangling);
  // A true left-over, and one in a folder below media (only files directly in it are ours).
  const std::string left_over = orphan_name("_orig.mp4");
  old_file(root / "media" / left_over, "left over");
  fs::create_directory(root / "media" / "sub");
  const std::string below = orphan_name("_orig.mp4");
  old_file(root / "media" / "sub" / below, "below");

  EXPECT_EQ(folder.remove_stale_media(project, now, std::chrono::hours(1)), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "media" / left_over)));
  for (const std::string& name : kept) {
    EXPECT_TRUE(fs::exists(fs::symlink_status(root / "media" / name))) << name;
  }
  EXPECT_EQ(outside.read("footage.mp4"), "the user's footage");
  EXPECT_FALSE(fs::exists(outside / "missing.mp4"));
  EXPECT_TRUE(fs::exists(root / "media" / "sub" / below));
}

// A media folder that is a link is not cleaned at all: nothing is removed through it.
TEST(ProjectFolderMedia, AMediaFolderThatIsALinkIsNotCleaned) {
  test::TempDir elsewhere;
  test::TempDir dir;
  fs::create_directory_symlink(elsewhere.path(), dir / "media");
  const ProjectFolder folder{dir.path()};
  const auto now = fs::file_time_type::clock::now();
  const std::string left_over = Uuid::new_v4().to_string() + "_orig.mp4";
  elsewhere.write(left_over, "x");
  fs::last_write_time(elsewhere / left_over, now - std::chrono::hours(2));
  EXPECT_EQ(folder.remove_stale_media(Project::make("Linked"), now, std::chrono::hours(1)), 0u);
  EXPECT_TRUE(fs::exists(elsewhere / left_over));
}

TEST(ProjectFolderPaths, ResolveRelJoinsAndAbsolutePathsStandForThemselves) {
  const ProjectFolder folder{"/p/match"};
  EXPECT_EQ(folder.resolve_rel("media/clip.mp4"), fs::path("/p/match/media/clip.mp4"));
  EXPECT_EQ(folder.resolve_rel("/elsewhere/clip.mp4"), fs::path("/elsewhere/clip.mp4"));
  EXPECT_EQ(folder.media_dir(), fs::path("/p/match/media"));
  EXPECT_EQ(ProjectFolder{"rel"}.resolve_rel("a"), fs::path("rel/a"));
}

TEST(ProjectFolderPaths, ResolveOwnedRefusesPathsThatLeaveTheFolder) {
  test::TempDir outside;
  test::TempDir dir;
  ASSERT_TRUE(ProjectFolder{dir.path()}.ensure_dirs().has_value());
  fs::create_directory_symlink(outside.path(), dir / "media" / "out");
  const ProjectFolder folder{dir.path()};
  EXPECT_EQ(folder.resolve_owned("media/clip.mp4"), dir / "media" / "clip.mp4");
  EXPECT_EQ(folder.resolve_owned("media/new/clip.mp4"), dir / "media" / "new" / "clip.mp4");
  for (const char* rel : {"", ".", "../x", "media/../../x", "/etc/passwd", "media/out/clip.mp4"}) {
    EXPECT_EQ(folder.resolve_owned(rel), std::nullopt) << rel;
  }
}

}  // namespace
}  // namespace kestrova::project

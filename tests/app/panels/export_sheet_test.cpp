#include "app/panels/export_sheet.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scoped_env.hpp"
#include "tests/support/stand_in.hpp"
#include "tests/support/temp_dir.hpp"

namespace kestrova::app::test {
namespace {

namespace fs = std::filesystem;
using project::Ticks;
using project::TimeRange;

project::MediaAsset clip_of(Ticks duration) {
  project::MediaAsset clip;
  clip.id = project::Uuid::new_v4();
  clip.duration = duration;
  clip.fps = {25, 1};
  return clip;
}

project::Moment moment_of(const project::MediaAsset& clip, const char* name, Ticks start,
                          Ticks end) {
  return {project::Uuid::new_v4(), clip.id, name, {start, end}};
}

TEST(ExportSheet, RangeFollowsMomentThenMarksThenWholeClip) {
  const project::MediaAsset clip = clip_of(Ticks(900'000));
  const project::MediaAsset other = clip_of(Ticks(900'000));
  const std::vector<project::Moment> moments = {
      moment_of(other, "Elsewhere", Ticks(0), Ticks(90'000)),
      moment_of(clip, "Press", Ticks(180'000), Ticks(450'000))};
  const TimeRange marked{Ticks(90'000), Ticks(270'000)};
  const struct {
    const char* name;
    std::optional<TimeRange> marked;
    std::optional<std::size_t> choice;
    const char* text;
    TimeRange range;
  } cases[] = {
      {"moment", marked, 0, "Moment: Press (00:02 - 00:05)", {Ticks(180'000), Ticks(450'000)}},
      {"stale index", marked, 1, "Marked In/Out (00:01 - 00:03)", marked},
      {"marks", marked, std::nullopt, "Marked In/Out (00:01 - 00:03)", marked},
      {"no marks", std::nullopt, 5, "Full clip (00:00 - 00:10)", {Ticks(0), Ticks(900'000)}},
  };
  for (const auto& c : cases) {
    const ExportRange got = export_range(clip, moments, c.marked, c.choice);
    EXPECT_EQ(got.text, c.text) << c.name;
    EXPECT_EQ(got.range, c.range) << c.name;
  }
  const ExportRange short_clip = export_range(clip_of(Ticks(45'000)), {}, std::nullopt, {});
  EXPECT_EQ(short_clip.text, "Full clip (00:00 - 00:00)");
  EXPECT_EQ(short_clip.range, (TimeRange{Ticks(0), Ticks(90'000)}));
}

TEST(ExportSheet, ChoiceNamesTheFileAndCopiesTheSettings) {
  const project::MediaAsset clip = clip_of(Ticks(45'000));
  ExportSheetState sheet;
  sheet.folder = "/out";
  const struct {
    const char* typed;
    exporter::ExportPreset preset;
    const char* output;
  } cases[] = {
      {"", exporter::ExportPreset::YouTube, "/out/analysis_export.mp4"},
      {"   ", exporter::ExportPreset::Square, "/out/analysis_export.mp4"},
      {"  highlights  ", exporter::ExportPreset::Vertical, "/out/highlights.mp4"},
      {"master", exporter::ExportPreset::Master, "/out/master.mov"},
  };
  for (const auto& c : cases) {
    sheet.file_name = c.typed;
    sheet.preset = c.preset;
    const auto choice = export_choice(sheet, clip, {}, std::nullopt);
    ASSERT_TRUE(choice) << c.typed;
    EXPECT_EQ(choice->output, fs::path(c.output));
    EXPECT_EQ(choice->preset, c.preset);
    EXPECT_EQ(choice->fps, std::nullopt);
    EXPECT_EQ(choice->range, (TimeRange{Ticks(0), Ticks(90'000)}));
  }
  sheet.match_source_fps = false;
  sheet.fps = 30;
  sheet.match_source_resolution = false;
  sheet.codec = exporter::ExportCodec::Hevc;
  sheet.quality = exporter::ExportQuality::Best;
  const auto choice = export_choice(sheet, clip, {}, TimeRange{Ticks(9), Ticks(99)});
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->fps, (project::FrameRate{30, 1}));
  EXPECT_FALSE(choice->match_source_resolution);
  EXPECT_EQ(choice->codec, exporter::ExportCodec::Hevc);
  EXPECT_EQ(choice->quality, exporter::ExportQuality::Best);
  EXPECT_EQ(choice->range, (TimeRange{Ticks(9), Ticks(99)}));
}

TEST(ExportSheet, NamesThatLeaveTheFolderAreRefused) {
  const project::MediaAsset clip = clip_of(Ticks(90'000));
  ExportSheetState sheet;
  for (const std::string& typed : {std::string("a/b"), std::string(".."), std::string(" . "),
                                   std::string("../up"), std::string("nul\0byte", 8)}) {
    sheet.file_name = typed;
    EXPECT_TRUE(export_name_problem(typed).has_value()) << typed;
    EXPECT_EQ(export_choice(sheet, clip, {}, std::nullopt), std::nullopt) << typed;
  }
  EXPECT_EQ(export_name_problem("..name"), std::nullopt);
  EXPECT_EQ(export_name_problem(""), std::nullopt);
}

TEST(ExportSheet, DefaultFolderIsTheVideosFolderElseHome) {
  kestrova::test::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  kestrova::test::TempDir dir;
  const fs::path with_entry = dir.path() / "entry";
  fs::create_directories(with_entry / ".config");
  fs::create_directories(with_entry / "Clips");
  dir.write("entry/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  const fs::path with_videos = dir.path() / "videos";
  fs::create_directories(with_videos / "Videos");
  const fs::path bare = dir.path() / "bare";
  fs::create_directories(bare);

  EXPECT_EQ(default_export_folder(with_entry.string()), with_entry / "Clips");
  EXPECT_EQ(default_export_folder(with_videos.string()), with_videos / "Videos");
  EXPECT_EQ(default_export_folder(bare.string()), bare);
  EXPECT_EQ(default_export_folder(std::nullopt), fs::path("."));
}

TEST(ExportSheet, RevealShowsTheSavedFilesFolderWithoutWaiting) {
  kestrova::test::TempDir dir;
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(reveal_command("/out/clip.mp4"), (std::vector<std::string>{"xdg-open", "/out"}));
  EXPECT_EQ(reveal_command("-x.mp4"), (std::vector<std::string>{"xdg-open", cwd.native()}));
  EXPECT_EQ(reveal_command("sub/-x.mp4"),
            (std::vector<std::string>{"xdg-open", (cwd / "sub").native()}));

  // The stand-in outlives the call: the call returns while it still runs.
  kestrova::test::write_stand_in(dir.path() / "bin/xdg-open", dir.path() / "log",
                                 "sleep 0.3; touch '" + (dir.path() / "done").native() + "'");
  const std::string path = (dir.path() / "bin").native() + ":" + std::getenv("PATH");
  kestrova::test::ScopedEnv env("PATH", path.c_str());
  reveal_in_file_manager(dir.path() / "exports/clip.mp4");
  EXPECT_FALSE(fs::exists(dir.path() / "done"));
  for (int i = 0; i < 100 && !fs::exists(dir.path() / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(fs::exists(dir.path() / "done"));
  EXPECT_EQ(kestrova::test::logged_runs(dir.path() / "log"),
            (std::vector<std::vector<std::string>>{{(dir.path() / "exports").native()}}));

  kestrova::test::ScopedEnv none("PATH", (dir.path() / "nowhere").c_str());
  reveal_in_file_manager(dir.path() / "exports/clip.mp4");  // only logged
}

TEST(ExportSheet, PresetShapesOfThePreviewBox) {
  const struct {
    exporter::ExportPreset preset;
    float width, height;
    std::string label;
  } cases[] = {{exporter::ExportPreset::YouTube, 64, 36, "16:9"},
               {exporter::ExportPreset::Vertical, 27, 48, "9:16"},
               {exporter::ExportPreset::Square, 42, 42, "1:1"},
               {exporter::ExportPreset::Master, 64, 36, "16:9"}};
  for (const auto& c : cases) {
    const PresetShape shape = preset_shape(c.preset);
    EXPECT_EQ(shape.width, c.width);
    EXPECT_EQ(shape.height, c.height);
    EXPECT_EQ(shape.label, c.label);
  }
}

// The sheet names the size it exports at when the clip's own is more than renders or plays.
TEST(ExportSheet, ANoteNamesTheReducedSizeOfTheClipsOwn) {
  using exporter::ExportCodec;
  using exporter::ExportPreset;
  const struct {
    const char* name;
    std::uint32_t w, h;
    ExportPreset preset;
    bool match;
    ExportCodec codec;
    std::optional<std::string> note;
  } cases[] = {
      {"a 1080p clip", 1920, 1080, ExportPreset::YouTube, true, ExportCodec::H264, std::nullopt},
      {"a panorama matched", 12000, 3000, ExportPreset::YouTube, true, ExportCodec::H264,
       "Exports at 8192x2048, the largest size that renders and plays"},
      {"a panorama not matched", 12000, 3000, ExportPreset::YouTube, false, ExportCodec::H264,
       std::nullopt},
      {"a square picture in H.264", 8192, 8192, ExportPreset::YouTube, true, ExportCodec::H264,
       "Exports at 5968x5968, the largest size that renders and plays"},
      {"the same in ProRes (Master)", 8192, 8192, ExportPreset::Master, true, ExportCodec::H264,
       std::nullopt},
      {"a fixed preset", 12000, 3000, ExportPreset::Square, true, ExportCodec::H264, std::nullopt},
  };
  for (const auto& c : cases) {
    ExportSheetState sheet;
    sheet.preset = c.preset;
    sheet.match_source_resolution = c.match;
    sheet.codec = c.codec;
    project::MediaAsset clip = clip_of(Ticks::seconds(10));
    clip.width = c.w;
    clip.height = c.h;
    EXPECT_EQ(reduced_size_note(sheet, clip), c.note) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::app::test

// The generated export fixture as export requests, and checks that an export left nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "export/export.hpp"
#include "project/atomic_file.hpp"
#include "project/storage.hpp"

namespace kestrova::test {

inline const std::filesystem::path kExportFixture = KESTROVA_EXPORT_FIXTURE_DIR;
inline constexpr const char* kExportVideoId = "3d0c5a8e-7b21-4f6a-9c44-1e2d3f4a5b6c";
inline constexpr const char* kExportImageId = "8a9b0c1d-2e3f-4a5b-8c6d-7e8f9a0b1c2d";

// The request the export sheet makes for a clip of the fixture project: the whole clip.
inline exporter::ExportRequest fixture_request(const char* clip_id,
                                               const std::filesystem::path& output) {
  auto opened = project::ProjectFolder::load(kExportFixture / "project");
  EXPECT_TRUE(opened) << "run make_export_fixture";
  exporter::ExportRequest r;
  if (!opened) return r;
  const auto& doc = opened->project;
  const auto* clip = doc.clip_by_id(*project::Uuid::parse(clip_id));
  EXPECT_NE(clip, nullptr);
  if (clip == nullptr) return r;
  r.clip = *clip;
  r.project_folder = opened->folder;
  r.segments = doc.timeline;
  for (const auto& d : doc.drawings) {
    if (d.clip_id == clip->id) r.drawings.push_back(d);
  }
  r.output = output;
  r.range = {project::Ticks(0), clip->duration};
  r.preset = exporter::ExportPreset::Master;
  return r;
}

inline std::shared_ptr<const project::ExplainAnalysis> fixture_analysis() {
  auto text = project::read_file(kExportFixture / "explain-analysis.json");
  EXPECT_TRUE(text);
  if (!text) return nullptr;
  auto analysis = project::read_analysis(*text);
  EXPECT_TRUE(analysis);
  if (!analysis) return nullptr;
  return std::make_shared<const project::ExplainAnalysis>(std::move(*analysis));
}

// The names in a folder.
inline std::vector<std::string> folder_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// No child process of this process is left, running or unreaped.
inline bool no_children_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

}  // namespace kestrova::test

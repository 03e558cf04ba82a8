// Discovery of the four external programs (ffmpeg, ffprobe, yt-dlp, deno), the search path given
// to yt-dlp children, and the yt-dlp self-update.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::media {

// One external program as discovery found it: a found program has all three set, a missing one
// has neither path nor version.
struct ToolStatus {
  std::optional<std::filesystem::path> path;  // the program file that answered its version switch
  std::optional<std::string> version;         // first line of its standard output, trimmed
  bool available = false;

  bool operator==(const ToolStatus&) const = default;
};

// What discovery reads from the process; DepsStatus::detect takes it from the process itself.
struct DiscoveryInputs {
  std::optional<std::filesystem::path> executable;  // the application's own executable
  std::optional<std::string> path_env;              // PATH, absent when unset or not UTF-8
  std::optional<std::string> home;                  // HOME, absent when unset or not UTF-8

  static DiscoveryInputs from_process();
};

struct DepsStatus {
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  ToolStatus yt_dlp;
  ToolStatus deno;

  // Finds the four programs; never fails (a program not found is marked missing).
  static DepsStatus detect();
  static DepsStatus detect(const DiscoveryInputs& inputs);

  // The found program's path, or the bare name "ffmpeg", "ffprobe", "yt-dlp" when missing.
  std::string ffmpeg_path() const;
  std::string ffprobe_path() const;
  std::string yt_dlp_path() const;

  // The PATH value given to every yt-dlp child: the found programs' folders, the usual install
  // folders, then the current PATH, without repeats.
  std::string augmented_path_env() const;
  std::string augmented_path_env(const std::optional<std::string>& current_path) const;

  bool operator==(const DepsStatus&) const = default;
};

// The folders searched for every program, in order: the non-empty entries of PATH, then the usual
// install folders that are not listed yet.
std::vector<std::filesystem::path> search_folders(const std::optional<std::string>& path_env,
                                                  const std::optional<std::string>& home);

// The application bundle's Helpers folder, when the executable lies in a bundle's Contents/MacOS.
std::optional<std::filesystem::path> bundle_helpers_folder(const std::filesystem::path& executable);

// Searches the folders in order for `name`, running each candidate file with `version_switch`; the
// first one that exits with success and prints a line on standard output is the program.
ToolStatus find_tool(std::string_view name, std::string_view version_switch,
                     const std::vector<std::filesystem::path>& folders);

// Runs "yt-dlp -U" with the augmented PATH; the result is its output either way, as success or as
// the error text.
std::expected<std::string, std::string> update_yt_dlp(const DepsStatus& deps);

}  // namespace kestrova::media

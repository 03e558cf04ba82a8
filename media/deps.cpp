#include "media/deps.hpp"

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "media/process.hpp"
#include "media/text.hpp"

namespace kestrova::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInstallFolders[] = {
    "/opt/homebrew/bin",
    "/usr/local/bin",
    "/opt/homebrew/Caskroom/miniconda/base/bin",
};

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !is_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Two folder paths name the same folder when their components are equal ("/a/b/" and "/a/b").
fs::path comparable(const fs::path& p) {
  fs::path n = p.lexically_normal();
  if (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
  return n;
}

void append_unless_listed(std::vector<fs::path>& folders, const fs::path& folder) {
  const fs::path key = comparable(folder);
  for (const auto& f : folders) {
    if (comparable(f) == key) return;
  }
  folders.push_back(folder);
}

std::vector<std::string> path_entries(std::string_view path_env) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const auto colon = path_env.find(':', start);
    const auto entry = path_env.substr(
        start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (!entry.empty()) entries.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return entries;
}

std::string program_path(const ToolStatus& tool, std::string_view bare_name) {
  if (tool.path) return tool.path->native();
  return std::string(bare_name);
}

}  // namespace

DiscoveryInputs DiscoveryInputs::from_process() {
  DiscoveryInputs in;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && !exe.empty()) in.executable = std::move(exe);
  in.path_env = utf8_env("PATH");
  in.home = utf8_env("HOME");
  return in;
}

std::vector<fs::path> search_folders(const std::optional<std::string>& path_env,
                                     const std::optional<std::string>& home) {
  std::vector<fs::path> folders;
  if (path_env) {
    for (auto& entry : path_entries(*path_env)) folders.emplace_back(std::move(entry));
  }
  for (auto folder : kInstallFolders) append_unless_listed(folders, fs::path(folder));
  const std::string home_text = home.value_or("");
  append_unless_listed(folders, fs::path(home_text + "/.deno/bin"));
  append_unless_listed(folders, fs::path(home_text + "/.local/bin"));
  return folders;
}

std::optional<fs::path> bundle_helpers_folder(const fs::path& executable) {
  const fs::path folder = executable.parent_path();
  if (folder.filename() != "MacOS") return std::nullopt;
  const fs::path contents = folder.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  return contents / "Helpers";
}

ToolStatus find_tool(std::string_view name, std::string_view version_switch,
                     const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    const fs::path candidate = folder / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    Command command(candidate.native());
    command.arg(std::string(version_switch));
    auto output = run_output(std::move(command));
    if (!output || !output->status.success()) continue;
    if (output->out.empty()) continue;
    const std::string text = utf8_lossy(output->out);
    std::string_view first = std::string_view(text).substr(0, text.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    return ToolStatus{candidate, std::string(trim(first)), true};
  }
  return ToolStatus{};
}

DepsStatus DepsStatus::detect() {
  return detect(DiscoveryInputs::from_process());
}

DepsStatus DepsStatus::detect(const DiscoveryInputs& inputs) {
  const std::vector<fs::path> folders = search_folders(inputs.path_env, inputs.home);
  std::vector<fs::path> media_folders = folders;
  if (inputs.executable) {
    if (auto helpers = bundle_helpers_folder(*inputs.executable)) {
      media_folders.insert(media_folders.begin(), *helpers);
    }
  }
  DepsStatus deps;
  deps.ffmpeg = find_tool("ffmpeg", "-version", media_folders);
  deps.ffprobe = find_tool("ffprobe", "-version", media_folders);
  deps.yt_dlp = find_tool("yt-dlp", "--version", folders);
  deps.deno = find_tool("deno", "--version", folders);
  return deps;
}

std::string DepsStatus::ffmpeg_path() const {
  return program_path(ffmpeg, "ffmpeg");
}
std::string DepsStatus::ffprobe_path() const {
  return program_path(ffprobe, "ffprobe");
}
std::string DepsStatus::yt_dlp_path() const {
  return program_path(yt_dlp, "yt-dlp");
}

std::string DepsStatus::augmented_path_env() const {
  return augmented_path_env(utf8_env("PATH"));
}

std::string DepsStatus::augmented_path_env(const std::optional<std::string>& current_path) const {
  std::vector<std::string> entries;
  auto add = [&](std::string entry) {
    if (std::ranges::find(entries, entry) == entries.end()) entries.push_back(std::move(entry));
  };
  for (const ToolStatus* tool : {&ffmpeg, &ffprobe, &yt_dlp, &deno}) {
    if (!tool->path || !tool->path->has_parent_path()) continue;
    add(utf8_lossy(tool->path->parent_path().native()));
  }
  for (auto folder : kInstallFolders) add(std::string(folder));
  add("/usr/bin");
  add("/bin");
  if (current_path) {
    for (auto& entry : path_entries(*current_path)) add(std::move(entry));
  }
  std::string joined;
  for (const auto& e : entries) {
    if (!joined.empty()) joined += ':';
    joined += e;
  }
  return joined;
}

std::expected<std::string, std::string> update_yt_dlp(const DepsStatus& deps) {
  Command command(deps.yt_dlp_path());
  command.arg("-U").env("PATH", deps.augmented_path_env());
  auto output = run_output(std::move(command));
  if (!output) return std::unexpected("Failed to run yt-dlp -U: " + output.error().message());
  std::string text =
      without_log_addresses(utf8_lossy(output->out) + "\n" + utf8_lossy(output->err));
  std::string result(trim(text));
  if (output->status.success()) return result;
  return std::unexpected(std::move(result));
}

}  // namespace kestrova::media

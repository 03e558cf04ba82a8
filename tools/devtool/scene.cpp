#include "tools/devtool/scene.hpp"

#include "project/atomic_file.hpp"
#include "project/json.hpp"

namespace kestrova::devtool {

namespace {

namespace json = project::json;

struct SceneDrawing {
  project::Drawing drawing;
  float progress = 1.0f;
};

json::Status from_json(const json::Value& v, SceneDrawing& out) {
  json::Fields f(v, "SceneDrawing", {"drawing", "progress"});
  f.req("drawing", out.drawing).req("progress", out.progress);
  return f.status();
}

// The drawings as the file holds them: objects {"drawing", "progress"}.
json::Status read_drawings(const json::Value& v, project::RenderList& out) {
  std::vector<SceneDrawing> items;
  if (auto s = json::from_json(v, items); !s) return s;
  out.clear();
  for (auto& item : items) out.emplace_back(std::move(item.drawing), item.progress);
  return {};
}

json::Status read_pixel_format(const json::Value& v, media::PixelFormat& out) {
  static constexpr std::array<std::string_view, 2> kNames{"Rgba8", "Bgra8"};
  return json::read_unit_enum(v, out, kNames, "PixelFormat");
}

}  // namespace

// Record readers beside the records (found by argument-dependent lookup).
json::Status from_json(const json::Value& v, SceneVideo& out) {
  json::Fields f(v, "SceneVideo", {"width", "height", "image", "format", "id"});
  f.opt("width", out.width)
      .opt("height", out.height)
      .opt("image", out.image)
      .opt_with("format", out.format, read_pixel_format)
      .opt("id", out.id);
  return f.status();
}

json::Status read_zoom(const json::Value& v, std::optional<render::StageZoom>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  render::StageZoom zoom;
  json::Fields f(v, "Zoom", {"center", "factor"});
  f.req("center", zoom.center).req("factor", zoom.factor);
  if (f.ok()) out = zoom;
  return f.status();
}

json::Status from_json(const json::Value& v, SceneExplainTag& out) {
  json::Fields f(v, "PlayerTag", {"text", "anchor", "opacity"});
  f.req("text", out.text).req("anchor", out.anchor).opt("opacity", out.opacity);
  return f.status();
}

json::Status from_json(const json::Value& v, SceneExplain& out) {
  json::Fields f(v, "ExplainFrame", {"shapes", "arrows", "tags", "boxes", "holes", "dim"});
  f.opt("shapes", out.shapes)
      .opt_with("arrows", out.arrows, read_drawings)
      .opt("tags", out.tags)
      .opt("boxes", out.boxes)
      .opt("holes", out.holes)
      .opt("dim", out.dim);
  return f.status();
}

json::Status from_json(const json::Value& v, Scene& out) {
  json::Fields f(v, "Scene",
                 {"width", "height", "output_aspect", "video", "zoom", "selected", "drawings",
                  "explain_shapes", "people", "timecode", "explain"});
  f.req("width", out.width)
      .req("height", out.height)
      .req("output_aspect", out.output_aspect)
      .opt("video", out.video)
      .opt_with("zoom", out.zoom, read_zoom)
      .opt("selected", out.selected)
      .opt_with("drawings", out.drawings, read_drawings)
      .opt("explain_shapes", out.explain_shapes)
      .opt("people", out.people)
      .opt("timecode", out.timecode)
      .opt("explain", out.explain);
  return f.status();
}

std::expected<LoadedScene, std::string> load_scene(const std::filesystem::path& path) {
  const auto text = project::read_file(path.string());
  if (!text) return std::unexpected(text.error().describe());
  auto scene = json::read_text<Scene>(*text);
  if (!scene) return std::unexpected(path.string() + ": " + scene.error().text());
  LoadedScene loaded{std::move(*scene), std::nullopt};
  const auto& video = loaded.scene.video;
  if (!video || !video->image) return loaded;
  const std::filesystem::path image = path.parent_path() / *video->image;
  auto decoded = media::decode_image_file(image);
  if (!decoded) return std::unexpected(image.string() + ": " + decoded.error());
  if (video->format == media::PixelFormat::Bgra8) {
    for (std::size_t i = 0; i + 3 < decoded->rgba.size(); i += 4) {
      std::swap(decoded->rgba[i], decoded->rgba[i + 2]);
    }
  }
  loaded.image = std::move(*decoded);
  return loaded;
}

std::optional<render::VideoSize> scene_video_size(const Scene& scene,
                                                  const std::optional<media::DecodedImage>& image) {
  if (image) return render::VideoSize{image->width, image->height};
  if (scene.video && scene.video->width && scene.video->height) {
    return render::VideoSize{*scene.video->width, *scene.video->height};
  }
  return std::nullopt;
}

std::optional<render::ExplainFrame> scene_explain_frame(const Scene& scene) {
  if (!scene.explain && scene.explain_shapes.empty()) return std::nullopt;
  render::ExplainFrame frame;
  if (scene.explain) {
    const SceneExplain& e = *scene.explain;
    frame.shapes = e.shapes;
    frame.arrows = e.arrows;
    for (const auto& tag : e.tags) frame.tags.push_back({tag.text, tag.anchor, tag.opacity});
    frame.boxes = e.boxes;
    for (const auto& h : e.holes) frame.holes.push_back({h[0], h[1], h[2], h[3]});
    frame.dim = e.dim;
  }
  frame.shapes.insert(frame.shapes.end(), scene.explain_shapes.begin(), scene.explain_shapes.end());
  return frame;
}

}  // namespace kestrova::devtool

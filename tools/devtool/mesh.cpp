// kestrova-devtool mesh: the triangle meshes of one frame's drawings and shapes, as JSON.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "project/atomic_file.hpp"
#include "project/ball_look.hpp"
#include "project/json.hpp"
#include "project/model.hpp"
#include "render/vectors.hpp"
#include "tools/devtool/commands.hpp"

namespace kestrova::devtool {

namespace {

namespace json = project::json;

struct SceneVideo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SceneZoom {
  project::Vec2Norm center;
  float factor = 1.0f;
};

struct SceneDrawing {
  project::Drawing drawing;
  float progress = 1.0f;
};

struct Scene {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  project::OutputAspect output_aspect = project::OutputAspect::Landscape16x9;
  std::optional<SceneVideo> video;
  std::optional<SceneZoom> zoom;
  std::optional<project::Uuid> selected;
  std::vector<SceneDrawing> drawings;
  std::vector<project::OverlayShape> explain_shapes;
};

json::Status from_json(const json::Value& v, SceneVideo& out) {
  json::Fields f(v, "VideoSize", {"width", "height"});
  f.req("width", out.width).req("height", out.height);
  return f.status();
}

json::Status from_json(const json::Value& v, SceneZoom& out) {
  json::Fields f(v, "Zoom", {"center", "factor"});
  f.req("center", out.center).req("factor", out.factor);
  return f.status();
}

json::Status from_json(const json::Value& v, SceneDrawing& out) {
  json::Fields f(v, "SceneDrawing", {"drawing", "progress"});
  f.req("drawing", out.drawing).req("progress", out.progress);
  return f.status();
}

json::Status from_json(const json::Value& v, Scene& out) {
  json::Fields f(v, "Scene",
                 {"width", "height", "output_aspect", "video", "zoom", "selected", "drawings",
                  "explain_shapes"});
  f.req("width", out.width)
      .req("height", out.height)
      .req("output_aspect", out.output_aspect)
      .opt("video", out.video)
      .opt("zoom", out.zoom)
      .opt("selected", out.selected)
      .opt("drawings", out.drawings)
      .opt("explain_shapes", out.explain_shapes);
  return f.status();
}

json::Value mesh_json(const render::VectorMesh& mesh) {
  json::Value vertices = json::Value::array();
  vertices.items().reserve(mesh.vertices.size());
  for (const auto& v : mesh.vertices) {
    vertices.push(json::Value::array(
        {v.pos[0], v.pos[1], v.color[0], v.color[1], v.color[2], v.color[3], v.pitch_mask}));
  }
  return json::ObjectBuilder().field("vertices", vertices).field("indices", mesh.indices).build();
}

}  // namespace

int run_mesh(Args args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3 || args[1] != "--out") {
    err << "usage: kestrova-devtool mesh SCENE.json --out M.json\n";
    return 1;
  }
  const auto text = project::read_file(std::string(args[0]));
  if (!text) {
    err << "mesh: " << text.error().describe() << '\n';
    return 1;
  }
  const auto scene = json::read_text<Scene>(*text);
  if (!scene) {
    err << "mesh: " << scene.error().text() << '\n';
    return 1;
  }
  std::optional<render::VideoSize> video;
  if (scene->video) video = render::VideoSize{scene->video->width, scene->video->height};
  std::optional<render::StageZoom> zoom;
  if (scene->zoom) zoom = render::StageZoom{scene->zoom->center, scene->zoom->factor};
  const auto transform = render::StageTransform::for_video(scene->width, scene->height, video,
                                                           scene->output_aspect, zoom);

  project::RenderList list;
  list.reserve(scene->drawings.size());
  for (const auto& d : scene->drawings) list.emplace_back(d.drawing, d.progress);
  auto main = render::tessellate_drawings(list, scene->selected, transform);
  render::append_explain_shapes(main, scene->explain_shapes, transform);
  const auto layers = render::overlay_layers(list, transform);

  const auto& r = transform.video_rect;
  const json::Value result =
      json::ObjectBuilder()
          .field("transform", json::ObjectBuilder()
                                  .field("center", transform.zoom_center)
                                  .field("rect", std::array<float, 4>{r.x, r.y, r.width, r.height})
                                  .field("factor", transform.zoom_factor)
                                  .build())
          .field("main", mesh_json(main))
          .field("effect", mesh_json(layers.effect))
          .field("top", mesh_json(layers.top))
          .build();
  if (auto written = project::write_file_atomic(std::string(args[2]), json::write(result) + "\n");
      !written) {
    err << "mesh: " << written.error().describe() << '\n';
    return 1;
  }
  out << "main " << main.indices.size() / 3 << " triangles, effect "
      << layers.effect.indices.size() / 3 << ", top " << layers.top.indices.size() / 3 << " -> "
      << args[2] << '\n';
  return 0;
}

}  // namespace kestrova::devtool

// kestrova-devtool mesh: the triangle meshes of one frame's drawings and shapes, as JSON.
#include <filesystem>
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
#include "tools/devtool/scene.hpp"

namespace kestrova::devtool {

namespace {

namespace json = project::json;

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
  const std::filesystem::path scene_path(args[0]);
  const auto loaded = load_scene(scene_path);
  if (!loaded) {
    err << "mesh: " << loaded.error() << '\n';
    return 1;
  }
  const Scene* scene = &loaded->scene;
  const auto& image = loaded->image;
  const auto video = scene_video_size(*scene, image);
  const auto transform = render::StageTransform::for_video(scene->width, scene->height, video,
                                                           scene->output_aspect, scene->zoom);

  auto main = render::tessellate_drawings(scene->drawings, scene->selected, transform);
  if (const auto explain = scene_explain_frame(*scene)) {
    render::append_explain_shapes(main, explain->shapes, transform);
  }
  const auto layers = render::overlay_layers(scene->drawings, transform);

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

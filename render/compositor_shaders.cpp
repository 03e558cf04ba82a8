// The compositor's GLSL 330 programs. Vertex shaders map output pixels (origin top left) to clip
// y = y ÷ H × 2 − 1, so memory row 0 of every framebuffer is the top row and gl_FragCoord is the
// top-left-based pixel position.
#include "render/compositor_gl.hpp"

#include <string>

namespace kestrova::render::detail {

namespace {

constexpr std::string_view kUniformBlock = R"(
layout(std140) uniform Uniforms {
  vec2 resolution;
  vec4 video_rect;
  vec4 video_uv_rect;
  uvec4 person_count;
  vec4 person_rects[64];
  vec4 explain_dim;
  vec4 explain_holes[64];
};
uniform sampler2D t_diffuse;

vec4 to_clip(vec2 pixel) {
  return vec4(pixel.x / resolution.x * 2.0 - 1.0, pixel.y / resolution.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

constexpr std::string_view kVsVector = R"(
layout(location = 0) in vec2 pos;
layout(location = 1) in vec4 color;
layout(location = 2) in float pitch_mask;
out vec4 v_color;
out float v_pitch_mask;
void main() {
  gl_Position = to_clip(pos);
  v_color = color;
  v_pitch_mask = pitch_mask;
}
)";

// Shapes on the pitch are cut out by the person rectangles or, without any, keyed to the grass:
// `cut_by_people`, a constant that precedes this text, says which (one program each, as a software
// rasteriser runs both sides of a branch on a uniform). The fragment's pixel position is its exact
// pixel centre, so edges on a centre count as inside.
constexpr std::string_view kFsVector = R"(
in vec4 v_color;
in float v_pitch_mask;
out vec4 frag;
void main() {
  vec4 c = v_color;
  vec2 pixel = gl_FragCoord.xy;
  if (v_pitch_mask > 0.5) {
    uint n = min(person_count.x, 64u);
    if (cut_by_people) {
      for (uint i = 0u; i < n; ++i) {
        vec4 r = person_rects[i];
        if (pixel.x >= r.x && pixel.x <= r.z && pixel.y >= r.y && pixel.y <= r.w) {
          discard;
        }
      }
    } else {
      float nx = clamp((pixel.x - video_rect.x) / max(video_rect.z, 1.0), 0.0, 1.0);
      float ny = clamp((pixel.y - video_rect.y) / max(video_rect.w, 1.0), 0.0, 1.0);
      vec2 uv = vec2(mix(video_uv_rect.x, video_uv_rect.z, nx),
                     mix(video_uv_rect.y, video_uv_rect.w, ny));
      vec3 s = textureLod(t_diffuse, uv, 0.0).rgb;
      float hi = max(s.r, max(s.g, s.b));
      float lo = min(s.r, min(s.g, s.b));
      float saturation = (hi - lo) / max(hi, 0.001);
      float green = s.g - max(s.r, s.b);
      float grass = smoothstep(0.015, 0.085, green) * smoothstep(0.10, 0.24, saturation);
      c.a *= mix(0.20, 1.0, grass);
    }
  }
  frag = c;
}
)";

constexpr std::string_view kVsTextured = R"(
layout(location = 0) in vec2 pos;
layout(location = 1) in vec2 uv;
out vec2 v_uv;
void main() {
  gl_Position = to_clip(pos);
  v_uv = uv;
}
)";

// The five textured pipelines, one program each, chosen by the constant `mode` (see TexturedMode)
// that precedes this text: a software rasteriser runs both sides of a branch on a uniform.
constexpr std::string_view kFsTextured = R"(
in vec2 v_uv;
out vec4 frag;

vec4 soft_mask(vec2 uv, bool horizontal) {
  vec2 axis = horizontal ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
  vec2 stride = axis / resolution * (video_rect.w / 1080.0);
  vec3 color = vec3(0.0);
  float alpha = 0.0;
  float total = 0.0;
  for (int i = -6; i <= 6; ++i) {
    float t = float(i) * 0.5;
    float w = exp(-0.5 * t * t);
    color += w * textureLod(t_diffuse, uv + t * 7.0 * stride, 0.0).rgb;
    alpha += w * textureLod(t_diffuse, uv + t * 3.0 * stride, 0.0).a;
    total += w;
  }
  return vec4(color / total, alpha / total);
}

vec4 explain_video() {
  float sigma = max(0.5, explain_dim.y);
  float keep = 0.0;
  uint n = min(person_count.y, 64u);
  for (uint i = 0u; i < n; ++i) {
    vec4 hole = explain_holes[i];
    vec2 delta = gl_FragCoord.xy - hole.xy;
    if (abs(delta.x) > hole.z + 3.0 * sigma || abs(delta.y) > hole.w + 3.0 * sigma) continue;
    vec2 radii = max(hole.zw, vec2(1.0));
    float radial = length(delta / radii);
    float normal = length(delta / (radii * radii));
    float dist = (radial - 1.0) * radial / max(normal, 0.0001);
    float alpha = radial < 0.001 ? 1.0
                                 : 1.0 / (1.0 + exp(clamp(1.70 * dist / sigma, -16.0, 16.0)));
    keep = max(keep, alpha);
  }
  vec4 s = texture(t_diffuse, v_uv);
  return vec4(s.rgb * (1.0 - 0.55 * explain_dim.x * (1.0 - keep)), s.a);
}

void main() {
  if (mode == 1) {
    frag = explain_video();
  } else if (mode == 2) {
    frag = soft_mask(v_uv, true);
  } else if (mode == 3) {
    frag = vec4(0.0, 0.0, 0.0, 0.35 * soft_mask(v_uv, false).a);
  } else if (mode == 4) {
    frag = vec4(0.55 * soft_mask(v_uv, false).rgb, 0.0);
  } else {
    frag = texture(t_diffuse, v_uv);
  }
}
)";

// The mean of a multisampled pixel's samples, summed in sample order from zero and scaled once:
// the arithmetic of the driver's own resolve blit, so that both give the same bytes.
constexpr std::string_view kFsResolve = R"(
uniform sampler2DMS t_samples;
out vec4 frag;
void main() {
  ivec2 pixel = ivec2(gl_FragCoord.xy);
  vec4 sum = vec4(0.0);
  for (int i = 0; i < samples; ++i) {
    sum += texelFetch(t_samples, pixel, i);
  }
  frag = sum * (1.0 / float(samples));
}
)";

std::string assemble(std::string_view body) {
  std::string s = "#version 330 core\n";
  s += kUniformBlock;
  s += body;
  return s;
}

}  // namespace

ShaderSources vector_shader_sources(bool cut_by_people) {
  std::string fragment = assemble(cut_by_people ? "\nconst bool cut_by_people = true;\n"
                                                : "\nconst bool cut_by_people = false;\n");
  fragment += kFsVector;
  return {assemble(kVsVector), std::move(fragment)};
}

ShaderSources textured_shader_sources(int mode) {
  std::string fragment = assemble("\nconst int mode = " + std::to_string(mode) + ";\n");
  fragment += kFsTextured;
  return {assemble(kVsTextured), std::move(fragment)};
}

ShaderSources resolve_shader_sources(int samples) {
  std::string fragment = assemble("\nconst int samples = " + std::to_string(samples) + ";\n");
  fragment += kFsResolve;
  return {assemble(kVsTextured), std::move(fragment)};
}

}  // namespace kestrova::render::detail

// Composes the export's frames on several headless compositors at once, each on a thread of its
// own, and hands the finished frames back in the order they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "project/model.hpp"
#include "render/compositor.hpp"
#include "render/explain.hpp"

namespace kestrova::exporter {

// Everything one frame's scene shows, owned, so that it can be composed on another thread.
struct FrameJob {
  project::RenderList drawings;
  std::optional<render::SceneZoom> zoom;
  std::shared_ptr<const std::vector<std::uint8_t>> video;  // RGBA; shared by frames that repeat it
  std::uint64_t video_id = 0;
  std::uint32_t video_width = 0;
  std::uint32_t video_height = 0;
  std::vector<project::PersonBox> people;
  std::optional<render::ExplainFrame> explain;
  project::OutputAspect output_aspect = project::OutputAspect::Landscape16x9;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using FrameResult = std::expected<std::vector<std::uint8_t>, render::RenderError>;

// How many compositors an export runs side by side on a machine with `cores` cores: one below
// four cores, else two. The headless display's rasteriser threads draw for one compositor at a
// time, so two keep them busy (one prepares and reads back while the other's passes are drawn);
// more only add their start-up (targets, programs) and contend with the encoder for the cores.
std::size_t frame_pool_size(unsigned cores);

class FramePool {
 public:
  // `size` compositors (at least one), made side by side; the first one's failure is the error.
  // Should a later one or its thread not start, the pool works with those it has.
  static std::expected<FramePool, render::RenderError> create(std::size_t size);
  // Starts making the compositors and returns at once; `ready` waits for them and answers as
  // `create` does. Nothing else may be called before `ready` has succeeded.
  static FramePool start(std::size_t size);
  std::expected<void, render::RenderError> ready();

  FramePool(FramePool&&) noexcept;
  FramePool& operator=(FramePool&&) noexcept;
  ~FramePool();

  std::size_t size() const;
  // Whether `submit` would have to wait for a frame to be taken first.
  bool full() const;
  // Starts composing the next frame. Call only when not full.
  void submit(FrameJob job);
  // Has every compositor that is not busy compose `sample` once and throw it away, so that the
  // programs its passes need are compiled, and its targets and a frame's bytes are in memory,
  // before the first frame is submitted (while the decoder starts, say). A frame submitted
  // meanwhile goes first.
  void warm_up(const FrameJob& sample);
  // The oldest frame not yet taken, once it is composed; call only after a submit it answers.
  FrameResult take();
  // The bytes of a frame taken before, once written: a frame composed later is written into
  // them, instead of into newly allocated memory. May be called on any thread.
  void give_back(std::vector<std::uint8_t> frame);

  struct State;

 private:
  explicit FramePool(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::exporter

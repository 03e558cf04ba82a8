// Which handle of a drawing's pose a point grabs.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "app/stage/drawing_tools.hpp"

namespace kestrova::app {

inline constexpr float kHandleTolerance = 0.028f;
inline constexpr float kBodyTolerance = 0.03f;
inline constexpr float kRadiusHandleMax = 0.28f;

// The handle and vertex index near `p` (within kHandleTolerance, inclusive); none for kinds
// without handles.
std::optional<std::pair<DragHandle, std::size_t>> hit_test_handle(const project::Drawing& pose,
                                                                  project::Vec2Norm p);

}  // namespace kestrova::app

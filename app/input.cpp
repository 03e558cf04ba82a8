#include "app/input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cmath>
#include <utility>

namespace kestrova::app {

void KeyRecorder::on_key(int key, int action, int mods) {
  if (action == GLFW_PRESS || action == GLFW_REPEAT) {
    keys_.push_back({key, mods, action == GLFW_REPEAT});
  }
}

void KeyRecorder::on_drop(std::vector<std::filesystem::path> paths) {
  for (auto& p : paths) dropped_.push_back(std::move(p));
}

std::vector<KeyEvent> KeyRecorder::take_keys() {
  return std::exchange(keys_, {});
}

std::vector<std::filesystem::path> KeyRecorder::take_dropped() {
  return std::exchange(dropped_, {});
}

void PointerButtons::on_button(std::size_t button, bool down, Vec2 at, double time) {
  if (button >= queued_.size()) return;
  auto& queue = queued_[button];
  // A state the button has already is no change.
  if ((queue.empty() ? down_[button] : queue.back().down) == down) return;
  queue.push_back({down, at, time});
}

bool PointerButtons::take(PointerSample& sample) {
  bool left = false;
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    auto& queue = queued_[i];
    sample.press_pos[i].reset();
    sample.change_time[i].reset();
    if (!queue.empty()) {
      const Event e = queue.front();
      queue.pop_front();
      down_[i] = e.down;
      if (e.down) sample.press_pos[i] = e.at;
      sample.change_time[i] = e.time;
    }
    sample.down[i] = down_[i];
    left = left || !queue.empty();
  }
  return left;
}

void PointerAdapter::begin_frame(const PointerSample& sample) {
  sample_ = sample;
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    Button& b = buttons_[i];
    const bool down = sample.down[i];
    // A finished gesture releases its widget.
    if (!b.down && !b.released_now) b.owner.reset();
    if (b.released_now) {
      b.owner.reset();
      b.dragging = false;
    }
    b.pressed_now = down && !b.down;
    b.released_now = !down && b.down;
    b.drag_started_now = false;
    b.double_now = false;
    if (b.pressed_now) {
      b.origin = sample.press_pos[i].value_or(sample.pos.value_or(Vec2{}));
      b.dragging = false;
      b.owner.reset();
    }
    if (down && !b.dragging && sample.pos && distance(*sample.pos, b.origin) > kDragThreshold) {
      b.dragging = true;
      b.drag_started_now = true;
    }
    if (b.released_now && !b.dragging) {
      const Vec2 at = sample.pos.value_or(b.origin);
      const double when = sample.change_time[i].value_or(sample.time);
      b.double_now = when - b.last_click_time <= kDoubleClickTime &&
                     distance(at, b.last_click_pos) <= kDragThreshold;
      b.last_click_time = b.double_now ? -1e9 : when;
      b.last_click_pos = at;
    }
    b.down = down;
  }
}

PointerResponse PointerAdapter::interact(std::uint32_t id, const Rect& rect, bool reachable) {
  PointerResponse r;
  r.shift = sample_.shift;
  r.alt = sample_.alt;
  const bool inside = sample_.pos && rect.contains(*sample_.pos);
  for (Button& b : buttons_) {
    if (b.pressed_now && !b.owner && reachable && rect.contains(b.origin) && sample_.pos) {
      b.owner = id;
    }
  }
  Button& primary = buttons_[static_cast<std::size_t>(PointerButton::Primary)];
  Button& secondary = buttons_[static_cast<std::size_t>(PointerButton::Secondary)];
  const bool owns = primary.owner == id;
  const bool busy_elsewhere = primary.down && !owns;
  r.hovered = inside && reachable && !busy_elsewhere;
  if (r.hovered) r.hover = sample_.pos;
  if (owns) {
    r.pressed = primary.pressed_now;
    r.press_origin = primary.origin;
    r.drag_started = primary.drag_started_now;
    r.dragged = primary.down && primary.dragging;
    r.drag_stopped = primary.released_now && primary.dragging;
    r.clicked = primary.released_now && !primary.dragging;
    r.double_clicked = r.clicked && primary.double_now;
  }
  if (secondary.owner == id) r.secondary_clicked = secondary.released_now && !secondary.dragging;
  if (owns || r.hovered) r.pointer = sample_.pos;
  return r;
}

namespace {

void update_modifiers(ImGuiIO& io) {
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
}

}  // namespace

// The window system's key state can lose a modifier that is still held; the press's own modifiers
// are kept.
std::vector<int> hold_short_presses(ImGuiIO& io, const std::vector<KeyEvent>& keys) {
  std::vector<int> held;
  constexpr int kKeys = static_cast<int>(IM_ARRAYSIZE(io.KeysDown));
  for (const KeyEvent& e : keys) {
    if (e.repeat || e.key < 0 || e.key >= kKeys) continue;
    io.KeyCtrl = io.KeyCtrl || (e.mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift = io.KeyShift || (e.mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt = io.KeyAlt || (e.mods & GLFW_MOD_ALT) != 0;
    io.KeySuper = io.KeySuper || (e.mods & GLFW_MOD_SUPER) != 0;
    if (io.KeysDown[e.key]) continue;
    io.KeysDown[e.key] = true;
    held.push_back(e.key);
  }
  return held;
}

void release_held(ImGuiIO& io, const std::vector<int>& held,
                  const std::function<bool(int)>& is_down) {
  for (int key : held) io.KeysDown[key] = is_down(key);
  update_modifiers(io);
}

}  // namespace kestrova::app

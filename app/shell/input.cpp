#include "app/shell/input.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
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

namespace {

bool is_modifier(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return true;
    default:
      return false;
  }
}

int modifier_bit(int key) {
  switch (key) {
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
      return GLFW_MOD_SHIFT;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
      return GLFW_MOD_CONTROL;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return GLFW_MOD_ALT;
    case GLFW_KEY_LEFT_SUPER:
    case GLFW_KEY_RIGHT_SUPER:
      return GLFW_MOD_SUPER;
    default:
      return 0;
  }
}

constexpr int kModifierBits = GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER;

// Keys that move or end the focus of a text field.
bool moves_focus(int key) {
  return key == GLFW_KEY_TAB || key == GLFW_KEY_ENTER || key == GLFW_KEY_KP_ENTER ||
         key == GLFW_KEY_ESCAPE;
}

using Kind = InputEvent::Kind;

}  // namespace

void InputStream::push(InputEvent e) {
  if (e.kind != Kind::Motion && e.kind != Kind::Scroll) e.pos = cursor_.value_or(e.pos);
  queue_.push_back(e);
}

void InputStream::on_key(int key, int action, int mods, double time) {
  // The window system reports a modifier key with the modifiers as they were before it; the
  // modifiers that follow are those it sets or clears.
  if (is_modifier(key) && action != GLFW_REPEAT) {
    mods_ = (mods & kModifierBits & ~modifier_bit(key)) |
            (action == GLFW_PRESS ? modifier_bit(key) : 0);
  } else {
    mods_ = mods & kModifierBits;
  }
  push({Kind::Key, key, action, cursor_.value_or(Vec2{}), mods_, time});
}

void InputStream::on_char(unsigned int codepoint, double time) {
  push({Kind::Char, static_cast<int>(codepoint), 0, cursor_.value_or(Vec2{}), mods_, time});
}

void InputStream::on_button(int button, int action, int mods, Vec2 at, double time) {
  if (button < 0 || button >= static_cast<int>(queued_buttons_.size())) return;
  if (action != GLFW_PRESS && action != GLFW_RELEASE) return;
  const bool down = action == GLFW_PRESS;
  auto& state = queued_buttons_[static_cast<std::size_t>(button)];
  // A state the button has already is no change.
  if (state == down) return;
  state = down;
  if (!cursor_) cursor_ = at;
  mods_ = mods & kModifierBits;
  push({Kind::Button, button, action, *cursor_, mods_, time});
}

void InputStream::on_motion(Vec2 pos, double time) {
  cursor_ = pos;
  push({Kind::Motion, 0, 0, pos, mods_, time});
}

void InputStream::on_scroll(Vec2 offset, double time) {
  push({Kind::Scroll, 0, 0, offset, mods_, time});
}

InputFrame InputStream::take_frame(bool hold_keys) {
  InputFrame frame;
  std::optional<int> mods;  // of the frame's first event that is not a motion
  bool only_motions = true;
  std::vector<int> pressed;
  std::optional<Vec2> pos;
  while (!queue_.empty()) {
    const InputEvent& e = queue_.front();
    if (hold_keys && (e.kind == Kind::Key || e.kind == Kind::Char)) break;
    if (!frame.events.empty()) {
      const bool any_down =
          std::find(taken_buttons_.begin(), taken_buttons_.end(), true) != taken_buttons_.end();
      // Motions with a button held go before its change, so that a drag is seen before its end.
      if (e.kind == Kind::Button && (!only_motions || any_down)) break;
      if (e.kind != Kind::Motion && mods && e.mods != *mods) break;
      if (e.kind == Kind::Key && e.action == GLFW_PRESS &&
          std::find(pressed.begin(), pressed.end(), e.code) != pressed.end()) {
        break;
      }
    }
    const InputEvent taken = e;
    queue_.pop_front();
    frame.events.push_back(taken);
    frame.time = taken.time;
    if (taken.kind != Kind::Motion) {
      only_motions = false;
      if (!mods) mods = taken.mods;
    }
    taken_mods_ = taken.mods;
    if (taken.kind == Kind::Motion || taken.kind == Kind::Button) pos = taken.pos;
    if (taken.kind == Kind::Button) {
      taken_buttons_[static_cast<std::size_t>(taken.code)] = taken.action == GLFW_PRESS;
      break;
    }
    if (taken.kind == Kind::Key && taken.action == GLFW_PRESS) {
      pressed.push_back(taken.code);
      if (moves_focus(taken.code)) break;
    }
  }
  frame.mods = mods.value_or(taken_mods_);
  frame.buttons = taken_buttons_;
  if (pos) taken_pos_ = pos;
  frame.pos = pos ? pos : (queue_.empty() ? std::nullopt : taken_pos_);
  return frame;
}

std::vector<int> feed_gui(ImGuiIO& io, const InputFrame& frame) {
  constexpr int kKeys = static_cast<int>(IM_ARRAYSIZE(io.KeysDown));
  std::vector<int> pressed;
  std::vector<int> release;
  for (const InputEvent& e : frame.events) {
    switch (e.kind) {
      case Kind::Key:
        if (e.code < 0 || e.code >= kKeys) break;
        if (e.action == GLFW_PRESS) {
          io.KeysDown[e.code] = true;
          pressed.push_back(e.code);
        } else if (e.action == GLFW_RELEASE) {
          if (std::find(pressed.begin(), pressed.end(), e.code) != pressed.end()) {
            release.push_back(e.code);
          } else {
            io.KeysDown[e.code] = false;
          }
        }
        break;
      case Kind::Char:
        if (e.code > 0) io.AddInputCharacter(static_cast<unsigned int>(e.code));
        break;
      case Kind::Scroll:
        io.MouseWheelH += e.pos.x;
        io.MouseWheel += e.pos.y;
        break;
      case Kind::Button:
      case Kind::Motion:
        break;
    }
  }
  io.KeyCtrl = (frame.mods & GLFW_MOD_CONTROL) != 0;
  io.KeyShift = (frame.mods & GLFW_MOD_SHIFT) != 0;
  io.KeyAlt = (frame.mods & GLFW_MOD_ALT) != 0;
  io.KeySuper = (frame.mods & GLFW_MOD_SUPER) != 0;
  for (std::size_t i = 0; i < frame.buttons.size(); ++i) io.MouseDown[i] = frame.buttons[i];
  return release;
}

void release_after_frame(ImGuiIO& io, const std::vector<int>& keys) {
  for (int key : keys) io.KeysDown[key] = false;
}

std::vector<KeyEvent> key_presses(const InputFrame& frame) {
  std::vector<KeyEvent> keys;
  for (const InputEvent& e : frame.events) {
    if (e.kind == Kind::Key && (e.action == GLFW_PRESS || e.action == GLFW_REPEAT)) {
      keys.push_back({e.code, e.mods, e.action == GLFW_REPEAT});
    }
  }
  return keys;
}

PointerSample pointer_sample(const InputFrame& frame, std::optional<Vec2> current, double now) {
  PointerSample sample;
  sample.pos = frame.pos ? frame.pos : current;
  sample.time = frame.time.value_or(now);
  sample.down = frame.buttons;
  for (const InputEvent& e : frame.events) {
    if (e.kind == Kind::Motion) sample.path.push_back(e.pos);
    if (e.kind != Kind::Button) continue;
    const auto i = static_cast<std::size_t>(e.code);
    if (e.action == GLFW_PRESS) sample.press_pos[i] = e.pos;
    sample.change_time[i] = e.time;
  }
  sample.shift = (frame.mods & GLFW_MOD_SHIFT) != 0;
  sample.alt = (frame.mods & GLFW_MOD_ALT) != 0;
  return sample;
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
    // The frame's path counts too: a drag that came back near its origin is still a drag. A
    // press frame's path lies before the press.
    const auto beyond = [&](Vec2 p) { return distance(p, b.origin) > kDragThreshold; };
    const bool moved =
        (sample.pos && beyond(*sample.pos)) ||
        (!b.pressed_now && std::any_of(sample.path.begin(), sample.path.end(), beyond));
    if (down && !b.dragging && moved) {
      b.dragging = true;
      b.drag_started_now = true;
    }
    if (b.released_now && !b.dragging) {
      const Vec2 at = sample.pos.value_or(b.origin);
      const double when = sample.change_time[i].value_or(sample.time);
      b.double_now = when - b.last_click_time <= kDoubleClickTime &&
                     distance(at, b.last_click_pos) <= kDoubleClickDistance;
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

}  // namespace kestrova::app

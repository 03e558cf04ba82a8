// Input as the panels read it. KeyRecorder keeps every key press and repeat of a frame (a press
// and release between two frames is not lost) and the paths dropped on the window. PointerAdapter
// turns the pointer's state each frame into what a widget needs: press, drag start, dragging and
// drag stop per button, click (a release within the drag threshold), double and secondary click,
// with the pointer, hover and press-origin positions.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

struct ImGuiIO;

namespace kestrova::app {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;

  bool operator==(const Vec2&) const = default;
};

inline float distance(Vec2 a, Vec2 b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

struct Rect {
  Vec2 min;
  Vec2 max;

  bool operator==(const Rect&) const = default;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  // Edges included.
  bool contains(Vec2 p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y;
  }
};

struct KeyEvent {
  int key = 0;   // GLFW key code
  int mods = 0;  // GLFW modifier bits
  bool repeat = false;

  bool operator==(const KeyEvent&) const = default;
};

class KeyRecorder {
 public:
  // A key callback's arguments; presses and repeats are kept, releases ignored.
  void on_key(int key, int action, int mods);
  void on_drop(std::vector<std::filesystem::path> paths);
  // This frame's keys and dropped paths; what arrives while the frame runs waits for the next.
  std::vector<KeyEvent> take_keys();
  std::vector<std::filesystem::path> take_dropped();

 private:
  std::vector<KeyEvent> keys_;
  std::vector<std::filesystem::path> dropped_;
};

// ImGui's key state only holds what is down when a frame starts. Before the frame: keys of the
// frame's presses that were released already are held down, and every press brings the modifiers
// it came with. Returns the keys held.
std::vector<int> hold_short_presses(ImGuiIO& io, const std::vector<KeyEvent>& keys);
// After the frame: held keys and the modifiers as the keyboard has them now.
void release_held(ImGuiIO& io, const std::vector<int>& held,
                  const std::function<bool(int key)>& is_down);

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// The pointer as the window reports it at the start of a frame.
struct PointerSample {
  std::optional<Vec2> pos;  // none outside the window
  std::array<bool, 3> down{};
  // Where a button went down since the last frame, when it did.
  std::array<std::optional<Vec2>, 3> press_pos{};
  // When a button changed since the last frame, when the window system said so (seconds).
  std::array<std::optional<double>, 3> change_time{};
  double time = 0.0;  // seconds
  bool shift = false;
  bool alt = false;
};

// The button events of the window system in their order, handed to the frames one change of each
// button per frame: a release and the next press that both fall between two frames (a quick double
// click while frames are slow) still make two clicks.
class PointerButtons {
 public:
  void on_button(std::size_t button, bool down, Vec2 at, double time);
  // Sets each button's state, press position and change time in the sample from its next queued
  // event. Returns whether events are left for later frames.
  bool take(PointerSample& sample);

 private:
  struct Event {
    bool down = false;
    Vec2 at;
    double time = 0.0;
  };
  std::array<std::deque<Event>, 3> queued_;
  std::array<bool, 3> down_{};
};

struct PointerResponse {
  bool hovered = false;
  bool pressed = false;  // the primary button went down on the widget
  bool clicked = false;  // primary released within the drag threshold of its press
  bool double_clicked = false;
  bool secondary_clicked = false;
  bool drag_started = false;
  bool dragged = false;  // a primary drag that began on the widget is in progress
  bool drag_stopped = false;
  std::optional<Vec2> pointer;       // while the widget is pressed or hovered
  std::optional<Vec2> hover;         // while hovered
  std::optional<Vec2> press_origin;  // while the widget holds a press
  bool shift = false;
  bool alt = false;
};

class PointerAdapter {
 public:
  static constexpr float kDragThreshold = 6.0f;
  static constexpr double kDoubleClickTime = 0.30;

  void begin_frame(const PointerSample& sample);
  // The response of the widget `id` over `rect`; `reachable` is false when another window covers
  // the widget, so that a press there belongs to the other window.
  PointerResponse interact(std::uint32_t id, const Rect& rect, bool reachable);

 private:
  struct Button {
    bool down = false;
    bool pressed_now = false;
    bool released_now = false;
    bool dragging = false;
    bool drag_started_now = false;
    Vec2 origin;
    std::optional<std::uint32_t> owner;
    double last_click_time = -1e9;
    Vec2 last_click_pos;
    bool double_now = false;
  };
  PointerSample sample_;
  std::array<Button, 3> buttons_{};
};

}  // namespace kestrova::app

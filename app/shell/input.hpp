// Input as the panels read it. InputStream queues the window's events in order and hands them to
// the frames; KeyRecorder keeps every key press and repeat of a frame (a press and release between
// two frames is not lost) and the paths dropped on the window. PointerAdapter
// turns the pointer's state each frame into what a widget needs: press, drag start, dragging and
// drag stop per button, click (a release within the drag threshold), double and secondary click,
// with the pointer, hover and press-origin positions.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <deque>
#include <filesystem>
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

// One event of the window system, queued with the pointer position, modifiers and time it came
// with.
struct InputEvent {
  enum class Kind : std::uint8_t { Key, Char, Button, Motion, Scroll };
  Kind kind = Kind::Motion;
  int code = 0;       // Key: GLFW key code; Button: button index; Char: the code point
  int action = 0;     // Key and Button: GLFW_PRESS, GLFW_RELEASE or GLFW_REPEAT
  Vec2 pos;           // the pointer when the event came; Scroll: the offsets
  int mods = 0;       // GLFW modifier bits held with the event
  double time = 0.0;  // seconds

  bool operator==(const InputEvent&) const = default;
};

// The events one frame hands to the interface, with the state they leave.
struct InputFrame {
  std::vector<InputEvent> events;
  int mods = 0;                   // the modifiers held through the frame
  std::array<bool, 3> buttons{};  // the buttons down after the frame's events
  // Where the frame's last button or motion event left the pointer; without one, while events
  // still wait, where the events handed over so far left it; else none.
  std::optional<Vec2> pos;
  std::optional<double> time;  // the last event's time; none without events
};

// Every key, character, button and motion event in the order the window system gave them, handed
// to the frames in that order. A frame ends where what comes next must see the frame's effect
// first: after a button change (a click moves focus, and its release is judged where it was), after
// Tab, Enter or Escape (they move or end text focus), before an event with other modifiers (the
// toolkit reads one modifier state a frame and drops typed characters while Ctrl is down), and
// before a second press of the same key (each press is seen).
class InputStream {
 public:
  void on_key(int key, int action, int mods, double time);
  void on_char(unsigned int codepoint, double time);
  // Placed at the last position the motions gave, or at `at` before any motion.
  void on_button(int button, int action, int mods, Vec2 at, double time);
  void on_motion(Vec2 pos, double time);
  void on_scroll(Vec2 offset, double time);

  // The next frame's events. With `hold_keys` (a text field is being given focus), key and
  // character events stay queued, and with them everything after them.
  InputFrame take_frame(bool hold_keys = false);
  bool empty() const { return queue_.empty(); }
  // The last position a queued motion gave, when there was one.
  std::optional<Vec2> cursor() const { return cursor_; }

 private:
  void push(InputEvent e);

  std::deque<InputEvent> queue_;
  std::optional<Vec2> cursor_;
  std::optional<Vec2> taken_pos_;
  int mods_ = 0;        // as the queued events leave them
  int taken_mods_ = 0;  // as the events handed over leave them
  std::array<bool, 3> queued_buttons_{};
  std::array<bool, 3> taken_buttons_{};
};

// Hands a frame's keys, characters, wheel and modifiers to ImGui's input state before the frame
// begins. A key pressed and released within the frame stays down for it; the keys to let go once
// the frame is drawn are returned.
std::vector<int> feed_gui(ImGuiIO& io, const InputFrame& frame);
void release_after_frame(ImGuiIO& io, const std::vector<int>& keys);

// The presses and repeats of a frame's key events, as the shortcuts read them.
std::vector<KeyEvent> key_presses(const InputFrame& frame);

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

// The pointer as a frame sees it.
struct PointerSample {
  std::optional<Vec2> pos;  // none outside the window
  std::array<bool, 3> down{};
  // Where a button went down in this frame, when it did.
  std::array<std::optional<Vec2>, 3> press_pos{};
  // When a button changed in this frame (seconds).
  std::array<std::optional<double>, 3> change_time{};
  // The positions the pointer passed through in this frame, in order.
  std::vector<Vec2> path;
  double time = 0.0;  // seconds
  bool shift = false;
  bool alt = false;
};

// The pointer of a frame from its events; `current` is the window's pointer now, used where the
// events say nothing, and `now` the time of a frame without events.
PointerSample pointer_sample(const InputFrame& frame, std::optional<Vec2> current, double now);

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
  // ImGui's own drag threshold, double-click time and distance.
  static constexpr float kDragThreshold = 6.0f;
  static constexpr double kDoubleClickTime = 0.30;
  static constexpr float kDoubleClickDistance = 6.0f;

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

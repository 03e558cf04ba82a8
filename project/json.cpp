#include "project/json.hpp"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <spdlog/spdlog.h>

namespace kestrova::project::json {

std::string Error::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool Number::is_integer() const {
  if (const auto* text = std::get_if<std::string>(&repr)) {
    return text->find_first_of(".eE") == std::string::npos;
  }
  return std::holds_alternative<std::int64_t>(repr) || std::holds_alternative<std::uint64_t>(repr);
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

Value Value::number_text(std::string text) {
  Value v;
  v.kind_ = Kind::Number;
  v.number_.repr = std::move(text);
  return v;
}

const Value* Value::find(std::string_view key) const {
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value& Value::push(Value v) {
  items_.push_back(std::move(v));
  return items_.back();
}

Value& Value::add(std::string key, Value v) {
  members_.emplace_back(std::move(key), std::move(v));
  return members_.back().second;
}

bool Value::operator==(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return bool_ == o.bool_;
    case Kind::Number:
      return number_ == o.number_;
    case Kind::String:
      return string_ == o.string_;
    case Kind::Array:
      return items() == o.items();
    case Kind::Object:
      return members_ == o.members_;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Parsing

namespace detail {

// An array kept as its text: where it starts in the document and what its parse needs again.
struct HeldArray {
  std::shared_ptr<const std::string> text;
  std::size_t begin = 0;       // offset of its `[`
  std::size_t line = 1;        // the line of its `[`
  std::size_t line_start = 0;  // the offset where that line starts
  std::size_t depth = 0;       // its nesting depth
  ParseOptions options;
};

struct HeldAccess {
  static void hold(Value& v, std::shared_ptr<const HeldArray> held) {
    v.items_.clear();
    v.items_.shrink_to_fit();
    v.held_ = std::move(held);
  }
};

}  // namespace detail

namespace {

class Parser {
 public:
  Parser(std::string_view text, ParseOptions options,
         std::shared_ptr<const std::string> owner = nullptr)
      : text_(text), options_(options), owner_(std::move(owner)) {}
  // Positioned on the `[` of a held array.
  explicit Parser(const detail::HeldArray& held)
      : text_(*held.text),
        options_(held.options),
        owner_(held.text),
        pos_(held.begin),
        line_(held.line),
        line_start_(held.line_start) {}

  // Walks the array at pos_ (on its `[`) and hands each item to `on_item` (Status(Value&&)),
  // stopping at the first failure.
  template <class F>
  Status each_item(std::size_t depth, F&& on_item) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++pos_;
    skip_ws();
    if (at_end()) return fail("EOF while parsing a list");
    if (peek() == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      Value item;
      if (auto s = parse_value(item, depth); !s) return s;
      if (auto s = on_item(std::move(item)); !s) return s;
      skip_ws();
      if (at_end()) return fail("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') return fail("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      return fail("expected `,` or `]`");
    }
  }

  Result<Value> parse_document() {
    if (text_.size() >= 3 && static_cast<unsigned char>(text_[0]) == 0xEF &&
        static_cast<unsigned char>(text_[1]) == 0xBB &&
        static_cast<unsigned char>(text_[2]) == 0xBF) {
      return fail("byte-order mark is not allowed");
    }
    skip_ws();
    Value v;
    if (auto s = parse_value(v, 0); !s) return std::unexpected(s.error());
    skip_ws();
    if (pos_ != text_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::unexpected<Error> fail(std::string message) const {
    return fail_at(pos_, std::move(message));
  }
  std::unexpected<Error> fail_at(std::size_t at, std::string message) const {
    // Columns count bytes from the start of the line, 1-based.
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::unexpected(Error{std::move(message), line, at - line_start + 1});
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }

  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }

  void mark(Value& v) const { v.set_position(line_, pos_ - line_start_ + 1); }

  Status parse_value(Value& out, std::size_t depth) {
    if (options_.cancel && (++values_ & 0xFFF) == 0 && options_.cancel->load()) {
      return std::unexpected(Error{std::string(kCancelled)});
    }
    if (at_end()) return fail("EOF while parsing a value");
    mark(out);
    char c = peek();
    switch (c) {
      case '{':
        return parse_object(out, depth + 1);
      case '[':
        return parse_array(out, depth + 1);
      case '"': {
        std::string s;
        if (auto st = parse_string(s); !st) return st;
        auto line = out.line(), column = out.column();
        out = Value(std::move(s));
        out.set_position(line, column);
        return {};
      }
      case 't':
        return parse_literal("true", Value(true), out);
      case 'f':
        return parse_literal("false", Value(false), out);
      case 'n':
        return parse_literal("null", Value(), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(out);
        return fail("expected value");
    }
  }

  Status parse_literal(std::string_view word, Value v, Value& out) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (pos_ + i >= text_.size()) {
        pos_ = text_.size();
        return fail("EOF while parsing a value");
      }
      if (text_[pos_ + i] != word[i]) {
        pos_ += i;
        return fail("expected ident");
      }
    }
    pos_ += word.size();
    auto line = out.line(), column = out.column();
    out = std::move(v);
    out.set_position(line, column);
    return {};
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  Status parse_number(Value& out) {
    const std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (at_end()) return fail("EOF while parsing a value");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && is_digit(peek())) return fail("invalid number");
    } else if (is_digit(peek())) {
      while (!at_end() && is_digit(peek())) ++pos_;
    } else {
      return fail("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!is_digit(peek())) return fail("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (at_end()) return fail("EOF while parsing a value");
      if (!is_digit(peek())) return fail("invalid number");
      while (!at_end() && is_digit(peek())) ++pos_;
    }
    auto line = out.line(), column = out.column();
    out = Value::number_text(std::string(text_.substr(start, pos_ - start)));
    out.set_position(line, column);
    return {};
  }

  static void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  Result<std::uint32_t> parse_hex4() {
    if (pos_ + 4 > text_.size()) {
      pos_ = text_.size();
      return fail("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_];
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
      v = v * 16 + d;
      ++pos_;
    }
    return v;
  }

  // Validates one UTF-8 sequence starting at pos_ and appends it; rejects overlong forms,
  // encoded surrogates and code points above U+10FFFF.
  Status take_utf8(std::string& s) {
    const auto b0 = static_cast<unsigned char>(text_[pos_]);
    std::size_t len;
    std::uint32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      min = 0x10000;
    } else {
      return fail("invalid UTF-8");
    }
    if (pos_ + len > text_.size()) return fail("invalid UTF-8");
    std::uint32_t cp = b0 & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
      const auto b = static_cast<unsigned char>(text_[pos_ + i]);
      if ((b & 0xC0) != 0x80) return fail("invalid UTF-8");
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return fail("invalid UTF-8");
    s.append(text_.substr(pos_, len));
    pos_ += len;
    return {};
  }

  Status parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (at_end()) return fail("EOF while parsing a string");
        const char e = peek();
        ++pos_;
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            auto hi = parse_hex4();
            if (!hi) return std::unexpected(hi.error());
            std::uint32_t cp = *hi;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                return fail("lone leading surrogate in hex escape");
              }
              pos_ += 2;
              auto lo = parse_hex4();
              if (!lo) return std::unexpected(lo.error());
              if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            --pos_;
            return fail("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
      } else if (auto s = take_utf8(out); !s) {
        return s;
      }
    }
  }

  Status parse_array(Value& out, std::size_t depth) {
    auto line = out.line(), column = out.column();
    out = Value::array();
    out.set_position(line, column);
    const std::size_t begin = pos_, begin_line = line_, begin_line_start = line_start_;
    const bool may_hold = owner_ != nullptr && options_.held_array_bytes > 0;
    bool held = false;
    auto walked = each_item(depth, [&](Value&& item) -> Status {
      if (held) return {};
      out.items().push_back(std::move(item));
      if (may_hold && pos_ - begin > options_.held_array_bytes) {
        held = true;
        out.items().clear();
        out.items().shrink_to_fit();
      }
      return {};
    });
    if (!walked) return walked;
    if (held) {
      detail::HeldAccess::hold(out,
                               std::make_shared<const detail::HeldArray>(detail::HeldArray{
                                   owner_, begin, begin_line, begin_line_start, depth, options_}));
    }
    return {};
  }

  Status parse_object(Value& out, std::size_t depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    auto line = out.line(), column = out.column();
    out = Value::object();
    out.set_position(line, column);
    ++pos_;
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (peek() == '}') {
      ++pos_;
      return {};
    }
    std::unordered_set<std::string> seen;  // used only once the object grows past a few keys
    while (true) {
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != '"') return fail("key must be a string");
      const std::size_t key_pos = pos_;
      std::string key;
      if (auto s = parse_string(key); !s) return s;
      auto& members = out.members();
      bool duplicate;
      if (members.size() < 16) {
        duplicate = std::any_of(members.begin(), members.end(),
                                [&](const Member& m) { return m.first == key; });
      } else {
        if (seen.empty()) {
          for (const auto& m : members) seen.insert(m.first);
        }
        duplicate = !seen.insert(key).second;
      }
      if (duplicate && options_.duplicate_keys == DuplicateKeys::Refuse) {
        return fail_at(key_pos, "duplicate field `" + key + "`");
      }
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      Value v;
      if (auto s = parse_value(v, depth); !s) return s;
      if (!seen.empty()) seen.insert(key);
      members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (at_end()) return fail("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') return fail("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return {};
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view text_;
  ParseOptions options_;
  std::shared_ptr<const std::string> owner_;  // set when arrays may be held as text
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text, ParseOptions options) {
  options.held_array_bytes = 0;
  return Parser(text, options).parse_document();
}

Result<Value> parse_held(std::shared_ptr<const std::string> text, ParseOptions options) {
  const std::string_view view = *text;
  return Parser(view, options, std::move(text)).parse_document();
}

const std::vector<Value>& Value::items() const {
  if (held_) materialize();
  return items_;
}

std::vector<Value>& Value::items() {
  if (held_) materialize();
  return items_;
}

void Value::materialize() const {
  detail::HeldArray held = *held_;
  held.options.cancel = nullptr;
  std::vector<Value> items;
  // The text was checked when the array was first parsed, so only memory can fail here.
  (void)Parser(held).each_item(held.depth, [&](Value&& item) -> Status {
    items.push_back(std::move(item));
    return {};
  });
  items_ = std::move(items);
  held_.reset();
}

Status Value::for_each_item(const std::function<Status(const Value&)>& f) const {
  if (!held_) {
    for (const Value& item : items_) {
      if (auto s = f(item); !s) return s;
    }
    return {};
  }
  const auto held = held_;  // `f` may not drop it, but the value could be reassigned meanwhile
  return Parser(*held).each_item(held->depth, [&](Value&& item) { return f(item); });
}

std::size_t Value::item_count() const {
  if (!held_) return items_.size();
  std::size_t count = 0;
  (void)for_each_item([&](const Value&) -> Status {
    ++count;
    return {};
  });
  return count;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

template <class F>
std::string format_shortest(F v, int plain_min, int plain_max) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  auto exp_text = sci.substr(epos + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);

  if (exp >= plain_min && exp <= plain_max) {
    if (exp >= 0) {
      const auto whole = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out.push_back('.');
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out += digits.substr(1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(exp < 0 ? -exp : exp);
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

class Writer {
 public:
  explicit Writer(WriteOptions options) : options_(options) {}

  void value(const Value& v, std::size_t indent) {
    switch (v.kind()) {
      case Kind::Null:
        out_ += "null";
        break;
      case Kind::Bool:
        out_ += v.as_bool() ? "true" : "false";
        break;
      case Kind::Number:
        number(v.number());
        break;
      case Kind::String:
        append_quoted(out_, v.string());
        break;
      case Kind::Array:
        array(v, indent);
        break;
      case Kind::Object:
        object(v, indent);
        break;
    }
  }

  std::string take() && { return std::move(out_); }

 private:
  bool pretty() const { return options_.layout != Layout::Compact; }

  void newline(std::size_t indent) {
    out_.push_back('\n');
    out_.append(indent * 2, ' ');
  }

  template <class F>
  void non_finite(F v) {
    if (options_.non_finite == NonFinite::Null) {
      out_ += "null";
      return;
    }
    const F repaired = std::isnan(v) ? F(0) : std::copysign(std::numeric_limits<F>::max(), v);
    spdlog::warn("a number that is not finite ({}) was written as {} to keep the file readable", v,
                 repaired);
    if constexpr (std::is_same_v<F, float>) {
      out_ += format_float(repaired);
    } else {
      out_ += format_double(repaired);
    }
  }

  void number(const Number& n) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, std::string>) {
            out_ += x;
          } else if constexpr (std::is_same_v<T, float>) {
            if (std::isfinite(x)) {
              out_ += format_float(x);
            } else {
              non_finite(x);
            }
          } else if constexpr (std::is_same_v<T, double>) {
            if (std::isfinite(x)) {
              out_ += format_double(x);
            } else {
              non_finite(x);
            }
          } else {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, x);
            out_.append(buf, r.ptr);
          }
        },
        n.repr);
  }

  void array(const Value& v, std::size_t indent) {
    const auto& items = v.items();
    if (items.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out_.push_back(',');
      if (pretty()) newline(indent + 1);
      value(items[i], indent + 1);
    }
    if (pretty()) newline(indent);
    out_.push_back(']');
  }

  void object(const Value& v, std::size_t indent) {
    const auto& members = v.members();
    if (members.empty()) {
      out_ += "{}";
      return;
    }
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const auto& m : members) order.push_back(&m);
    if (options_.layout == Layout::PrettySorted) {
      std::stable_sort(order.begin(), order.end(),
                       [](const Member* a, const Member* b) { return a->first < b->first; });
    }
    out_.push_back('{');
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) out_.push_back(',');
      if (pretty()) newline(indent + 1);
      append_quoted(out_, order[i]->first);
      out_ += pretty() ? ": " : ":";
      value(order[i]->second, indent + 1);
    }
    if (pretty()) newline(indent);
    out_.push_back('}');
  }

  WriteOptions options_;
  std::string out_;
};

}  // namespace

std::string format_float(float v) {
  return format_shortest(v, -6, 12);
}
std::string format_double(double v) {
  return format_shortest(v, -5, 15);
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

std::string write(const Value& v, WriteOptions options) {
  Writer w(options);
  w.value(v, 0);
  return std::move(w).take();
}

Value tagged(std::string name, Value payload) {
  Value v = Value::object();
  v.add(std::move(name), std::move(payload));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Typed reading

Error error_at(const Value& v, std::string message) {
  return Error{std::move(message), v.line(), v.column()};
}

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    case Kind::Number: {
      std::string text = write(v);
      return (v.number().is_integer() ? "integer `" : "floating point `") + text + "`";
    }
    case Kind::String:
      return "string " + quote(v.string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "value";
}

Error invalid_type(const Value& v, std::string_view expected) {
  return error_at(v, "invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& v, std::string_view expected) {
  return error_at(v, "invalid value: " + describe(v) + ", expected " + std::string(expected));
}

Error invalid_length(const Value& v, std::size_t got, std::string_view expected) {
  return error_at(v,
                  "invalid length " + std::to_string(got) + ", expected " + std::string(expected));
}

namespace {

// An integer value as a 128-bit number, or an error naming the expected type.
Result<__int128> integer_of(const Value& v, std::string_view expected) {
  if (!v.is_number() || !v.number().is_integer()) return std::unexpected(invalid_type(v, expected));
  return std::visit(
      [&](const auto& x) -> Result<__int128> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          const bool neg = !x.empty() && x.front() == '-';
          std::uint64_t mag = 0;
          const char* first = x.data() + (neg ? 1 : 0);
          auto [ptr, ec] = std::from_chars(first, x.data() + x.size(), mag);
          if (ec != std::errc() || ptr != x.data() + x.size()) {
            return std::unexpected(invalid_value(v, expected));
          }
          return neg ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
        } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return static_cast<__int128>(x);
        } else {
          return std::unexpected(invalid_type(v, expected));
        }
      },
      v.number().repr);
}

template <class I>
Status read_integer(const Value& v, I& out, std::string_view name) {
  auto n = integer_of(v, name);
  if (!n) return std::unexpected(n.error());
  if (*n < static_cast<__int128>(std::numeric_limits<I>::min()) ||
      *n > static_cast<__int128>(std::numeric_limits<I>::max())) {
    return std::unexpected(invalid_value(v, name));
  }
  out = static_cast<I>(*n);
  return {};
}

// The power of ten of the first non-zero digit of a JSON number's text (saturating), so that an
// out-of-range conversion can be told apart as overflow or underflow.
long long decimal_exponent(std::string_view text) {
  long long first_nonzero = 0;
  bool found = false;
  long long int_digits = 0;
  bool after_point = false;
  long long frac_index = 0;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (!after_point) {
      ++int_digits;
      if (!found && c != '0') {
        found = true;
        first_nonzero = int_digits;
      }
    } else {
      ++frac_index;
      if (!found && c != '0') {
        found = true;
        first_nonzero = -frac_index;
      }
    }
  }
  long long e = 0;
  if (i < text.size()) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size(); ++i) e = std::min(e * 10 + (text[i] - '0'), 1'000'000'000LL);
    if (neg) e = -e;
  }
  if (!found) return 0;
  // first_nonzero > 0: that digit's power is int_digits - first_nonzero; < 0: it is first_nonzero.
  const long long power = first_nonzero > 0 ? int_digits - first_nonzero : first_nonzero;
  return power + e;
}

template <class F>
Status read_floating(const Value& v, F& out, std::string_view name) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, name));
  return std::visit(
      [&](const auto& x) -> Status {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) {
          F parsed{};
          auto [ptr, ec] = std::from_chars(x.data(), x.data() + x.size(), parsed);
          if (ec == std::errc::result_out_of_range && ptr == x.data() + x.size()) {
            // Beyond the width's range reads as its nearest finite value: too large as the
            // largest magnitude, too small as a signed zero.
            const bool negative = x.front() == '-';
            const F magnitude = decimal_exponent(x) >= 0 ? std::numeric_limits<F>::max() : F(0);
            out = negative ? -magnitude : magnitude;
            return {};
          }
          if (ec != std::errc() || ptr != x.data() + x.size()) {
            return std::unexpected(invalid_value(v, name));
          }
          out = parsed;
          return {};
        } else {
          out = static_cast<F>(x);
          return {};
        }
      },
      v.number().repr);
}

}  // namespace

Status from_json(const Value& v, bool& out) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean"));
  out = v.as_bool();
  return {};
}
Status from_json(const Value& v, std::int8_t& out) {
  return read_integer(v, out, "i8");
}
Status from_json(const Value& v, std::int16_t& out) {
  return read_integer(v, out, "i16");
}
Status from_json(const Value& v, std::int32_t& out) {
  return read_integer(v, out, "i32");
}
Status from_json(const Value& v, std::int64_t& out) {
  return read_integer(v, out, "i64");
}
Status from_json(const Value& v, std::uint8_t& out) {
  return read_integer(v, out, "u8");
}
Status from_json(const Value& v, std::uint16_t& out) {
  return read_integer(v, out, "u16");
}
Status from_json(const Value& v, std::uint32_t& out) {
  return read_integer(v, out, "u32");
}
Status from_json(const Value& v, std::uint64_t& out) {
  return read_integer(v, out, "u64");
}
Status from_json(const Value& v, float& out) {
  return read_floating(v, out, "f32");
}
Status from_json(const Value& v, double& out) {
  return read_floating(v, out, "f64");
}
Status from_json(const Value& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  out = v.string();
  return {};
}
Status from_json(const Value& v, Value& out) {
  out = v;
  return {};
}

// ---------------------------------------------------------------------------------------------
// Records and tagged variants

Fields::Fields(const Value& v, std::string_view type_name,
               std::initializer_list<std::string_view> keys)
    : value_(v), type_name_("struct " + std::string(type_name)), keys_(keys) {
  if (v.is_object()) return;
  if (!v.is_array()) {
    fail(invalid_type(v, type_name_));
  } else if (const std::size_t count = v.item_count(); count > keys_.size()) {
    fail(invalid_length(v, count,
                        type_name_ + " with " + std::to_string(keys_.size()) + " elements"));
  }
}

const Value* Fields::get(std::string_view key) const {
  if (value_.is_object()) return value_.find(key);
  if (!value_.is_array() || !ok()) return nullptr;
  const auto it = std::find(keys_.begin(), keys_.end(), key);
  const auto index = static_cast<std::size_t>(it - keys_.begin());
  return index < value_.items().size() ? &value_.items()[index] : nullptr;
}

const Value* Fields::lookup(std::string_view key, bool required) {
  if (const Value* v = get(key)) {
    // A document read with duplicate keys kept still gives each field of a record once.
    if (value_.is_object()) {
      bool seen = false;
      for (const auto& [k, member] : value_.members()) {
        if (k != key) continue;
        if (seen) {
          fail(error_at(member, "duplicate field `" + std::string(key) + "`"));
          return nullptr;
        }
        seen = true;
      }
    }
    return v;
  }
  if (required) {
    if (value_.is_array()) {
      fail(invalid_length(value_, value_.items().size(),
                          type_name_ + " with " + std::to_string(keys_.size()) + " elements"));
    } else {
      fail(error_at(value_, "missing field `" + std::string(key) + "`"));
    }
  }
  return nullptr;
}

Status Fields::status() const {
  if (error_) return std::unexpected(*error_);
  return {};
}

void Fields::fail(Error e) {
  if (!error_) error_ = std::move(e);
}

Result<Tagged> read_tagged(const Value& v, std::string_view enum_name) {
  if (v.is_string()) return Tagged{v.string(), nullptr, &v};
  if (v.is_object()) {
    if (v.members().size() == 1) {
      const auto& m = v.members().front();
      return Tagged{m.first, &m.second, &v};
    }
    return std::unexpected(error_at(v, "invalid type: map with " +
                                           std::to_string(v.members().size()) +
                                           " keys, expected enum " + std::string(enum_name) +
                                           " as a name or a map with one key"));
  }
  return std::unexpected(invalid_type(v, "enum " + std::string(enum_name)));
}

Status expect_unit(const Tagged& t) {
  if (t.payload == nullptr || t.payload->is_null()) return {};
  return std::unexpected(invalid_type(*t.payload, "unit variant `" + std::string(t.name) + "`"));
}

Result<const Value*> expect_payload(const Tagged& t) {
  if (t.payload == nullptr) {
    return std::unexpected(error_at(*t.whole, "invalid type: unit variant, expected variant `" +
                                                  std::string(t.name) + "` with data"));
  }
  return t.payload;
}

std::string expected_names(std::span<const std::string_view> names) {
  const auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "no variant";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

Error unknown_variant(const Tagged& t, std::initializer_list<std::string_view> names) {
  return unknown_variant(t, std::span<const std::string_view>(names.begin(), names.size()));
}

Error unknown_variant(const Tagged& t, std::span<const std::string_view> names) {
  return error_at(
      *t.whole, "unknown variant `" + std::string(t.name) + "`, expected " + expected_names(names));
}

}  // namespace kestrova::project::json

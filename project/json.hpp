// The one JSON layer of the program: a strict reader into an order-preserving document, typed
// helpers that turn documents into records and back, and a writer with the exact layouts.
//
// Reader rules: UTF-8 only (a byte-order mark is an error), only space, tab, LF and CR as white
// space, a key given twice in one object is an error (unless the caller keeps them),
// nesting is limited, lone surrogates are rejected, and numbers keep their text so that integers
// and floats are told apart by how they were written. Errors carry a line and a column.
#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::project::json {

inline constexpr std::size_t kMaxDepth = 128;

struct Error {
  std::string message;
  std::size_t line = 0;    // 1-based; 0 when the error has no position
  std::size_t column = 0;  // 1-based

  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string text() const;
  bool operator==(const Error&) const = default;
};

using Status = std::expected<void, Error>;
template <class T>
using Result = std::expected<T, Error>;

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value;
using Member = std::pair<std::string, Value>;

namespace detail {
struct HeldArray;
struct HeldAccess;
}  // namespace detail

// A number as read (its text) or as made by the program (a typed value).
struct Number {
  std::variant<std::string, std::int64_t, std::uint64_t, float, double> repr;
  // True when written without fraction or exponent (read) or made from an integer type.
  bool is_integer() const;
  bool operator==(const Number&) const = default;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  template <class B>
  requires std::same_as<B, bool> Value(B b) : kind_(Kind::Bool), bool_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I v) : kind_(Kind::Number) {
    if constexpr (std::is_signed_v<I>) {
      number_.repr = static_cast<std::int64_t>(v);
    } else {
      number_.repr = static_cast<std::uint64_t>(v);
    }
  }
  Value(float v) : kind_(Kind::Number) { number_.repr = v; }
  Value(double v) : kind_(Kind::Number) { number_.repr = v; }
  Value(std::string s) : kind_(Kind::String), string_(std::move(s)) {}
  Value(std::string_view s) : kind_(Kind::String), string_(s) {}
  Value(const char* s) : kind_(Kind::String), string_(s) {}

  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});
  // A number as it was written in a document (the reader's form).
  static Value number_text(std::string text);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  bool as_bool() const { return bool_; }
  const Number& number() const { return number_; }
  const std::string& string() const { return string_; }
  // The items of an array. An array held as its text (see `ParseOptions::held_array_bytes`) is
  // built here on first use, so readers of large arrays use `for_each_item` instead.
  const std::vector<Value>& items() const;
  std::vector<Value>& items();
  // Calls `f` with each item of an array in order and stops at its first failure. An array held as
  // its text is read one item at a time: only the current item is in memory.
  Status for_each_item(const std::function<Status(const Value&)>& f) const;
  // The number of items of an array, without building an array held as its text.
  std::size_t item_count() const;
  // True for an array held as its text.
  bool is_held() const { return held_ != nullptr; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }

  // The member with this key, or nullptr (objects only).
  const Value* find(std::string_view key) const;

  // Building: append to an array, or add a member to an object.
  Value& push(Value v);
  Value& add(std::string key, Value v);

  // Where the value began in the text it was read from (0 when made by the program).
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  void set_position(std::size_t line, std::size_t column) {
    line_ = line;
    column_ = column;
  }

  // Structural equality (positions are not compared); numbers compare by representation.
  bool operator==(const Value& o) const;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  Number number_;
  std::string string_;
  mutable std::vector<Value> items_;
  std::vector<Member> members_;
  mutable std::shared_ptr<const detail::HeldArray> held_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;

  friend struct detail::HeldAccess;
  void materialize() const;
};

// What the reader does with a key given twice in one object.
enum class DuplicateKeys {
  Refuse,  // an error naming the key (every project and cache file)
  Keep,    // every member is kept as written, in order: a reader of a map lets the last one win,
           // while a record's fields (`Fields`) still refuse a key given twice
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::Refuse;
  // When not 0 (only with `parse_held`): an array whose text is longer is checked in full while
  // parsing but kept as its text, and its items are parsed again one at a time when it is read.
  // A document then costs its text and the largest item below this size, not a tree of every
  // value (a tree costs about 150 bytes a number).
  std::size_t held_array_bytes = 0;
  // When set while parsing, the parse stops with an error whose message is kCancelled. Arrays held
  // as text check it again while their items are read, so it must outlive the document's reading.
  const std::atomic<bool>* cancel = nullptr;
};

inline constexpr std::string_view kCancelled = "cancelled";

// Parses one JSON text: exactly one value surrounded only by JSON white space.
Result<Value> parse(std::string_view text, ParseOptions options = {});
// The same over a shared text, which arrays held as text keep alive.
Result<Value> parse_held(std::shared_ptr<const std::string> text, ParseOptions options);

// ---------------------------------------------------------------------------------------------
// Writing

enum class Layout {
  Compact,       // no white space
  Pretty,        // two-space indentation, "key": value, one element per line, no final newline
  PrettySorted,  // pretty, with object keys in byte order (reports)
};

// What a float that is not finite becomes on writing.
enum class NonFinite {
  Null,    // written as null (cache files: such a file then reads as missing and is recomputed)
  Repair,  // NaN as 0, infinities as the largest finite value of the float's width, with a
           // logged warning (files in project form, which must stay readable)
};

struct WriteOptions {
  Layout layout = Layout::Compact;
  NonFinite non_finite = NonFinite::Null;
};

std::string write(const Value& v, WriteOptions options = {});

// Shortest round-trip text of a float at its own width: plain notation with ".0" on whole numbers
// for decimal exponents -6..12 (32-bit) or -5..15 (64-bit), exponent form ("1e+16", "2.5e-7")
// otherwise. The value must be finite.
std::string format_float(float v);
std::string format_double(double v);

// A JSON string literal with the escapes of the writer.
std::string quote(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Typed reading: from_json(const Value&, T&) -> Status for every readable type. Record types
// declare theirs in their own namespace (found by argument-dependent lookup).

// Error builders with positions taken from the value.
Error error_at(const Value& v, std::string message);
Error invalid_type(const Value& v, std::string_view expected);
Error invalid_value(const Value& v, std::string_view expected);
// A short description of what a value is ("string \"x\"", "integer `5`", "map", ...).
std::string describe(const Value& v);

Status from_json(const Value& v, bool& out);
Status from_json(const Value& v, std::int8_t& out);
Status from_json(const Value& v, std::int16_t& out);
Status from_json(const Value& v, std::int32_t& out);
Status from_json(const Value& v, std::int64_t& out);
Status from_json(const Value& v, std::uint8_t& out);
Status from_json(const Value& v, std::uint16_t& out);
Status from_json(const Value& v, std::uint32_t& out);
Status from_json(const Value& v, std::uint64_t& out);
// Any JSON number, converted straight to the nearest 32-bit float (never through double).
Status from_json(const Value& v, float& out);
Status from_json(const Value& v, double& out);
Status from_json(const Value& v, std::string& out);
// Any value, kept as it is.
Status from_json(const Value& v, Value& out);

template <class T>
Status from_json(const Value& v, std::optional<T>& out);
template <class T>
Status from_json(const Value& v, std::vector<T>& out);
template <class T, std::size_t N>
Status from_json(const Value& v, std::array<T, N>& out);
template <class A, class B>
Status from_json(const Value& v, std::pair<A, B>& out);

// Reads a whole value of type T.
template <class T>
Result<T> read(const Value& v) {
  T out{};
  if (auto s = from_json(v, out); !s) return std::unexpected(s.error());
  return out;
}

// Parses text and reads it as T.
template <class T>
Result<T> read_text(std::string_view text, ParseOptions options = {}) {
  auto doc = parse(text, options);
  if (!doc) return std::unexpected(doc.error());
  return read<T>(*doc);
}

// A null reads as absent; anything else must read as T.
template <class T>
Status from_json(const Value& v, std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  if (auto s = from_json(v, inner); !s) return s;
  out = std::move(inner);
  return {};
}

template <class T>
Status from_json(const Value& v, std::vector<T>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  out.clear();
  if (!v.is_held()) out.reserve(v.items().size());
  return v.for_each_item([&](const Value& item) -> Status {
    T elem{};
    if (auto s = from_json(item, elem); !s) return s;
    out.push_back(std::move(elem));
    return {};
  });
}

Error invalid_length(const Value& v, std::size_t got, std::string_view expected);

template <class T, std::size_t N>
Status from_json(const Value& v, std::array<T, N>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "an array of fixed length"));
  if (const std::size_t count = v.item_count(); count != N) {
    return std::unexpected(
        invalid_length(v, count, "an array of " + std::to_string(N) + " elements"));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (auto s = from_json(v.items()[i], out[i]); !s) return s;
  }
  return {};
}

template <class A, class B>
Status from_json(const Value& v, std::pair<A, B>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a tuple of size 2"));
  if (const std::size_t count = v.item_count(); count != 2)
    return std::unexpected(invalid_length(v, count, "a tuple of size 2"));
  if (auto s = from_json(v.items()[0], out.first); !s) return s;
  return from_json(v.items()[1], out.second);
}

// Reads a record given as an object (members by key, in any order, unknown keys skipped) or as an
// array of its values in field order (trailing fields that have defaults may be left off).
//
//   Fields f(v, "FrameRate", {"num", "den"});
//   f.req("num", r.num).req("den", r.den);
//   return f.status();
//
// After the first failure every further call is a no-op and status() returns that failure.
class Fields {
 public:
  Fields(const Value& v, std::string_view type_name, std::initializer_list<std::string_view> keys);

  // A required field: missing fails with "missing field `key`".
  template <class T>
  Fields& req(std::string_view key, T& out) {
    return req_with(key, out, [](const Value& v, T& o) { return from_json(v, o); });
  }
  // A field with a default: missing leaves `out` as it is (optional members: absent).
  template <class T>
  Fields& opt(std::string_view key, T& out) {
    return opt_with(key, out, [](const Value& v, T& o) { return from_json(v, o); });
  }
  template <class T, class F>
  Fields& req_with(std::string_view key, T& out, F&& reader) {
    if (!ok()) return *this;
    if (const Value* v = lookup(key, true)) apply(reader(*v, out));
    return *this;
  }
  template <class T, class F>
  Fields& opt_with(std::string_view key, T& out, F&& reader) {
    if (!ok()) return *this;
    if (const Value* v = lookup(key, false)) apply(reader(*v, out));
    return *this;
  }

  // The value of a field when present (nullptr when missing), for hand-written cases.
  const Value* get(std::string_view key) const;

  bool ok() const { return !error_.has_value(); }
  Status status() const;
  void fail(Error e);

 private:
  const Value* lookup(std::string_view key, bool required);
  void apply(const Status& s) {
    if (!s) fail(s.error());
  }

  const Value& value_;
  std::string type_name_;
  std::vector<std::string_view> keys_;
  std::optional<Error> error_;
};

// An externally tagged variant as read: a bare string (payload nullptr) or an object with exactly
// one key (payload its value).
struct Tagged {
  std::string_view name;
  const Value* payload = nullptr;
  const Value* whole = nullptr;
};
Result<Tagged> read_tagged(const Value& v, std::string_view enum_name);
// A variant without data: the bare name, or {"Name": null}.
Status expect_unit(const Tagged& t);
// A variant with data: {"Name": payload}; the bare name fails.
Result<const Value*> expect_payload(const Tagged& t);
// The expected part of an unknown-variant error: "`a`" for one name, "`a` or `b`" for two, and
// "one of `a`, `b`, `c`" for more.
std::string expected_names(std::span<const std::string_view> names);
Error unknown_variant(const Tagged& t, std::initializer_list<std::string_view> names);
Error unknown_variant(const Tagged& t, std::span<const std::string_view> names);

// A plain enumeration whose variants carry no data, written as bare names. `names` lists the
// variant names in the order of the enumeration's values (0, 1, ...).
template <class E, std::size_t N>
Status read_unit_enum(const Value& v, E& out, const std::array<std::string_view, N>& names,
                      std::string_view enum_name) {
  auto t = read_tagged(v, enum_name);
  if (!t) return std::unexpected(t.error());
  for (std::size_t i = 0; i < N; ++i) {
    if (t->name == names[i]) {
      if (auto s = expect_unit(*t); !s) return s;
      out = static_cast<E>(i);
      return {};
    }
  }
  return std::unexpected(unknown_variant(*t, names));
}

template <class E, std::size_t N>
Value write_unit_enum(E e, const std::array<std::string_view, N>& names) {
  return Value(std::string(names.at(static_cast<std::size_t>(e))));
}

// ---------------------------------------------------------------------------------------------
// Typed writing: to_json(const T&) -> Value for every writable type. Record types declare theirs in
// their own namespace.

template <class T>
Value to_json(const std::optional<T>& v);
template <class T>
Value to_json(const std::vector<T>& items);
template <class T, std::size_t N>
Value to_json(const std::array<T, N>& items);
template <class A, class B>
Value to_json(const std::pair<A, B>& p);

inline Value to_json(const Value& v) {
  return v;
}
inline Value to_json(bool b) {
  return Value(b);
}
template <std::integral I>
requires(!std::same_as<I, bool>) Value to_json(I v) {
  return Value(v);
}
inline Value to_json(float v) {
  return Value(v);
}
inline Value to_json(double v) {
  return Value(v);
}
inline Value to_json(const std::string& s) {
  return Value(s);
}
inline Value to_json(std::string_view s) {
  return Value(s);
}
inline Value to_json(const char* s) {
  return Value(s);
}

template <class T>
Value to_json(const std::optional<T>& v) {
  if (!v) return Value();
  return to_json(*v);
}
template <class T>
Value to_json(const std::vector<T>& items) {
  Value out = Value::array();
  out.items().reserve(items.size());
  for (const auto& item : items) out.push(to_json(item));
  return out;
}
template <class T, std::size_t N>
Value to_json(const std::array<T, N>& items) {
  Value out = Value::array();
  for (const auto& item : items) out.push(to_json(item));
  return out;
}
template <class A, class B>
Value to_json(const std::pair<A, B>& p) {
  return Value::array({to_json(p.first), to_json(p.second)});
}

// Builds an object member by member in declaration order.
class ObjectBuilder {
 public:
  template <class T>
  ObjectBuilder& field(std::string key, const T& v) {
    value_.add(std::move(key), to_json(v));
    return *this;
  }
  // Written only when present (an optional) or when `cond` holds.
  template <class T>
  ObjectBuilder& field_if_present(std::string key, const std::optional<T>& v) {
    if (v) value_.add(std::move(key), to_json(*v));
    return *this;
  }
  template <class T>
  ObjectBuilder& field_if(bool cond, std::string key, const T& v) {
    if (cond) value_.add(std::move(key), to_json(v));
    return *this;
  }
  // Hands the object over; the builder is empty afterwards.
  Value build() { return std::exchange(value_, Value::object()); }
  operator Value() { return build(); }

 private:
  Value value_ = Value::object();
};

// {"Name": payload}
Value tagged(std::string name, Value payload);

// Writes any writable value.
template <class T>
std::string write_value(const T& v, WriteOptions options = {}) {
  return write(to_json(v), options);
}

}  // namespace kestrova::project::json

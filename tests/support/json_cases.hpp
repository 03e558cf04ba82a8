// Table-driven checks of JSON record forms: each case reads a text as one record type and expects
// either a failure or the canonical compact re-write.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project/json.hpp"

namespace kestrova::test {

// Reads `text` as T and writes it back compactly; absent when the read fails.
template <class T>
std::optional<std::string> reread(std::string_view text) {
  auto value = project::json::read_text<T>(text);
  if (!value) return std::nullopt;
  return project::json::write_value(*value);
}

using Reread = std::optional<std::string> (*)(std::string_view);

struct JsonCase {
  const char* label;
  Reread reread;
  std::string input;
  std::optional<std::string> output;  // nullopt: the read fails
};

inline constexpr auto kFails = std::nullopt;

// What reading a text gives: the compact re-write, or the error message.
struct Outcome {
  bool ok = false;
  std::string text;

  bool operator==(const Outcome&) const = default;
};

inline Outcome Writes(std::string text) {
  return {true, std::move(text)};
}
inline Outcome Fails(std::string message) {
  return {false, std::move(message)};
}

inline void PrintTo(const Outcome& o, std::ostream* os) {
  *os << (o.ok ? "writes " : "fails with ") << o.text;
}

// Reads `text` as T: the compact re-write, or the reader's message.
template <class T>
Outcome read_outcome(std::string_view text) {
  auto value = project::json::read_text<T>(text);
  if (!value) return Fails(value.error().message);
  return Writes(project::json::write_value(*value));
}

inline void PrintTo(const JsonCase& c, std::ostream* os) {
  *os << c.label << ": " << c.input;
}

// A test name from the case's label.
inline std::string json_case_name(const testing::TestParamInfo<JsonCase>& info) {
  std::string name;
  for (char ch : std::string_view(info.param.label)) {
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

// An object's keys in the order they were written.
inline std::vector<std::string> keys_of(const project::json::Value& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.members()) keys.push_back(key);
  return keys;
}

}  // namespace kestrova::test

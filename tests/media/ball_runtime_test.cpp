#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ball_support.hpp"
#include "media/ball/runtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace kestrova::media::ball {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using test::ScopedEnv;

TEST(RuntimeLibraryPathTest, CallerThenVariablesThenTheDefaultName) {
  struct Case {
    const char* caller;
    const char* kestrova;
    const char* ort;
    const char* expected;
  };
  const Case cases[] = {
      {"/app/lib.so", "/k/lib.so", "/o/lib.so", "/app/lib.so"},
      {nullptr, "/k/lib.so", "/o/lib.so", "/k/lib.so"},
      {nullptr, "", "/o/lib.so", ""},  // set but empty still counts
      {nullptr, nullptr, "/o/lib.so", "/o/lib.so"},
      {nullptr, nullptr, nullptr, "libonnxruntime.so"},
  };
  for (const auto& c : cases) {
    ScopedEnv k("KESTROVA_ORT_LIBRARY", c.kestrova);
    ScopedEnv o("ORT_DYLIB_PATH", c.ort);
    const auto caller = c.caller ? std::optional<std::filesystem::path>(c.caller) : std::nullopt;
    EXPECT_EQ(runtime_library_path(caller), std::filesystem::path(c.expected)) << c.expected;
  }
}

TEST(RuntimeLibraryPathTest, PathsCompareComponentByComponent) {
  EXPECT_TRUE(same_library_path("/x/y/lib.so", "/x/y//lib.so"));
  EXPECT_TRUE(same_library_path("/x/y/lib.so", "/x/y/lib.so/"));
  EXPECT_FALSE(same_library_path("/x/y/lib.so", "lib.so"));
  EXPECT_FALSE(same_library_path("/x/y/lib.so", "x/y/lib.so"));
  EXPECT_FALSE(same_library_path("/x/y/lib.so", "/x/z/lib.so"));
}

TEST(RuntimeSlotTest, AFailedLoadLeavesTheSlotEmpty) {
  RuntimeSlot slot;
  const auto missing = slot.environment("/nonexistent/libonnxruntime.so.1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().text(), StartsWith("Process error: Could not load ONNX Runtime from "
                                                 "/nonexistent/libonnxruntime.so.1: "));
  EXPECT_THAT(missing.error().text(), HasSubstr("No such file"));

  const auto empty = slot.environment("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(),
            MediaError::process("Could not load ONNX Runtime from : empty library path"));

  // A library that is not ONNX Runtime.
  const auto other = slot.environment("libm.so.6");
  ASSERT_FALSE(other.has_value());
  EXPECT_THAT(other.error().text(),
              StartsWith("Process error: Could not load ONNX Runtime from libm.so.6: "));
  EXPECT_THAT(other.error().text(), HasSubstr("OrtGetApiBase"));

  EXPECT_TRUE(slot.environment(test::ort_library()).has_value());
}

TEST(RuntimeSlotTest, OneEnvironmentPerProcessAndPath) {
  RuntimeSlot slot;
  const auto first = slot.environment(test::ort_library());
  ASSERT_TRUE(first.has_value()) << first.error().text();

  const std::string doubled = test::ort_library().parent_path().string() + "//" +
                              test::ort_library().filename().string() + "/";
  const auto again = slot.environment(doubled);
  ASSERT_TRUE(again.has_value()) << again.error().text();
  EXPECT_EQ(again->get(), first->get());

  const auto relative = slot.environment(test::ort_library().filename());
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error(), MediaError::process("ONNX Runtime is already initialized from " +
                                                  test::ort_library().string()));

  // The first environment still serves sessions.
  auto builder = ball_session_builder(*first, Execution::Cpu);
  ASSERT_TRUE(builder.has_value()) << builder.error().text();
  EXPECT_TRUE(builder->commit_from_file(test::model_path("yolox_tiny.onnx")).has_value());
}

TEST(SessionBuilderTest, EveryExecutionBuildsSessions) {
  const auto env = runtime_environment(test::ort_library());
  ASSERT_TRUE(env.has_value()) << env.error().text();
  for (const Execution e :
       {Execution::CoreMl, Execution::CoreMlGpu, Execution::CoreMlNeuralEngine, Execution::Cpu}) {
    auto builder = ball_session_builder(*env, e);
    ASSERT_TRUE(builder.has_value()) << execution_name(e);
    const auto session = builder->commit_from_file(test::model_path("yolox_s.onnx"));
    ASSERT_TRUE(session.has_value()) << session.error().message;
    EXPECT_EQ(session->input_name(), "images");
    EXPECT_EQ(session->output_name(), "output");
  }
  EXPECT_EQ(execution_name(Execution::CoreMlNeuralEngine), "CoreMlNeuralEngine");
  EXPECT_EQ(execution_name(Execution::Cpu), "Cpu");
}

TEST(SessionBuilderTest, ACommitFailureIsTheRuntimesMessage) {
  const auto env = runtime_environment(test::ort_library());
  ASSERT_TRUE(env.has_value());
  auto builder = ball_session_builder(*env, Execution::Cpu);
  ASSERT_TRUE(builder.has_value());
  const std::uint8_t junk[] = {1, 2, 3};
  const auto session = builder->commit_from_memory(junk);
  ASSERT_FALSE(session.has_value());
  EXPECT_FALSE(session.error().message.empty());
}

}  // namespace
}  // namespace kestrova::media::ball

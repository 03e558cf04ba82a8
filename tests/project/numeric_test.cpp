#include "project/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace kestrova::project {
namespace {

TEST(NumericOrder, NanComesLastWhateverItsSign) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float negative_nan = -nan;  // what 0 ÷ 0 gives on x86-64
  ASSERT_TRUE(std::signbit(negative_nan));
  EXPECT_LT(total_cmp(negative_nan, -1e30f), 0);  // the plain total order puts it first

  std::vector<float> v = {3.0f, negative_nan, -0.0f, nan, -2.0f, 0.0f};
  std::sort(v.begin(), v.end(), total_less_nan_last<float>);
  EXPECT_EQ(v[0], -2.0f);
  EXPECT_TRUE(std::signbit(v[1]));  // -0 before +0
  EXPECT_FALSE(std::signbit(v[2]));
  EXPECT_EQ(v[3], 3.0f);
  EXPECT_TRUE(std::isnan(v[4]) && std::isnan(v[5]));
  EXPECT_FALSE(total_less_nan_last(nan, negative_nan));
  EXPECT_FALSE(total_less_nan_last(negative_nan, nan));
  EXPECT_TRUE(total_less_nan_last(std::numeric_limits<double>::infinity(), -std::nan("")));
}

TEST(Numeric, DecimalTextOfUnsigned128) {
  const u128 max = ~static_cast<u128>(0);
  EXPECT_EQ(decimal_text(0), "0");
  EXPECT_EQ(decimal_text(1'700'000'000'123'456'789ULL), "1700000000123456789");
  EXPECT_EQ(decimal_text(static_cast<u128>(1) << 64), "18446744073709551616");
  EXPECT_EQ(decimal_text(max), "340282366920938463463374607431768211455");
}

}  // namespace
}  // namespace kestrova::project

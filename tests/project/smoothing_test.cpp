#include "project/smoothing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace kestrova::project {
namespace {

using Points = std::vector<std::array<double, 2>>;

// The same minimisation solved densely: (W + λDᵀD) z = W y by Gaussian elimination.
Points dense_solution(const Points& y, const std::vector<double>& w, double lambda) {
  const std::size_t n = y.size();
  std::vector<std::vector<double>> a(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) a[i][i] = w[i];
  for (std::size_t k = 0; k + 2 < n; ++k) {
    const double row[3] = {1.0, -2.0, 1.0};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) a[k + r][k + c] += lambda * row[r] * row[c];
    }
  }
  Points rhs(n);
  for (std::size_t i = 0; i < n; ++i) rhs[i] = {w[i] * y[i][0], w[i] * y[i][1]};
  for (std::size_t p = 0; p < n; ++p) {
    for (std::size_t r = p + 1; r < n; ++r) {
      const double m = a[r][p] / a[p][p];
      for (std::size_t c = p; c < n; ++c) a[r][c] -= m * a[p][c];
      rhs[r][0] -= m * rhs[p][0];
      rhs[r][1] -= m * rhs[p][1];
    }
  }
  Points z(n);
  for (std::size_t r = n; r-- > 0;) {
    for (std::size_t d = 0; d < 2; ++d) {
      double s = rhs[r][d];
      for (std::size_t c = r + 1; c < n; ++c) s -= a[r][c] * z[c][d];
      z[r][d] = s / a[r][r];
    }
  }
  return z;
}

TEST(Whittaker, TooLittleToSmoothLeavesPointsUnchanged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Points points;
    std::vector<double> weights;
  };
  const Case cases[] = {
      {{{1, 2}, {5, -3}}, {1, 1}},
      {{{1, 2}, {5, -3}, {0, 7}, {2, 2}}, {0, 1, 0, 0}},
      {{{1, 2}, {5, -3}, {0, 7}, {2, 2}},
       {nan, 1, -1, 0}},  // NaN and negative weights do not count
  };
  for (const Case& c : cases) {
    Points p = c.points;
    whittaker(p, c.weights, 40.0);
    EXPECT_EQ(p, c.points);
  }
}

TEST(Whittaker, MatchesTheDenseSolution) {
  const Points y = {{0, 0}, {3, 1}, {1, 5}, {7, 2},  {4, 4},  {9, -1},
                    {2, 8}, {6, 6}, {5, 0}, {11, 3}, {8, 12}, {10, 7}};
  const std::vector<std::vector<double>> weight_sets = {
      std::vector<double>(y.size(), 1.0),
      {1, 0, 0, 1, 0.5, 0, 0, 0, 2, 1, 0, 1},
      {0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0},
  };
  for (double lambda : {0.3, 40.0}) {
    for (const auto& w : weight_sets) {
      Points z = y;
      whittaker(z, w, lambda);
      const Points want = dense_solution(y, w, lambda);
      for (std::size_t i = 0; i < y.size(); ++i) {
        EXPECT_NEAR(z[i][0], want[i][0], 1e-9) << "lambda " << lambda << " point " << i;
        EXPECT_NEAR(z[i][1], want[i][1], 1e-9) << "lambda " << lambda << " point " << i;
      }
    }
  }
}

TEST(Whittaker, ZeroWeightMiddleMovesToMidpoint) {
  Points p = {{0, 10}, {100, -50}, {4, 2}};
  whittaker(p, std::vector<double>{1, 0, 1}, 40.0);
  EXPECT_NEAR(p[0][0], 0.0, 1e-9);
  EXPECT_NEAR(p[0][1], 10.0, 1e-9);
  EXPECT_NEAR(p[1][0], 2.0, 1e-9);
  EXPECT_NEAR(p[1][1], 6.0, 1e-9);
  EXPECT_NEAR(p[2][0], 4.0, 1e-9);
  EXPECT_NEAR(p[2][1], 2.0, 1e-9);
}

TEST(Whittaker, StraightLineStaysAndGapIsBridgedAlongIt) {
  Points p(30);
  std::vector<double> w(30, 1.0);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = {3.0 * i - 7.0, 0.5 * i + 2.0};
  for (std::size_t i = 10; i < 20; ++i) {
    p[i] = {1e6, -1e6};  // ignored: weight 0
    w[i] = 0.0;
  }
  whittaker(p, w, 40.0);
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(p[i][0], 3.0 * i - 7.0, 1e-7) << i;
    EXPECT_NEAR(p[i][1], 0.5 * i + 2.0, 1e-7) << i;
  }
}

TEST(Whittaker, LambdaSetsHowCloseToThePoints) {
  const Points y = {{0, 1}, {1, -1}, {2, 2}, {3, 0}, {4, 3}, {5, 1}};
  const std::vector<double> w(y.size(), 1.0);

  Points loose = y;
  whittaker(loose, w, 1e-9);
  for (std::size_t i = 0; i < y.size(); ++i) EXPECT_NEAR(loose[i][1], y[i][1], 1e-6);

  // A very large λ leaves the least-squares line through the points: y = (2 + 2·x) ÷ 7.
  Points stiff = y;
  whittaker(stiff, w, 1e9);
  for (std::size_t i = 0; i < y.size(); ++i) {
    EXPECT_NEAR(stiff[i][0], y[i][0], 1e-4);
    EXPECT_NEAR(stiff[i][1], (2.0 + 2.0 * static_cast<double>(i)) / 7.0, 1e-4);
  }
}

}  // namespace
}  // namespace kestrova::project

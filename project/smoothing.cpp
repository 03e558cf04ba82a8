#include "project/smoothing.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

namespace kestrova::project {

void whittaker(std::span<std::array<double, 2>> points, std::span<const double> weights,
               double lambda) {
  const std::size_t n = points.size();
  if (n < 3) return;
  auto weight = [&](std::size_t i) { return i < weights.size() ? weights[i] : 0.0; };
  std::size_t positive = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (weight(i) > 0.0) ++positive;
  }
  if (positive < 2) return;

  // Bands of A = W + λDᵀD: diagonal d, sub-diagonals e (i, i−1) and f (i, i−2). The factor
  // overwrites them with the matching entries of L.
  std::vector<double> d(n), e(n, 0.0), f(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) d[i] = weight(i);
  for (std::size_t k = 0; k + 2 < n; ++k) {
    d[k] += lambda;
    d[k + 1] += 4.0 * lambda;
    d[k + 2] += lambda;
    e[k + 1] -= 2.0 * lambda;
    e[k + 2] -= 2.0 * lambda;
    f[k + 2] = lambda;
  }

  // Cholesky A = LLᵀ and forward solve Lu = Wy in one pass; u is kept in `points`.
  for (std::size_t i = 0; i < n; ++i) {
    if (i >= 2) f[i] = f[i] / d[i - 2];
    if (i >= 1) {
      double num = e[i];
      if (i >= 2) num -= e[i - 1] * f[i];
      e[i] = num / d[i - 1];
    }
    double diag = d[i] - e[i] * e[i] - f[i] * f[i];
    d[i] = std::sqrt(diag);
    for (std::size_t c = 0; c < 2; ++c) {
      double u = weight(i) * points[i][c];
      if (i >= 1) u -= e[i] * points[i - 1][c];
      if (i >= 2) u -= f[i] * points[i - 2][c];
      points[i][c] = u / d[i];
    }
  }

  // Back substitution LᵀZ = u, from the last row up.
  for (std::size_t r = n; r-- > 0;) {
    for (std::size_t c = 0; c < 2; ++c) {
      double z = points[r][c];
      if (r + 1 < n) z -= e[r + 1] * points[r + 1][c];
      if (r + 2 < n) z -= f[r + 2] * points[r + 2][c];
      points[r][c] = z / d[r];
    }
  }
}

}  // namespace kestrova::project

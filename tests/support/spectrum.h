// Measures of a rendered tone: its distortion and noise against the tone, and its level,
// both through a Kaiser window so that a tone need not fill the samples in whole cycles.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace velmora::test {

inline std::vector<double> kaiserWindow(std::size_t n, double beta) {
  auto i0 = [](double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-18 * sum; ++k) {
      term *= (x / (2.0 * k)) * (x / (2.0 * k));
      sum += term;
    }
    return sum;
  };
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
    w[i] = i0(beta * std::sqrt(1.0 - r * r)) / i0(beta);
  }
  return w;
}

// In place, radix 2: x.size() must be a power of 2.
inline void fft(std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j |= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double angle = -2.0 * 3.14159265358979323846 / static_cast<double>(len);
    const std::complex<double> turn(std::cos(angle), std::sin(angle));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      for (std::size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> a = x[i + k];
        const std::complex<double> b = x[i + k + len / 2] * w;
        x[i + k] = a + b;
        x[i + k + len / 2] = a - b;
        w *= turn;
      }
    }
  }
}

// THD+N of a tone, in dB: the power outside `guard` bins either side of the strongest bin,
// against the power inside them. y.size() must be a power of 2.
inline double thdPlusNoiseDb(const std::vector<double>& y, std::size_t guard = 15) {
  const std::vector<double> w = kaiserWindow(y.size(), 20.0);
  std::vector<std::complex<double>> x(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) x[i] = y[i] * w[i];
  fft(x);
  std::vector<double> power(y.size() / 2 + 1);
  std::size_t peak = 1;
  for (std::size_t k = 0; k < power.size(); ++k) {
    power[k] = std::norm(x[k]);
    if (k > 0 && power[k] > power[peak]) peak = k;
  }
  double tone = 0.0, rest = 0.0;
  for (std::size_t k = 0; k < power.size(); ++k) {
    const std::size_t off = k > peak ? k - peak : peak - k;
    (off <= guard ? tone : rest) += power[k];
  }
  return 10.0 * std::log10(rest / tone);
}

// The level of a tone of amplitude `amplitude` in y, in dB against that amplitude.
inline double toneGainDb(const std::vector<double>& y, double amplitude) {
  const std::vector<double> w = kaiserWindow(y.size(), 20.0);
  double weighted = 0.0, weights = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    weighted += y[i] * y[i] * w[i] * w[i];
    weights += w[i] * w[i];
  }
  return 10.0 * std::log10(2.0 * weighted / weights / (amplitude * amplitude));
}

}  // namespace velmora::test

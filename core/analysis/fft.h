// The radix-2 transform the analyses share: in place over separate real and imaginary parts,
// e^(−2πi kn/N), N a power of two, with its twiddle table made once per size.
#pragma once
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace sorvinta {

class Fft {
 public:
  explicit Fft(size_t n) : n_(n), cr_(n / 2), ci_(n / 2) {
    for (size_t k = 0; k < n / 2; ++k) {
      cr_[k] = std::cos(2 * std::numbers::pi * double(k) / double(n));
      ci_[k] = -std::sin(2 * std::numbers::pi * double(k) / double(n));
    }
  }
  size_t size() const noexcept { return n_; }

  // `re` and `im` hold size() values each.
  void run(std::vector<double>& re, std::vector<double>& im) const noexcept {
    for (size_t i = 1, j = 0; i < n_; ++i) {
      size_t bit = n_ >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (size_t len = 2; len <= n_; len <<= 1) {
      const size_t half = len / 2, stride = n_ / len;
      for (size_t i = 0; i < n_; i += len)
        for (size_t k = 0; k < half; ++k) {
          const double wr = cr_[k * stride], wi = ci_[k * stride];
          const size_t p = i + k, q = p + half;
          const double vr = re[q] * wr - im[q] * wi, vi = re[q] * wi + im[q] * wr;
          re[q] = re[p] - vr;
          im[q] = im[p] - vi;
          re[p] += vr;
          im[p] += vi;
        }
    }
  }

 private:
  size_t n_;
  std::vector<double> cr_, ci_;
};

}  // namespace sorvinta

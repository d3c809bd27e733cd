// The core's decoders natively: each file read into memory, then decoded whole in the page's
// block size. Prints one line per file: name, frames, milliseconds of decoding.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/decode/decoder.h"
#include "core/error.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    const sorvinta::Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    try {
      const auto t0 = std::chrono::steady_clock::now();
      sorvinta::ViewSource source(bytes);
      std::unique_ptr<sorvinta::Decoder> d = sorvinta::openDecoder(source);
      double sum = 0;  // touches every block, so nothing is left undone
      while (size_t n = d->decode(65536)) sum += double(d->channel(0)[n - 1]);
      const auto t1 = std::chrono::steady_clock::now();
      std::printf("%s\t%lld\t%.1f\t(%g)\n", argv[i], static_cast<long long>(d->status().framesRead),
                  std::chrono::duration<double, std::milli>(t1 - t0).count(), sum);
    } catch (const sorvinta::Error& e) {
      std::printf("%s\terror\t%s\n", argv[i], e.what());
      return 1;
    }
  }
  return 0;
}

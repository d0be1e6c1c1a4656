// SHA-256 as the program computes it, beside libcrypto's, on the two sizes it meets: the vector
// extension it checks at every store opening (about 160 KB) and a large attachment or model file
// (150 MB). Forms: the program's digest as it runs here (the SHA extensions where the processor
// has them), its portable block function, and libcrypto's EVP digest.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "sha256_blocks.hpp"
#include "velmorant/crypto/sha256.hpp"

namespace {

using namespace velmorant;

// 150 MB of random bytes, made once; the smaller size digests its start.
const std::uint8_t* input() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(150u << 20);
    std::mt19937_64 random(7);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  }();
  return bytes.data();
}

enum Form { kProgram = 0, kPortable = 1, kLibcrypto = 2 };

void BM_Sha256(benchmark::State& state) {
  const auto form = static_cast<Form>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  const std::uint8_t* data = input();
  for (auto _ : state) {
    if (form == kProgram) {
      benchmark::DoNotOptimize(crypto::sha256(std::span(data, size)));
    } else if (form == kPortable) {
      crypto::blocks::State s = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
      crypto::blocks::compress_portable(s, data, size / 64);
      benchmark::DoNotOptimize(s);
    } else {
      unsigned char sum[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_Digest(data, size, sum, &n, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(sum);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
  state.SetLabel(form == kProgram ? (crypto::blocks::extension_form() ? "program (SHA extensions)" : "program (portable)")
                 : form == kPortable ? "portable blocks"
                                     : "libcrypto");
}
BENCHMARK(BM_Sha256)
    ->ArgNames({"form", "bytes"})
    ->ArgsProduct({{kProgram, kPortable, kLibcrypto}, {163840, 157286400}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(12)
    ->ReportAggregatesOnly(false)
    ->ComputeStatistics("p95", [](const std::vector<double>& v) {
      std::vector<double> s = v;
      std::sort(s.begin(), s.end());
      return s[static_cast<std::size_t>(0.95 * static_cast<double>(s.size() - 1))];
    });

}  // namespace

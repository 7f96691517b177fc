// libFuzzer harness for the DEFLATE and zlib decoders.
//
// Every input is decoded as raw DEFLATE and as a zlib stream. Crashes and
// sanitizer reports are findings, and so is any disagreement between a
// decode without limit and one limited to exactly the decoded size (which
// must succeed with the same bytes) or to one byte less (which must fail).
// The input after its first byte is also written by the test writer (stored
// or fixed-Huffman blocks, raw or in a zlib wrapper, as the first byte says)
// and must decode back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "../tests/deflate_writer.hpp"
#include "pellor_deflate/inflate.hpp"
#include "pellor_deflate/zlib.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void round_trip(std::uint8_t mode, std::span<const std::uint8_t> payload) {
  namespace w = pellor_deflate::testing;
  // The writer's greedy match search is quadratic: keep its input short.
  if (payload.size() > 2048) payload = payload.first(2048);
  const auto deflated = (mode & 1) ? w::deflate_fixed(payload) : w::deflate_stored(payload, 1 + mode * 97u % 700u);
  const std::vector<std::uint8_t> want(payload.begin(), payload.end());
  if (mode & 2) {
    auto z = pellor_deflate::zlib_decompress(w::zlib_wrap(deflated, payload), payload.size());
    check(z.has_value() && *z == want);
  } else {
    auto raw = pellor_deflate::inflate(deflated, payload.size());
    check(raw.has_value() && *raw == want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  // Without a limit a tiny stream may expand a thousandfold; cap the
  // unlimited run well above what inputs of fuzzing size can reach usefully.
  constexpr std::size_t kCap = std::size_t{1} << 26;
  auto raw = pellor_deflate::inflate(in, kCap);
  if (raw) {
    auto exact = pellor_deflate::inflate(in, raw->size());
    check(exact.has_value() && *exact == *raw);
    if (!raw->empty()) check(!pellor_deflate::inflate(in, raw->size() - 1).has_value());
  }
  auto z = pellor_deflate::zlib_decompress(in, kCap);
  if (z) {
    auto exact = pellor_deflate::zlib_decompress(in, z->size());
    check(exact.has_value() && *exact == *z);
    check(pellor_deflate::zlib_payload(in).has_value());
  }
  if (size > 0) round_trip(data[0], in.subspan(1));
  return 0;
}

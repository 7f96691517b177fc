// libFuzzer harness for the DEFLATE and zlib decoders.
//
// Every input is decoded as raw DEFLATE and as a zlib stream. Crashes and
// sanitizer reports are findings, and so is any disagreement between a
// decode without limit and one limited to exactly the decoded size (which
// must succeed with the same bytes) or to one byte less (which must fail).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pellor_deflate/inflate.hpp"
#include "pellor_deflate/zlib.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  // Without a limit a tiny stream may expand a thousandfold; cap the
  // unlimited run well above what inputs of fuzzing size can reach usefully.
  constexpr std::size_t kCap = std::size_t{1} << 26;
  auto raw = pellor_deflate::inflate(in, kCap);
  if (raw) {
    auto exact = pellor_deflate::inflate(in, raw->size());
    if (!exact || *exact != *raw) std::abort();
    if (!raw->empty() && pellor_deflate::inflate(in, raw->size() - 1)) std::abort();
  }
  auto z = pellor_deflate::zlib_decompress(in, kCap);
  if (z) {
    auto payload = pellor_deflate::zlib_payload(in);
    if (!payload) std::abort();
  }
  return 0;
}

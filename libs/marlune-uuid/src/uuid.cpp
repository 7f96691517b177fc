/*
 * Creates version 4 and version 7 UUIDs, converts them to and from text, and exposes both as SQL
 * scalar functions with their registration. The extern "C" functions run their work inside
 * guarded, which turns an exception into an error value. UUID text goes through parse to the
 * 16-byte array, and new UUIDs go from new_v4 or new_v7 to a text or blob result. No state is kept
 * between calls, so version 7 UUIDs of the same millisecond have unrelated counters.
 */
#include "quern_uuid/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "support/numeric.hpp"

namespace quern_uuid {
namespace {

using quern_ext::ResultCode;
using quern_ext::types::ExtValueType;
using Value = quern_ext::types::Value;

// Loops because getrandom may deliver fewer bytes than asked or be interrupted by a signal. Any
// other failure throws, so a caller never goes on with a partly filled buffer.
void fill_random(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = getrandom(data, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("random source failed");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the length before indexing the hyphens, then hands the other 32 characters to parse,
// which takes its bare-digit branch and does not come back here. A misplaced hyphen is rejected
// there as a non-digit.
std::optional<Uuid> parse_hyphenated(std::string_view s) noexcept {
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return std::nullopt;
  char digits[32];
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (i != 8 && i != 13 && i != 18 && i != 23) digits[n++] = s[i];
  return parse(std::string_view(digits, 32));
}

// Drops what is below one millisecond: 1 s and 500,000,000 ns give 1500. On overflow the result
// sticks at the maximum instead of wrapping to a small time.
std::uint64_t saturating_ms(std::uint64_t secs, std::uint64_t nanos) noexcept {
  std::uint64_t ms = 0;
  if (__builtin_mul_overflow(secs, std::uint64_t{1000}, &ms)) return UINT64_MAX;
  if (__builtin_add_overflow(ms, nanos / 1'000'000, &ms)) return UINT64_MAX;
  return ms;
}

// Gives the raw bytes of a text or blob argument, without reading text as a UUID. The view borrows
// from argv and must not outlive it. An empty blob gives an empty view, a missing payload or
// another type none.
std::optional<std::string_view> first_bytes(std::int32_t argc, const Value* argv) noexcept {
  if (argc < 1 || !argv) return std::nullopt;
  if (argv[0].value_type == ExtValueType::Text) return argv[0].text_view();
  if (argv[0].value_type == ExtValueType::Blob && argv[0].blob_payload) {
    const auto* b = argv[0].blob_payload;
    return b->size ? std::string_view(reinterpret_cast<const char*>(b->data), b->size) : std::string_view();
  }
  return std::nullopt;
}

Value now_v7_text_or_blob(std::uint64_t secs, std::uint64_t nanos, bool as_text) {
  const Uuid u = new_v7(saturating_ms(secs, nanos));
  return as_text ? Value::from_text(to_text(u)) : Value::from_blob(u.data(), u.size());
}

std::pair<std::uint64_t, std::uint64_t> now() noexcept {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return {static_cast<std::uint64_t>(ns / 1'000'000'000), static_cast<std::uint64_t>(ns % 1'000'000'000)};
}

// Extension functions never throw across the C boundary.
template <class F>
Value guarded(F body) noexcept {
  try {
    return body();
  } catch (...) {
    return Value::error(ResultCode::InternalError);
  }
}

}  // namespace

Uuid new_v4() {
  Uuid u;
  fill_random(u.data(), u.size());
  // The top four bits of byte 6 become the version and the top two of byte 8 the variant, leaving
  // 122 random bits. A random 0xFF becomes 0x4F and 0xBF respectively.
  u[6] = static_cast<std::uint8_t>((u[6] & 0x0F) | 0x40);
  u[8] = static_cast<std::uint8_t>((u[8] & 0x3F) | 0x80);
  return u;
}

Uuid new_v7(std::uint64_t unix_ms) {
  std::uint8_t random[10];
  fill_random(random, sizeof random);
  // The 42-bit counter starts from 41 random bits (1 for a zero timestamp).
  std::uint64_t counter = 0;
  std::memcpy(&counter, random, 6);
  // The mask leaves the counter's top bit clear, so high is at most 0x7FF.
  counter &= (std::uint64_t{1} << 41) - 1;
  if ((unix_ms & 0xFFFFFFFFFFFFull) == 0) counter = 1;
  Uuid u;
  // Most significant byte first, so UUIDs of later milliseconds compare greater byte by byte. Bits
  // of unix_ms above the low 48 are dropped.
  for (int i = 0; i < 6; ++i) u[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(unix_ms >> (40 - 8 * i));
  const std::uint64_t high = counter >> 30;  // 12 bits after the version
  // These 30 bits fill the rest of byte 8 after the variant, then bytes 9 to 11. With counter 1,
  // bytes 6 to 11 are 70 00 80 00 00 01.
  const std::uint64_t low = counter & ((std::uint64_t{1} << 30) - 1);
  u[6] = static_cast<std::uint8_t>(0x70 | (high >> 8));
  u[7] = static_cast<std::uint8_t>(high);
  u[8] = static_cast<std::uint8_t>(0x80 | (low >> 24));
  u[9] = static_cast<std::uint8_t>(low >> 16);
  u[10] = static_cast<std::uint8_t>(low >> 8);
  u[11] = static_cast<std::uint8_t>(low);
  std::memcpy(u.data() + 12, random + 6, 4);
  return u;
}

std::string to_text(const Uuid& u) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[u[i] >> 4];
    out += kHex[u[i] & 15];
  }
  return out;
}

// The length selects the form, and the braced and urn forms are first cut down to 36 characters.
// Digits may be in either case; version and variant are not examined.
std::optional<Uuid> parse(std::string_view s) noexcept {
  if (s.size() == 32) {
    Uuid u;
    for (std::size_t i = 0; i < 16; ++i) {
      const int hi = hex_value(s[2 * i]), lo = hex_value(s[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      u[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return u;
  }
  if (s.size() == 36) return parse_hyphenated(s);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') return parse_hyphenated(s.substr(1, 36));
  if (s.size() == 45 && s.starts_with("urn:uuid:")) return parse_hyphenated(s.substr(9));
  return std::nullopt;
}

// Stops at the first failure; names registered by earlier steps are not withdrawn here.
ResultCode register_extension_static(const quern_ext::ExtensionApi* api) noexcept {
  if (register_uuid4_str(api) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"uuid4"}, uuid4_blob) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"uuid7_str"}, ::uuid7_str) != ResultCode::OK) return ResultCode::Error;
  if (quern_ext::register_scalar(api, {"uuid7"}, ::uuid7) != ResultCode::OK) return ResultCode::Error;
  if (register_uuid7_ts(api) != ResultCode::OK) return ResultCode::Error;
  if (register_uuid_str(api) != ResultCode::OK) return ResultCode::Error;
  return register_uuid_blob(api);
}

}  // namespace quern_uuid

using quern_ext::ResultCode;
using quern_ext::types::ExtValueType;
using quern_ext::types::Value;
namespace qu = quern_uuid;

extern "C" Value uuid4_str(std::int32_t, const Value*) {
  return qu::guarded([] { return Value::from_text(qu::to_text(qu::new_v4())); });
}

extern "C" Value uuid4_blob(std::int32_t, const Value*) {
  return qu::guarded([] {
    const qu::Uuid u = qu::new_v4();
    return Value::from_blob(u.data(), u.size());
  });
}

// Without an argument the current time is used. An integer is taken as seconds with no range
// check, whereas text must hold a number of at least 1, so integer 0 works but text 0 is an error.
extern "C" Value uuid7_str(std::int32_t argc, const Value* argv) {
  return qu::guarded([&] {
    if (argc < 1 || !argv) {
      const auto [secs, nanos] = qu::now();
      return qu::now_v7_text_or_blob(secs, nanos, true);
    }
    const Value& a = argv[0];
    std::int64_t secs = 0;
    if (a.value_type == ExtValueType::Integer) {
      secs = a.int_value;
    } else if (a.value_type == ExtValueType::Text) {
      const auto v = support::parse_i64(a.text_view().value_or(""));
      if (!v) return Value::error(ResultCode::InvalidArgument);
      if (*v < 1) return Value::error_with_message("Invalid timestamp");
      secs = *v;
    } else {
      return Value::error(ResultCode::InvalidArgument);
    }
    return qu::now_v7_text_or_blob(static_cast<std::uint64_t>(secs), 0, true);
  });
}

extern "C" Value uuid7(std::int32_t argc, const Value* argv) {
  return qu::guarded([&] {
    if (argc < 1 || !argv) {
      const auto [secs, nanos] = qu::now();
      return qu::now_v7_text_or_blob(secs, nanos, false);
    }
    // Unlike in uuid7_str, a non-integer argument, even numeric text, gives NULL rather than an
    // error.
    if (argv[0].value_type != ExtValueType::Integer) return Value::null();
    // A negative integer becomes a huge unsigned value whose product with 1000 overflows, so the
    // time saturates and the UUID carries 2^48 - 1 ms.
    return qu::now_v7_text_or_blob(static_cast<std::uint64_t>(argv[0].int_value), 0, false);
  });
}

// Reads text through parse but takes a blob only as 16 raw bytes. The version is not checked: any
// UUID yields the number in its first six bytes.
extern "C" Value uuid7_ts(std::int32_t argc, const Value* argv) {
  return qu::guarded([&] {
    if (argc < 1 || !argv) return Value::null();
    std::optional<qu::Uuid> u;
    if (argv[0].value_type == ExtValueType::Text) {
      u = qu::parse(argv[0].text_view().value_or(""));
    } else if (argv[0].value_type == ExtValueType::Blob) {
      const auto bytes = qu::first_bytes(argc, argv);
      if (bytes && bytes->size() == 16) {
        u.emplace();
        std::memcpy(u->data(), bytes->data(), 16);
      }
    }
    if (!u) return Value::null();
    std::int64_t ms = 0;
    // Joins the bytes most significant first; 48 bits fit the signed result without reaching its
    // sign.
    for (int i = 0; i < 6; ++i) ms = (ms << 8) | (*u)[static_cast<std::size_t>(i)];
    return Value::from_integer(ms);
  });
}

// Text is taken as raw bytes too: the 16 characters 0123456789abcdef are formatted by their
// character codes, starting 30313233, not read as hex digits.
extern "C" Value uuid_str(std::int32_t argc, const Value* argv) {
  return qu::guarded([&] {
    const auto bytes = qu::first_bytes(argc, argv);
    if (!bytes || bytes->size() != 16) return Value::null();
    qu::Uuid u;
    std::memcpy(u.data(), bytes->data(), 16);
    return Value::from_text(qu::to_text(u));
  });
}

extern "C" Value uuid_blob(std::int32_t argc, const Value* argv) {
  return qu::guarded([&] {
    if (argc < 1 || !argv || argv[0].value_type != ExtValueType::Text) return Value::null();
    const auto u = qu::parse(argv[0].text_view().value_or(""));
    return u ? Value::from_blob(u->data(), u->size()) : Value::null();
  });
}

extern "C" ResultCode register_uuid4_str(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid4_str", "gen_random_uuid"}, uuid4_str);
}
extern "C" ResultCode register_uuid4_blob(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid4"}, uuid4_blob);
}
extern "C" ResultCode register_uuid7_str(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid7_str"}, uuid7_str);
}
extern "C" ResultCode register_uuid7(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid7"}, uuid7);
}
extern "C" ResultCode register_uuid7_ts(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid7_timestamp_ms"}, uuid7_ts);
}
extern "C" ResultCode register_uuid_str(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid_str"}, uuid_str);
}
extern "C" ResultCode register_uuid_blob(const quern_ext::ExtensionApi* api) {
  return quern_ext::register_scalar(api, {"uuid_blob"}, uuid_blob);
}

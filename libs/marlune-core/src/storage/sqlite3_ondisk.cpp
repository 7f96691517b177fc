#include "quern_core/storage/sqlite3_ondisk.hpp"

#include <bit>
#include <string>

namespace quern_core {
namespace {

std::uint64_t read_be(const std::uint8_t* p, std::size_t n) noexcept {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < n; ++i) u = (u << 8) | p[i];
  return u;
}

// The n-byte big-endian two's-complement integer at p, sign-extended.
std::int64_t read_be_signed(const std::uint8_t* p, std::size_t n) noexcept {
  const unsigned shift = static_cast<unsigned>(64 - 8 * n);
  return static_cast<std::int64_t>(read_be(p, n) << shift) >> shift;
}

QuernError invalid_varint() { return QuernError::corrupt("Invalid varint"); }
QuernError invalid_header_size() { return QuernError::corrupt("Invalid record header size"); }

}  // namespace

QuernResult<std::pair<std::uint64_t, std::size_t>> read_varint(std::span<const std::uint8_t> bytes) {
  std::uint64_t v = 0;
  const std::size_t n = decode_varint(bytes, v);
  if (n == 0) return fail(invalid_varint());
  return std::pair<std::uint64_t, std::size_t>(v, n);
}

std::size_t write_varint(std::span<std::uint8_t> buf, std::uint64_t value) noexcept {
  if (value >> 56) {
    for (std::size_t i = 0; i < 8; ++i)
      buf[i] = static_cast<std::uint8_t>(((value >> (57 - 7 * i)) & 0x7F) | 0x80);
    buf[8] = static_cast<std::uint8_t>(value);
    return 9;
  }
  const std::size_t n = varint_len(value);
  for (std::size_t i = 0; i < n; ++i) {
    const auto group = static_cast<std::uint8_t>((value >> (7 * (n - 1 - i))) & 0x7F);
    buf[i] = i + 1 < n ? static_cast<std::uint8_t>(group | 0x80) : group;
  }
  return n;
}

void write_varint_to_vec(std::uint64_t value, std::vector<std::uint8_t>& out) {
  std::uint8_t buf[9];
  const std::size_t n = write_varint(buf, value);
  out.insert(out.end(), buf, buf + n);
}

QuernResult<PayloadSplit> read_payload(std::span<const std::uint8_t> area, std::uint64_t payload_size) {
  if (area.size() < payload_size) {
    if (area.size() < 4) return fail(QuernError::corrupt("Cell payload too small for overflow page pointer"));
    const std::size_t end = area.size() - 4;
    return PayloadSplit{area.first(end), static_cast<std::uint32_t>(read_be(area.data() + end, 4))};
  }
  return PayloadSplit{area.first(static_cast<std::size_t>(payload_size)), std::nullopt};
}

QuernResult<void> read_record(std::span<const std::uint8_t> payload, ImmutableRecord& record) {
  record.start_recreating();
  if (payload.size() > ImmutableRecord::kMaxPayload)
    return fail(QuernError::corrupt("Record payload too large"));
  record.append_payload(payload);
  const std::span<const std::uint8_t> p = record.payload();

  std::uint64_t header_size = 0;
  const std::size_t size_len = decode_varint(p, header_size);
  if (size_len == 0) return fail(invalid_varint());
  if (header_size < size_len) return fail(invalid_header_size());

  // First walk: check the whole header before any column is read, so that a
  // damaged header is reported as such whatever the body holds.
  std::uint64_t remaining = header_size - size_len;
  std::size_t pos = size_len;
  std::size_t columns = 0;
  while (remaining > 0) {
    std::uint64_t st = 0;
    const std::size_t len = decode_varint(p.subspan(pos), st);
    if (len == 0) return fail(invalid_varint());
    if (st == 10 || st == 11) return fail(QuernError::corrupt("Invalid serial type: " + std::to_string(st)));
    if (remaining < len) return fail(invalid_header_size());
    remaining -= len;
    pos += len;
    ++columns;
  }

  // Second walk: the header is known to lie inside the payload; read the
  // body column by column, checking each size against the bytes left.
  std::size_t hpos = size_len;
  std::size_t body = pos;
  for (std::size_t c = 0; c < columns; ++c) {
    std::uint64_t st = 0;
    hpos += decode_varint(p.subspan(hpos), st);
    const std::size_t left = p.size() - body;
    const std::uint8_t* at = p.data() + body;
    RefValue v;
    switch (st) {
      case 0: break;
      case 1:
        if (left < 1) return fail(QuernError::corrupt("Invalid UInt8 value"));
        v = RefValue::integer(static_cast<std::int8_t>(at[0]));
        body += 1;
        break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: {
        static constexpr const char* kNames[] = {"Invalid BEInt16 value", "Invalid BEInt24 value",
                                                 "Invalid BEInt32 value", "Invalid BEInt48 value",
                                                 "Invalid BEInt64 value"};
        const auto n = static_cast<std::size_t>(SerialType::size(st));
        if (left < n) return fail(QuernError::corrupt(kNames[st - 2]));
        v = RefValue::integer(read_be_signed(at, n));
        body += n;
        break;
      }
      case 7:
        if (left < 8) return fail(QuernError::corrupt("Invalid BEFloat64 value"));
        v = RefValue::real(std::bit_cast<double>(read_be(at, 8)));
        body += 8;
        break;
      case 8: v = RefValue::integer(0); break;
      case 9: v = RefValue::integer(1); break;
      default: {
        const std::uint64_t n = SerialType::size(st);
        if (n > left) {
          if (st % 2 == 0) return fail(QuernError::corrupt("Invalid Blob value"));
          return fail(QuernError::corrupt("Invalid String value, length " + std::to_string(left) +
                                          " < expected length " + std::to_string(n)));
        }
        const auto off = static_cast<std::uint32_t>(body);
        const auto len = static_cast<std::uint32_t>(n);
        v = st % 2 == 0 ? RefValue::blob(off, len) : RefValue::text(off, len);
        body += static_cast<std::size_t>(n);
        break;
      }
    }
    record.append_value(v);
  }
  return {};
}

}  // namespace quern_core

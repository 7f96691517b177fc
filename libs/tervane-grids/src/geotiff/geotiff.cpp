// The TIFF container: header, directory chain, entries and their values.

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "../bytes.hpp"
#include "tervane_grids/geotiff.hpp"
#include "tervane_grids/refusal.hpp"

namespace tervane_grids::geotiff {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr auto kInvalid = ProjError::FileNotFoundOrInvalid;

// Does no bounds check: the caller has tested the range or passes an entry's four value bytes.
std::uint16_t load_u16(std::span<const std::uint8_t> b, std::size_t at, bool big) noexcept {
  return big ? static_cast<std::uint16_t>((b[at] << 8) | b[at + 1])
             : static_cast<std::uint16_t>((b[at + 1] << 8) | b[at]);
}

// Byte size of one value of a field type; 0 for the types no reader accepts.
std::uint64_t type_size(std::uint16_t field_type) noexcept {
  // TIFF numbers these types 1 BYTE, 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL (two LONGs), 11 FLOAT
  // and 12 DOUBLE.
  switch (field_type) {
    case 1: case 2: return 1;
    case 3: return 2;
    case 4: case 11: return 4;
    case 5: case 12: return 8;
    default: return 0;
  }
}

bool fits(std::span<const std::uint8_t> bytes, std::uint64_t offset, std::uint64_t length) noexcept {
  // Comparing with the remainder avoids the sum offset + length, which could wrap. With 100 bytes,
  // offset 96 admits a length of 4 but not 5; the first test keeps the subtraction from going
  // below zero.
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

// The value bytes taken as a file offset, which is what they hold when the values need more than
// four bytes.
std::uint32_t value_offset(const IfdEntry& e, bool big) noexcept {
  return detail::load_u32(std::span<const std::uint8_t>(e.value_bytes), 0, big);
}

}  // namespace

// The first entry wins when a tag is repeated. The pointer refers into the caller's entries and
// lives no longer than they do; null means the tag is absent.
const IfdEntry* find_entry(std::span<const IfdEntry> entries, std::uint16_t tag) noexcept {
  for (const IfdEntry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

ProjResult<std::uint32_t> IfdEntry::scalar_u32(std::span<const std::uint8_t> bytes, bool big) const {
  // The product is formed in 64 bits, so a 32-bit count cannot wrap it. An unknown type has size 0
  // and ends in the default refusal below.
  const std::uint64_t total = type_size(field_type) * count;
  const bool inline_value = total <= 4;
  const std::span<const std::uint8_t> inl(value_bytes);
  switch (field_type) {
    case 1:
      if (!inline_value) return fail(kInvalid);
      return std::uint32_t{value_bytes[0]};
    case 3:
      // Only the first value is returned, whatever the count: two SHORTs are still inline, three
      // take 6 bytes and are read through the offset.
      if (inline_value) return std::uint32_t{load_u16(inl, 0, big)};
      if (!fits(bytes, value_offset(*this, big), 2)) return fail(kInvalid);
      return std::uint32_t{load_u16(bytes, value_offset(*this, big), big)};
    case 4:
      if (inline_value) return detail::load_u32(inl, 0, big);
      if (!fits(bytes, value_offset(*this, big), 4)) return fail(kInvalid);
      return detail::load_u32(bytes, value_offset(*this, big), big);
    case 11:
      if (!inline_value) return fail(kInvalid);
      // A FLOAT comes back as its raw bit pattern, not as a converted number.
      return detail::load_u32(inl, 0, big);
    default:
      return fail(kInvalid);
  }
}

ProjResult<std::vector<std::uint32_t>> IfdEntry::read_u32_array(std::span<const std::uint8_t> bytes,
                                                               bool big) const {
  const std::uint64_t size = type_size(field_type);
  // An unknown type is refused even with a count of 0, while a known type with no values gives an
  // empty array.
  if (size == 0) return fail(kInvalid);
  if (count == 0) return std::vector<std::uint32_t>{};
  if (field_type != 3 && field_type != 4) return fail(kInvalid);
  const std::span<const std::uint8_t> inl(value_bytes);
  // Two SHORTs fill the four value bytes, at 0 and 2; a third would move them all to the offset.
  if (field_type == 3 && count <= 2) {
    std::vector<std::uint32_t> out{load_u16(inl, 0, big)};
    if (count == 2) out.push_back(load_u16(inl, 2, big));
    return out;
  }
  if (field_type == 4 && count == 1) return std::vector<std::uint32_t>{detail::load_u32(inl, 0, big)};
  const std::uint32_t offset = value_offset(*this, big);
  // The range is tested before the vector is sized, so a damaged count cannot claim memory out of
  // proportion to the file.
  if (!fits(bytes, offset, size * count)) return fail(kInvalid);
  std::vector<std::uint32_t> out(count);
  for (std::uint32_t i = 0; i < count; ++i)
    out[i] = field_type == 3 ? load_u16(bytes, offset + 2 * std::size_t{i}, big)
                             : detail::load_u32(bytes, offset + 4 * std::size_t{i}, big);
  return out;
}

ProjResult<std::vector<double>> IfdEntry::read_f64_array(std::span<const std::uint8_t> bytes, bool big) const {
  if (field_type != 5 && field_type != 11 && field_type != 12) return fail(kInvalid);
  const std::uint64_t size = type_size(field_type);
  // Of the accepted types only a single FLOAT takes four bytes or fewer. It would sit in the entry
  // itself, and this method reads only values stored at an offset.
  if (count == 0 || size * count <= 4) return fail(kInvalid);
  const std::uint32_t offset = value_offset(*this, big);
  if (!fits(bytes, offset, size * count)) return fail(kInvalid);
  std::vector<double> out(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = offset + static_cast<std::size_t>(size) * i;
    switch (field_type) {
      case 5: {
        const std::uint32_t num = detail::load_u32(bytes, at, big), den = detail::load_u32(bytes, at + 4, big);
        // One zero denominator refuses the whole array, so no infinity or NaN arises from the
        // division.
        if (den == 0) return fail(kInvalid);
        out[i] = static_cast<double>(num) / static_cast<double>(den);
        break;
      }
      case 11: out[i] = static_cast<double>(detail::load_f32(bytes, at, big)); break;
      default: out[i] = detail::load_f64(bytes, at, big); break;
    }
  }
  return out;
}

ProjResult<std::string> IfdEntry::read_ascii(std::span<const std::uint8_t> bytes, bool big) const {
  if (field_type != 2) return fail(kInvalid);
  std::span<const std::uint8_t> raw;
  // Up to four characters are stored in the entry itself, with the terminating NUL counted.
  if (count <= 4) {
    raw = std::span<const std::uint8_t>(value_bytes).first(count);
  } else {
    const std::uint32_t offset = value_offset(*this, big);
    if (!fits(bytes, offset, count)) return fail(kInvalid);
    raw = bytes.subspan(offset, count);
  }
  std::string out;
  out.reserve(raw.size());
  for (std::uint8_t b : raw) {
    // The text ends at the first NUL, so of several strings packed into one entry only the first
    // is returned.
    if (b == 0) break;
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {  // ISO 8859-1 to UTF-8
      // The top two bits go into the lead byte and the low six into the next: 0xB0, the degree
      // sign, becomes 0xC2 0xB0.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

ProjResult<TiffHeader> read_tiff_header(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return fail(kInvalid);
  TiffHeader h;
  if (bytes[0] == 'I' && bytes[1] == 'I') h.big_endian = false;
  else if (bytes[0] == 'M' && bytes[1] == 'M') h.big_endian = true;
  else return fail(kInvalid);
  // 42 marks classic TIFF with its 32-bit offsets; BigTIFF carries 43 and is refused here.
  if (load_u16(bytes, 2, h.big_endian) != 42) return fail(kInvalid);
  h.first_ifd = detail::load_u32(bytes, 4, h.big_endian);
  return h;
}

ProjResult<ParsedIfd> parse_ifd_entries(std::span<const std::uint8_t> bytes, std::uint32_t offset, bool big) {
  if (!fits(bytes, offset, 2)) return fail(kInvalid);
  const std::uint16_t n = load_u16(bytes, offset, big);
  // Widened to 64 bits, so that an offset near the top of the 32-bit range does not wrap to the
  // start of the file.
  const std::uint64_t first = std::uint64_t{offset} + 2;
  if (!fits(bytes, first, 12 * std::uint64_t{n})) return fail(kInvalid);
  ParsedIfd ifd;
  ifd.entries.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    // An entry is 12 bytes: tag at 0, type at 2, count at 4, value or offset at 8. The whole table
    // was tested above, so the loop needs no checks of its own.
    const std::size_t at = static_cast<std::size_t>(first) + 12 * i;
    IfdEntry& e = ifd.entries[i];
    e.tag = load_u16(bytes, at, big);
    e.field_type = load_u16(bytes, at + 2, big);
    e.count = detail::load_u32(bytes, at + 4, big);
    // Copied in file order and left undecoded, since only the type and count tell whether these
    // bytes are values or an offset.
    std::memcpy(e.value_bytes.data(), bytes.data() + at + 8, 4);
  }
  const std::uint64_t next = first + 12 * std::uint64_t{n};
  // A file that ends right after the entries is read as having no further directory, not as
  // damaged.
  ifd.next_offset = fits(bytes, next, 4) ? detail::load_u32(bytes, static_cast<std::size_t>(next), big) : 0;
  return ifd;
}

// Looks at the first directory only, so whatever stops that one from being a grid is the error
// returned.
ProjResult<GridSet> read_geotiff(std::span<const std::uint8_t> bytes, std::string_view name) {
  const TiffHeader h = TRY(read_tiff_header(bytes));
  const ParsedIfd ifd = TRY(parse_ifd_entries(bytes, h.first_ifd, h.big_endian));
  return decode_grid_from_ifd(bytes, ifd.entries, h.big_endian, name);
}

ProjResult<std::vector<GridSet>> read_geotiff_all(std::span<const std::uint8_t> bytes, std::string_view name) {
  const TiffHeader h = TRY(read_tiff_header(bytes));
  std::vector<GridSet> grids;
  std::unordered_set<std::uint32_t> visited;
  for (std::uint32_t offset = h.first_ifd; offset != 0;) {
    // A chain that leads back to a directory already read ends here instead of looping; the grids
    // found so far are kept.
    if (!visited.insert(offset).second) break;
    auto ifd = parse_ifd_entries(bytes, offset, h.big_endian);
    // A directory that cannot be parsed also gives no next offset, so the walk stops with what it
    // has. If nothing was decoded before, the test after the loop refuses the file.
    if (!ifd) break;
    // A directory that is no grid (an overview or a mask among them) is
    // passed over, as read_geotiff refuses it as the first. One that is a
    // grid but cannot say where its nodes are or what they mean refuses
    // the file: passed over, a child grid would leave its area to its
    // parent's values.
    auto grid = decode_grid_from_ifd(bytes, ifd->entries, h.big_endian, name);
    if (grid) grids.push_back(std::move(*grid));
    else if (is_file_refusal(grid.error())) return fail(std::move(grid).error());
    offset = ifd->next_offset;
  }
  if (grids.empty()) return fail(kInvalid);
  return grids;
}

ProjResult<std::vector<GridSet>> read_geotiff_hierarchy(std::span<const std::uint8_t> bytes,
                                                        std::string_view name) {
  // Child grids go first, so that a search taking the first grid that covers a point finds the
  // most deeply nested one.
  auto grids = TRY(read_geotiff_all(bytes, name));
  return order_child_first(std::move(grids));
}

// A grid's depth is the number of other grids whose first band's extent contains its own without
// being equal to it. If A contains B and B contains C, the depths are 0, 1 and 2 and the result is
// C, B, A. Grids without bands keep depth 0.
std::vector<GridSet> order_child_first(std::vector<GridSet> grids) {
  const std::size_t n = grids.size();
  std::vector<std::size_t> depth(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (grids[i].bands.empty()) continue;
    const GridExtent& e = grids[i].bands.front().extent;
    for (std::size_t j = 0; j < n; ++j) {
      if (j == i || grids[j].bands.empty()) continue;
      const GridExtent& o = grids[j].bands.front().extent;
      const bool contains = o.ll_lon <= e.ll_lon && o.ur_lon >= e.ur_lon && o.ll_lat <= e.ll_lat && o.ur_lat >= e.ur_lat;
      const bool equal = o.ll_lon == e.ll_lon && o.ur_lon == e.ur_lon && o.ll_lat == e.ll_lat && o.ur_lat == e.ur_lat;
      // Equal extents do not count, or two copies of one area would each deepen the other.
      if (contains && !equal) ++depth[i];
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // The sort must be stable: grids of equal depth, duplicates among them, keep their order in the
  // file.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
  std::vector<GridSet> out;
  out.reserve(n);
  // The order is a permutation of the indices, so each grid is moved from exactly once.
  for (std::size_t i : order) out.push_back(std::move(grids[i]));
  return out;
}

}  // namespace tervane_grids::geotiff

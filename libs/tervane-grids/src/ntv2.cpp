#include "tervane_grids/ntv2.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "bytes.hpp"
#include "tervane_grids/refusal.hpp"
#include "support/unicode.hpp"

namespace tervane_grids {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;

namespace {

constexpr std::size_t kRecord = 16;
constexpr std::size_t kHeader = 11 * kRecord;
constexpr double kMaxIntervals = 1e8;

// Length of the longest prefix of s[i..] that can begin a well-formed UTF-8
// sequence (at least 1): a maximal subpart, replaced by one U+FFFD.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
  else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3, lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
  else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4, lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
  else return 1;
  std::size_t n = 1;
  for (; n < len && i + n < s.size(); ++n) {
    const auto b = static_cast<unsigned char>(s[i + n]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  return n;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const support::Utf8Char c = support::utf8_char_at(s, i);
    if (c.code_point != support::kInvalidCodePoint) {
      out.append(s.substr(i, c.length));
      i += c.length;
    } else {
      out += "\xEF\xBF\xBD";
      i += invalid_run(s, i);
    }
  }
  return out;
}

std::string fixed_str_at(std::span<const std::uint8_t> b, std::size_t at) {
  return parse_fixed_str(std::span<const std::uint8_t, 8>(b.data() + at, 8));
}

bool is_none(std::string_view p) {
  return p.size() == 4 && std::tolower(static_cast<unsigned char>(p[0])) == 'n' &&
         std::tolower(static_cast<unsigned char>(p[1])) == 'o' &&
         std::tolower(static_cast<unsigned char>(p[2])) == 'n' &&
         std::tolower(static_cast<unsigned char>(p[3])) == 'e';
}

// The number of lattice intervals, or nothing when the rounded quotient is
// not finite, negative or above 1e8.
std::optional<std::uint64_t> intervals(double span, double inc) {
  const double q = std::round(span / inc);
  if (!std::isfinite(q) || q < 0 || q > kMaxIntervals) return std::nullopt;
  return static_cast<std::uint64_t>(q);
}

float flip_sign(float v) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ 0x80000000u); }

}  // namespace

std::string parse_fixed_str(std::span<const std::uint8_t, 8> bytes) {
  std::size_t n = 0;
  while (n < bytes.size() && bytes[n] != 0 && bytes[n] != 0x20) ++n;
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

std::vector<std::size_t> compute_ntv2_depths(std::span<const Ntv2SubGrid> subs) {
  const std::size_t n = subs.size();
  // Distinct names, each with the parent of its last sub-grid.
  std::unordered_map<std::string_view, std::size_t> index;
  std::vector<std::string_view> parent_of;
  std::vector<std::size_t> id(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto [it, added] = index.try_emplace(subs[i].name, parent_of.size());
    if (added) parent_of.emplace_back();
    parent_of[it->second] = subs[i].parent;
    id[i] = it->second;
  }
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::size_t m = parent_of.size();
  std::vector<std::size_t> up(m, kNone);
  for (std::size_t k = 0; k < m; ++k) {
    const std::string_view p = parent_of[k];
    if (p.empty() || is_none(p)) continue;
    if (auto it = index.find(p); it != index.end()) up[k] = it->second;
  }

  // The depth of a name is the length of its parent chain, capped at n; a
  // chain that runs into a cycle never ends and so reaches the cap. Each
  // name is resolved once, walking its chain until a known depth, an end or
  // a name already on the walk (a cycle).
  enum : std::uint8_t { Unseen, OnWalk, Done };
  std::vector<std::uint8_t> state(m, Unseen);
  std::vector<std::size_t> depth(m, 0);
  std::vector<std::size_t> walk;
  for (std::size_t start = 0; start < m; ++start) {
    if (state[start] == Done) continue;
    walk.clear();
    std::size_t k = start;
    std::size_t base;  // depth of the node that ends the walk, counted before the walk's nodes
    for (;;) {
      if (state[k] == Done) {
        base = depth[k];
        break;
      }
      if (state[k] == OnWalk) {
        base = n;
        break;
      }
      state[k] = OnWalk;
      walk.push_back(k);
      if (up[k] == kNone) {
        walk.pop_back();
        depth[k] = 0;
        state[k] = Done;
        base = 0;
        break;
      }
      k = up[k];
    }
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      base = base >= n ? n : base + 1;
      depth[*it] = base;
      state[*it] = Done;
    }
  }

  std::vector<std::size_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = depth[id[i]];
  return out;
}

ProjResult<std::vector<GridSet>> read_ntv2(std::span<const std::uint8_t> bytes, std::string_view name) {
  const auto refuse = [&](const std::string& what) { return fail(file_refusal(name, what)); };
  if (bytes.size() < 2 * kHeader) return refuse("the file is shorter than an overview and a sub-grid header");
  const bool big_endian = bytes[8] == 0 && bytes[11] == 11;
  if (std::string_view(reinterpret_cast<const char*>(bytes.data()) + 56, 7) != "SECONDS")
    return refuse("GS_TYPE is not SECONDS");
  const std::uint32_t num_file = detail::load_u32(bytes, 40, big_endian);
  if (num_file == 0) return refuse("NUM_FILE is 0");

  std::vector<Ntv2SubGrid> subs;
  std::size_t h = kHeader;
  for (std::uint32_t s = 0; s < num_file; ++s) {
    if (bytes.size() - h < kHeader) {  // h never exceeds the size
      return refuse("the file ends before sub-grid " + std::to_string(s + 1) + " of NUM_FILE " +
                    std::to_string(num_file));
    }
    Ntv2SubGrid sub;
    sub.name = fixed_str_at(bytes, h + 8);
    sub.parent = fixed_str_at(bytes, h + 24);
    const auto in_sub = [&](const std::string& what) { return refuse("sub-grid " + sub.name + ": " + what); };
    struct Field {
      const char* label;
      double value;
    };
    const Field fields[] = {{"S_LAT", detail::load_f64(bytes, h + 72, big_endian)},
                            {"N_LAT", detail::load_f64(bytes, h + 88, big_endian)},
                            {"E_LONG", detail::load_f64(bytes, h + 104, big_endian)},
                            {"W_LONG", detail::load_f64(bytes, h + 120, big_endian)},
                            {"LAT_INC", detail::load_f64(bytes, h + 136, big_endian)},
                            {"LONG_INC", detail::load_f64(bytes, h + 152, big_endian)}};
    const std::int32_t gs_count = detail::load_i32(bytes, h + 168, big_endian);
    for (const Field& f : fields) {
      if (!std::isfinite(f.value)) return in_sub(std::string(f.label) + " is not a finite number");
    }
    if (gs_count < 0) return in_sub("GS_COUNT is negative");

    GridExtent e;
    e.ll_lat = fields[0].value / 3600;
    e.ur_lat = fields[1].value / 3600;
    e.ur_lon = fields[2].value / -3600;
    e.ll_lon = fields[3].value / -3600;
    e.lat_inc = fields[4].value / 3600;
    e.lon_inc = fields[5].value / 3600;
    if (e.ll_lon >= e.ur_lon) return in_sub("W_LONG is not west of E_LONG");
    if (e.ll_lat >= e.ur_lat) return in_sub("S_LAT is not south of N_LAT");
    if (!(e.lat_inc > 0)) return in_sub("LAT_INC is not positive");
    if (!(e.lon_inc > 0)) return in_sub("LONG_INC is not positive");
    // Sampling anchors the rows at N_LAT and the columns at W_LONG while the
    // records run from the south and the east: an extent that is not a
    // whole number of cells would move every node.
    if (!whole_cells(e.ur_lat - e.ll_lat, e.lat_inc))
      return in_sub("S_LAT to N_LAT is not a whole number of LAT_INC");
    if (!whole_cells(e.ur_lon - e.ll_lon, e.lon_inc))
      return in_sub("W_LONG to E_LONG is not a whole number of LONG_INC");
    const auto c = intervals(e.ur_lon - e.ll_lon, e.lon_inc);
    const auto r = intervals(e.ur_lat - e.ll_lat, e.lat_inc);
    if (!r) return in_sub("S_LAT to N_LAT spans more than 100000000 LAT_INC");
    if (!c) return in_sub("W_LONG to E_LONG spans more than 100000000 LONG_INC");
    switch (lattice_fault(e)) {
      case LatticeFault::SouthOfPole: return in_sub("S_LAT lies beyond -90 degrees");
      case LatticeFault::NorthOfPole: return in_sub("N_LAT lies beyond 90 degrees");
      case LatticeFault::MoreThanATurn: return in_sub("W_LONG to E_LONG spans more than one turn");
      case LatticeFault::None: break;
    }
    // Both factors are at most 1e8 + 1, so the product fits in 64 bits.
    const std::uint64_t count = static_cast<std::uint64_t>(gs_count);
    if ((*r + 1) * (*c + 1) != count) {
      return in_sub("GS_COUNT " + std::to_string(count) + " is not the " + std::to_string(*r + 1) + " rows of " +
                    std::to_string(*c + 1) + " nodes that S_LAT, N_LAT, LAT_INC, E_LONG, W_LONG and LONG_INC give");
    }
    if ((bytes.size() - h - kHeader) / kRecord < count) return in_sub("the file ends within its GS_COUNT nodes");

    const auto nodes = static_cast<std::size_t>(count);
    std::vector<float> lat(nodes), lon(nodes);
    std::size_t at = h + kHeader;
    for (std::size_t k = 0; k < nodes; ++k, at += kRecord) {
      // Records run south to north, east to west: reversed they are rows
      // north first with columns west first.
      lat[nodes - 1 - k] = detail::load_f32(bytes, at, big_endian);
      lon[nodes - 1 - k] = flip_sign(detail::load_f32(bytes, at + 4, big_endian));
    }
    sub.grid.bands.push_back(GridBand{e, std::move(lat), BandSemantics{}});
    sub.grid.bands.push_back(GridBand{e, std::move(lon), BandSemantics{}});
    sub.grid.source = GridSource{GridSource::NTv2{std::string(name), sub.name}};
    subs.push_back(std::move(sub));
    h = at;
  }

  const std::vector<std::size_t> depth = compute_ntv2_depths(subs);
  std::vector<std::size_t> order(subs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return depth[a] > depth[b]; });
  std::vector<GridSet> out;
  out.reserve(subs.size());
  for (std::size_t i : order) out.push_back(std::move(subs[i].grid));
  return out;
}

}  // namespace tervane_grids

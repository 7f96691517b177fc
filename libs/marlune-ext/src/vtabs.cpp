#include "quern_ext/vtabs.hpp"

#include <cstdlib>
#include <cstring>

namespace quern_ext {
namespace {

// Takes over a malloc'd NUL-terminated string: its bytes as text, invalid
// UTF-8 replaced by U+FFFD.
std::string take_c_string(char* s) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  const std::size_t n = std::strlen(s);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (std::size_t i = 0; i < n;) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b == 0xE0) need = 2, lo = 0xA0;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2;
    else if (b == 0xED) need = 2, hi = 0x9F;
    else if (b == 0xF0) need = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3) need = 3;
    else if (b == 0xF4) need = 3, hi = 0x8F;
    std::size_t j = i + 1;
    bool complete = need > 0;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n || p[j] < lo || p[j] > hi) {
        complete = false;
        break;
      }
      lo = 0x80, hi = 0xBF;
    }
    if (complete) out.append(s + i, j - i);
    else out += kReplacement;
    i = need == 0 ? i + 1 : j;
  }
  std::free(s);
  return out;
}

}  // namespace

std::string_view to_string(VTabKind kind) noexcept {
  return kind == VTabKind::TableValuedFunction ? "TableValuedFunction" : "VirtualTable";
}

namespace vtabs {

void free_current_row(Stmt& stmt) noexcept {
  if (!stmt.current_row || stmt.current_row_len < 1) return;
  stmt.free_current_row(&stmt);
  stmt.current_row = nullptr;
  stmt.current_row_len = -1;
}

}  // namespace vtabs

void close(Conn& conn) noexcept {
  if (!conn.ctx) return;
  conn.close(conn.ctx);
  conn.ctx = nullptr;
}

IndexInfo IndexInfo::from_ffi(ExtIndexInfo info) {
  IndexInfo out;
  if (info.constraint_count != 0) {
    // A count without an array reads as no usages.
    if (info.constraint_usages != nullptr)
      out.constraint_usages.assign(info.constraint_usages, info.constraint_usages + info.constraint_count);
    std::free(info.constraint_usages);
  }
  if (info.idx_str) out.idx_str = take_c_string(info.idx_str);
  out.idx_num = info.idx_num;
  out.order_by_consumed = info.order_by_consumed != 0;
  out.estimated_cost = info.estimated_cost;
  out.estimated_rows = info.estimated_rows;
  return out;
}

support::Result<std::pair<std::string, void*>, ResultCode> create_vtab(const VTabModuleImpl& module,
                                                                       std::vector<types::Value> args) {
  const VTabCreateResult r = module.create(args.data(), static_cast<std::int32_t>(args.size()));
  for (types::Value& v : args) v.free_internal_type();
  args.clear();
  if (r.code != ResultCode::OK) return support::unexpected(r.code);
  // A module that reports success without a schema has nothing to declare.
  std::string schema = r.schema ? take_c_string(r.schema) : std::string();
  return std::pair{std::move(schema), r.table};
}

}  // namespace quern_ext

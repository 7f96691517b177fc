#pragma once
// A reader of the database file format written for the tests, apart from
// the engine's code: it takes the bytes of a database file and accounts for
// every page, as a pointer map, a freelist trunk or leaf, a
// page of a b-tree that sqlite_schema names, or an overflow page of one of
// those trees' cells, and on every b-tree page for every byte of its cell
// content area, as a cell (at least 4 bytes), a freeblock or a fragmented
// byte that the page header counts. Whatever it cannot account for exactly
// once, or any structure it cannot follow, it lists as a problem.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quern_core::engine_test {

class FileFormatReader {
 public:
  explicit FileFormatReader(const std::vector<std::uint8_t>& file) : file_(file) { read(); }

  // Empty when every page was accounted for once and the header agrees.
  const std::vector<std::string>& problems() const { return problems_; }
  std::uint32_t page_count() const { return page_count_; }
  std::uint32_t free_pages() const { return free_found_; }
  // Per tree that sqlite_schema names (and sqlite_schema itself): the
  // entries of its leaves, rows of a table or entries of an index (an
  // index's interior pages hold entries too).
  const std::map<std::string, std::uint64_t>& entries() const { return entries_; }

 private:
  static constexpr int kMaxDepth = 20;

  std::uint32_t be16(std::size_t at) const { return (std::uint32_t{file_[at]} << 8) | file_[at + 1]; }
  std::uint32_t be32(std::size_t at) const {
    return (std::uint32_t{file_[at]} << 24) | (std::uint32_t{file_[at + 1]} << 16) |
           (std::uint32_t{file_[at + 2]} << 8) | file_[at + 3];
  }
  std::size_t page_start(std::uint32_t page) const { return std::size_t{page - 1} * page_size_; }

  void problem(std::string what) {
    if (problems_.size() < 50) problems_.push_back(std::move(what));
  }

  // Takes `page` for `what`; false when it lies outside the file or
  // something else holds it already.
  bool claim(std::uint32_t page, const std::string& what) {
    if (page < 1 || page > page_count_) {
      problem(what + " names page " + std::to_string(page) + ", outside the file");
      return false;
    }
    if (!owner_[page].empty()) {
      problem("page " + std::to_string(page) + " is " + owner_[page] + " and " + what);
      return false;
    }
    owner_[page] = what;
    return true;
  }

  // A varint at `at` within the page ending at `end`; 0 bytes when it runs
  // past it.
  std::size_t varint(std::size_t at, std::size_t end, std::uint64_t& v) const {
    v = 0;
    for (std::size_t i = 0; i < 9; ++i) {
      if (at + i >= end) return 0;
      const std::uint8_t b = file_[at + i];
      if (i == 8) {
        v = (v << 8) | b;
        return 9;
      }
      v = (v << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) return i + 1;
    }
    return 0;
  }

  void read() {
    if (file_.size() < 100 || std::string(file_.begin(), file_.begin() + 16) != std::string("SQLite format 3\0", 16)) {
      problem("no database header");
      return;
    }
    page_size_ = be16(16) == 1 ? 65536 : be16(16);
    usable_ = page_size_ - file_[20];
    page_count_ = be32(28);
    if (page_size_ < 512 || file_.size() != std::uint64_t{page_count_} * page_size_) {
      problem("the header counts " + std::to_string(page_count_) + " pages of " + std::to_string(page_size_) +
              " bytes, the file holds " + std::to_string(file_.size()) + " bytes");
      return;
    }
    owner_.assign(page_count_ + 1, std::string());
    const bool pointer_maps = be32(52) != 0;
    if (pointer_maps) {
      for (std::uint32_t p = 2; p <= page_count_; p += page_size_ / 5 + 1) claim(p, "a pointer map");
    }
    read_freelist(be32(32), be32(36));

    std::vector<std::pair<std::string, std::uint32_t>> roots;
    walk_tree(1, "sqlite_schema", &roots);
    std::set<std::uint32_t> root_pages;
    for (const auto& [name, root] : roots) {
      root_pages.insert(root);
      walk_tree(root, name, nullptr);
    }
    for (std::uint32_t p = 1; p <= page_count_; ++p)
      if (owner_[p].empty()) problem("page " + std::to_string(p) + " is in no tree, chain or list");

    // The engine keeps pointer-map entries for tree roots: every root has
    // one, and no page still in use carries the entry of a root it no
    // longer is.
    if (pointer_maps) {
      for (std::uint32_t p = 3; p <= page_count_; ++p) {
        if (owner_[p] == "a pointer map") continue;
        const std::uint32_t map = p - (p - 2) % (page_size_ / 5 + 1);
        const std::size_t entry = page_start(map) + 5 * std::size_t{p - map - 1};
        const bool root_entry = file_[entry] == 1;
        if (root_pages.contains(p) && !root_entry) problem("root page " + std::to_string(p) + " has no root entry");
        if (!root_pages.contains(p) && root_entry && owner_[p].rfind("a freelist", 0) != 0)
          problem("page " + std::to_string(p) + ", " + owner_[p] + ", keeps a root entry in the pointer map");
      }
    }
  }

  void read_freelist(std::uint32_t trunk, std::uint32_t counted) {
    std::uint32_t found = 0;
    for (std::uint32_t hops = 0; trunk != 0; ++hops) {
      if (hops > page_count_ || !claim(trunk, "a freelist trunk")) return;
      ++found;
      const std::size_t at = page_start(trunk);
      const std::uint32_t leaves = be32(at + 4);
      if (leaves > usable_ / 4 - 2) {
        problem("freelist trunk " + std::to_string(trunk) + " lists " + std::to_string(leaves) + " leaves");
        return;
      }
      for (std::uint32_t k = 0; k < leaves; ++k)
        if (claim(be32(at + 8 + 4 * std::size_t{k}), "a freelist leaf")) ++found;
      trunk = be32(at);
    }
    free_found_ = found;
    if (found != counted)
      problem("the header counts " + std::to_string(counted) + " free pages, the freelist holds " + std::to_string(found));
  }

  // The payload of a cell whose payload-size varint starts at `at` on a page
  // ending at `end`; its overflow pages are claimed for `name`. Appends the
  // payload's bytes to `out` when given.
  void read_payload(std::size_t at, std::size_t end, std::uint64_t size, bool table_leaf, const std::string& name,
                    std::vector<std::uint8_t>* out) {
    const std::size_t max_local = table_leaf ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
    const std::size_t min_local = (usable_ - 12) * 32 / 255 - 23;
    std::size_t local = static_cast<std::size_t>(size);
    if (size > max_local) {
      local = min_local + static_cast<std::size_t>((size - min_local) % (usable_ - 4));
      if (local > max_local) local = min_local;
    }
    if (at + local + (size > local ? 4 : 0) > end) {
      problem(name + ": a cell runs past its page");
      return;
    }
    if (out) out->insert(out->end(), file_.begin() + at, file_.begin() + at + local);
    if (size == local) return;
    std::uint64_t left = size - local;
    std::uint32_t next = be32(at + local);
    while (left > 0) {
      if (!claim(next, name + "'s overflow page")) return;
      const std::size_t from = page_start(next);
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, usable_ - 4));
      if (out) out->insert(out->end(), file_.begin() + from + 4, file_.begin() + from + 4 + n);
      left -= n;
      next = be32(from);
    }
    if (next != 0) problem(name + ": an overflow chain goes on past its payload");
  }

  // The bytes the cell at `at` of a page of `kind` ending at `end` takes:
  // its varints, its local payload, the number of its first overflow page
  // when the payload spills, and never fewer than 4. 0 when it runs past the
  // page.
  std::size_t cell_length(std::size_t at, std::size_t end, std::uint8_t kind) const {
    const std::size_t from = at;
    if (kind == 2 || kind == 5) at += 4;
    std::uint64_t size = 0;
    std::size_t n = varint(at, end, size);
    if (n == 0) return 0;
    at += n;
    if (kind != 5) {
      if (kind == 13) {
        std::uint64_t rowid = 0;
        if ((n = varint(at, end, rowid)) == 0) return 0;
        at += n;
      }
      const std::size_t max_local = kind == 13 ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
      const std::size_t min_local = (usable_ - 12) * 32 / 255 - 23;
      if (size <= max_local) {
        at += static_cast<std::size_t>(size);
      } else {
        std::size_t local = min_local + static_cast<std::size_t>((size - min_local) % (usable_ - 4));
        if (local > max_local) local = min_local;
        at += local + 4;
      }
    }
    const std::size_t length = std::max<std::size_t>(at - from, 4);
    return from + length > end ? 0 : length;
  }

  // Every byte from the content-area start to the end of the usable space
  // is in one cell or one freeblock, or is one of the fragmented bytes the
  // header counts.
  void check_space(std::uint32_t page, std::size_t start, std::size_t hdr, std::uint8_t kind, std::size_t cells,
                   const std::string& name) {
    const std::size_t end = start + usable_;
    const std::size_t pointers_end = hdr + (kind == 10 || kind == 13 ? 8 : 12) + 2 * cells;
    const std::size_t stored = be16(hdr + 5);
    const std::size_t content = start + (stored == 0 ? 65536 : stored);
    const std::string where = name + ": page " + std::to_string(page);
    if (content < pointers_end || content > end) {
      problem(where + " has its content area at " + std::to_string(content - start));
      return;
    }
    std::vector<std::pair<std::size_t, std::size_t>> taken;  // [from, to) within the page
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t at = start + be16(hdr + (kind == 10 || kind == 13 ? 8 : 12) + 2 * i);
      const std::size_t length = at < content || at >= end ? 0 : cell_length(at, end, kind);
      if (length == 0) {
        problem(where + " cell " + std::to_string(i) + " does not lie in the content area");
        return;
      }
      taken.emplace_back(at - start, at - start + length);
    }
    std::size_t block = be16(hdr + 1);
    for (std::size_t hops = 0; block != 0; ++hops) {
      const std::size_t size = block + 4 <= usable_ ? be16(start + block + 2) : 0;
      if (hops > usable_ / 4 || block < content - start || size < 4 || block + size > usable_) {
        problem(where + " has a freeblock at " + std::to_string(block) + " of " + std::to_string(size) + " bytes");
        return;
      }
      taken.emplace_back(block, block + size);
      const std::size_t next = be16(start + block);
      if (next != 0 && next <= block + size) {
        problem(where + "'s freeblocks are not in ascending order apart");
        return;
      }
      block = next;
    }
    std::sort(taken.begin(), taken.end());
    std::size_t uncovered = 0;
    std::size_t at = content - start;
    for (const auto& [from, to] : taken) {
      if (from < at) {
        problem(where + " has overlapping cells or freeblocks at " + std::to_string(from));
        return;
      }
      uncovered += from - at;
      at = to;
    }
    uncovered += usable_ - at;
    if (uncovered != file_[hdr + 7])
      problem(where + " counts " + std::to_string(file_[hdr + 7]) + " fragmented bytes, " + std::to_string(uncovered) +
              " are in no cell or freeblock");
  }

  // The first values of a record: integers as numbers, texts as text.
  static std::vector<std::string> record_values(const std::vector<std::uint8_t>& r, std::size_t count) {
    std::vector<std::string> values;
    std::size_t h = 0;
    std::uint64_t header = 0;
    const auto get_varint = [&](std::size_t& at, std::uint64_t& v) {
      v = 0;
      for (int i = 0; i < 9 && at < r.size(); ++i) {
        const std::uint8_t b = r[at++];
        if (i == 8) return (v = (v << 8) | b), true;
        v = (v << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) return true;
      }
      return false;
    };
    if (!get_varint(h, header)) return values;
    std::size_t body = static_cast<std::size_t>(header);
    while (h < header && values.size() < count) {
      std::uint64_t type = 0;
      if (!get_varint(h, type)) break;
      static constexpr std::size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
      const std::size_t len = type < 10 ? kSizes[type] : type >= 12 ? static_cast<std::size_t>((type - 12) / 2) : 0;
      if (body + len > r.size()) break;
      if (type >= 1 && type <= 6) {
        std::int64_t v = static_cast<std::int8_t>(r[body]);
        for (std::size_t i = 1; i < len; ++i) v = v * 256 + r[body + i];
        values.push_back(std::to_string(v));
      } else if (type >= 13 && type % 2 == 1) {
        values.emplace_back(r.begin() + body, r.begin() + body + len);
      } else {
        values.push_back(type == 8 ? "0" : type == 9 ? "1" : "");
      }
      body += len;
    }
    return values;
  }

  // Claims the pages of the tree at `root` for `name` and counts its
  // entries. For sqlite_schema, `roots` receives the name and root page of
  // every table and index it lists.
  void walk_tree(std::uint32_t root, const std::string& name,
                 std::vector<std::pair<std::string, std::uint32_t>>* roots) {
    std::uint64_t& entries = entries_[name];
    std::vector<std::pair<std::uint32_t, int>> pages{{root, 0}};
    while (!pages.empty()) {
      const auto [page, depth] = pages.back();
      pages.pop_back();
      if (depth > kMaxDepth) {
        problem(name + " is deeper than any tree");
        return;
      }
      if (!claim(page, name)) continue;
      const std::size_t start = page_start(page);
      const std::size_t end = start + usable_;
      const std::size_t hdr = start + (page == 1 ? 100 : 0);
      const std::uint8_t kind = file_[hdr];
      if (kind != 2 && kind != 5 && kind != 10 && kind != 13) {
        problem(name + ": page " + std::to_string(page) + " has kind " + std::to_string(kind));
        continue;
      }
      const bool leaf = kind == 10 || kind == 13;
      const std::size_t cells = be16(hdr + 3);
      const std::size_t pointers = hdr + (leaf ? 8 : 12);
      if (pointers + 2 * cells > end) {
        problem(name + ": page " + std::to_string(page) + " has more cells than room");
        continue;
      }
      check_space(page, start, hdr, kind, cells, name);
      for (std::size_t i = 0; i < cells; ++i) {
        std::size_t at = start + be16(pointers + 2 * i);
        if (at < pointers || at >= end) {
          problem(name + ": page " + std::to_string(page) + " cell " + std::to_string(i) + " lies outside it");
          break;
        }
        if (!leaf) {
          pages.emplace_back(be32(at), depth + 1);
          at += 4;
          if (kind == 5) continue;
        }
        std::uint64_t size = 0;
        std::size_t n = varint(at, end, size);
        if (n == 0) break;
        at += n;
        if (kind == 13) {
          std::uint64_t rowid = 0;
          if ((n = varint(at, end, rowid)) == 0) break;
          at += n;
        }
        ++entries;
        std::vector<std::uint8_t> record;
        read_payload(at, end, size, kind == 13, name, roots ? &record : nullptr);
        if (roots) {
          const std::vector<std::string> v = record_values(record, 4);
          if (v.size() == 4 && (v[0] == "table" || v[0] == "index") && v[3] != "0" && !v[3].empty())
            roots->emplace_back(v[1], static_cast<std::uint32_t>(std::stoul(v[3])));
        }
      }
      if (!leaf) pages.emplace_back(be32(hdr + 8), depth + 1);
    }
  }

  const std::vector<std::uint8_t>& file_;
  std::uint32_t page_size_ = 0;
  std::size_t usable_ = 0;
  std::uint32_t page_count_ = 0;
  std::uint32_t free_found_ = 0;
  std::vector<std::string> owner_;
  std::map<std::string, std::uint64_t> entries_;
  std::vector<std::string> problems_;
};

}  // namespace quern_core::engine_test

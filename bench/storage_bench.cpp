// Page access through the pager: cached reads with cell decoding (the path
// of every row a cursor visits), cold reads from the database image, and
// commits of dirty pages into the write-ahead log. B-tree deletes and
// overwrites.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "quern_core/io/memory.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/storage/pager.hpp"

namespace {

using namespace quern_core;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPages = 256;

// An image of kPages table-leaf pages, each holding 40 short rows.
Bytes make_image() {
  Bytes img(kPages * 4096, 0);
  for (std::size_t n = 1; n <= kPages; ++n) {
    std::uint8_t* page = img.data() + (n - 1) * 4096;
    const std::size_t off = n == 1 ? 100 : 0;
    page[off] = 13;
    std::size_t content = 4096;
    const std::size_t cells = n == 1 ? 0 : 40;
    for (std::size_t i = 0; i < cells; ++i) {
      const std::uint8_t cell[] = {8, static_cast<std::uint8_t>(i + 1), 3, 1, 23, 0x2A, 'a', 'b', 'c', 'd', 'e'};
      content -= sizeof cell;
      std::memcpy(page + content, cell, sizeof cell);
      page[off + 8 + 2 * i] = static_cast<std::uint8_t>(content >> 8);
      page[off + 9 + 2 * i] = static_cast<std::uint8_t>(content);
    }
    page[off + 4] = static_cast<std::uint8_t>(cells);
    page[off + 5] = static_cast<std::uint8_t>(content >> 8);
    page[off + 6] = static_cast<std::uint8_t>(content);
  }
  DatabaseHeader h;
  h.database_size = kPages;
  encode_database_header(h, img);
  return img;
}

struct Db {
  Db() {
    io = std::make_shared<MemoryIO>();
    storage = std::make_shared<DatabaseFile>(MemoryFile::from_bytes(make_image()));
    header = *Pager::begin_open(storage);
    auto shared = *WalFileShared::open_shared_inner(io, "bench-wal", 4096, false);
    pool = std::make_shared<BufferPool>(4096);
    wal = std::make_shared<WalFile>(io, 4096, shared, pool);
    pager = Pager::finish_open(header, storage, wal, io, make_page_cache(2000), pool);
    (void)wal->begin_read_tx();
  }
  std::shared_ptr<MemoryIO> io;
  DatabaseStorageRef storage;
  SharedDatabaseHeader header;
  BufferPoolRef pool;
  std::shared_ptr<WalFile> wal;
  PagerRef pager;
};

void BM_CachedPageCells(benchmark::State& state) {
  Db db;
  std::int64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t n = 2; n <= kPages; ++n) {
      PageRef p = *db.pager->read_page(n);
      const PageContent& c = p->get_contents();
      for (std::size_t i = 0; i < c.cell_count(); ++i)
        sum += std::get<TableLeafCell>(*c.cell_get(i, 4061, 489, 4096))._rowid;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kPages - 1) * 40);
}
BENCHMARK(BM_CachedPageCells);

void BM_ColdPageReads(benchmark::State& state) {
  Db db;
  for (auto _ : state) {
    db.pager->clear_page_cache();
    for (std::size_t n = 2; n <= kPages; ++n) benchmark::DoNotOptimize(db.pager->read_page(n));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * (kPages - 1));
}
BENCHMARK(BM_ColdPageReads);

void BM_CommitDirtyPages(benchmark::State& state) {
  const auto pages = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Db db;
    (void)db.wal->begin_write_tx();
    for (std::size_t n = 2; n < 2 + pages; ++n) {
      PageRef p = *db.pager->read_page(n);
      p->set_dirty();
      db.pager->add_dirty(n);
    }
    state.ResumeTiming();
    for (;;) {
      auto r = db.pager->end_tx();
      if (!r || r->is_done()) break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pages));
}
BENCHMARK(BM_CommitDirtyPages)->Arg(16)->Arg(200);

template <class F>
auto run(F&& op) {
  for (;;) {
    auto r = op();
    if (!r || r->is_done()) return r;
  }
}

constexpr std::int64_t kRows = 20000;

// A new table of kRows rows of 40 bytes, rowids 1..kRows.
std::size_t fill_table(Db& db) {
  const std::size_t root = (*db.pager->btree_create(CreateBTreeFlags{CreateBTreeFlags::kTable})).value();
  BTreeCursor c = BTreeCursor::new_table(db.pager, root);
  const std::vector<Value> v{Value::build_text(std::string(38, 'r'))};
  const ImmutableRecord rec = ImmutableRecord::from_values(v);
  for (std::int64_t id = 1; id <= kRows; ++id) (void)run([&] { return c.insert(BTreeKey::table(id, &rec), false); });
  return root;
}

// Every row deleted after a seek to it, in random order (Arg 0) or by a
// forward scan that deletes as it goes (Arg 1); the leaves empty and merge
// along the way.
void BM_BTreeDeleteRows(benchmark::State& state) {
  std::vector<std::int64_t> order(kRows);
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  for (auto _ : state) {
    state.PauseTiming();
    Db db;
    const std::size_t root = fill_table(db);
    BTreeCursor c = BTreeCursor::new_table(db.pager, root);
    state.ResumeTiming();
    if (state.range(0) == 0) {
      for (std::int64_t id : order) {
        (void)run([&] { return c.seek(SeekKey(id), SeekOp::ge(true)); });
        (void)run([&] { return c.delete_(); });
      }
    } else {
      (void)run([&] { return c.rewind(); });
      for (bool more = c.at_entry; more; more = run([&] { return c.next(); })->value()) {
        (void)run([&] { return c.delete_(); });
      }
    }
    benchmark::DoNotOptimize(c.stack.current());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_BTreeDeleteRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

constexpr std::int64_t kLongRows = 250;

// Every row of a table of kLongRows rows of 5000 bytes, each spilling onto
// an overflow page, overwritten in random order by a row of the same length
// (Arg 0, written in place) or by a short one (Arg 1); the old chains go to
// the freelist.
void BM_BTreeOverwriteLongRows(benchmark::State& state) {
  std::vector<std::int64_t> order(kLongRows);
  std::iota(order.begin(), order.end(), 1);
  std::shuffle(order.begin(), order.end(), std::mt19937(2));
  const std::vector<Value> long_row{Value::build_text(std::string(5000, 'l'))};
  const ImmutableRecord old_rec = ImmutableRecord::from_values(long_row);
  const std::vector<Value> new_row{Value::build_text(state.range(0) == 0 ? std::string(5000, 'n') : std::string(20, 'n'))};
  const ImmutableRecord new_rec = ImmutableRecord::from_values(new_row);
  for (auto _ : state) {
    state.PauseTiming();
    Db db;
    const std::size_t root = (*db.pager->btree_create(CreateBTreeFlags{CreateBTreeFlags::kTable})).value();
    BTreeCursor c = BTreeCursor::new_table(db.pager, root);
    for (std::int64_t id = 1; id <= kLongRows; ++id) {
      (void)run([&] { return c.insert(BTreeKey::table(id, &old_rec), false); });
    }
    state.ResumeTiming();
    for (std::int64_t id : order) (void)run([&] { return c.insert(BTreeKey::table(id, &new_rec), false); });
    benchmark::DoNotOptimize(c.stack.current());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kLongRows);
}
BENCHMARK(BM_BTreeOverwriteLongRows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

// Page access through the pager: cached reads with cell decoding (the path
// of every row a cursor visits), cold reads from the database image, and
// commits of dirty pages into the write-ahead log.

#include <benchmark/benchmark.h>

#include <cstring>

#include "quern_core/io/memory.hpp"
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

}  // namespace

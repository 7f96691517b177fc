// The interpreter's main road: a program scanning a table (Column into the
// same registers, a comparison with affinity, a result row per row), and
// rowid lookups by SeekRowid, over a table of 10000 rows in cached pages.

#include <benchmark/benchmark.h>

#include "quern_core/io/memory.hpp"
#include "quern_core/storage/btree.hpp"
#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/program.hpp"

namespace {

using namespace quern_core;
using namespace quern_core::vdbe;

// Builds one in-memory table on first use and times two hand-written programs against it. Db fills
// the table through a cursor and keeps the pager, the header and the root that the programs need.
// Each benchmark passes its instructions to Db::program, then drives step with a ProgramState that
// holds the registers and the position between calls. Both benchmarks share the same Db, so its
// transactions and cached pages carry over from one to the other.
constexpr std::int64_t kRows = 10000;

struct Db {
  Db() {
    io = std::make_shared<MemoryIO>();
    FileRef file = *io->open_file("", 0, false);
    (void)maybe_init_database_file(file, *io);
    storage = std::make_shared<DatabaseFile>(file);
    header = *Pager::begin_open(storage);
    // The shared WAL state, the pool and the WAL file are all given the same page size, 4096;
    // change them together.
    auto shared = *WalFileShared::open_shared_inner(io, "bench-wal", 4096, false);
    pool = std::make_shared<BufferPool>(4096);
    wal = std::make_shared<WalFile>(io, 4096, shared, pool);
    pager = Pager::finish_open(header, storage, wal, io, make_page_cache(4000), pool);
    (void)wal->begin_read_tx();
    (void)wal->begin_write_tx();
    root = (*pager->btree_create(CreateBTreeFlags{CreateBTreeFlags::kTable})).value();
    // The cursor comes after both transactions and btree_create, because it needs the table's
    // root. The constructor leaves the transactions open.
    BTreeCursor c(pager, root);
    for (std::int64_t r = 1; r <= kRows; ++r) {
      const Value row[] = {Value::from_i64(r), Value::build_text("a row name of some length " + std::to_string(r)),
                           Value::from_f64(static_cast<double>(r) * 0.5)};
      const ImmutableRecord rec = ImmutableRecord::from_values(row);
      // An insert may return before it is done, so the same key and record are passed again until
      // it finishes or fails. The record is declared outside this loop because the key holds its
      // address.
      for (;;) {
        auto out = c.insert(BTreeKey::table(r, &rec), false);
        if (!out || out->is_done()) break;
      }
    }
  }

  Program program(std::vector<Insn> insns) const {
    Program p;
    for (Insn& i : insns) {
      // The function is looked up before the instruction is moved into the program, since i may
      // not be read afterwards.
      InsnFunction f = i.to_function();
      p.instructions.emplace_back(std::move(i), f);
    }
    // Registers run from 0 to 7, and the scan already uses 7 for its constant. A program that
    // needs a higher register must raise this.
    p.register_count = 8;
    p.cursor_table.push_back({std::nullopt, CursorType{CursorType::BTreeTable{}}});
    p.header = header;
    return p;
  }

  std::shared_ptr<MemoryIO> io;
  DatabaseStorageRef storage;
  SharedDatabaseHeader header;
  BufferPoolRef pool;
  std::shared_ptr<WalFile> wal;
  PagerRef pager;
  std::size_t root = 0;
};

const Db& db() {
  static const Db d;
  return d;
}

void BM_ScanProgram(benchmark::State& state) {
  const Db& d = db();
  const auto at = [](std::uint32_t a) { return BranchOffset::offset(a); };
  const Program p = d.program({
      insn::OpenRead{0, d.root},                                                // 0
      insn::Integer{100, 7},                                                    // 1
      insn::Rewind{0, at(10)},                                                  // 2
      insn::Column{0, 0, 1, std::nullopt},                                      // 3
      insn::Column{0, 1, 2, std::nullopt},                                      // 4
      insn::Column{0, 2, 3, std::nullopt},                                      // 5
      insn::Le{1, 7, at(8), CmpInsFlags{}.with_affinity('C'), std::nullopt},    // 6
      insn::ResultRow{1, 3},                                                    // 7
      insn::Next{0, at(3)},                                                     // 8
      insn::Noop{},                                                             // 9
      insn::Halt{},                                                             // 10
  });
  std::int64_t rows = 0;
  for (auto _ : state) {
    // A fresh state per iteration makes each scan start again at OpenRead.
    ProgramState s(p.register_count, 1);
    for (;;) {
      // Each call runs up to the next ResultRow and the following call resumes after it;
      // completion or an error ends the scan.
      auto r = p.step(s, nullptr, d.pager);
      if (!r || *r != StepResult::Row) break;
      ++rows;
      benchmark::DoNotOptimize(s.registers[2]);
    }
  }
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_ScanProgram);

void BM_RowidLookups(benchmark::State& state) {
  const Db& d = db();
  const auto at = [](std::uint32_t a) { return BranchOffset::offset(a); };
  const Program p = d.program({
      insn::OpenRead{0, d.root},             // 0
      insn::Variable{1, 1},                  // 1
      insn::SeekRowid{0, 1, at(5)},          // 2
      insn::Column{0, 1, 2, std::nullopt},   // 3
      insn::ResultRow{2, 1},                 // 4
      insn::Halt{},                          // 5
  });
  ProgramState s(p.register_count, 1);
  std::int64_t key = 1;
  for (auto _ : state) {
    // The state is reused, so it must be rewound before the next key is bound.
    s.reset();
    s.bind_at(1, Value::from_i64(key));
    // The remainder is 0 to 9999, so adding 1 keeps the key within the stored rowids: 1 gives
    // 7920, then 62718480 % 10000 + 1 gives 8481.
    key = key * 7919 % kRows + 1;
    auto r = p.step(s, nullptr, d.pager);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RowidLookups);

}  // namespace

#pragma once
// Programs written instruction by instruction, databases with tables made by
// the B-tree insert code, and a driver that steps a program to its end.

#include <stdexcept>
#include <string>
#include <vector>

#include "../storage/btree_fixture.hpp"
#include "quern_core/connection.hpp"
#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe::testing {

using quern_core::testing::drive_cursor;

// A program of exactly these instructions (jump targets given as offsets).
inline Program program_of(std::vector<Insn> insns, std::size_t registers = 16,
                          std::vector<CursorTableEntry> cursors = {}) {
  Program p;
  for (Insn& i : insns) {
    InsnFunction f = i.to_function();
    p.instructions.emplace_back(std::move(i), f);
  }
  p.register_count = registers;
  p.cursor_table = std::move(cursors);
  return p;
}

inline CursorTableEntry table_slot() { return {std::nullopt, CursorType{CursorType::BTreeTable{}}}; }
inline CursorTableEntry index_slot(std::shared_ptr<const Index> index) {
  return {std::nullopt, CursorType{CursorType::BTreeIndex{std::move(index)}}};
}
inline CursorTableEntry pseudo_slot() { return {std::nullopt, CursorType{CursorType::Pseudo{}}}; }
inline CursorTableEntry sorter_slot() { return {std::nullopt, CursorType{CursorType::Sorter{}}}; }

inline BranchOffset at(std::uint32_t address) { return BranchOffset::offset(address); }

inline const Value& value_in(const ProgramState& s, std::size_t r) { return std::get<Value>(s.registers[r].content); }

// What stepping a program to its end gave: the rows (copied), and how the
// last step ended.
struct RunResult {
  std::vector<std::vector<Value>> rows;
  std::optional<StepResult> end;
  std::optional<QuernError> error;
  int io_waits = 0;
};

inline RunResult run(const Program& p, ProgramState& s, const PagerRef& pager = nullptr, int max_steps = 10000) {
  RunResult out;
  for (int n = 0; n < max_steps; ++n) {
    auto r = p.step(s, nullptr, pager);
    if (!r) {
      out.error = r.error();
      return out;
    }
    if (*r == StepResult::Row) {
      std::vector<Value> row;
      for (std::size_t k = 0; k < s.result_row->count; ++k) row.push_back(value_in(s, s.result_row->start + k));
      out.rows.push_back(std::move(row));
      continue;
    }
    if (*r == StepResult::IO) {
      ++out.io_waits;
      if (pager) {
        auto io = pager->io()->run_once();
        if (!io) throw std::runtime_error(io.error().message());
      }
      continue;
    }
    out.end = *r;
    return out;
  }
  throw std::runtime_error("program did not finish");
}

inline RunResult run(const Program& p, const PagerRef& pager = nullptr) {
  ProgramState s(p.register_count, p.cursor_table.size());
  return run(p, s, pager);
}

// A database of one page and a connection on it, with table and index trees
// filled through the B-tree cursor's insert.
struct Db {
  quern_core::testing::OpenDb db;
  ConnectionRef conn = std::make_shared<Connection>();

  Db() {
    auto r = quern_core::testing::open_image(quern_core::testing::simple_image(1));
    if (!r) throw std::runtime_error(r.error().message());
    db = std::move(*r);
    conn->pager = db.pager;
    conn->io = db.io;
  }
  const PagerRef& pager() const { return db.pager; }

  std::size_t create(std::uint8_t flags) {
    auto r = db.pager->btree_create(CreateBTreeFlags{flags});
    if (!r || !r->is_done()) throw std::runtime_error("btree_create");
    return r->value();
  }
  // A table tree holding rowid -> record of values.
  std::size_t table(const std::vector<std::pair<std::int64_t, std::vector<Value>>>& rows) {
    const std::size_t root = create(CreateBTreeFlags::kTable);
    BTreeCursor c(db.pager, root);
    for (const auto& [rowid, values] : rows) {
      const ImmutableRecord rec = ImmutableRecord::from_values(values);
      auto r = drive_cursor([&] { return c.insert(BTreeKey::table(rowid, &rec), false); });
      if (!r) throw std::runtime_error(r.error().message());
    }
    return root;
  }
  // An index tree holding these keys (each ends with its rowid when the
  // layout says so).
  std::size_t index(const std::vector<std::vector<Value>>& keys, IndexKeyLayout layout,
                    std::vector<CollationSeq> collations = {}) {
    const std::size_t root = create(CreateBTreeFlags::kIndex);
    BTreeCursor c = BTreeCursor::new_index(db.pager, root, layout, std::move(collations));
    for (const auto& values : keys) {
      const ImmutableRecord rec = ImmutableRecord::from_values(values);
      auto r = drive_cursor([&] { return c.insert(BTreeKey::index(&rec), false); });
      if (!r) throw std::runtime_error(r.error().message());
    }
    return root;
  }

  // The program with this connection and database header.
  Program program(std::vector<Insn> insns, std::size_t registers = 16, std::vector<CursorTableEntry> cursors = {}) {
    Program p = program_of(std::move(insns), registers, std::move(cursors));
    p.connection = conn;
    p.header = db.header;
    return p;
  }
};

inline std::string fault_of(auto&& f) {
  try {
    f();
  } catch (const InternalFault& e) {
    return e.what();
  }
  return "no fault";
}

}  // namespace quern_core::vdbe::testing

namespace quern_core::vdbe::testing {

// Runs single instructions against one state, by calling their handlers.
struct Exec {
  Program program;
  ProgramState state;
  PagerRef pager;

  explicit Exec(std::size_t registers = 16, std::vector<CursorTableEntry> cursors = {})
      : program(program_of({}, registers, std::move(cursors))),
        state(registers, program.cursor_table.size()) {}

  // Runs `insn` at address `pc`.
  QuernResult<InsnFunctionStepResult> operator()(const Insn& insn, std::uint32_t pc = 0) {
    state.pc = pc;
    return insn.to_function()(program, state, insn, pager, nullptr);
  }
  // Runs `insn` at address 0 and tells whether it jumped (it must succeed).
  bool jumped(const Insn& insn) {
    auto r = (*this)(insn);
    if (!r) throw std::runtime_error(r.error().message());
    return state.pc != 1;
  }
  void set(std::size_t r, Value v) { state.set_value(r, std::move(v)); }
  const Value& get(std::size_t r) const { return value_in(state, r); }
};

}  // namespace quern_core::vdbe::testing

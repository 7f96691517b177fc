#pragma once
// What the engine harnesses share: database images made by the engine
// itself, blob literals, and a runner that takes statements from text it
// does not trust through the whole engine with a budget, so that no input
// runs long.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quern_core/connection.hpp"
#include "quern_core/database.hpp"
#include "quern_core/io/memory.hpp"
#include "quern_core/statement.hpp"
#include "quern_core/storage/buffer_pool.hpp"
#include "quern_core/storage/database.hpp"
#include "quern_sqlite3_parser/lexer/parser.hpp"

namespace quern_core::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The bytes of the file behind a database opened from bytes.
inline std::vector<std::uint8_t> image_of(Database& db) {
  auto* storage = dynamic_cast<DatabaseFile*>(db.storage.get());
  check(storage != nullptr);
  const FileRef& file = storage->file();
  const auto size = file->size();
  check(size.has_value());
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(*size));
  BufferRef buf = Buffer::allocate(static_cast<std::size_t>(*size), nullptr);
  bool done = false;
  auto c = Completion::read(buf, [&](const BufferRef& b) {
    const auto s = b->as_slice();
    out.assign(s.begin(), s.end());
    done = true;
  });
  check(file->pread(0, c).has_value());
  while (!done) check(db.io->run_once().has_value());
  return out;
}

// What the header of the file behind a database opened from bytes says
// against what the file holds: "" when the file holds exactly the pages
// the header counts, else what differs.
inline std::string image_size_mismatch(Database& db) {
  auto* storage = dynamic_cast<DatabaseFile*>(db.storage.get());
  check(storage != nullptr);
  const FileRef& file = storage->file();
  const auto size = file->size();
  check(size.has_value());
  if (*size < 100) return "the file holds " + std::to_string(*size) + " bytes, no header";
  BufferRef buf = Buffer::allocate(100, nullptr);
  auto c = Completion::read(buf, nullptr);
  check(file->pread(0, c).has_value());
  while (!c->is_completed()) check(db.io->run_once().has_value());
  const std::uint8_t* h = std::as_const(*buf).data();
  const std::uint32_t field = (std::uint32_t{h[16]} << 8) | h[17];
  const std::uint64_t page_size = field == 1 ? 65536 : field;
  const std::uint64_t pages = (std::uint64_t{h[28]} << 24) | (std::uint64_t{h[29]} << 16) |
                              (std::uint64_t{h[30]} << 8) | h[31];
  if (*size == pages * page_size) return "";
  return "the database file holds " + std::to_string(*size) + " bytes, its header counts " + std::to_string(pages) +
         " pages of " + std::to_string(page_size) + " bytes";
}

// A new database image without tables.
inline std::vector<std::uint8_t> empty_image() {
  MemoryIO io;
  auto file = std::make_shared<MemoryFile>();
  check(maybe_init_database_file(file, io).has_value());
  const auto size = file->size();
  check(size.has_value());
  BufferRef buf = Buffer::allocate(static_cast<std::size_t>(*size), nullptr);
  check(file->pread(0, Completion::read(buf, nullptr)).has_value());
  const auto s = buf->as_slice();
  return {s.begin(), s.end()};
}

// A new database image without tables, of `page_size`-byte pages (a power
// of 2 from 512 to 65536).
inline std::vector<std::uint8_t> empty_image(std::uint32_t page_size) {
  std::vector<std::uint8_t> image(page_size, 0);
  DatabaseHeader header;
  header.page_size = static_cast<std::uint16_t>(page_size == kMaxPageSize ? 1 : page_size);
  header.database_size = 1;
  encode_database_header(header, image);
  // Page 1 is an empty table leaf whose cell content starts at the page's
  // end (0 standing for 65536).
  image[kDatabaseHeaderSize] = 13;
  image[kDatabaseHeaderSize + 5] = static_cast<std::uint8_t>((page_size >> 8) & 0xFF);
  image[kDatabaseHeaderSize + 6] = static_cast<std::uint8_t>(page_size & 0xFF);
  return image;
}

// Bytes as an SQL blob literal: x'0A1B'.
inline std::string blob_literal(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * bytes.size() + 3);
  out += "x'";
  for (const std::uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  out += '\'';
  return out;
}

struct RunLimits {
  std::size_t statements = 24;        // statements run from one text
  std::uint64_t instructions = 50000; // per statement
  std::size_t rows = 2000;            // read per statement
  // A statement that fails with "Internal error" (the engine's own broken
  // invariant, which no SQL text should reach) ends the process, as an
  // escaped exception does.
  bool internal_error_is_fault = false;
};

// How one statement ended.
enum class Outcome : std::uint8_t { Done, Error, Interrupted, NotRun };

// Runs statements on one connection. An exception that escapes the engine
// is a fault of the engine: the runner lets it end the process.
class Runner {
 public:
  explicit Runner(ConnectionRef conn, RunLimits limits = {}) : conn_(std::move(conn)), limits_(limits) {}

  // Runs every statement of `sql` in turn (up to the limit); returns the
  // outcome of the last, NotRun when the text holds none.
  Outcome run_all(std::string_view sql) {
    quern_sqlite3_parser::lexer::sql::Parser parser(sql);
    Outcome last = Outcome::NotRun;
    for (std::size_t n = 0; n < limits_.statements; ++n) {
      auto cmd = parser.next();
      if (!cmd || !*cmd) break;
      last = run_cmd(std::move(**cmd));
    }
    return last;
  }

  // Runs the first statement of `sql`, keeping its rows.
  Outcome run(std::string_view sql, std::vector<std::vector<Value>>* rows = nullptr) {
    quern_sqlite3_parser::lexer::sql::Parser parser(sql);
    auto cmd = parser.next();
    if (!cmd || !*cmd) return Outcome::NotRun;
    return run_cmd(std::move(**cmd), rows);
  }

  // Runs a statement that must succeed (building a database), naming it
  // and its error when it does not.
  void must_run(std::string_view sql) {
    const Outcome o = run(sql);
    if (o == Outcome::Done) return;
    std::fprintf(stderr, "setup statement failed: %.*s\n%s\n", static_cast<int>(sql.size()), sql.data(),
                 error_ ? error_->message().c_str() : "(interrupted)");
    std::abort();
  }

  const QuernError* last_error() const { return error_ ? &*error_ : nullptr; }
  const ConnectionRef& connection() const { return conn_; }

 private:
  Outcome run_cmd(quern_sqlite3_parser::parser::ast::Cmd cmd, std::vector<std::vector<Value>>* rows = nullptr) {
    error_.reset();
    // The plan listing goes to standard output from query(); asked for
    // directly it is only text.
    if (cmd.kind == quern_sqlite3_parser::parser::ast::Cmd::Kind::ExplainQueryPlan) {
      auto plan = conn_->explain_query_plan(std::move(cmd.stmt));
      return plan ? Outcome::Done : fail(std::move(plan).error());
    }
    auto prepared = conn_->run_cmd(std::move(cmd));
    if (!prepared) return fail(std::move(prepared).error());
    if (!*prepared) return Outcome::Done;
    Statement& stmt = **prepared;
    stmt.set_instruction_limit(limits_.instructions);
    Outcome out = Outcome::Done;
    for (std::size_t read = 0;;) {
      auto r = stmt.step();
      if (!r) {
        out = fail(std::move(r).error());
        break;
      }
      if (*r == vdbe::StepResult::IO) {
        if (auto io = stmt.run_once(); !io) {
          out = fail(std::move(io).error());
          break;
        }
        continue;
      }
      if (*r == vdbe::StepResult::Row) {
        // Every value of a row must be readable.
        std::vector<Value> row;
        for (std::size_t k = 0; k < stmt.row_len(); ++k) row.push_back(stmt.row_value(k));
        if (rows) rows->push_back(std::move(row));
        if (++read >= limits_.rows) {
          out = Outcome::Interrupted;
          break;
        }
        continue;
      }
      if (*r == vdbe::StepResult::Done) break;
      out = Outcome::Interrupted;  // Interrupt (the budget) or Busy
      break;
    }
    // An unfinished run gives up its transaction; that may fail (a
    // corrupt image), but it must not throw.
    (void)stmt.reset();
    return out;
  }

  Outcome fail(QuernError e) {
    if (limits_.internal_error_is_fault && e.kind() == QuernError::InternalError) {
      std::fprintf(stderr, "internal fault: %s\n", e.message().c_str());
      std::abort();
    }
    error_ = std::move(e);
    return Outcome::Error;
  }

  ConnectionRef conn_;
  RunLimits limits_;
  std::optional<QuernError> error_;
};

}  // namespace quern_core::fuzz

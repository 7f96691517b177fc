#pragma once
// The listing line of one instruction: address, opcode, p1..p3, p4, p5 and
// a comment, in fixed-width columns. The step loop writes it to the trace
// log before each instruction runs; the engine prints no listing itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quern_core/vdbe/insn.hpp"
#include "quern_core/vdbe/program.hpp"

namespace quern_core::vdbe::explain {

// The line of `insn` at `address` in `program` (whose cursor table names the
// cursors). `indent` goes in front of the opcode; a passed comment follows
// the instruction's own comment after "; ". A cursor number outside the
// cursor table, where the line names the cursor, is an InternalFault.
std::string insn_to_str(const Program& program, std::uint32_t address, const Insn& insn, std::string_view indent,
                        std::optional<std::string_view> comment);

// The fields of the same line, as the rows of EXPLAIN give them. The opcode
// is static text.
struct ListingRow {
  std::string_view opcode;
  std::int32_t p1 = 0;
  std::int32_t p2 = 0;
  std::int32_t p3 = 0;
  std::string p4;
  std::uint16_t p5 = 0;
  std::string comment;
};
ListingRow listing_row(const Program& program, const Insn& insn, std::optional<std::string_view> comment);

}  // namespace quern_core::vdbe::explain

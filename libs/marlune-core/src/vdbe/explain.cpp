/*
 * Turns bytecode instructions into readable listing rows with an opcode, the operands p1 to p5 and
 * a comment. listing_row sets the opcode from the instruction's kind and lets render fill in the
 * rest through one compile-time branch per kind, while insn_to_str lays such a row out as a line
 * of aligned columns. Small helpers join the comment pieces, narrow operands to 32 bits and cover
 * operand layouts that several kinds share. Names of tables, indexes and columns are looked up in
 * the program's cursor table, so a row can only be made together with the program its instruction
 * belongs to.
 */
#include "quern_core/vdbe/explain.hpp"

#include <string>
#include <type_traits>

namespace quern_core::vdbe::explain {

namespace {

using std::int64_t;

// Pieces of a comment: texts as they are, integers in decimal, booleans as
// true or false, jump targets by their listing number.
void put(std::string& o, std::string_view s) { o += s; }
// Needed for string literals: without this overload a pointer would convert to bool in preference
// to string_view, and each literal would be printed as "true".
void put(std::string& o, const char* s) { o += s; }
void put(std::string& o, const std::string& s) { o += s; }
void put(std::string& o, bool b) { o += b ? "true" : "false"; }
void put(std::string& o, BranchOffset b) { o += std::to_string(b.to_debug_int()); }
// bool is shut out so that it keeps its own overload. A char counts as an integer here and would
// come out as a number, which is why the Affinity branch below collects its letters in a string
// first.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void put(std::string& o, T v) {
  o += std::to_string(v);
}

// Joins the parts from left to right, choosing a put overload for each: cat("r[", 3, "]") gives
// "r[3]".
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string o;
  (put(o, parts), ...);
  return o;
}

// An operand as a listing integer: unsigned sizes keep their low 32 bits.
template <class T>
std::int32_t p(T v) {
  if constexpr (std::is_same_v<T, bool>) {
    return v ? 1 : 0;
  } else if constexpr (std::is_same_v<T, BranchOffset>) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.to_debug_int()));
  } else {
    // Going through unsigned types makes the narrowing drop the high bits: 4294967297 becomes 1,
    // and the largest 64-bit size becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
  }
}
// An absent register is listed as 0, so in the operand columns it looks the same as register 0.
std::int32_t p(const std::optional<std::size_t>& v) { return v ? p(*v) : 0; }

// The last register of a run of `count` from `start`.
int64_t last(std::size_t start, std::size_t count) {
  // Start 4 and count 3 give 6. The sum is signed so that an empty run starting at 0 gives -1
  // instead of a huge unsigned number.
  return static_cast<int64_t>(start) + static_cast<int64_t>(count) - 1;
}

// Looks up readable names for cursor ids. It holds only a reference, so the program must outlive
// it, and the names it returns as views must not be kept longer than the program.
class Namer {
 public:
  explicit Namer(const Program& program) : program_(program) {}

  const CursorTableEntry& entry(std::size_t c) const {
    // All lookups in this class pass through here, so a cursor id outside the table throws instead
    // of reading past its end.
    if (c >= program_.cursor_table.size()) {
      throw InternalFault("cursor " + std::to_string(c) + " is out of range of the cursor table (" +
                          std::to_string(program_.cursor_table.size()) + " slots)");
    }
    return program_.cursor_table[c];
  }

  std::string_view object_name(std::size_t c) const {
    return std::visit(
        []<class T>(const T& t) -> std::string_view {
          if constexpr (std::is_same_v<T, CursorType::BTreeTable> || std::is_same_v<T, CursorType::VirtualTable>) {
            // An entry without a table gives an empty name rather than an error, so that a listing
            // can still be made. The index branch below does the same.
            return t.table ? vdbe::object_name(*t.table) : std::string_view();
          } else if constexpr (std::is_same_v<T, CursorType::BTreeIndex>) {
            return t.index ? vdbe::object_name(*t.index) : std::string_view();
          } else if constexpr (std::is_same_v<T, CursorType::Pseudo>) {
            return "pseudo";
          } else {
            return "sorter";
          }
        },
        entry(c).second.repr);
  }

  // The word comes from the entry's key and not from its cursor type. An entry without a key, such
  // as one for a cursor opened for internal use, gives an empty word.
  std::string_view key_word(std::size_t c) const {
    const auto& key = entry(c).first;
    if (!key) return {};
    return key->index ? "index" : "table";
  }

  // Gives "cursor 3" for an entry without a key, and "cursor 3 for table t" for one whose key
  // stands for table t.
  std::string cursor_text(std::size_t c) const {
    if (!entry(c).first) return cat("cursor ", c);
    return cat("cursor ", c, " for ", key_word(c), " ", object_name(c));
  }

  // Falls back to "column 2" and the like when no name is known. A sorter has no names to offer,
  // whereas a pseudo cursor takes them from its table even though object_name calls it just
  // "pseudo".
  std::string column_text(std::size_t c, std::size_t i) const {
    std::optional<std::string_view> name = std::visit(
        [i]<class T>(const T& t) -> std::optional<std::string_view> {
          if constexpr (std::is_same_v<T, CursorType::BTreeIndex>) {
            return t.index ? vdbe::column_name(*t.index, i) : std::nullopt;
          } else if constexpr (std::is_same_v<T, CursorType::Sorter>) {
            return std::nullopt;
          } else {
            return t.table ? vdbe::column_name(*t.table, i) : std::nullopt;
          }
        },
        entry(c).second.repr);
    if (name) return std::string(*name);
    return cat("column ", i);
  }

 private:
  const Program& program_;
};

// No collation gives an empty string, so p4 stays blank for a comparison that names none.
std::string collation_name(const std::optional<CollationSeq>& c) {
  return c ? std::string(c->name()) : std::string();
}

// With lhs 1, rhs 2, dest 3 and "+", the operands are 1, 2, 3 and the comment is "r[3]=r[1]+r[2]".
template <class T>
void binary(ListingRow& l, const T& i, std::string_view op) {
  l.p1 = p(i.lhs);
  l.p2 = p(i.rhs);
  l.p3 = p(i.dest);
  l.comment = cat("r[", i.dest, "]=r[", i.lhs, "]", op, "r[", i.rhs, "]");
}

// ShiftRight, ShiftLeft, Concat, And and Or list rhs before lhs.
template <class T>
void binary_swapped(ListingRow& l, const T& i, std::string_view before, std::string_view op, std::string_view after) {
  // Only the operands are swapped; the comment keeps the reading order. With lhs 1, rhs 2 and dest
  // 3, a right shift lists 2, 1, 3 next to "r[3]=r[1] >> r[2]". `before` and `after` supply the
  // brackets around And and Or.
  l.p1 = p(i.rhs);
  l.p2 = p(i.lhs);
  l.p3 = p(i.dest);
  l.comment = cat("r[", i.dest, "]=", before, "r[", i.lhs, "]", op, "r[", i.rhs, "]", after);
}

// The jump target is in p3 here because both compared registers come first, while most other jumps
// in this listing have it in p2.
template <class T>
void comparison(ListingRow& l, const T& i, std::string_view op) {
  l.p1 = p(i.lhs);
  l.p2 = p(i.rhs);
  l.p3 = p(i.target_pc);
  l.p4 = collation_name(i.collation);
  l.comment = cat("if r[", i.lhs, "]", op, "r[", i.rhs, "] goto ", i.target_pc);
}

// The target is a separate argument because its field has a different name from kind to kind, such
// as pc_if_empty, pc_if_next or pc_if_prev.
template <class T>
void cursor_jump(ListingRow& l, const T& i, BranchOffset target) {
  l.p1 = p(i.cursor_id);
  l.p2 = p(target);
}

// Start register 5 with 2 registers gives "key=[5..6]". The eight kinds that share this layout
// differ in the listing only by their opcode.
template <class T>
void seek(ListingRow& l, const T& i) {
  l.p1 = p(i.cursor_id);
  l.p2 = p(i.target_pc);
  l.p3 = p(i.start_reg);
  l.comment = cat("key=[", i.start_reg, "..", last(i.start_reg, i.num_regs), "]");
}

// `neg` is either empty or "not " with its trailing blank, as it is put directly in front of
// "found".
template <class T>
void found(ListingRow& l, const T& i, std::string_view neg) {
  l.p1 = p(i.cursor_id);
  l.p2 = p(i.target_pc);
  l.p3 = p(i.record_reg);
  l.comment = cat("if ", neg, "found goto ", i.target_pc);
}

// dest_end is the last register itself and not one past it: 2 with an end of 4 gives
// "r[2..4]=NULL". It is shared by Null and BeginSubrtn, which place the same two registers in
// different operand columns.
void null_comment(ListingRow& l, std::size_t dest, const std::optional<std::size_t>& dest_end) {
  l.comment = dest_end ? cat("r[", dest, "..", *dest_end, "]=NULL") : cat("r[", dest, "]=NULL");
}

// Fills the fields that matter for the instruction's kind and leaves the others as the new row had
// them. The opcode is already set when this runs, and a few branches replace it. A new instruction
// kind needs a branch here, or the static_assert at the end of the chain stops the build.
void render(ListingRow& l, const Namer& names, const Insn& insn) {
  using namespace insn;
  std::visit(
      [&]<class T>(const T& i) {
        if constexpr (std::is_same_v<T, Init>) {
          l.p2 = p(i.target_pc);
          l.comment = cat("Start at ", i.target_pc);
        } else if constexpr (std::is_same_v<T, Null>) {
          l.p2 = p(i.dest);
          // For a single register there is no dest_end, and p3 shows 0.
          l.p3 = p(i.dest_end);
          null_comment(l, i.dest, i.dest_end);
        } else if constexpr (std::is_same_v<T, BeginSubrtn>) {
          l.p1 = p(i.dest);
          l.p2 = p(i.dest_end);
          null_comment(l, i.dest, i.dest_end);
        } else if constexpr (std::is_same_v<T, NullRow>) {
          l.p1 = p(i.cursor_id);
          l.comment = cat("Set cursor ", i.cursor_id, " to a (pseudo) NULL row");
        } else if constexpr (std::is_same_v<T, Add>) {
          binary(l, i, "+");
        } else if constexpr (std::is_same_v<T, Subtract>) {
          binary(l, i, "-");
        } else if constexpr (std::is_same_v<T, Multiply>) {
          binary(l, i, "*");
        } else if constexpr (std::is_same_v<T, Divide>) {
          binary(l, i, "/");
        } else if constexpr (std::is_same_v<T, Compare>) {
          l.p1 = p(i.start_reg_a);
          l.p2 = p(i.start_reg_b);
          l.p3 = p(i.count);
          // An instruction without a collation is listed under the Binary one. With count 2 and
          // starts 1 and 4, the comment reads "r[1..2]==r[4..5]".
          l.p4 = cat("k(", i.count, ", ", i.collation.value_or(CollationSeq::Binary).name(), ")");
          l.comment = cat("r[", i.start_reg_a, "..", last(i.start_reg_a, i.count), "]==r[", i.start_reg_b, "..",
                          last(i.start_reg_b, i.count), "]");
        } else if constexpr (std::is_same_v<T, BitAnd>) {
          binary(l, i, "&");
        } else if constexpr (std::is_same_v<T, BitOr>) {
          binary(l, i, "|");
        } else if constexpr (std::is_same_v<T, BitNot>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=~r[", i.reg, "]");
        } else if constexpr (std::is_same_v<T, Checkpoint>) {
          l.p1 = p(i.database);
          l.p2 = p(i.dest);
        } else if constexpr (std::is_same_v<T, Remainder>) {
          binary(l, i, "%");
        } else if constexpr (std::is_same_v<T, Jump>) {
          // The three operands are the targets for less, equal and greater, in that order. With no
          // room for anything else, the compared registers are to be found on the Compare row.
          l.p1 = p(i.target_pc_lt);
          l.p2 = p(i.target_pc_eq);
          l.p3 = p(i.target_pc_gt);
        } else if constexpr (std::is_same_v<T, Move>) {
          l.p1 = p(i.source_reg);
          l.p2 = p(i.dest_reg);
          l.p3 = p(i.count);
          l.comment = cat("r[", i.dest_reg, "..", last(i.dest_reg, i.count), "]=r[", i.source_reg, "..",
                          last(i.source_reg, i.count), "]");
        } else if constexpr (std::is_same_v<T, IfPos>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.target_pc);
          // The amount taken off the register appears only in this text; no operand column holds
          // it.
          l.comment = cat("r[", i.reg, "]>0 -> r[", i.reg, "]-=", i.decrement_by, ", goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, NotNull>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.target_pc);
          l.comment = cat("r[", i.reg, "]!=NULL -> goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, Eq>) {
          comparison(l, i, "==");
        } else if constexpr (std::is_same_v<T, Ne>) {
          comparison(l, i, "!=");
        } else if constexpr (std::is_same_v<T, Lt>) {
          comparison(l, i, "<");
        } else if constexpr (std::is_same_v<T, Le>) {
          comparison(l, i, "<=");
        } else if constexpr (std::is_same_v<T, Gt>) {
          comparison(l, i, ">");
        } else if constexpr (std::is_same_v<T, Ge>) {
          comparison(l, i, ">=");
        } else if constexpr (std::is_same_v<T, If> || std::is_same_v<T, IfNot>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.target_pc);
          // Listed as 1 or 0: whether a NULL in the register also takes the jump. The comment does
          // not mention it.
          l.p3 = p(i.jump_if_null);
          l.comment = cat(std::is_same_v<T, If> ? "if r[" : "if !r[", i.reg, "] goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, OpenRead>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.root_page);
          // A cursor entry without a key gives an empty word, so the text then starts directly
          // with "=".
          l.comment = cat(names.key_word(i.cursor_id), "=", names.object_name(i.cursor_id), ", root=", i.root_page);
        } else if constexpr (std::is_same_v<T, VOpen>) {
          l.p1 = p(i.cursor_id);
          l.comment = cat(names.key_word(i.cursor_id), " ", names.object_name(i.cursor_id));
        } else if constexpr (std::is_same_v<T, VCreate>) {
          l.p1 = p(i.table_name);
          l.p2 = p(i.module_name);
          // A table created without arguments has no argument register and shows 0.
          l.p3 = p(i.args_reg);
          l.comment = cat("table=", i.table_name, ", module=", i.module_name);
        } else if constexpr (std::is_same_v<T, VFilter>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.pc_if_empty);
          l.p3 = p(i.arg_count);
        } else if constexpr (std::is_same_v<T, VColumn>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.column);
          l.p3 = p(i.dest);
        } else if constexpr (std::is_same_v<T, VUpdate>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.arg_count);
          l.p3 = p(i.start_reg);
          l.p5 = i.conflict_action;
          l.comment = cat("args=r[", i.start_reg, "..", last(i.start_reg, i.arg_count), "]");
        } else if constexpr (std::is_same_v<T, VNext>) {
          cursor_jump(l, i, i.pc_if_next);
        } else if constexpr (std::is_same_v<T, VDestroy>) {
          l.p1 = p(i.db);
          l.p4 = i.table_name;
        } else if constexpr (std::is_same_v<T, OpenPseudo>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.content_reg);
          l.p3 = p(i.num_fields);
          l.comment = cat(i.num_fields, " columns in r[", i.content_reg, "]");
        } else if constexpr (std::is_same_v<T, Rewind>) {
          cursor_jump(l, i, i.pc_if_empty);
          l.comment = cat("Rewind ", names.key_word(i.cursor_id), " ", names.object_name(i.cursor_id));
        } else if constexpr (std::is_same_v<T, Last>) {
          cursor_jump(l, i, i.pc_if_empty);
        } else if constexpr (std::is_same_v<T, Column>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.column);
          l.p3 = p(i.dest);
          // p4 stays blank unless the instruction carries a default, which is the value op_column
          // uses for records too short to hold the column.
          if (i.default_) l.p4 = i.default_->to_string();
          l.comment = cat("r[", i.dest, "]=", names.object_name(i.cursor_id), ".", names.column_text(i.cursor_id, i.column));
        } else if constexpr (std::is_same_v<T, TypeCheck>) {
          l.p1 = p(i.start_reg);
          l.p2 = p(i.count);
          l.p3 = p(i.check_generated);
        } else if constexpr (std::is_same_v<T, MakeRecord>) {
          l.p1 = p(i.start_reg);
          l.p2 = p(i.count);
          l.p3 = p(i.dest_reg);
          // The suffix tells which index a record is built for; records with no index name end
          // after the bracket.
          l.comment = cat("r[", i.dest_reg, "]=mkrec(r[", i.start_reg, "..", last(i.start_reg, i.count), "])",
                          i.index_name ? cat("; for ", *i.index_name) : std::string());
        } else if constexpr (std::is_same_v<T, ResultRow>) {
          l.p1 = p(i.start_reg);
          l.p2 = p(i.count);
          // One register is shown without a range. An empty row starting at register 4 gives
          // "output=r[4..3]", since the last register is then one before the first.
          l.comment = i.count == 1 ? cat("output=r[", i.start_reg, "]")
                                   : cat("output=r[", i.start_reg, "..", last(i.start_reg, i.count), "]");
        } else if constexpr (std::is_same_v<T, Next>) {
          cursor_jump(l, i, i.pc_if_next);
        } else if constexpr (std::is_same_v<T, Prev>) {
          cursor_jump(l, i, i.pc_if_prev);
        } else if constexpr (std::is_same_v<T, Halt>) {
          l.p1 = p(i.err_code);
          l.p4 = i.description;
        } else if constexpr (std::is_same_v<T, HaltIfNull>) {
          l.p1 = p(i.err_code);
          l.p3 = p(i.target_reg);
          l.p4 = i.description;
        } else if constexpr (std::is_same_v<T, Transaction>) {
          l.p2 = p(i.write);
          l.comment = cat("write=", i.write);
        } else if constexpr (std::is_same_v<T, AutoCommit>) {
          l.p1 = p(i.auto_commit);
          l.p2 = p(i.rollback);
          l.comment = cat("auto_commit=", i.auto_commit, ", rollback=", i.rollback);
        } else if constexpr (std::is_same_v<T, Goto>) {
          l.p2 = p(i.target_pc);
        } else if constexpr (std::is_same_v<T, Gosub>) {
          l.p1 = p(i.return_reg);
          l.p2 = p(i.target_pc);
        } else if constexpr (std::is_same_v<T, Return>) {
          l.p1 = p(i.return_reg);
          l.p3 = p(i.can_fallthrough);
        } else if constexpr (std::is_same_v<T, Integer>) {
          // p1 holds just the low 32 bits, so 5000000000 is listed there as 705032704, while the
          // comment prints the number in full.
          l.p1 = p(i.value);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=", i.value);
        } else if constexpr (std::is_same_v<T, Real>) {
          l.p2 = p(i.dest);
          // Formatted by Value itself, so that the listing writes a real the way the engine turns
          // one into text. The comment reuses p4, which must therefore be filled first.
          l.p4 = Value::from_f64(i.value).to_string();
          l.comment = cat("r[", i.dest, "]=", l.p4);
        } else if constexpr (std::is_same_v<T, RealAffinity>) {
          l.p1 = p(i.register_);
        } else if constexpr (std::is_same_v<T, String8>) {
          l.p2 = p(i.dest);
          l.p4 = i.value;
          l.comment = cat("r[", i.dest, "]='", i.value, "'");
        } else if constexpr (std::is_same_v<T, insn::Blob>) {
          l.p2 = p(i.dest);
          // The bytes need not be valid UTF-8, so they go through the lossy conversion to keep the
          // listing readable as text. The length in the comment counts the original bytes and can
          // differ from the characters shown.
          append_utf8_lossy(l.p4, i.value);
          l.comment = cat("r[", i.dest, "]=", l.p4, " (len=", i.value.size(), ")");
        } else if constexpr (std::is_same_v<T, RowId>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=", names.object_name(i.cursor_id), ".rowid");
        } else if constexpr (std::is_same_v<T, IdxRowId>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=", names.cursor_text(i.cursor_id), ".rowid");
        } else if constexpr (std::is_same_v<T, SeekRowid>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.src_reg);
          l.p3 = p(i.target_pc);
          // The text describes the jump taken when the cursor has no row with the wanted rowid.
          l.comment = cat("if (r[", i.src_reg, "]!=", names.cursor_text(i.cursor_id), ".rowid) goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, SeekEnd>) {
          l.p1 = p(i.cursor_id);
        } else if constexpr (std::is_same_v<T, DeferredSeek>) {
          // The index cursor comes first and the table cursor second, the same order in which
          // resolve_deferred_seek unpacks its pair.
          l.p1 = p(i.index_cursor_id);
          l.p2 = p(i.table_cursor_id);
        } else if constexpr (std::is_same_v<T, SeekGE> || std::is_same_v<T, SeekGT> || std::is_same_v<T, SeekLE> ||
                             std::is_same_v<T, SeekLT> || std::is_same_v<T, IdxGE> || std::is_same_v<T, IdxGT> ||
                             std::is_same_v<T, IdxLE> || std::is_same_v<T, IdxLT>) {
          seek(l, i);
        } else if constexpr (std::is_same_v<T, IdxInsert>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.record_reg);
          l.p3 = p(i.unpacked_start);
          // The flags are listed as their raw bits and are not spelled out in the comment.
          l.p5 = i.flags.bits;
          l.comment = cat("key=r[", i.record_reg, "]");
        } else if constexpr (std::is_same_v<T, DecrJumpZero>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.target_pc);
          l.comment = cat("if (--r[", i.reg, "]==0) goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, AggStep>) {
          l.p2 = p(i.col);
          l.p3 = p(i.acc_reg);
          l.p4 = i.func.to_string();
          l.comment = cat("accum=r[", i.acc_reg, "] step(r[", i.col, "])");
        } else if constexpr (std::is_same_v<T, AggFinal>) {
          l.p2 = p(i.register_);
          l.p4 = i.func.to_string();
          l.comment = cat("accum=r[", i.register_, "]");
        } else if constexpr (std::is_same_v<T, SorterOpen>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.columns);
          std::string keys;
          // The shorter of the two lists sets the limit, so neither is read past its end if their
          // lengths differ.
          std::size_t n = std::min(i.order.size(), i.collations.size());
          for (std::size_t k = 0; k < n; ++k) {
            if (k != 0) keys += ',';
            // A minus marks a descending key, and "B" stands in for a key without a collation. Two
            // such keys, ascending then descending, give "k(2,B,-B)".
            if (i.order[k] == SortOrder::Desc) keys += '-';
            keys += i.collations[k] ? i.collations[k]->name() : std::string_view("B");
          }
          l.p4 = cat("k(", i.order.size(), ",", keys, ")");
          l.comment = cat("cursor=", i.cursor_id);
        } else if constexpr (std::is_same_v<T, SorterInsert>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.record_reg);
          l.p4 = "0";
          l.comment = cat("key=r[", i.record_reg, "]");
        } else if constexpr (std::is_same_v<T, SorterSort>) {
          cursor_jump(l, i, i.pc_if_empty);
        } else if constexpr (std::is_same_v<T, SorterData>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.dest_reg);
          l.p3 = p(i.pseudo_cursor);
          l.comment = cat("r[", i.dest_reg, "]=data");
        } else if constexpr (std::is_same_v<T, SorterNext>) {
          cursor_jump(l, i, i.pc_if_next);
        } else if constexpr (std::is_same_v<T, Function>) {
          l.p1 = i.constant_mask;
          l.p2 = p(i.start_reg);
          l.p3 = p(i.dest);
          const auto* scalar = i.func.func.template get_if<ScalarFunc>();
          // like is listed with its argument count, for example "like(2)", because it can be
          // called with different numbers of arguments. Other functions are shown by name as
          // to_string gives it.
          l.p4 = scalar && *scalar == ScalarFunc::Like ? cat("like(", i.func.arg_count, ")") : i.func.func.to_string();
          std::size_t n = i.func.arg_count;
          // The text depends on the argument count: none gives "func()", one names its register,
          // and 3 from register 5 give "func(r[5..7])". The word func stands for the function,
          // whose name is in p4.
          l.comment = n == 0   ? cat("r[", i.dest, "]=func()")
                      : n == 1 ? cat("r[", i.dest, "]=func(r[", i.start_reg, "])")
                               : cat("r[", i.dest, "]=func(r[", i.start_reg, "..", last(i.start_reg, n), "])");
          // min() and max() comparing texts under another collation.
          if (i.func.collation) l.comment += cat(" collate ", i.func.collation->name());
        } else if constexpr (std::is_same_v<T, InitCoroutine>) {
          l.p1 = p(i.yield_reg);
          l.p2 = p(i.jump_on_definition);
          l.p3 = p(i.start_offset);
        } else if constexpr (std::is_same_v<T, EndCoroutine>) {
          l.p1 = p(i.yield_reg);
        } else if constexpr (std::is_same_v<T, Yield>) {
          l.p1 = p(i.yield_reg);
          l.p2 = p(i.end_offset);
        } else if constexpr (std::is_same_v<T, Insert>) {
          l.p1 = p(i.cursor);
          l.p2 = p(i.record_reg);
          l.p3 = p(i.key_reg);
          l.p4 = i.table_name;
          l.p5 = i.flag.bits;
          l.comment = cat("intkey=r[", i.key_reg, "] data=r[", i.record_reg, "]");
        } else if constexpr (std::is_same_v<T, Int64>) {
          l.p2 = p(i.out_reg);
          // The value goes into p4 as text because the operand columns have only 32 bits and could
          // not hold it whole.
          l.p4 = std::to_string(i.value);
          l.comment = cat("r[", i.out_reg, "]=", i.value);
        } else if constexpr (std::is_same_v<T, Delete> || std::is_same_v<T, Close>) {
          l.p1 = p(i.cursor_id);
        } else if constexpr (std::is_same_v<T, IdxDelete>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.start_reg);
          l.p3 = p(i.num_regs);
        } else if constexpr (std::is_same_v<T, NewRowid>) {
          l.p1 = p(i.cursor);
          l.p2 = p(i.rowid_reg);
          l.p3 = p(i.prev_largest_reg);
          l.comment = cat("r[", i.rowid_reg, "]=rowid");
        } else if constexpr (std::is_same_v<T, MustBeInt>) {
          l.p1 = p(i.reg);
        } else if constexpr (std::is_same_v<T, SoftNull>) {
          l.p1 = p(i.reg);
        } else if constexpr (std::is_same_v<T, NoConflict>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.target_pc);
          l.p3 = p(i.record_reg);
          l.p4 = std::to_string(i.num_regs);
          // With num_regs 0 the key is the single register record_reg. Printing a range in that
          // case would give something like "r[7..6]".
          l.comment = i.num_regs > 0 ? cat("key=r[", i.record_reg, "..", last(i.record_reg, i.num_regs), "]")
                                     : cat("key=r[", i.record_reg, "]");
        } else if constexpr (std::is_same_v<T, NotExists>) {
          l.p1 = p(i.cursor);
          l.p2 = p(i.target_pc);
          l.p3 = p(i.rowid_reg);
        } else if constexpr (std::is_same_v<T, OffsetLimit>) {
          l.p1 = p(i.limit_reg);
          l.p2 = p(i.combined_reg);
          l.p3 = p(i.offset_reg);
          // Spells out the rule in terms of registers: a limit of 10 with an offset of 5 gives 15,
          // a negative offset counts as 0, and a limit that is not positive gives -1.
          l.comment = cat("if r[", i.limit_reg, "]>0 then r[", i.combined_reg, "]=r[", i.limit_reg, "]+max(0,r[",
                          i.offset_reg, "]) else r[", i.combined_reg, "]=(-1)");
        } else if constexpr (std::is_same_v<T, OpenWrite>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.root_page.value);
          l.comment = cat("root=", i.root_page.value, "; ", i.name);
        } else if constexpr (std::is_same_v<T, Copy>) {
          l.p1 = p(i.src_reg);
          l.p2 = p(i.dst_reg);
          l.p3 = p(i.amount);
          // Names only the first source and destination; `amount` has to be read from p3.
          l.comment = cat("r[", i.dst_reg, "]=r[", i.src_reg, "]");
        } else if constexpr (std::is_same_v<T, CreateBtree>) {
          l.p1 = p(i.db);
          l.p2 = p(i.root);
          l.p3 = i.flags.bits;
          l.comment = cat("r[", i.root, "]=root iDb=", i.db, " flags=", i.flags.bits);
        } else if constexpr (std::is_same_v<T, Destroy>) {
          l.p1 = p(i.root);
          l.p2 = p(i.former_root_reg);
          l.p3 = p(i.is_temp);
          l.comment = cat("root iDb=", i.root, " former_root=", i.former_root_reg, " is_temp=", i.is_temp);
        } else if constexpr (std::is_same_v<T, DropTable>) {
          l.p1 = p(i.db);
          l.p4 = i.table_name;
          l.comment = cat("DROP TABLE ", i.table_name);
        } else if constexpr (std::is_same_v<T, DropIndex>) {
          // An instruction without an index gives an empty name here instead of following a null
          // pointer.
          std::string_view name = i.index ? vdbe::object_name(*i.index) : std::string_view();
          l.p4 = std::string(name);
          l.comment = cat("DROP INDEX ", name);
        } else if constexpr (std::is_same_v<T, IsNull>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.target_pc);
          l.comment = cat("if (r[", i.reg, "]==NULL) goto ", i.target_pc);
        } else if constexpr (std::is_same_v<T, ParseSchema>) {
          l.p1 = p(i.db);
          // A missing clause is written as the word NULL, in p4 and in the comment alike, so that
          // it can be told from an empty clause.
          l.p4 = i.where_clause.value_or("NULL");
          l.comment = l.p4;
        } else if constexpr (std::is_same_v<T, ShiftRight>) {
          binary_swapped(l, i, "", " >> ", "");
        } else if constexpr (std::is_same_v<T, ShiftLeft>) {
          binary_swapped(l, i, "", " << ", "");
        } else if constexpr (std::is_same_v<T, Variable>) {
          l.p1 = p(i.index);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=parameter(", i.index, ")");
        } else if constexpr (std::is_same_v<T, ZeroOrNull>) {
          l.p1 = p(i.rg1);
          l.p2 = p(i.dest);
          l.p3 = p(i.rg2);
          l.comment = cat("((r[", i.rg1, "]=NULL)|(r[", i.rg2, "]=NULL)) ? r[", i.dest, "]=NULL : r[", i.dest, "]=0");
        } else if constexpr (std::is_same_v<T, Not>) {
          l.p1 = p(i.reg);
          l.p2 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=!r[", i.reg, "]");
        } else if constexpr (std::is_same_v<T, Concat>) {
          binary_swapped(l, i, "", " + ", "");
        } else if constexpr (std::is_same_v<T, And>) {
          binary_swapped(l, i, "(", " && ", ")");
        } else if constexpr (std::is_same_v<T, Or>) {
          binary_swapped(l, i, "(", " || ", ")");
        } else if constexpr (std::is_same_v<T, Noop>) {
        } else if constexpr (std::is_same_v<T, PageCount>) {
          // Replaces the opcode that listing_row took from the kind's name, so that the listing
          // shows this spelling.
          l.opcode = "Pagecount";
          l.p1 = p(i.db);
          l.p2 = p(i.dest);
        } else if constexpr (std::is_same_v<T, ReadCookie>) {
          l.p1 = p(i.db);
          l.p2 = p(i.dest);
          l.p3 = static_cast<std::int32_t>(i.cookie);
        } else if constexpr (std::is_same_v<T, SetCookie>) {
          l.p1 = p(i.db);
          l.p2 = static_cast<std::int32_t>(i.cookie);
          l.p3 = i.value;
          l.p5 = i.p5;
        } else if constexpr (std::is_same_v<T, OpenEphemeral>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.is_table);
          l.comment = cat("cursor=", i.cursor_id, " is_table=", i.is_table);
        } else if constexpr (std::is_same_v<T, OpenAutoindex>) {
          l.p1 = p(i.cursor_id);
          l.comment = cat("cursor=", i.cursor_id);
        } else if constexpr (std::is_same_v<T, Once>) {
          l.p1 = p(i.target_pc_when_reentered);
          l.comment = cat("goto ", i.target_pc_when_reentered);
        } else if constexpr (std::is_same_v<T, Found>) {
          found(l, i, "");
        } else if constexpr (std::is_same_v<T, NotFound>) {
          found(l, i, "not ");
        } else if constexpr (std::is_same_v<T, insn::Affinity>) {
          l.p1 = p(i.start_reg);
          l.p2 = p(i.count);
          std::string letters;
          // Each character of the string is the affinity of one register, in register order; the
          // letters are separated here, so "BD" becomes "B, D".
          for (char ch : i.affinities) {
            if (!letters.empty()) letters += ", ";
            letters += ch;
          }
          l.comment = cat("r[", i.start_reg, "..", last(i.start_reg, i.count), "] = ", letters);
        } else if constexpr (std::is_same_v<T, Count>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.target_reg);
          // The flag is turned round: an exact count shows 0, and one that need not be exact shows
          // 1.
          l.p3 = i.exact ? 0 : 1;
        } else if constexpr (std::is_same_v<T, IdxStat>) {
          l.p1 = p(i.cursor_id);
          l.p2 = p(i.num_cols);
          l.p3 = p(i.dest);
          l.comment = cat("r[", i.dest, "]=stat(", i.cursor_id, ")");
        } else if constexpr (std::is_same_v<T, IntegrityCk>) {
          l.p1 = p(i.max_errors);
          // The root pages go into the comment as a list such as "[2, 5]", because their number
          // varies and no operand column could hold them.
          std::string roots = "[";
          for (std::size_t k = 0; k < i.roots.size(); ++k) {
            if (k != 0) roots += ", ";
            roots += std::to_string(i.roots[k]);
          }
          roots += ']';
          l.comment = cat("roots=", roots, " message_register=", i.message_register);
        } else if constexpr (std::is_same_v<T, Savepoint>) {
          // One instruction kind is listed under three opcodes depending on its operation.
          // Anything other than Begin or Release appears as Rollback, so a new operation would
          // need its own case here.
          l.opcode = i.op == SavepointOp::Begin ? "Savepoint" : i.op == SavepointOp::Release ? "Release" : "Rollback";
          l.comment = cat("name=", i.name);
        } else if constexpr (std::is_same_v<T, TreeIdle>) {
          l.p1 = p(i.root);
          l.p2 = i.writers ? 1 : 0;
          l.p4 = i.name;
          l.comment = cat("root=", i.root, " (", i.name, ") unused by other ", i.writers ? "writers" : "statements");
        } else {
          // The condition depends on T so that it is checked only when a kind really reaches this
          // branch. A new kind without a listing row thus fails at compile time and not while a
          // program is being listed.
          static_assert(sizeof(T) == 0, "every kind has a listing row");
        }
      },
      static_cast<const InsnVariant&>(insn));
}

// Appends `text` left-aligned in at least `width` columns, a column being
// one character (not one byte) of UTF-8.
void pad(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  std::size_t chars = 0;
  // Bytes of the form 10xxxxxx continue a character and are not counted. The two bytes of "é"
  // therefore count as one column.
  for (char ch : text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  // Text that is already wide enough is kept whole and pushes the later columns to the right. The
  // test also keeps the unsigned subtraction from wrapping around.
  if (chars < width) out.append(width - chars, ' ');
}

}  // namespace

// Builds the row through listing_row but holds back the extra comment and adds it at the end. Here
// "; " is written in front of it even when the row has no comment of its own, which listing_row
// avoids.
std::string insn_to_str(const Program& program, std::uint32_t address, const Insn& insn, std::string_view indent,
                        std::optional<std::string_view> comment) {
  const ListingRow line = listing_row(program, insn, std::nullopt);

  // The indent is part of the opcode column, so it uses up some of the 17 characters; a deeply
  // indented opcode can run past them.
  std::string opcode(indent);
  opcode += line.opcode;
  std::string out;
  out.reserve(80);
  // The widths below and the two blanks between columns put the comment after 62 characters if no
  // field is too long. A heading printed above these lines has to use the same widths.
  pad(out, std::to_string(address), 4);
  out += "  ";
  pad(out, opcode, 17);
  out += "  ";
  pad(out, std::to_string(line.p1), 4);
  out += "  ";
  pad(out, std::to_string(line.p2), 4);
  out += "  ";
  pad(out, std::to_string(line.p3), 4);
  out += "  ";
  pad(out, line.p4, 13);
  out += "  ";
  pad(out, std::to_string(line.p5), 2);
  out += "  ";
  out += line.comment;
  if (comment) {
    out += "; ";
    out += *comment;
  }
  return out;
}

ListingRow listing_row(const Program& program, const Insn& insn, std::optional<std::string_view> comment) {
  ListingRow row;
  // The kind's name has to be set before render runs, because the PageCount and Savepoint branches
  // overwrite it.
  row.opcode = insn.kind_name();
  render(row, Namer(program), insn);
  if (comment) {
    // The separator is written only between two texts, so an extra comment on an otherwise
    // uncommented row stands alone.
    if (!row.comment.empty()) row.comment += "; ";
    row.comment += *comment;
  }
  return row;
}

}  // namespace quern_core::vdbe::explain

/*
 * Turns bytecode instructions into readable text and picks the function that runs each one.
 * Insn::debug writes the kind's name from a table, then walks the operands and hands each to the
 * put overload for its type, which appends to one shared output string. Optionals and vectors call
 * put again for what they hold. A BranchOffset can be a resolved offset, a label or a placeholder,
 * and yields a number only once it is resolved. The name table and the handler table are both
 * indexed by the kind number, so their order has to agree with that numbering.
 */
#include "quern_core/vdbe/insn.hpp"

#include <array>
#include <charconv>
#include <string>

#include "quern_core/vdbe/execute/handlers.hpp"
#include "quern_core/vdbe/program.hpp"
#include "quern_sqlite3_parser/parser/ast/debug.hpp"

namespace quern_core::vdbe {

namespace {

// Indexed by kind number, so a new kind's name goes at the same position as the kind itself.
// Surplus names do not compile, but a missing one does: the last entries are then empty views and
// the later names shift.
constexpr std::array<std::string_view, kInsnKindCount> kKindNames = {
    "Init", "Null", "BeginSubrtn", "NullRow", "Add", "Subtract", "Multiply", "Divide", "Compare", "BitAnd",
    "BitOr", "BitNot", "Checkpoint", "Remainder", "Jump", "Move", "IfPos", "NotNull", "Eq", "Ne", "Lt", "Le",
    "Gt", "Ge", "If", "IfNot", "OpenRead", "VOpen", "VCreate", "VFilter", "VColumn", "VUpdate", "VNext",
    "VDestroy", "OpenPseudo", "Rewind", "Last", "Column", "TypeCheck", "MakeRecord", "ResultRow", "Next", "Prev",
    "Halt", "HaltIfNull", "Transaction", "AutoCommit", "Goto", "Gosub", "Return", "Integer", "Real",
    "RealAffinity", "String8", "Blob", "RowId", "IdxRowId", "SeekRowid", "SeekEnd", "DeferredSeek", "SeekGE",
    "SeekGT", "IdxInsert", "SeekLE", "SeekLT", "IdxGE", "IdxGT", "IdxLE", "IdxLT", "DecrJumpZero", "AggStep",
    "AggFinal", "SorterOpen", "SorterInsert", "SorterSort", "SorterData", "SorterNext", "Function",
    "InitCoroutine", "EndCoroutine", "Yield", "Insert", "Int64", "Delete", "IdxDelete", "NewRowid", "MustBeInt",
    "SoftNull", "NoConflict", "NotExists", "OffsetLimit", "OpenWrite", "Copy", "CreateBtree", "Destroy",
    "DropTable", "DropIndex", "Close", "IsNull", "ParseSchema", "ShiftRight", "ShiftLeft", "Variable",
    "ZeroOrNull", "Not", "Concat", "And", "Or", "Noop", "PageCount", "ReadCookie", "SetCookie", "OpenEphemeral",
    "OpenAutoindex", "Once", "Found", "NotFound", "Affinity", "Count", "IdxStat", "IntegrityCk", "Savepoint",
    "TreeIdle",
};

// Debug rendering of operand values, one overload per operand type.
void put(std::string& o, bool v) { o += v ? "true" : "false"; }
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void put(std::string& o, T v) {
  o += std::to_string(v);
}
// Writes the shortest digits that read back as the same double, then makes sure the text cannot be
// taken for an integer: 3.0 comes out of to_chars as "3" and gets ".0" added. Text with a point or
// an exponent, such as "1e+05", stays as it is, and the "n" in the search set does the same for
// "inf" and "nan".
void put(std::string& o, double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view s(buf, static_cast<std::size_t>(r.ptr - buf));
  o += s;
  if (s.find_first_of(".eEn") == std::string_view::npos) o += ".0";
}
void put(std::string& o, const std::string& v) { append_debug_quoted(o, v); }
void put(std::string& o, const BranchOffset& v) { o += v.debug(); }
void put(std::string& o, const CmpInsFlags& v) { o += "CmpInsFlags(" + std::to_string(v.bits) + ")"; }
void put(std::string& o, const InsertFlags& v) { o += "InsertFlags(" + std::to_string(v.bits) + ")"; }
void put(std::string& o, const IdxInsertFlags& v) { o += "IdxInsertFlags(" + std::to_string(v.bits) + ")"; }
void put(std::string& o, const CreateBTreeFlags& v) { o += debug_string(v); }
void put(std::string& o, const RegisterOrLiteral& v) {
  o += v.tag == RegisterOrLiteral::Tag::Register ? "Register(" : "Literal(";
  o += std::to_string(v.value);
  o += ')';
}
void put(std::string& o, CollationSeq v) { o += v.name(); }
void put(std::string& o, SortOrder v) { quern_sqlite3_parser::parser::ast::append_debug(o, v); }
void put(std::string& o, const Value& v) { o += v.debug(); }
void put(std::string& o, const AggFunc& v) { o += v.to_string(); }
void put(std::string& o, const FuncCtx& v) {
  o += "FuncCtx { func: ";
  o += v.func.to_string();
  o += ", arg_count: ";
  o += std::to_string(v.arg_count);
  // The collation is shown only when one is set, so its absence in the output means there is none.
  if (v.collation) {
    o += ", collation: ";
    o += v.collation->name();
  }
  o += " }";
}
void put(std::string& o, CheckpointMode v) {
  static constexpr std::string_view kNames[] = {"Passive", "Full", "Restart", "Truncate"};
  // The mask keeps the index inside the four names whatever the enum holds; a fifth mode would
  // print as "Passive" unless the table and mask grow with it.
  o += kNames[static_cast<std::size_t>(v) & 3];
}
void put(std::string& o, Cookie v) {
  static constexpr std::string_view kNames[] = {
      "Cookie(0)",           "SchemaVersion",     "DatabaseFormat", "DefaultPageCacheSize",
      "LargestRootPageNumber", "DatabaseTextEncoding", "UserVersion",    "IncrementalVacuum",
      "ApplicationId"};
  auto i = static_cast<std::size_t>(v);
  // Values from 9 up have no name here and print as "Cookie(?)" instead of reading past the table.
  o += i < 9 ? kNames[i] : std::string_view("Cookie(?)");
}
void put(std::string& o, SavepointOp v) {
  static constexpr std::string_view kNames[] = {"Begin", "Release", "RollbackTo"};
  o += kNames[static_cast<std::size_t>(v) % 3];
}
void put(std::string& o, HaltUndo v) {
  static constexpr std::string_view kNames[] = {"Statement", "KeepChanges", "Transaction"};
  o += kNames[static_cast<std::size_t>(v) % 3];
}
void put(std::string& o, const std::shared_ptr<const BTreeTable>& v) {
  o += "BTreeTable(";
  // A null pointer is allowed and prints as "BTreeTable()".
  if (v) o += object_name(*v);
  o += ')';
}
void put(std::string& o, const std::shared_ptr<const Index>& v) {
  o += "Index(";
  if (v) o += object_name(*v);
  o += ')';
}
// The inner put call on a built-in or standard type finds only overloads declared above this
// template, so new ones for such types belong before it.
template <class T>
void put(std::string& o, const std::optional<T>& v) {
  if (!v) {
    o += "None";
    return;
  }
  o += "Some(";
  put(o, *v);
  o += ')';
}
template <class T>
void put(std::string& o, const std::vector<T>& v) {
  o += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i != 0) o += ", ";
    put(o, v[i]);
  }
  o += ']';
}

}  // namespace

// Gives the jump target as a number, which exists only after labels have been resolved. A label or
// placeholder that is still here means the program was not finished, so it throws instead of
// returning a number that could be taken for an address.
std::uint32_t BranchOffset::as_offset_int() const {
  switch (tag_) {
    case Tag::Offset:
      return value_;
    case Tag::Label:
      throw InternalFault("Unresolved label: " + std::to_string(value_));
    case Tag::Placeholder:
      break;
  }
  throw InternalFault("Unresolved placeholder");
}

// Unlike as_offset_int, this accepts all three states, so a program can be printed before its
// labels are resolved.
std::string BranchOffset::debug() const {
  switch (tag_) {
    case Tag::Label:
      return "Label(" + std::to_string(value_) + ")";
    case Tag::Offset:
      return "Offset(" + std::to_string(value_) + ")";
    case Tag::Placeholder:
      break;
  }
  return "Placeholder";
}

std::string_view insn_kind_name(std::size_t kind) noexcept {
  // A kind past the table gives an empty view, which keeps this function noexcept.
  return kind < kKindNames.size() ? kKindNames[kind] : std::string_view();
}

std::string_view Insn::kind_name() const noexcept { return insn_kind_name(kind()); }

std::string Insn::debug() const {
  std::string o(kind_name());
  // Serves two ends: it chooses between the opening brace and a comma, and afterwards tells
  // whether a closing brace is due. An instruction without operands prints as its bare name.
  bool first = true;
  for_each_operand(*this, [&](std::string_view name, const auto& value) {
    o += first ? " { " : ", ";
    first = false;
    // Operands named after keywords carry a trailing underscore in C++.
    if (name.ends_with('_') && !name.starts_with('_')) name.remove_suffix(1);
    o += name;
    o += ": ";
    put(o, value);
  });
  if (!first) o += " }";
  return o;
}

// The kind is used directly as the index, with no search, so the handler table must hold its
// entries in kind order.
InsnFunction Insn::to_function() const noexcept { return execute::kHandlerTable[kind()]; }

}  // namespace quern_core::vdbe

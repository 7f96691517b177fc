#pragma once
// Debug text of the syntax tree: the shape of a node spelled with the tree's
// own type, field and variant names, for diagnostics only.
//
// One layout throughout:
//   a structure          Type { field: value, field: value }
//   a variant            Variant, or Variant(value, value) when it carries values,
//                        or Variant { field: value } when its values are named
//   an optional value    None / Some(value)
//   a list               [a, b]; a pair (a, b)
//   a column map         {Name("a"): ColumnDefinition { ... }, ...}
//   a set of names       DistinctNames([Name("a"), Name("b")])
//   a text               in double quotes with backslash escapes
//   a name               Name("text as written"), Id("text")
//   a flag set           JoinType(LEFT | OUTER), TableOptions(WITHOUT_ROWID)
// Owned nodes show as their content. The debug text is not SQL: `format`
// gives that.
//
// Expression children are walked with a work list, so an expression tree of
// any depth prints without exhausting the stack; as with the other tree
// operations, only the nesting of other node kinds (subqueries, function
// tails) uses the call stack.

#include "quern_sqlite3_parser/parser/ast/ast.hpp"

#include <string>

namespace quern_sqlite3_parser::parser::ast {

// Each appends the value's debug text to `out`.
void append_debug(std::string& out, const Name& v);
void append_debug(std::string& out, const Id& v);
void append_debug(std::string& out, const DistinctNames& v);
void append_debug(std::string& out, SortOrder v);
void append_debug(std::string& out, NullsOrder v);
void append_debug(std::string& out, ResolveType v);
void append_debug(std::string& out, Distinctness v);
void append_debug(std::string& out, CompoundOperator v);
void append_debug(std::string& out, Materialized v);
void append_debug(std::string& out, FrameMode v);
void append_debug(std::string& out, FrameExclude v);
void append_debug(std::string& out, TransactionType v);
void append_debug(std::string& out, TriggerTime v);
void append_debug(std::string& out, RefAct v);
void append_debug(std::string& out, InitDeferredPred v);
void append_debug(std::string& out, Operator v);
void append_debug(std::string& out, UnaryOperator v);
void append_debug(std::string& out, LikeOperator v);
void append_debug(std::string& out, PragmaName v);
void append_debug(std::string& out, TableOptions v);
void append_debug(std::string& out, JoinType v);
void append_debug(std::string& out, TableReferenceId v);
void append_debug(std::string& out, const Literal& v);
void append_debug(std::string& out, const TypeSize& v);
void append_debug(std::string& out, const Type& v);
void append_debug(std::string& out, const QualifiedName& v);
void append_debug(std::string& out, const FunctionTail& v);
void append_debug(std::string& out, const Expr& v);
void append_debug(std::string& out, const SortedColumn& v);
void append_debug(std::string& out, const FrameBound& v);
void append_debug(std::string& out, const FrameClause& v);
void append_debug(std::string& out, const Window& v);
void append_debug(std::string& out, const Over& v);
void append_debug(std::string& out, const WindowDef& v);
void append_debug(std::string& out, const JoinOperator& v);
void append_debug(std::string& out, const Indexed& v);
void append_debug(std::string& out, const As& v);
void append_debug(std::string& out, const JoinConstraint& v);
void append_debug(std::string& out, const FromClause& v);
void append_debug(std::string& out, const SelectTable& v);
void append_debug(std::string& out, const JoinedSelectTable& v);
void append_debug(std::string& out, const IndexedColumn& v);
void append_debug(std::string& out, const CommonTableExpr& v);
void append_debug(std::string& out, const With& v);
void append_debug(std::string& out, const ResultColumn& v);
void append_debug(std::string& out, const GroupBy& v);
void append_debug(std::string& out, const Limit& v);
void append_debug(std::string& out, const SelectInner& v);
void append_debug(std::string& out, const OneSelect& v);
void append_debug(std::string& out, const CompoundSelect& v);
void append_debug(std::string& out, const SelectBody& v);
void append_debug(std::string& out, const Select& v);
void append_debug(std::string& out, const DeferSubclause& v);
void append_debug(std::string& out, const RefArg& v);
void append_debug(std::string& out, const ForeignKeyClause& v);
void append_debug(std::string& out, const ColumnConstraint& v);
void append_debug(std::string& out, const NamedColumnConstraint& v);
void append_debug(std::string& out, const ColumnDefinition& v);
void append_debug(std::string& out, const TableConstraint& v);
void append_debug(std::string& out, const NamedTableConstraint& v);
void append_debug(std::string& out, const CreateTableBody& v);
void append_debug(std::string& out, const AlterTableBody& v);
void append_debug(std::string& out, const Set& v);
void append_debug(std::string& out, const UpsertIndex& v);
void append_debug(std::string& out, const UpsertDo& v);
void append_debug(std::string& out, const Upsert& v);
void append_debug(std::string& out, const InsertBody& v);
void append_debug(std::string& out, const TriggerEvent& v);
void append_debug(std::string& out, const TriggerCmdUpdate& v);
void append_debug(std::string& out, const TriggerCmdInsert& v);
void append_debug(std::string& out, const TriggerCmdDelete& v);
void append_debug(std::string& out, const TriggerCmd& v);
void append_debug(std::string& out, const PragmaBody& v);
void append_debug(std::string& out, const Stmt& v);
void append_debug(std::string& out, const Cmd& v);

// The debug text of a node as a new string.
template <class T>
std::string debug(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

}  // namespace quern_sqlite3_parser::parser::ast

/*
 * Builds the syntax-tree nodes the parser assembles and enforces SQL rules that a token sequence
 * alone does not settle, such as unique names, equal row widths and legal join words. Bad SQL
 * comes back as a ParserError through fail, whereas a token kind or word that a conversion does
 * not know throws InternalParserFault. Operands arrive by value and are moved into the new node.
 * The functions that grow a list or set check first, so a refused item is not added. FROM clauses
 * are built in steps: an operator left in the clause decides how the next table is stored.
 */
#include "quern_sqlite3_parser/parser/constructors.hpp"

#include <sstream>
#include <stdexcept>

#include "parser/engine.hpp"
#include "support/ascii.hpp"

namespace quern_sqlite3_parser::parser::ast {

using dialect::TokenType;

namespace {

// Thrown rather than returned, because reaching it means the grammar and these conversions
// disagree about which tokens can arrive, not that the SQL is wrong.
[[noreturn]] void unreachable() { throw InternalParserFault("internal error: entered unreachable code"); }

// Returns the bare error wrapper, so the same helper serves functions that return VoidResult and
// those that return a Result with a value.
support::Unexpected<ParserError> fail(std::string message) {
  return support::unexpected(ParserError::custom(std::move(message)));
}

}  // namespace

Operator operator_from(std::uint16_t kind) {
  switch (static_cast<TokenType>(kind)) {
    // Between two operands NOT stands for IS NOT; unary_operator_from maps the same token kind to
    // plain negation.
    case TokenType::NOT: return Operator::IsNot;
    case TokenType::OR: return Operator::Or;
    case TokenType::AND: return Operator::And;
    case TokenType::IS: return Operator::Is;
    case TokenType::NOT_EQUAL: return Operator::NotEquals;
    case TokenType::EQUAL: return Operator::Equals;
    case TokenType::GREATER: return Operator::Greater;
    case TokenType::LESS_EQUAL: return Operator::LessEquals;
    case TokenType::LESS: return Operator::Less;
    case TokenType::GREATER_EQUAL: return Operator::GreaterEquals;
    case TokenType::BIT_AND: return Operator::BitwiseAnd;
    case TokenType::BIT_OR: return Operator::BitwiseOr;
    case TokenType::LEFT_SHIFT: return Operator::LeftShift;
    case TokenType::RIGHT_SHIFT: return Operator::RightShift;
    case TokenType::PLUS: return Operator::Add;
    case TokenType::MINUS: return Operator::Subtract;
    case TokenType::STAR: return Operator::Multiply;
    case TokenType::SLASH: return Operator::Divide;
    case TokenType::PERCENT: return Operator::Modulus;
    case TokenType::CONCAT: return Operator::Concat;
    case TokenType::BIT_NOT: return Operator::BitwiseNot;
    default: unreachable();
  }
}

UnaryOperator unary_operator_from(std::uint16_t kind) {
  switch (static_cast<TokenType>(kind)) {
    case TokenType::NOT: return UnaryOperator::Not;
    case TokenType::PLUS: return UnaryOperator::Positive;
    case TokenType::MINUS: return UnaryOperator::Negative;
    case TokenType::BIT_NOT: return UnaryOperator::BitwiseNot;
    default: unreachable();
  }
}

// MATCH has a token kind of its own, but GLOB, LIKE and REGEXP share LIKE_WORD, so only the
// token's text, in either letter case, tells them apart.
LikeOperator like_operator_from_token(std::uint16_t kind, const dialect::Token& token) {
  if (kind == dialect::to_u16(TokenType::MATCH)) return LikeOperator::Match;
  if (kind == dialect::to_u16(TokenType::LIKE_WORD)) {
    const std::string_view t = token.text();
    if (support::ascii_iequals(t, "GLOB")) return LikeOperator::Glob;
    if (support::ascii_iequals(t, "LIKE")) return LikeOperator::Like;
    if (support::ascii_iequals(t, "REGEXP")) return LikeOperator::Regexp;
  }
  unreachable();
}

Literal literal_from_ctime_kw(const dialect::Token& token) {
  const std::string_view t = token.text();
  if (support::ascii_iequals(t, "CURRENT_DATE")) return Literal{Literal::Kind::CurrentDate, {}};
  if (support::ascii_iequals(t, "CURRENT_TIME")) return Literal{Literal::Kind::CurrentTime, {}};
  if (support::ascii_iequals(t, "CURRENT_TIMESTAMP")) return Literal{Literal::Kind::CurrentTimestamp, {}};
  unreachable();
}

Expr expr_id(const dialect::Token& token) { return Expr::Id{id_from_token(token)}; }

Expr expr_parenthesized(Expr e) {
  std::vector<Expr> items;
  items.push_back(std::move(e));
  return Expr::Parenthesized{std::move(items)};
}

Expr expr_binary(Expr lhs, std::uint16_t kind, Expr rhs) {
  return Expr::binary(std::move(lhs), operator_from(kind), std::move(rhs));
}

Expr expr_unary(std::uint16_t kind, Expr operand) { return Expr::unary(unary_operator_from(kind), std::move(operand)); }

Expr expr_ptr(Expr lhs, const dialect::Token& arrow, Expr rhs) {
  // The token's text decides, since no kind is passed in: exactly "->>" gives ArrowRightShift and
  // anything else ArrowRight.
  const Operator op = arrow.text() == "->>" ? Operator::ArrowRightShift : Operator::ArrowRight;
  return Expr::binary(std::move(lhs), op, std::move(rhs));
}

Expr expr_not_null(Expr e, std::uint16_t kind) {
  if (kind == dialect::to_u16(TokenType::ISNULL)) return Expr::IsNull{Owned<Expr>(std::move(e))};
  if (kind == dialect::to_u16(TokenType::NOTNULL)) return Expr::NotNull{Owned<Expr>(std::move(e))};
  unreachable();
}

Expr expr_collate(Expr e, const dialect::Token& collation) {
  return Expr::Collate{Owned<Expr>(std::move(e)), collation.unwrap()};
}

Expr expr_cast(Expr e, std::optional<Type> type) { return Expr::Cast{Owned<Expr>(std::move(e)), std::move(type)}; }

Expr expr_like(Expr lhs, bool not_, LikeOperator op, Expr rhs, std::optional<Expr> escape) {
  // Without an ESCAPE part the pointer stays empty, which is what the SQL writer tests before it
  // prints ESCAPE.
  Owned<Expr> esc = escape ? Owned<Expr>(std::move(*escape)) : Owned<Expr>();
  return Expr::Like{Owned<Expr>(std::move(lhs)), not_, op, Owned<Expr>(std::move(rhs)), std::move(esc)};
}

Expr expr_between(Expr lhs, bool not_, Expr start, Expr end) {
  return Expr::Between{Owned<Expr>(std::move(lhs)), not_, Owned<Expr>(std::move(start)), Owned<Expr>(std::move(end))};
}

// An absent list is a valid right side: the SQL writer prints it as IN ().
Expr expr_in_list(Expr lhs, bool not_, std::optional<std::vector<Expr>> rhs) {
  return Expr::InList{Owned<Expr>(std::move(lhs)), not_, std::move(rhs)};
}

Expr expr_in_select(Expr lhs, bool not_, Select rhs) {
  return Expr::InSelect{Owned<Expr>(std::move(lhs)), not_, Owned<Select>(std::move(rhs))};
}

// Absent args and an empty list differ: the SQL writer prints no parentheses for the first and
// "()" for the second.
Expr expr_in_table(Expr lhs, bool not_, QualifiedName rhs, std::optional<std::vector<Expr>> args) {
  return Expr::InTable{Owned<Expr>(std::move(lhs)), not_, std::move(rhs), std::move(args)};
}

Expr expr_sub_query(Select select) { return Expr::Subquery{Owned<Select>(std::move(select))}; }

VoidResult distinct_names_insert(DistinctNames& set, Name name) {
  if (set.contains(name)) return fail("column \"" + display(name) + "\" specified more than once");
  set.insert(std::move(name));
  return {};
}

namespace {

bool is_type_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// x INT GENERATED ALWAYS AS (1): GENERATED and ALWAYS may be read as words
// of the declared type; a generated column gives them back.
void strip_generated_always(Type& type) {
  // The words are views into type.name, so the name must stay untouched until the shortened text
  // is complete.
  std::vector<std::string_view> words;
  const std::string_view name = type.name;
  std::size_t i = 0;
  while (i < name.size()) {
    while (i < name.size() && is_type_space(name[i])) ++i;
    const std::size_t start = i;
    while (i < name.size() && !is_type_space(name[i])) ++i;
    // Trailing blanks end the scan with an empty run, which must not count as a word.
    if (i > start) words.push_back(name.substr(start, i - start));
  }
  const std::size_t n = words.size();
  // Only the last two words are tested: "INT GENERATED ALWAYS" gives n = 3 and keeps "INT", while
  // "GENERATED ALWAYS INT" is left alone.
  if (n < 2 || !support::ascii_iequals(words[n - 1], "ALWAYS") || !support::ascii_iequals(words[n - 2], "GENERATED")) return;
  std::string rest;
  // Written as k + 2 < n to leave out the last two words. With exactly two words nothing is copied
  // and the name becomes empty; otherwise each run of blanks between kept words shrinks to one
  // space.
  for (std::size_t k = 0; k + 2 < n; ++k) {
    if (k > 0) rest += ' ';
    rest += words[k];
  }
  type.name = std::move(rest);
}

}  // namespace

VoidResult add_column(NameMap<ColumnDefinition>& columns, ColumnDefinition column) {
  if (columns.contains(column.col_name)) return fail("duplicate column name: " + column.col_name.unquoted());
  if (column.col_type) {
    for (const auto& c : column.constraints) {
      if (std::holds_alternative<ColumnConstraint::Generated>(c.constraint.value)) {
        strip_generated_always(*column.col_type);
        // One pass is enough; a second Generated constraint must not strip two more words.
        break;
      }
    }
  }
  for (const auto& c : column.constraints) {
    if (const auto* fk = std::get_if<ColumnConstraint::ForeignKey>(&c.constraint.value)) {
      // A clause without a column list passes, as does a list of one.
      if (fk->clause.columns && fk->clause.columns->size() > 1) {
        return fail("foreign key on " + display(column.col_name) + " should reference only one column of table " +
                    display(fk->clause.tbl_name));
      }
    }
  }
  // The key is copied out first because the column that holds the name is moved away in the same
  // call.
  Name key = column.col_name;
  columns.insert(std::move(key), std::move(column));
  return {};
}

VoidResult from_clause_push(FromClause& clause, SelectTable table, std::optional<JoinConstraint> constraint) {
  std::optional<JoinOperator> op = std::move(clause.op);
  // Moving from an optional leaves it engaged, so it is cleared by hand; otherwise the next table
  // would find a used-up operator.
  clause.op.reset();
  // No pending operator means this is the first table. For "a JOIN b", a lands in select, and b,
  // arriving with the operator set, goes to joins.
  if (!op) {
    if (constraint) return fail("a JOIN clause is required before ON");
    clause.select = Owned<SelectTable>(std::move(table));
    return {};
  }
  if (const auto* typed = std::get_if<JoinOperator::TypedJoin>(&op->value)) {
    if (typed->join_type && typed->join_type->contains(JoinType::NATURAL) && constraint) {
      return fail("a NATURAL join may not have an ON or USING clause");
    }
  }
  if (!clause.joins) clause.joins.emplace();
  clause.joins->push_back(JoinedSelectTable{std::move(*op), std::move(table), std::move(constraint)});
  return {};
}

// Gives the number of result columns, or nullopt when some column is not a plain expression and
// the width cannot be read from the tree.
std::optional<std::size_t> column_count(const OneSelect& select) {
  if (const auto* v = std::get_if<OneSelect::Values>(&select.value)) {
    // values_push keeps the rows equally wide, so the first one speaks for all of them.
    return v->rows.empty() ? 0 : v->rows.front().size();
  }
  const auto& inner = *std::get<OneSelect::Select>(select.value).inner;
  for (const auto& c : inner.columns) {
    if (!std::holds_alternative<ResultColumn::Expr>(c.value)) return std::nullopt;
  }
  return inner.columns.size();
}

VoidResult select_body_push(SelectBody& body, Owned<OneSelect> select, CompoundOperator op) {
  const auto first = column_count(*body.select);
  const auto next = column_count(*select);
  // Each new SELECT is compared with the first one of the body, and the check is skipped when
  // either width is unknown. Widths 2 and 3 are refused; 2 and nullopt pass.
  if (first && next && *first != *next) {
    return fail("SELECTs to the left and right of " + display(op) +
                " do not have the same number of result columns");
  }
  if (!body.compounds) body.compounds.emplace();
  body.compounds->push_back(CompoundSelect{op, std::move(select)});
  return {};
}

VoidResult values_push(std::vector<std::vector<Expr>>& rows, std::vector<Expr> row) {
  // The first row sets the width, so an empty list accepts a row of any length.
  if (!rows.empty() && rows.front().size() != row.size()) return fail("all VALUES must have the same number of terms");
  rows.push_back(std::move(row));
  return {};
}

VoidResult add_cte(CteList& list, CommonTableExpr cte) {
  // The insertion doubles as the duplicate test, and the name goes in before the CTE that owns it
  // is moved.
  if (!list.names.insert(cte.tbl_name).second) return fail("duplicate WITH table name: " + display(cte.tbl_name));
  list.ctes.push_back(std::move(cte));
  return {};
}

support::Result<JoinType, ParserError> join_type_try_from(std::string_view word) {
  struct Entry {
    std::string_view word;
    std::uint8_t bits;
  };
  // LEFT, RIGHT and FULL carry the OUTER bit themselves, so LEFT and LEFT OUTER give the same
  // bits. CROSS carries INNER, which makes CROSS LEFT fail the clash test in join_operator_from.
  static constexpr Entry kWords[] = {
      {"CROSS", JoinType::INNER | JoinType::CROSS},
      {"FULL", JoinType::LEFT | JoinType::RIGHT | JoinType::OUTER},
      {"INNER", JoinType::INNER},
      {"LEFT", JoinType::LEFT | JoinType::OUTER},
      {"NATURAL", JoinType::NATURAL},
      {"OUTER", JoinType::OUTER},
      {"RIGHT", JoinType::RIGHT | JoinType::OUTER},
  };
  for (const auto& e : kWords) {
    if (support::ascii_iequals(word, e.word)) return JoinType{e.bits};
  }
  return fail("unsupported JOIN type: " + std::string(word));
}

support::Result<JoinOperator, ParserError> join_operator_from(const dialect::Token& word,
                                                             const std::optional<Name>& second,
                                                             const std::optional<Name>& third) {
  JoinType jt = TRY(join_type_try_from(word.text()));
  // The bits of up to three words are merged, so their order does not matter; an unknown word ends
  // the function with its own error.
  if (second) jt.bits |= TRY(join_type_try_from(second->as_str())).bits;
  if (third) jt.bits |= TRY(join_type_try_from(third->as_str())).bits;
  const bool inner_outer = jt.contains(JoinType::INNER) && jt.contains(JoinType::OUTER);
  // OUTER needs a side: NATURAL OUTER is refused, while NATURAL LEFT OUTER has the LEFT bit and
  // passes.
  const bool lone_outer =
      jt.contains(JoinType::OUTER) && !jt.contains(JoinType::LEFT) && !jt.contains(JoinType::RIGHT);
  if (inner_outer || lone_outer) {
    // The message repeats all the words given, since the fault lies in their combination.
    std::string words(word.text());
    for (const std::optional<Name>* n : {&second, &third})
      if (*n) words += " " + (*n)->as_str();
    return fail("unsupported JOIN type: " + words);
  }
  return JoinOperator{JoinOperator::TypedJoin{jt}};
}

}  // namespace quern_sqlite3_parser::parser::ast

// SQL text of the oracle's syntax trees. Every operator is parenthesised, so
// the text means what the tree says whatever the dialect's precedences.
#include <cmath>
#include <cstdio>

#include "oracle.hpp"

namespace oracle {

// Seventeen significant digits are enough for a double to read back as the same value, so a
// literal in the text loses nothing.
std::string real_text_exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  // %g drops the point of a whole number: 3.0 prints as "3", which SQL would read as an integer,
  // and so becomes "3.0". 1e20 prints as "1e+20" and is left alone because of its 'e'; inf and nan
  // are left alone because of their 'n'.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

bool Val::identical(const Val& o) const {
  if (t != o.t) return false;
  switch (t) {
    case T::Null: return true;
    case T::Int: return i == o.i;
    case T::Real: return r == o.r;
    case T::Text: return s == o.s;
  }
  return false;
}

std::string Val::sql() const {
  switch (t) {
    case T::Null: return "NULL";
    case T::Int: return i < 0 ? "(" + std::to_string(i) + ")" : std::to_string(i);
    // -0.0 is not below zero, so its sign has to be asked for; it is then written (-0.0), in
    // parentheses like other negative numbers.
    case T::Real: return r < 0 || (r == 0 && std::signbit(r)) ? "(" + real_text_exact(r) + ")" : real_text_exact(r);
    case T::Text: {
      std::string out = "'";
      for (char ch : s) {
        // A quote inside the text is doubled, or it would end the literal early: it's becomes
        // 'it''s'.
        if (ch == '\'') out += '\'';
        out += ch;
      }
      return out + "'";
    }
  }
  return "NULL";
}

std::string coll_name(Coll c) {
  switch (c) {
    case Coll::Binary: return "BINARY";
    case Coll::NoCase: return "NOCASE";
    case Coll::Rtrim: return "RTRIM";
  }
  return "BINARY";
}

namespace {

// Gives the bare token; render puts the blanks around it, without which word operators such as IS
// and AND would run into their operands.
const char* bin_text(BinOp op) {
  switch (op) {
    case BinOp::Add: return "+";
    case BinOp::Sub: return "-";
    case BinOp::Mul: return "*";
    case BinOp::Div: return "/";
    case BinOp::Mod: return "%";
    case BinOp::Concat: return "||";
    case BinOp::Eq: return "=";
    case BinOp::Ne: return "<>";
    case BinOp::Lt: return "<";
    case BinOp::Le: return "<=";
    case BinOp::Gt: return ">";
    case BinOp::Ge: return ">=";
    case BinOp::Is: return "IS";
    case BinOp::IsNot: return "IS NOT";
    case BinOp::And: return "AND";
    case BinOp::Or: return "OR";
  }
  return "?";
}

// An empty vector gives an empty string, so a function without arguments comes out as f().
std::string list(const std::vector<Expr>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + render(v[i]);
  return s;
}

// Writes one SELECT from its columns to HAVING. WITH, ORDER BY and LIMIT belong to the whole
// compound and are written once by render(const Select&), so those set on a compound member do not
// reach the text. The vectors where, having, on and sub serve as optional values: empty means
// absent, and otherwise element 0 is used.
std::string core(const Select& s) {
  std::string out = "SELECT ";
  if (s.distinct) out += "DISTINCT ";
  for (std::size_t i = 0; i < s.cols.size(); ++i) {
    out += (i ? ", " : "") + render(s.cols[i].e);
    if (!s.cols[i].alias.empty()) out += " AS " + s.cols[i].alias;
  }
  for (std::size_t i = 0; i < s.from.size(); ++i) {
    const FromItem& f = s.from[i];
    // The first item has nothing to its left, so its join kind and its ON condition are ignored.
    if (i == 0) out += " FROM ";
    else if (f.join == FromItem::Join::Comma) out += ", ";
    else if (f.join == FromItem::Join::Inner) out += " JOIN ";
    else out += " LEFT JOIN ";
    out += f.sub.empty() ? f.name : "(" + render(f.sub[0]) + ")";
    if (!f.alias.empty()) out += " AS " + f.alias;
    if (i > 0 && f.join != FromItem::Join::Comma && !f.on.empty()) out += " ON " + render(f.on[0]);
  }
  if (!s.where.empty()) out += " WHERE " + render(s.where[0]);
  if (!s.group_by.empty()) out += " GROUP BY " + list(s.group_by);
  if (!s.having.empty()) out += " HAVING " + render(s.having[0]);
  return out;
}

}  // namespace

// Works by recursion, reading children by position. The tree must already have the shape its
// operator needs: two kids for Bin, three for Between, at least one for InList, and a sub[0] for
// InSel, Exists and Scalar.
std::string render(const Expr& e) {
  switch (e.op) {
    case Op::Lit: return e.lit.sql();
    case Op::Col: return e.qual.empty() ? e.name : e.qual + "." + e.name;
    case Op::Neg:
      // COLLATE binds tighter than the unary minus: keep it inside.
      if (e.kids[0].op == Op::Collate && !e.kids[0].paren) return "(- (" + render(e.kids[0]) + "))";
      return "(- " + render(e.kids[0]) + ")";
    case Op::Not: return "(NOT " + render(e.kids[0]) + ")";
    case Op::Bin: return "(" + render(e.kids[0]) + " " + bin_text(e.bop) + " " + render(e.kids[1]) + ")";
    case Op::IsNull: return "(" + render(e.kids[0]) + " IS NULL)";
    case Op::NotNull: return "(" + render(e.kids[0]) + " IS NOT NULL)";
    case Op::Between:
      return "(" + render(e.kids[0]) + (e.negated ? " NOT" : "") + " BETWEEN " + render(e.kids[1]) + " AND " +
             render(e.kids[2]) + ")";
    case Op::InList: {
      // kids[0] is the operand tested; the list proper starts at kids[1].
      std::vector<Expr> items(e.kids.begin() + 1, e.kids.end());
      return "(" + render(e.kids[0]) + (e.negated ? " NOT" : "") + " IN (" + list(items) + "))";
    }
    case Op::InSel:
      return "(" + render(e.kids[0]) + (e.negated ? " NOT" : "") + " IN (" + render(e.sub[0]) + "))";
    case Op::Exists: return std::string(e.negated ? "(NOT EXISTS (" : "(EXISTS (") + render(e.sub[0]) + "))";
    case Op::Scalar: return "(" + render(e.sub[0]) + ")";
    case Op::Collate:
      return e.paren ? "(" + render(e.kids[0]) + " COLLATE " + coll_name(e.coll) + ")"
                     : render(e.kids[0]) + " COLLATE " + coll_name(e.coll);
    case Op::Cast: return "CAST(" + render(e.kids[0]) + " AS " + e.type + ")";
    case Op::Case: {
      std::string s = "CASE";
      // kids holds the base if there is one, then WHEN/THEN pairs, then perhaps an ELSE. With a
      // base and four kids, kid 0 is the base, 1 and 2 form the pair, and the odd one left over,
      // 3, is the ELSE. Four kids without a base make two pairs and no ELSE.
      std::size_t i = 0;
      if (e.base) s += " " + render(e.kids[i++]);
      for (; i + 1 < e.kids.size(); i += 2) s += " WHEN " + render(e.kids[i]) + " THEN " + render(e.kids[i + 1]);
      if (i < e.kids.size()) s += " ELSE " + render(e.kids[i]);
      return s + " END";
    }
    case Op::Func: return e.fname + "(" + list(e.kids) + ")";
    case Op::Agg:
      return e.fname + "(" + (e.star ? std::string("*") : (e.distinct ? "DISTINCT " : "") + list(e.kids)) + ")";
  }
  return "NULL";
}

std::string render(const Select& s) {
  std::string out;
  for (std::size_t i = 0; i < s.with.size(); ++i)
    out += (i ? ", " : "WITH ") + s.with[i].name + " AS (" + render(s.with[i].body[0]) + ")";
  if (!out.empty()) out += " ";
  out += core(s);
  for (const auto& [op, m] : s.compound) {
    switch (op) {
      case Compound::UnionAll: out += " UNION ALL "; break;
      case Compound::Union: out += " UNION "; break;
      case Compound::Intersect: out += " INTERSECT "; break;
      case Compound::Except: out += " EXCEPT "; break;
    }
    out += core(m);
  }
  for (std::size_t i = 0; i < s.order_by.size(); ++i) {
    const OrderTerm& o = s.order_by[i];
    out += i ? ", " : " ORDER BY ";
    // A positive pos is a 1-based result column and carries its collation in coll. Otherwise the
    // expression is rendered, and a collation has to be part of its tree.
    if (o.pos > 0) {
      out += std::to_string(o.pos);
      if (o.coll) out += " COLLATE " + coll_name(*o.coll);
    } else {
      out += render(o.e);
    }
    if (o.desc) out += " DESC";
  }
  // SQLite takes OFFSET only after a LIMIT, and a negative limit means no limit: an offset of 3
  // alone gives LIMIT -1 OFFSET 3.
  if (s.limit || s.offset) out += " LIMIT " + std::to_string(s.limit ? *s.limit : -1);
  if (s.offset) out += " OFFSET " + std::to_string(*s.offset);
  return out;
}

std::string create_table_sql(const Table& t) {
  std::string s = "CREATE TABLE " + t.name + "(";
  for (std::size_t i = 0; i < t.cols.size(); ++i) {
    const ColumnDef& c = t.cols[i];
    s += (i ? ", " : "") + c.name;
    // ipk overrides the declared type: SQLite makes a column the rowid only when its type is
    // spelled exactly INTEGER.
    if (c.ipk) s += " INTEGER PRIMARY KEY";
    else if (!c.type.empty()) s += " " + c.type;
    if (c.coll) s += " COLLATE " + coll_name(*c.coll);
  }
  return s + ")";
}

// There is no column list, so the row needs one value per column, in the order of t.cols.
std::string insert_sql(const Table& t, const std::vector<Val>& row) {
  std::string s = "INSERT INTO " + t.name + " VALUES (";
  for (std::size_t i = 0; i < row.size(); ++i) s += (i ? ", " : "") + row[i].sql();
  return s + ")";
}

// The order matters: a table exists and is filled before the views and indexes that may name it,
// and ANALYZE comes last so that its statistics cover the rows and the indexes.
std::vector<std::string> Case::setup_sql() const {
  std::vector<std::string> out;
  for (const Table& t : tables) {
    out.push_back(create_table_sql(t));
    for (const auto& r : t.rows) out.push_back(insert_sql(t, r));
  }
  for (const View& v : views) out.push_back("CREATE VIEW " + v.name + " AS " + render(v.body));
  for (const std::string& i : indexes) out.push_back(i);
  if (analyze) out.push_back("ANALYZE");
  return out;
}

}  // namespace oracle

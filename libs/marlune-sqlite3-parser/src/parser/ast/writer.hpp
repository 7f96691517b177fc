#pragma once
// The helper every node writer uses: it forwards tokens to a stream and
// remembers the first failure, after which nothing more is appended.

#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_sqlite3_parser::parser::ast::detail {

class Writer {
 public:
  explicit Writer(TokenStream& stream) : stream_(stream) {}

  bool ok() const noexcept { return ok_; }
  TokenResult result() const {
    if (ok_) return {};
    return support::unexpected(StreamError{});
  }

  // Out of line on purpose: writers recurse through subqueries, and keeping
  // the stream calls out of their frames keeps deep nesting within the stack.
  void kw(TokenKind kind);
  void text(TokenKind kind, std::string_view t);
  void name(std::string_view n);
  void name(const Name& n) { name(n.as_str()); }

  // Items separated by ",".
  template <class Seq, class F>
  void comma(const Seq& items, F&& each) {
    bool first = true;
    for (const auto& item : items) {
      if (!first) kw(TokenKind::COMMA);
      first = false;
      each(item);
    }
  }

  TokenStream& stream() { return stream_; }

 private:
  TokenStream& stream_;
  bool ok_ = true;
};

// Node writers shared between the source files.
void write(Writer& w, const Expr& e);
void write(Writer& w, const Select& s);
void write(Writer& w, const SortedColumn& c);
void write(Writer& w, const FunctionTail& t);
void write(Writer& w, const Window& win);
void write(Writer& w, const QualifiedName& q);
void write(Writer& w, const Type& t);
void write(Writer& w, const Literal& l);
void write(Writer& w, const FromClause& f);
void write(Writer& w, const ResultColumn& c);
void write(Writer& w, const IndexedColumn& c);
void write(Writer& w, const As& a);
void write(Writer& w, const Indexed& i);
void write(Writer& w, const With& with);
void write(Writer& w, const Limit& l);
void write(Writer& w, const Set& s);
void write(Writer& w, const Upsert& u);
void write_resolve(Writer& w, ResolveType r);

inline void write_exprs(Writer& w, const std::vector<Expr>& items) {
  w.comma(items, [&w](const Expr& e) { write(w, e); });
}
inline void write_sorted(Writer& w, const std::vector<SortedColumn>& items) {
  w.comma(items, [&w](const SortedColumn& c) { write(w, c); });
}
inline void write_names(Writer& w, const DistinctNames& names) {
  w.comma(names, [&w](const Name& n) { w.name(n); });
}

}  // namespace quern_sqlite3_parser::parser::ast::detail

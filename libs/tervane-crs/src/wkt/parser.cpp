/*
 * Builds a tree of WktNode from a token list by recursive descent, and offers the lookups with
 * which builders pick values out of that tree. parse_element reads one bracketed element through
 * the shared Cursor, calls itself for nested elements and keeps the values in source order. The
 * lookups scan a node's direct values only and skip other kinds, so positions count within one
 * kind. Returned pointers and views refer into the node, so they must not outlive it or a change
 * to its values.
 */
#include "tervane_crs/wkt/parser.hpp"
#include "support/ascii.hpp"

namespace tervane_crs::wkt::parser {

using tervane_core::fail;
using tervane_core::ProjError;
using tervane_core::ProjResult;
using tokenizer::Token;

namespace {

// Keeps the cursor's depth balanced on every way out of parse_element.
class DepthGuard {
 public:
  explicit DepthGuard(Cursor& c) noexcept : c_(c) { ++c_.depth; }
  ~DepthGuard() { --c_.depth; }
  // A copy would lower the depth a second time for a single increment.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  Cursor& c_;
};

}  // namespace

bool keyword_equals(std::string_view a, std::string_view b) noexcept { return support::ascii_iequals(a, b); }

const WktNode* WktNode::child_node(std::string_view kw) const noexcept {
  for (const auto& v : values)
    if (v.kind == WktValue::Kind::Node && keyword_equals(v.node.keyword, kw)) return &v.node;
  return nullptr;
}

// Document order decides, not the order of the keywords: the first child matching one of them is
// returned.
const WktNode* WktNode::child_node_any(std::initializer_list<std::string_view> kws) const noexcept {
  for (const auto& v : values) {
    if (v.kind != WktValue::Kind::Node) continue;
    for (auto kw : kws)
      if (keyword_equals(v.node.keyword, kw)) return &v.node;
  }
  return nullptr;
}

std::vector<const WktNode*> WktNode::child_nodes() const {
  std::vector<const WktNode*> out;
  for (const auto& v : values)
    if (v.kind == WktValue::Kind::Node) out.push_back(&v.node);
  return out;
}

std::optional<std::string_view> WktNode::first_quoted() const noexcept {
  for (const auto& v : values)
    if (v.kind == WktValue::Kind::Quoted) return std::string_view(v.text);
  return std::nullopt;
}

std::optional<std::string_view> WktNode::second_quoted() const noexcept {
  bool seen = false;
  for (const auto& v : values) {
    if (v.kind != WktValue::Kind::Quoted) continue;
    if (seen) return std::string_view(v.text);
    seen = true;
  }
  return std::nullopt;
}

// Counts from zero among numbers alone: in PRIMEM["Paris",2.5], n = 0 gives 2.5 and n = 1 gives
// nothing.
std::optional<double> WktNode::nth_number(std::size_t n) const noexcept {
  for (const auto& v : values) {
    if (v.kind != WktValue::Kind::Number) continue;
    if (n == 0) return v.number;
    --n;
  }
  return std::nullopt;
}

std::vector<double> WktNode::numbers() const {
  std::vector<double> out;
  for (const auto& v : values)
    if (v.kind == WktValue::Kind::Number) out.push_back(v.number);
  return out;
}

// Only a missing quoted text gives "unknown"; an empty one is returned as empty.
std::string WktNode::name_or_unknown() const {
  auto q = first_quoted();
  return q ? std::string(*q) : std::string("unknown");
}

ProjResult<WktNode> parse_element(Cursor& cursor) {
  // Tested before the guard raises the depth, so the limit bounds the recursion, and with it the
  // stack, on deeply nested input.
  if (cursor.depth >= kMaxDepth) return fail(ProjError::InvalidSyntax);
  DepthGuard guard(cursor);

  const Token* kw = cursor.bump();
  if (kw == nullptr || kw->kind != Token::Kind::Word) return fail(ProjError::InvalidSyntax);
  const Token* open = cursor.bump();
  if (open == nullptr || open->kind != Token::Kind::Open) return fail(ProjError::InvalidSyntax);

  WktNode node;
  node.keyword = kw->text;
  // Empty brackets are accepted here only; within the loop a value must follow each comma, so
  // A[1,] fails.
  if (const Token* t = cursor.peek(); t != nullptr && t->kind == Token::Kind::Close) {
    cursor.bump();
    return node;
  }

  for (;;) {
    const Token* t = cursor.peek();
    if (t == nullptr) return fail(ProjError::InvalidSyntax);
    switch (t->kind) {
      case Token::Kind::Number:
        node.values.push_back(WktValue{WktValue::Kind::Number, {}, t->number, {}});
        cursor.bump();
        break;
      case Token::Kind::Quoted:
        node.values.push_back(WktValue{WktValue::Kind::Quoted, t->text, 0.0, {}});
        cursor.bump();
        break;
      case Token::Kind::Word: {
        // Looks past the word without consuming it, because the recursive call reads the keyword
        // itself.
        const Token* after = cursor.peek(1);
        if (after != nullptr && after->kind == Token::Kind::Open) {
          auto child = parse_element(cursor);
          if (!child) return fail(std::move(child).error());
          node.values.push_back(WktValue{WktValue::Kind::Node, {}, 0.0, std::move(*child)});
        } else {
          node.values.push_back(WktValue{WktValue::Kind::Word, t->text, 0.0, {}});
          cursor.bump();
        }
        break;
      }
      case Token::Kind::Open:
      case Token::Kind::Close:
      case Token::Kind::Comma:
        return fail(ProjError::InvalidSyntax);
    }
    // A nested element has already consumed its own closing bracket: in A[B[2]] this reads the
    // outer one.
    const Token* sep = cursor.bump();
    if (sep == nullptr) return fail(ProjError::InvalidSyntax);
    if (sep->kind == Token::Kind::Close) return node;
    if (sep->kind != Token::Kind::Comma) return fail(ProjError::InvalidSyntax);
  }
}

}  // namespace tervane_crs::wkt::parser

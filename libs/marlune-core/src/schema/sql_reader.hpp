#pragma once
// Shared steps of the readers of stored CREATE texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quern_core/error.hpp"
#include "quern_core/schema/column.hpp"

namespace quern_core::schema_detail {

// The first statement of the text when it is a plain one (not an EXPLAIN
// form); nothing when there is none. A parse failure is a LexerError. With
// `nesting`, the statement's nesting depth is stored there.
QuernResult<std::optional<ast::Stmt>> first_plain_statement(std::string_view sql, std::uint32_t* nesting = nullptr);

// The text, as written, of an expression that is a bare identifier.
std::optional<std::string_view> identifier_text(const ast::Expr& e) noexcept;

// The display text of an expression.
std::string expr_text(const ast::Expr& e);

}  // namespace quern_core::schema_detail

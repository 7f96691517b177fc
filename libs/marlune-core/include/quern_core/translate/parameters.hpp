#pragma once
// Numbering the parameter references of one statement.
//
// A statement's parameters are numbered once, on its syntax tree, in the
// order the references stand in the SQL text; planning, optimisation and
// code generation may then move expressions about (a WHERE term becomes a
// seek key read first, BETWEEN is split and its operand copied, a subquery
// is planned as its own level) without changing any index. Expression
// translation looks the indexes up with Parameters::index_for.

#include "quern_core/error.hpp"
#include "quern_core/vdbe/parameters.hpp"
#include "quern_sqlite3_parser/parser/ast/ast.hpp"

namespace quern_core {

// Pushes every parameter reference of the statement onto `parameters` in
// text order, subqueries, CTEs, compound arms and DML clauses included: a
// bare ? takes one more than the largest index so far, ?NNN is NNN, a
// named reference keeps the index of its first occurrence. Each bare ? is
// renamed "__param_N" after the index N it got, so that it keeps N however
// it is copied later, and so that two of them never compare equal. The
// errors are those of Parameters::push.
//
// The tree holds no record of LIMIT a, b having been written in that form;
// its two expressions are numbered as LIMIT b OFFSET a.
QuernResult<void> number_parameters(quern_sqlite3_parser::parser::ast::Stmt& stmt, vdbe::Parameters& parameters);
QuernResult<void> number_parameters(quern_sqlite3_parser::parser::ast::Select& select,
                                    vdbe::Parameters& parameters);

}  // namespace quern_core

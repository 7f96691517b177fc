#pragma once
// Compiling SQL text into programs against a schema made in the test, and
// the listings of those programs.

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "planner_fixture.hpp"
#include "quern_core/translate/emitter.hpp"
#include "quern_core/translate/parameters.hpp"
#include "quern_core/vdbe/builder.hpp"
#include "quern_core/vdbe/explain.hpp"

namespace quern_core::emit_test {

using planner_test::make_schema;
using planner_test::parse_select;

struct Compiled {
  QuernResult<std::size_t> result;
  vdbe::Program program;
};

inline Compiled compile(const Schema& schema, std::string_view sql, const PlanningSymbols& syms = {}) {
  vdbe::ProgramBuilder builder(vdbe::ProgramBuilderOptions{0, 0, 0, vdbe::CompileMode::Explain});
  builder.begin_program();
  ast::Select select = parse_select(sql);
  // Parameters are numbered on the tree first, as the statement entry does.
  if (auto numbered = number_parameters(select, builder.parameters()); !numbered)
    return {support::unexpected(std::move(numbered).error()), {}};
  auto r = translate_select(schema, std::move(select), syms, builder, QueryDestination{});
  if (!r) return {std::move(r), {}};
  return {std::move(r), std::move(builder).build(nullptr, false)};
}

// The listing of a compiled program, one line per instruction.
inline std::vector<std::string> listing(const vdbe::Program& program) {
  std::vector<std::string> lines;
  for (std::uint32_t a = 0; a < program.instructions.size(); ++a)
    lines.push_back(vdbe::explain::insn_to_str(program, a, program.instructions[a].first, "", program.comment_at(a)));
  return lines;
}

// The opcode names of a compiled program, in order.
inline std::vector<std::string> opcodes(const vdbe::Program& program) {
  std::vector<std::string> names;
  for (const auto& [insn, handler] : program.instructions) names.emplace_back(vdbe::insn_kind_name(insn.index()));
  return names;
}

// The instructions of one kind, in program order.
template <class T>
std::vector<const T*> all_of(const vdbe::Program& program) {
  std::vector<const T*> out;
  for (const auto& [insn, handler] : program.instructions)
    if (const T* i = std::get_if<T>(&static_cast<const vdbe::InsnVariant&>(insn))) out.push_back(i);
  return out;
}

// The first instruction of a kind; a program without one fails the test
// with an exception instead of reading past an empty list.
template <class T>
const T* first_of(const vdbe::Program& program) {
  const auto all = all_of<T>(program);
  if (all.empty()) throw std::runtime_error("the program has no instruction of that kind");
  return all.front();
}

// The address of the first instruction of a kind at or after `from`; the
// program size when there is none.
template <class T>
std::uint32_t address_of(const vdbe::Program& program, std::uint32_t from = 0) {
  for (std::uint32_t a = from; a < program.instructions.size(); ++a)
    if (std::holds_alternative<T>(static_cast<const vdbe::InsnVariant&>(program.instructions[a].first))) return a;
  return static_cast<std::uint32_t>(program.instructions.size());
}

inline std::string error_of(const Compiled& c) { return c.result ? "<ok>" : c.result.error().message(); }

inline std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace quern_core::emit_test

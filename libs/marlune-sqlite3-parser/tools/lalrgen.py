#!/usr/bin/env python3
"""LALR(1) parse-table generator for the SQL grammar.

Reads a grammar file (see src/parser/generated/parse.y for the notation) and
writes C++ sources for the table-driven engine:

  parse_tables.hpp   the packed action tables and the rule tables
  parse_values.hpp   the variant that a parser stack slot holds
  parse_actions.cpp  the action of every rule
  parse_rules.hpp    the text of every rule (for coverage reports in tests)

Beyond plain LALR(1) the notation supports what the SQL grammar needs:
token classes (A|B|C stands for any of the kinds), a wildcard terminal,
fallback kinds that the engine retries as another kind, operator precedence
and associativity with per-rule overrides ([TOKEN] after a rule), explicit
rule numbers, and default reductions.

Conflicts are resolved as follows. Shift/reduce: by precedence when both the
token and the rule have one (higher wins; at equal level left associativity
reduces, right associativity shifts, nonassociative gives an error); without
precedence the shift is kept and the conflict is reported. Reduce/reduce: the
rule of higher precedence wins when both have different precedences;
otherwise the rule with the lower number wins and the conflict is reported.
The build fails when the number of reported conflicts differs from %expect.

Usage: lalrgen.py GRAMMAR OUTDIR [--report FILE]
"""

import argparse
import os
import re
import sys


class GrammarError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading the grammar file


def lex(text):
    """Yields (kind, value, line). Kinds: ident, num, directive, code, punct."""
    i = 0
    n = len(text)
    line = 1
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            if j < 0:
                raise GrammarError(f"line {line}: unterminated comment")
            line += text.count("\n", i, j)
            i = j + 2
        elif c == "{":
            start_line = line
            j = skip_code(text, i)
            line += text.count("\n", i, j)
            yield ("code", text[i + 1:j - 1], start_line)
            i = j
        elif c == "%":
            m = re.compile(r"%[a-z_]+").match(text, i)
            if not m:
                raise GrammarError(f"line {line}: bad directive")
            yield ("directive", m.group(0)[1:], line)
            i = m.end()
        elif text.startswith("::=", i):
            yield ("punct", "::=", line)
            i += 3
        elif c in ".()[]|":
            yield ("punct", c, line)
            i += 1
        elif c.isdigit():
            m = re.compile(r"\d+").match(text, i)
            yield ("num", int(m.group(0)), line)
            i = m.end()
        elif c.isalpha() or c == "_":
            m = re.compile(r"[A-Za-z_][A-Za-z0-9_]*").match(text, i)
            yield ("ident", m.group(0), line)
            i = m.end()
        else:
            raise GrammarError(f"line {line}: unexpected character {c!r}")


def skip_code(text, i):
    """Returns the index just past the brace block that starts at text[i].
    Skips C++ string and character literals and comments."""
    depth = 0
    n = len(text)
    while i < n:
        c = text[i]
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2) + 1
        i += 1
    raise GrammarError("unterminated code block")


class Rule:
    def __init__(self, number, lhs, lhs_label, rhs, labels, prec, code, line):
        self.number = number
        self.lhs = lhs            # nonterminal name
        self.lhs_label = lhs_label
        self.rhs = rhs            # list of symbol names or tuples (class)
        self.labels = labels      # label per rhs position or None
        self.prec_name = prec     # explicit [TOKEN] or None
        self.code = code          # action code or None
        self.line = line
        self.precsym = None       # terminal index deciding the precedence

    def text(self):
        parts = []
        for s in self.rhs:
            parts.append("|".join(s) if isinstance(s, tuple) else s)
        return f"{self.lhs} ::= {' '.join(parts)}".rstrip()


class Grammar:
    def __init__(self):
        self.terminals = []        # names by kind number
        self.term_index = {}
        self.fallback = {}         # kind -> kind
        self.wildcard = None
        self.prec = {}             # terminal index -> (level, assoc)
        self.start = None
        self.types = {}            # nonterminal -> C++ type
        self.nest = set()          # nonterminals whose building rules add a level
        self.nest_rules = set()
        self.include = ""
        self.header = ""
        self.expect = 0
        self.rules = []

    def parse(self, text):
        toks = list(lex(text))
        pos = 0
        level = 0

        def take():
            nonlocal pos
            if pos >= len(toks):
                raise GrammarError("unexpected end of grammar")
            t = toks[pos]
            pos += 1
            return t

        def until_dot():
            out = []
            while True:
                t = take()
                if t[0] == "punct" and t[1] == ".":
                    return out
                out.append(t)

        while pos < len(toks):
            kind, val, line = take()
            if kind == "directive":
                if val == "token":
                    for t in until_dot():
                        self.term_index[t[1]] = len(self.terminals)
                        self.terminals.append(t[1])
                elif val == "fallback":
                    names = [t[1] for t in until_dot()]
                    target = self.term(names[0], line)
                    for nm in names[1:]:
                        self.fallback[self.term(nm, line)] = target
                elif val == "wildcard":
                    names = until_dot()
                    self.wildcard = self.term(names[0][1], line)
                elif val in ("left", "right", "nonassoc"):
                    level += 1
                    for t in until_dot():
                        ti = self.term(t[1], line)
                        if ti in self.prec:
                            raise GrammarError(f"line {line}: {t[1]} has a precedence already")
                        self.prec[ti] = (level, val)
                elif val == "start_symbol":
                    self.start = until_dot()[0][1]
                elif val == "type":
                    name = take()
                    code = take()
                    if code[0] != "code":
                        raise GrammarError(f"line {line}: %type needs {{type}}")
                    self.types[name[1]] = code[1].strip()
                elif val == "nest":
                    self.nest.update(t[1] for t in until_dot())
                elif val == "nest_rule":
                    self.nest_rules.update(int(t[1]) for t in until_dot())
                elif val == "include":
                    self.include += take()[1]
                elif val == "header":
                    self.header += take()[1]
                elif val == "expect":
                    self.expect = until_dot()[0][1]
                else:
                    raise GrammarError(f"line {line}: unknown directive %{val}")
            elif kind == "num":
                pos = self.parse_rule(toks, pos, val, line)
            else:
                raise GrammarError(f"line {line}: expected a rule number or a directive, got {val!r}")

    def term(self, name, line):
        if name not in self.term_index:
            raise GrammarError(f"line {line}: unknown terminal {name}")
        return self.term_index[name]

    def parse_rule(self, toks, pos, number, line):
        def at(k):
            return toks[k] if k < len(toks) else ("eof", None, line)

        kind, lhs, _ = at(pos)
        if kind != "ident":
            raise GrammarError(f"line {line}: rule {number} needs a left-hand side")
        pos += 1
        lhs_label = None
        if at(pos)[1] == "(":
            lhs_label = at(pos + 1)[1]
            pos += 3
        if at(pos)[1] != "::=":
            raise GrammarError(f"line {line}: rule {number}: expected ::=")
        pos += 1
        rhs, labels = [], []
        while at(pos)[1] != ".":
            kind, name, _ = at(pos)
            if kind != "ident":
                raise GrammarError(f"line {line}: rule {number}: unexpected {name!r}")
            pos += 1
            sym = name
            if at(pos)[1] == "|":
                members = [name]
                while at(pos)[1] == "|":
                    members.append(at(pos + 1)[1])
                    pos += 2
                sym = tuple(members)
            label = None
            if at(pos)[1] == "(":
                label = at(pos + 1)[1]
                pos += 3
            rhs.append(sym)
            labels.append(label)
        pos += 1
        prec = None
        if at(pos)[1] == "[":
            prec = at(pos + 1)[1]
            pos += 3
        code = None
        if at(pos)[0] == "code":
            code = at(pos)[1]
            pos += 1
        self.rules.append(Rule(number, lhs, lhs_label, rhs, labels, prec, code, line))
        return pos


# ---------------------------------------------------------------------------
# Analysis


class Analysis:
    def __init__(self, g):
        self.g = g
        nt = len(g.terminals)
        self.nterm = nt
        rules = sorted(g.rules, key=lambda r: r.number)
        for i, r in enumerate(rules):
            if r.number != i:
                raise GrammarError(f"rule numbers must run 0..N-1 without gaps (missing {i})")
        self.rules = rules
        # Nonterminals: the start symbol first, then in order of first use.
        order = [g.start]
        seen = {g.start}
        for r in rules:
            for s in [r.lhs] + [x for x in r.rhs if not isinstance(x, tuple)]:
                if s not in g.term_index and s not in seen:
                    seen.add(s)
                    order.append(s)
        self.nonterminals = order
        self.nt_index = {name: nt + i for i, name in enumerate(order)}
        self.nsymbol = nt + len(order)
        lhs_names = {r.lhs for r in rules}
        for name in order:
            if name not in lhs_names:
                raise GrammarError(f"nonterminal {name} has no rule")
        # Encode rules: rhs as lists of symbol codes; a class is a frozenset.
        self.lhs = []
        self.rhs = []
        for r in rules:
            self.lhs.append(self.nt_index[r.lhs])
            enc = []
            for s in r.rhs:
                if isinstance(s, tuple):
                    enc.append(frozenset(g.term(m, r.line) for m in s))
                elif s in g.term_index:
                    enc.append(g.term_index[s])
                else:
                    enc.append(self.nt_index[s])
            self.rhs.append(enc)
        self.rules_of = {}
        for i, l in enumerate(self.lhs):
            self.rules_of.setdefault(l, []).append(i)
        self.rule_prec()
        self.first_sets()

    def is_term(self, s):
        return isinstance(s, frozenset) or s < self.nterm

    def term_mask(self, s):
        if isinstance(s, frozenset):
            m = 0
            for t in s:
                m |= 1 << t
            return m
        return 1 << s

    def rule_prec(self):
        g = self.g
        self.rprec = []
        for r, enc in zip(self.rules, self.rhs):
            p = None
            if r.prec_name:
                p = g.prec.get(g.term(r.prec_name, r.line))
                if p is None:
                    raise GrammarError(f"rule {r.number}: [{r.prec_name}] has no precedence")
            else:
                for s in enc:
                    if not self.is_term(s):
                        continue
                    members = sorted(s) if isinstance(s, frozenset) else [s]
                    for t in members:
                        if t in g.prec:
                            p = g.prec[t]
                            break
                    if p:
                        break
            self.rprec.append(p)

    def first_sets(self):
        self.nullable = set()
        self.first = {n: 0 for n in range(self.nterm, self.nsymbol)}
        changed = True
        while changed:
            changed = False
            for i, enc in enumerate(self.rhs):
                l = self.lhs[i]
                f = self.first[l]
                all_null = True
                for s in enc:
                    if self.is_term(s):
                        f |= self.term_mask(s)
                        all_null = False
                        break
                    f |= self.first[s]
                    if s not in self.nullable:
                        all_null = False
                        break
                if f != self.first[l]:
                    self.first[l] = f
                    changed = True
                if all_null and l not in self.nullable:
                    self.nullable.add(l)
                    changed = True

    def first_of_seq(self, seq):
        """(mask, nullable) of a symbol sequence."""
        m = 0
        for s in seq:
            if self.is_term(s):
                return m | self.term_mask(s), False
            m |= self.first[s]
            if s not in self.nullable:
                return m, False
        return m, True


# ---------------------------------------------------------------------------
# LR(0) states with LALR(1) look-aheads (propagation of follow sets)


class State:
    def __init__(self, index, kernel):
        self.index = index
        self.kernel = kernel          # tuple of configs (rule, dot)
        self.configs = []             # kernel + closure, in order
        self.follow = {}              # config -> term mask
        self.links = {}               # config -> list of (state, config)
        self.goto = {}                # symbol code (terminal or nonterminal) -> state index


def build_states(a):
    start_rules = a.rules_of[a.nt_index[a.g.start]]
    kernel0 = tuple((r, 0) for r in start_rules)
    states = []
    by_kernel = {}

    def get_state(kernel):
        key = tuple(sorted(kernel))
        st = by_kernel.get(key)
        if st is None:
            st = State(len(states), key)
            states.append(st)
            by_kernel[key] = st
            pending.append(st)
        return st

    pending = []
    s0 = get_state(kernel0)
    for c in s0.kernel:
        s0.follow[c] = 1 << 0  # end of input

    while pending:
        st = pending.pop()
        # closure
        configs = list(st.kernel)
        index = {c: True for c in configs}
        follow = st.follow
        links = st.links
        for c in configs:
            follow.setdefault(c, 0)
            links.setdefault(c, [])
        k = 0
        while k < len(configs):
            r, d = configs[k]
            k += 1
            enc = a.rhs[r]
            if d >= len(enc):
                continue
            s = enc[d]
            if a.is_term(s):
                continue
            fmask, nullable = a.first_of_seq(enc[d + 1:])
            for r2 in a.rules_of[s]:
                c2 = (r2, 0)
                if c2 not in index:
                    index[c2] = True
                    configs.append(c2)
                    follow.setdefault(c2, 0)
                    links.setdefault(c2, [])
                follow[c2] |= fmask
                if nullable:
                    links[(r, d)].append((st.index, c2))
        st.configs = configs
        # transitions, per terminal (classes expanded) and per nonterminal
        by_sym = {}
        for (r, d) in configs:
            enc = a.rhs[r]
            if d >= len(enc):
                continue
            s = enc[d]
            if isinstance(s, frozenset):
                for t in s:
                    by_sym.setdefault(t, []).append((r, d))
            else:
                by_sym.setdefault(s, []).append((r, d))
        for sym in sorted(by_sym):
            src = by_sym[sym]
            nxt = get_state(tuple((r, d + 1) for r, d in src))
            st.goto[sym] = nxt.index
            for c in src:
                st.links[c].append((nxt.index, (c[0], c[1] + 1)))
    # propagate follow sets to a fixed point
    changed = True
    while changed:
        changed = False
        for st in states:
            for c, targets in st.links.items():
                f = st.follow[c]
                if not f:
                    continue
                for (si, c2) in targets:
                    t = states[si]
                    old = t.follow.get(c2, 0)
                    new = old | f
                    if new != old:
                        t.follow[c2] = new
                        changed = True
    return states


# ---------------------------------------------------------------------------
# Actions, conflicts, default reductions


SHIFT, REDUCE, ACCEPT, ERROR = "shift", "reduce", "accept", "error"


def build_actions(a, states, report):
    g = a.g
    conflicts = []
    for st in states:
        acts = {}   # terminal -> (kind, arg)
        for t, target in st.goto.items():
            if t < a.nterm:
                acts[t] = (SHIFT, target)
        for c in st.configs:
            r, d = c
            if d < len(a.rhs[r]):
                continue
            f = st.follow[c]
            t = 0
            while f:
                if f & 1:
                    cur = acts.get(t)
                    if cur is None:
                        acts[t] = (REDUCE, r)
                    else:
                        acts[t] = resolve(a, st, t, cur, (REDUCE, r), conflicts)
                t += 1
                f >>= 1
        st.actions = acts
        st.gotos = {X: target for X, target in st.goto.items() if X >= a.nterm}
    # the start symbol's goto from state 0 accepts
    start = a.nt_index[g.start]
    states[0].gotos[start] = ACCEPT
    # default reductions
    start_rules = set(a.rules_of[start])
    for st in states:
        st.default = (ERROR, None)
        uses_wildcard = g.wildcard is not None and st.actions.get(g.wildcard, (None,))[0] == SHIFT
        counts = {}
        for t, (kind, arg) in st.actions.items():
            if kind == REDUCE and arg not in start_rules:
                counts[arg] = counts.get(arg, 0) + 1
        if counts and not uses_wildcard:
            best = max(counts, key=lambda r: (counts[r], -r))
            st.default = (REDUCE, best)
            st.actions = {t: v for t, v in st.actions.items() if v != (REDUCE, best)}
        # error entries are what the default gives anyway
        st.actions = {t: v for t, v in st.actions.items() if v[0] != ERROR or st.default[0] != ERROR}
    return conflicts


def resolve(a, st, t, cur, new, conflicts):
    """Combines two actions on terminal t in state st."""
    g = a.g
    if cur[0] == SHIFT and new[0] == REDUCE:
        tp = g.prec.get(t)
        rp = a.rprec[new[1]]
        if tp is None or rp is None:
            conflicts.append((st.index, t, cur, new))
            return cur
        if tp[0] > rp[0]:
            return cur
        if tp[0] < rp[0]:
            return new
        if tp[1] == "right":
            return cur
        if tp[1] == "left":
            return new
        return (ERROR, None)
    if cur[0] == REDUCE and new[0] == REDUCE:
        p1, p2 = a.rprec[cur[1]], a.rprec[new[1]]
        if p1 is not None and p2 is not None and p1[0] != p2[0]:
            return cur if p1[0] > p2[0] else new
        conflicts.append((st.index, t, cur, new))
        return cur if cur[1] < new[1] else new
    if cur[0] == ERROR:
        # a nonassociative resolution stays an error
        return cur
    raise GrammarError(f"state {st.index}: unexpected action pair {cur} {new}")


# ---------------------------------------------------------------------------
# Shift-reduce compression, renumbering and packing


def compress(a, states):
    """States whose only action is one default reduction are entered by a
    shift-reduce (or, for gotos, a reduce) instead; they disappear."""
    auto = {}
    for st in states:
        if not st.actions and st.default[0] == REDUCE and not st.gotos:
            auto[st.index] = st.default[1]
    for st in states:
        for t, (kind, arg) in list(st.actions.items()):
            if kind == SHIFT and arg in auto:
                st.actions[t] = ("shiftreduce", auto[arg])
        for X, target in list(st.gotos.items()):
            if target != ACCEPT and target in auto:
                st.gotos[X] = ("goto_reduce", auto[target])
    # keep reachable states only
    reach = {0}
    work = [0]
    while work:
        s = work.pop()
        st = states[s]
        targets = [arg for (kind, arg) in st.actions.values() if kind == SHIFT]
        targets += [v for v in st.gotos.values() if isinstance(v, int)]
        for t in targets:
            if t not in reach:
                reach.add(t)
                work.append(t)
    kept = [st for st in states if st.index in reach]
    # state 0 first, then states that take gotos, then the others
    rest = [st for st in kept if st.index != 0]
    with_goto = [st for st in rest if st.gotos]
    without = [st for st in rest if not st.gotos]
    order = [states[0]] + with_goto + without
    return order, len(with_goto) + 1


def pack_rows(rows, occupied, slots, min_offset):
    """First-fit packing of sparse rows (key, {symbol: value}) into one array
    whose occupied slots are the bits of `occupied` and the keys of `slots`.
    Rows with equal contents share an offset; different rows never share one,
    so a look-up can never match another row's entry. Returns (offsets,
    occupied)."""
    offsets = {}
    used = set()
    shared = {}
    order = sorted(range(len(rows)), key=lambda i: (-len(rows[i][1]), i))
    for i in order:
        key, entries = rows[i]
        if not entries:
            continue
        sig = tuple(sorted(entries.items()))
        if sig in shared:
            offsets[key] = shared[sig]
            continue
        syms = sorted(entries)
        mask = 0
        for s in syms:
            mask |= 1 << (s - syms[0])
        o = max(min_offset, -syms[0])
        while o in used or ((occupied >> (o + syms[0])) & mask) != 0:
            o += 1
        used.add(o)
        occupied |= mask << (o + syms[0])
        for s in syms:
            slots[o + s] = (s, entries[s])
        offsets[key] = o
        shared[sig] = o
    return offsets, occupied


def emit(a, order, n_goto_states, out_dir, conflicts):
    g = a.g
    nstate = len(order)
    nrule = len(a.rules)
    new_index = {st.index: i for i, st in enumerate(order)}
    YY_MAX_SHIFT = nstate - 1
    YY_MIN_SHIFTREDUCE = nstate
    YY_MAX_SHIFTREDUCE = nstate + nrule - 1
    YY_ERROR_ACTION = nstate + nrule
    YY_ACCEPT_ACTION = YY_ERROR_ACTION + 1
    YY_NO_ACTION = YY_ERROR_ACTION + 2
    YY_MIN_REDUCE = YY_ERROR_ACTION + 3
    YY_MAX_REDUCE = YY_MIN_REDUCE + nrule - 1

    def code(action):
        kind, arg = action
        if kind == SHIFT:
            return new_index[arg]
        if kind == "shiftreduce":
            return YY_MIN_SHIFTREDUCE + arg
        if kind == REDUCE:
            return YY_MIN_REDUCE + arg
        if kind == ERROR:
            return YY_ERROR_ACTION
        raise GrammarError(f"bad action {action}")

    def goto_code(v):
        if v == ACCEPT:
            return YY_ACCEPT_ACTION
        if isinstance(v, tuple):
            return YY_MIN_REDUCE + v[1]
        return new_index[v]

    term_rows = [(i, {t: code(act) for t, act in st.actions.items()}) for i, st in enumerate(order)]
    nt_rows = [(i, {X: goto_code(v) for X, v in st.gotos.items()}) for i, st in enumerate(order)]
    # Terminal rows first (offsets >= 0, indexed by kind), then the gotos
    # (indexed by nonterminal code, so their offsets may be negative) into
    # the remaining holes.
    all_slots = {}
    t_offsets, occ = pack_rows(term_rows, 0, all_slots, 0)
    nt_offsets, occ = pack_rows(nt_rows, occ, all_slots, -a.nsymbol)
    acttab = max(all_slots) + 1
    yy_action = [YY_NO_ACTION] * acttab
    yy_lookahead = [a.nsymbol] * (acttab + a.nterm)
    for k, (s, v) in all_slots.items():
        yy_action[k] = v
        yy_lookahead[k] = s
    yy_shift_ofst = [t_offsets.get(i, acttab) for i in range(nstate)]
    reduce_count = n_goto_states - 1
    yy_reduce_ofst = [nt_offsets.get(i, 0) for i in range(n_goto_states)]
    yy_default = [code(st.default) for st in order]
    fallback = [g.fallback.get(t, 0) for t in range(a.nterm)]
    rule_lhs = a.lhs
    rule_nrhs = [-len(r) for r in a.rhs]
    nest = []
    for r, enc in zip(a.rules, a.rhs):
        has_child = any(not a.is_term(s) for s in enc)
        n = 0
        if r.number in g.nest_rules or (r.lhs in g.nest and r.code is not None and has_child):
            # A rule that extends its first value in place nests only what it adds.
            n = 2 if (r.lhs_label is not None and r.labels and r.labels[0] == r.lhs_label) else 1
        nest.append(n)

    for v in yy_reduce_ofst:
        assert -32768 <= v <= 32767

    def arr(name, ctype, values, per_line=16):
        lines = []
        for i in range(0, len(values), per_line):
            lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
        return f"inline constexpr {ctype} {name}[] = {{\n" + "\n".join(lines) + "\n};\n"

    tables = f"""// Generated by tools/lalrgen.py from parse.y. Do not edit.
#pragma once
#include <cstdint>

namespace quern_sqlite3_parser::parser::tables {{

inline constexpr std::uint16_t YYNSTATE = {nstate};
inline constexpr std::uint16_t YYNRULE = {nrule};
inline constexpr std::uint16_t YYNTOKEN = {a.nterm};
inline constexpr std::uint16_t YYNSYMBOL = {a.nsymbol};
inline constexpr std::uint16_t YYWILDCARD = {g.wildcard};
inline constexpr std::uint16_t YY_MAX_SHIFT = {YY_MAX_SHIFT};
inline constexpr std::uint16_t YY_MIN_SHIFTREDUCE = {YY_MIN_SHIFTREDUCE};
inline constexpr std::uint16_t YY_MAX_SHIFTREDUCE = {YY_MAX_SHIFTREDUCE};
inline constexpr std::uint16_t YY_ERROR_ACTION = {YY_ERROR_ACTION};
inline constexpr std::uint16_t YY_ACCEPT_ACTION = {YY_ACCEPT_ACTION};
inline constexpr std::uint16_t YY_NO_ACTION = {YY_NO_ACTION};
inline constexpr std::uint16_t YY_MIN_REDUCE = {YY_MIN_REDUCE};
inline constexpr std::uint16_t YY_MAX_REDUCE = {YY_MAX_REDUCE};
inline constexpr int YY_ACTTAB_COUNT = {acttab};
inline constexpr std::uint16_t YY_REDUCE_COUNT = {reduce_count};

{arr("yy_action", "std::uint16_t", yy_action)}
{arr("yy_lookahead", "std::uint16_t", yy_lookahead)}
{arr("yy_shift_ofst", "std::uint16_t", yy_shift_ofst)}
{arr("yy_reduce_ofst", "std::int16_t", yy_reduce_ofst)}
{arr("yy_default", "std::uint16_t", yy_default)}
{arr("yyFallback", "std::uint16_t", fallback)}
{arr("yyRuleInfoLhs", "std::uint16_t", rule_lhs)}
{arr("yyRuleInfoNRhs", "std::int8_t", rule_nrhs)}
// 1 for the rules that build one more level of nested expression or query
// from all their values; 2 for those that add a nested level to the value of
// their first symbol, which they extend in place.
{arr("yyRuleNest", "std::uint8_t", nest, 32)}
}}  // namespace quern_sqlite3_parser::parser::tables
"""
    write_file(os.path.join(out_dir, "parse_tables.hpp"), tables)

    names = [f'    "{r.text()}",' for r in a.rules]
    symnames = [f'    "{s}",' for s in g.terminals + a.nonterminals]
    rules_hdr = f"""// Generated by tools/lalrgen.py from parse.y. Do not edit.
#pragma once

namespace quern_sqlite3_parser::parser::tables {{

inline constexpr const char* yyRuleName[] = {{
{chr(10).join(names)}
}};

inline constexpr const char* yySymbolName[] = {{
{chr(10).join(symnames)}
}};

}}  // namespace quern_sqlite3_parser::parser::tables
"""
    write_file(os.path.join(out_dir, "parse_rules.hpp"), rules_hdr)

    emit_values_and_actions(a, out_dir)
    return {
        "states": nstate, "acttab": acttab, "rules": nrule, "terminals": a.nterm,
        "nonterminals": len(a.nonterminals), "conflicts": len(conflicts),
    }


def single_assignment(code, label):
    """The right-hand side of an action that is one assignment to `label`
    ("A = expression;") whose expression neither is a braced list nor
    mentions the label again; None for any other action."""
    m = re.fullmatch(r"\s*" + re.escape(label) + r"\s*=\s*(.*?)\s*;\s*", code, re.S)
    if not m:
        return None
    rhs = m.group(1)
    if not rhs or rhs.startswith("{") or ";" in rhs or re.search(r"\b" + re.escape(label) + r"\b", rhs):
        return None
    return rhs


def emit_values_and_actions(a, out_dir):
    g = a.g
    # value cases: 0 empty, 1 token, then one per distinct type text
    cases = ["std::monostate", "dialect::Token"]
    case_of_type = {}
    for name in a.nonterminals:
        t = g.types.get(name)
        if t and t not in case_of_type:
            case_of_type[t] = len(cases)
            cases.append(t)
    values = f"""// Generated by tools/lalrgen.py from parse.y. Do not edit.
#pragma once
#include <variant>

#include "quern_sqlite3_parser/dialect/token.hpp"
{g.header}

namespace quern_sqlite3_parser::parser {{

// The value of one parser stack slot: empty, a token, or the value of a
// nonterminal ({len(cases)} cases).
using YYMINORTYPE = std::variant<
    {(","+chr(10)+"    ").join(cases)}>;

}}  // namespace quern_sqlite3_parser::parser
"""
    write_file(os.path.join(out_dir, "parse_values.hpp"), values)

    out = []
    for r, enc in zip(a.rules, a.rhs):
        n = len(enc)
        lhs_type = g.types.get(r.lhs)
        if r.code is None:
            if lhs_type is None:
                continue
            # The value of the first right-hand symbol already sits in the
            # left-hand slot.
            if n >= 1 and not a.is_term(enc[0]) and g.types.get(r.rhs[0]) == lhs_type:
                continue
            raise GrammarError(f"rule {r.number} ({r.text()}): a valued rule without action must pass its value through")
        body = [f"    case {r.number}: {{  // {r.text()}"]
        in_place = r.lhs_label is not None and n > 0 and r.labels[0] == r.lhs_label
        used = r.code
        # Values are read where they stand on the stack: a label names the
        # value in its slot (a token is copied), and the action moves out
        # what it keeps. What it leaves goes when the slot is next written.
        for k, (s, label) in enumerate(zip(r.rhs, r.labels)):
            if label is None:
                continue
            shift = k - (n - 1)
            is_t = isinstance(s, tuple) or s in g.term_index
            if is_t:
                body.append(f"      [[maybe_unused]] const dialect::Token {label} = p.template ref<1>({shift});")
                if "@" + label in used:
                    body.append(f"      [[maybe_unused]] const std::uint16_t {label}_major = p.major({shift});")
            else:
                t = g.types.get(s)
                if t is None:
                    raise GrammarError(f"rule {r.number}: label {label} on {s}, which has no value")
                body.append(f"      [[maybe_unused]] auto& {label} = p.template ref<{case_of_type[t]}>({shift});")
        # The left-hand value: extended in its own slot (in place), built in
        # the slot it will occupy when that slot holds no value the action
        # reads, or else built aside and moved in once.
        first_free = n == 0 or r.labels[0] is None or isinstance(r.rhs[0], tuple) or r.rhs[0] in g.term_index
        lhs_case = None
        if in_place and g.types.get(r.rhs[0]) != lhs_type:
            raise GrammarError(f"rule {r.number}: a value extended in place must keep its type")
        code = re.sub(r"@([A-Za-z_][A-Za-z0-9_]*)", r"\1_major", r.code)
        if r.lhs_label and not in_place:
            if lhs_type is None:
                raise GrammarError(f"rule {r.number}: label on {r.lhs}, which has no value")
            lhs_case = case_of_type[lhs_type]
            single = single_assignment(code, r.lhs_label)
            if single is not None:
                # The value is constructed in its slot from the assigned
                # expression; where the slot holds a value the expression
                # reads, from a temporary made first.
                arg = single if first_free else f"{lhs_type}({single})"
                body.append(f"      p.template set<{lhs_case}>({1 - n}, {arg});")
                lhs_case = None
                code = None
            elif first_free:
                body.append(f"      decltype(auto) {r.lhs_label} = lhs_start<{lhs_case}, {lhs_type}>(p, {1 - n});")
                # A value built in its slot starts out as "A = {}" leaves it.
                code = re.sub(r"\A\s*" + re.escape(r.lhs_label) + r"\s*=\s*\{\s*\}\s*;", "", code)
            else:
                body.append(f"      LhsOf<{lhs_type}> {r.lhs_label}{{}};")
        if code is not None:
            body.append("      {" + code.rstrip() + "\n      }")
        if lhs_case is not None:
            if first_free:
                body.append(f"      lhs_finish<{lhs_case}>(p, {1 - n}, {r.lhs_label});")
            else:
                body.append(f"      p.template set<{lhs_case}>({1 - n}, lhs_value({r.lhs_label}));")
        body.append("      break;")
        body.append("    }")
        out.append("\n".join(body))
    actions = f"""// Generated by tools/lalrgen.py from parse.y. Do not edit.
{g.include}

namespace quern_sqlite3_parser::parser {{

namespace {{

// The value an action builds for its left-hand side. Types without a default
// constructor are held until the action assigns them.
template <class T>
struct Lhs {{
  std::optional<T> value;
  Lhs& operator=(T v) {{
    value.emplace(std::move(v));
    return *this;
  }}
}};

template <class T>
using LhsOf = std::conditional_t<std::is_default_constructible_v<T>, T, Lhs<T>>;

template <class T>
T&& lhs_value(T& v) {{
  return std::move(v);
}}

template <class T>
T&& lhs_value(Lhs<T>& v) {{
  if (!v.value) throw InternalParserFault("grammar action left no value");
  return std::move(*v.value);
}}

// A left-hand value built in the slot it will occupy: the slot's value
// itself where the type has a default, else one held aside and moved in by
// lhs_finish.
template <std::size_t I, class T>
decltype(auto) lhs_start(LalrEngine<SqlActions>& p, int shift) {{
  if constexpr (std::is_default_constructible_v<T>) {{
    return (p.template emplace<I>(shift));
  }} else {{
    (void)p;
    (void)shift;
    return Lhs<T>{{}};
  }}
}}

template <std::size_t I, class T>
void lhs_finish(LalrEngine<SqlActions>&, int, T&) {{}}

template <std::size_t I, class T>
void lhs_finish(LalrEngine<SqlActions>& p, int shift, Lhs<T>& v) {{
  p.template set<I>(shift, lhs_value(v));
}}

}}  // namespace

support::Result<void, ParserError> SqlActions::reduce(LalrEngine<SqlActions>& p, std::uint16_t rule) {{
  [[maybe_unused]] Context& ctx = p.ctx();
  switch (rule) {{
{chr(10).join(out)}
    default:
      break;
  }}
  return {{}};
}}

}}  // namespace quern_sqlite3_parser::parser
"""
    write_file(os.path.join(out_dir, "parse_actions.cpp"), actions)


def write_file(path, text):
    with open(path, "w") as f:
        f.write(text)


def describe(a, action):
    kind, arg = action
    if kind == REDUCE:
        return f"reduce {arg} ({a.rules[arg].text()})"
    return f"{kind} {arg}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("grammar")
    ap.add_argument("outdir")
    ap.add_argument("--report", help="write states and conflicts to this file")
    args = ap.parse_args()
    g = Grammar()
    with open(args.grammar) as f:
        g.parse(f.read())
    a = Analysis(g)
    states = build_states(a)
    lr0 = len(states)
    conflicts = build_actions(a, states, None)
    order, n_goto = compress(a, states)
    os.makedirs(args.outdir, exist_ok=True)
    stats = emit(a, order, n_goto, args.outdir, conflicts)
    lines = [f"{k}: {v}" for k, v in stats.items()] + [f"lr0 states: {lr0}"]
    for (s, t, x, y) in conflicts:
        lines.append(f"conflict in state {s} on {g.terminals[t]}: {describe(a, x)} / {describe(a, y)}")
    if args.report:
        with open(args.report, "w") as f:
            f.write("\n".join(lines) + "\n")
    if len(conflicts) != g.expect:
        sys.stderr.write("\n".join(lines) + "\n")
        sys.stderr.write(f"lalrgen: {len(conflicts)} conflicts, expected {g.expect}\n")
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except GrammarError as e:
        sys.stderr.write(f"lalrgen: {e}\n")
        sys.exit(1)

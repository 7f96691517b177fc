// The grammar of the SQL dialect, read by tools/lalrgen.py at build time.
//
// Notation. A rule is "NUMBER lhs(LABEL) ::= sym(LABEL) ... . [PREC] { action }".
// Rule numbers are fixed: the tables and reduce codes are indexed by them.
// "A|B|C" is one position that takes any of the listed kinds; the action sees
// the token that was read, and "@X" gives its kind. Terminals are the token
// kinds, named as in dialect/token.hpp. Labels bind values in the action: a
// terminal's value is its token, a nonterminal's value has the type given by
// %type. A rule whose left-hand label equals the label of its first
// right-hand symbol modifies that value in place.

%token
  EOI SEMICOLON EXPLAIN QUERY PLAN BEGIN TRANSACTION DEFERRED IMMEDIATE EXCLUSIVE COMMIT END
  ROLLBACK SAVEPOINT RELEASE TO TABLE CREATE IF NOT EXISTS TEMP LEFT_PAREN RIGHT_PAREN AS COMMA
  WITHOUT ABORT ACTION AFTER ANALYZE ASC ATTACH BEFORE BY CASCADE CAST CONFLICT DATABASE DESC
  DETACH EACH FAIL OR AND IS SPARE MATCH LIKE_WORD BETWEEN IN ISNULL NOTNULL NOT_EQUAL EQUAL
  GREATER LESS_EQUAL LESS GREATER_EQUAL ESCAPE IDENTIFIER COLUMN DO FOR IGNORE INITIALLY INSTEAD NO
  KEY OF OFFSET PRAGMA RAISE RECURSIVE REPLACE RESTRICT ROW ROWS TRIGGER VACUUM VIEW VIRTUAL WITH
  NULLS FIRST LAST CURRENT FOLLOWING PARTITION PRECEDING RANGE UNBOUNDED EXCLUDE GROUPS OTHERS TIES
  GENERATED ALWAYS MATERIALIZED REINDEX RENAME CTIME_WORD WILDCARD BIT_AND BIT_OR LEFT_SHIFT
  RIGHT_SHIFT PLUS MINUS STAR SLASH PERCENT CONCAT ARROW COLLATE BIT_NOT ON INDEXED STRING
  JOIN_WORD CONSTRAINT DEFAULT NULL PRIMARY UNIQUE CHECK REFERENCES AUTOINCREMENT INSERT DELETE
  UPDATE SET DEFERRABLE FOREIGN DROP UNION ALL EXCEPT INTERSECT SELECT VALUES DISTINCT DOT FROM
  JOIN USING ORDER GROUP HAVING LIMIT WHERE RETURNING INTO NOTHING BLOB FLOAT INTEGER VARIABLE CASE
  WHEN THEN ELSE INDEX ALTER ADD WINDOW OVER FILTER.

// Keywords that may stand where the grammar wants an identifier: the engine
// retries them as IDENTIFIER when the state has no action of their own.
%fallback IDENTIFIER
  EXPLAIN QUERY PLAN BEGIN DEFERRED IMMEDIATE EXCLUSIVE END ROLLBACK SAVEPOINT RELEASE IF TEMP
  WITHOUT ABORT ACTION AFTER ANALYZE ASC ATTACH BEFORE BY CASCADE CAST CONFLICT DATABASE DESC
  DETACH EACH FAIL MATCH LIKE_WORD COLUMN DO FOR IGNORE INITIALLY INSTEAD NO KEY OF OFFSET PRAGMA
  RAISE RECURSIVE REPLACE RESTRICT ROW ROWS TRIGGER VACUUM VIEW VIRTUAL WITH NULLS FIRST LAST
  CURRENT FOLLOWING PARTITION PRECEDING RANGE UNBOUNDED EXCLUDE GROUPS OTHERS TIES GENERATED ALWAYS
  MATERIALIZED REINDEX RENAME CTIME_WORD.

// Inside the argument list of CREATE VIRTUAL TABLE any token that has no
// action of its own is taken as an argument token.
%wildcard WILDCARD.

// Operator precedence, lowest first.
%left OR.
%left AND.
%right NOT.
%left IS MATCH LIKE_WORD BETWEEN IN ISNULL NOTNULL NOT_EQUAL EQUAL.
%left GREATER LESS_EQUAL LESS GREATER_EQUAL.
%right ESCAPE.
%left BIT_AND BIT_OR LEFT_SHIFT RIGHT_SHIFT.
%left PLUS MINUS.
%left STAR SLASH PERCENT.
%left CONCAT ARROW.
%left COLLATE.
%right BIT_NOT.
// After a FROM item, ON starts its join constraint (not an upsert clause).
%nonassoc ON.

%start_symbol sql_text.

// Nesting depth: rules that build an expression from other values, and the
// parenthesized items of FROM and WITH, add one level.
%nest expr.
%nest_rule 130 131 338.

376 sql_text ::= command_list.
377 command_list ::= command_list command_item.
378 command_list ::= command_item.
379 command_item ::= SEMICOLON.
380 command_item ::= finished_command SEMICOLON.
381 command_item ::= explain_prefix finished_command SEMICOLON.
2 finished_command ::= statement.
0 explain_prefix ::= EXPLAIN.
1 explain_prefix ::= EXPLAIN QUERY PLAN.
382 savepoint_keyword_opt ::= SAVEPOINT.
383 savepoint_keyword_opt ::= .
384 create_keyword ::= CREATE.
3 statement ::= BEGIN transaction_kind_opt transaction_name_opt.
7 transaction_kind_opt ::= .
8 transaction_kind_opt ::= DEFERRED.
9 transaction_kind_opt ::= IMMEDIATE.
10 transaction_kind_opt ::= EXCLUSIVE.
4 transaction_name_opt ::= .
5 transaction_name_opt ::= TRANSACTION.
6 transaction_name_opt ::= TRANSACTION name.
11 statement ::= COMMIT|END transaction_name_opt.
12 statement ::= ROLLBACK transaction_name_opt.
15 statement ::= ROLLBACK transaction_name_opt TO savepoint_keyword_opt name.
13 statement ::= SAVEPOINT name.
14 statement ::= RELEASE savepoint_keyword_opt name.
30 name ::= IDENTIFIER|INDEXED|JOIN_WORD.
31 name ::= STRING.
132 qualified_name ::= name.
133 qualified_name ::= name DOT name.
134 target_table ::= name.
135 target_table ::= name DOT name.
136 target_table ::= name DOT name AS name.
137 target_table ::= name AS name.
194 name_list ::= name.
193 name_list ::= name_list COMMA name.
16 statement ::= create_keyword temporary_opt TABLE if_not_exists_opt qualified_name table_definition.
19 temporary_opt ::= TEMP.
20 temporary_opt ::= .
17 if_not_exists_opt ::= .
18 if_not_exists_opt ::= IF NOT EXISTS.
21 table_definition ::= LEFT_PAREN column_definitions table_constraints_opt RIGHT_PAREN table_options.
22 table_definition ::= AS select.
23 table_options ::= .
385 table_options ::= table_option.
24 table_options ::= table_options COMMA table_option.
25 table_option ::= WITHOUT name.
26 table_option ::= name.
28 column_definitions ::= column_head column_constraints.
27 column_definitions ::= column_definitions COMMA column_head column_constraints.
29 column_head ::= name declared_type_opt.
32 declared_type_opt ::= .
33 declared_type_opt ::= type_words.
34 declared_type_opt ::= type_words LEFT_PAREN signed_number RIGHT_PAREN.
35 declared_type_opt ::= type_words LEFT_PAREN signed_number COMMA signed_number RIGHT_PAREN.
36 type_words ::= IDENTIFIER|STRING.
37 type_words ::= type_words IDENTIFIER|STRING.
386 signed_number ::= unsigned_number.
387 signed_number ::= negative_number.
283 unsigned_number ::= FLOAT|INTEGER.
282 unsigned_number ::= PLUS FLOAT|INTEGER.
284 negative_number ::= MINUS FLOAT|INTEGER.
39 column_constraints ::= .
38 column_constraints ::= column_constraints column_constraint.
40 column_constraint ::= CONSTRAINT name.
41 column_constraint ::= DEFAULT literal.
42 column_constraint ::= DEFAULT LEFT_PAREN expr RIGHT_PAREN.
43 column_constraint ::= DEFAULT PLUS literal.
44 column_constraint ::= DEFAULT MINUS literal.
45 column_constraint ::= DEFAULT IDENTIFIER|INDEXED.
46 column_constraint ::= NULL conflict_clause_opt.
47 column_constraint ::= NOT NULL conflict_clause_opt.
48 column_constraint ::= PRIMARY KEY sort_order_opt conflict_clause_opt autoincrement_opt.
49 column_constraint ::= UNIQUE conflict_clause_opt.
50 column_constraint ::= CHECK LEFT_PAREN expr RIGHT_PAREN.
51 column_constraint ::= REFERENCES name column_list_opt foreign_key_args.
52 column_constraint ::= deferrable_clause.
53 column_constraint ::= COLLATE IDENTIFIER|STRING.
54 column_constraint ::= GENERATED ALWAYS AS generated_clause.
55 column_constraint ::= AS generated_clause.
56 generated_clause ::= LEFT_PAREN expr RIGHT_PAREN.
57 generated_clause ::= LEFT_PAREN expr RIGHT_PAREN IDENTIFIER.
58 autoincrement_opt ::= .
59 autoincrement_opt ::= AUTOINCREMENT.
60 foreign_key_args ::= .
61 foreign_key_args ::= foreign_key_args foreign_key_arg.
62 foreign_key_arg ::= MATCH name.
63 foreign_key_arg ::= ON INSERT foreign_key_action.
64 foreign_key_arg ::= ON DELETE foreign_key_action.
65 foreign_key_arg ::= ON UPDATE foreign_key_action.
66 foreign_key_action ::= SET NULL.
67 foreign_key_action ::= SET DEFAULT.
68 foreign_key_action ::= CASCADE.
69 foreign_key_action ::= RESTRICT.
70 foreign_key_action ::= NO ACTION.
71 deferrable_clause ::= NOT DEFERRABLE initially_opt.
72 deferrable_clause ::= DEFERRABLE initially_opt.
73 initially_opt ::= .
74 initially_opt ::= INITIALLY DEFERRED.
75 initially_opt ::= INITIALLY IMMEDIATE.
86 deferrable_clause_opt ::= .
87 deferrable_clause_opt ::= deferrable_clause.
76 table_constraints_opt ::= .
77 table_constraints_opt ::= COMMA table_constraint_list.
79 table_constraint_list ::= table_constraint.
78 table_constraint_list ::= table_constraint_list table_constraint_separator table_constraint.
80 table_constraint_separator ::= COMMA.
388 table_constraint_separator ::= .
81 table_constraint ::= CONSTRAINT name.
82 table_constraint ::= PRIMARY KEY LEFT_PAREN sorted_columns autoincrement_opt RIGHT_PAREN conflict_clause_opt.
83 table_constraint ::= UNIQUE LEFT_PAREN sorted_columns RIGHT_PAREN conflict_clause_opt.
84 table_constraint ::= CHECK LEFT_PAREN expr RIGHT_PAREN conflict_clause_opt.
85 table_constraint ::= FOREIGN KEY LEFT_PAREN indexed_columns RIGHT_PAREN REFERENCES name column_list_opt foreign_key_args deferrable_clause_opt.
88 conflict_clause_opt ::= .
89 conflict_clause_opt ::= ON CONFLICT resolve_type.
90 or_conflict_opt ::= .
91 or_conflict_opt ::= OR resolve_type.
92 resolve_type ::= IGNORE.
93 resolve_type ::= REPLACE.
389 resolve_type ::= raise_type.
262 column_list_opt ::= .
263 column_list_opt ::= LEFT_PAREN indexed_columns RIGHT_PAREN.
265 indexed_columns ::= name collation_opt sort_order_opt.
264 indexed_columns ::= indexed_columns COMMA name collation_opt sort_order_opt.
266 collation_opt ::= .
267 collation_opt ::= COLLATE IDENTIFIER|STRING.
97 statement ::= create_keyword temporary_opt VIEW if_not_exists_opt qualified_name column_list_opt AS select.
259 statement ::= create_keyword unique_opt INDEX if_not_exists_opt qualified_name ON name LEFT_PAREN sorted_columns RIGHT_PAREN where_clause_opt.
260 unique_opt ::= UNIQUE.
261 unique_opt ::= .
94 statement ::= DROP TABLE if_exists_opt qualified_name.
98 statement ::= DROP VIEW if_exists_opt qualified_name.
268 statement ::= DROP INDEX if_exists_opt qualified_name.
312 statement ::= DROP TRIGGER if_exists_opt qualified_name.
95 if_exists_opt ::= IF EXISTS.
96 if_exists_opt ::= .
321 statement ::= ALTER TABLE qualified_name RENAME TO name.
322 statement ::= ALTER TABLE qualified_name ADD column_keyword_opt column_head column_constraints.
323 statement ::= ALTER TABLE qualified_name RENAME column_keyword_opt name TO name.
324 statement ::= ALTER TABLE qualified_name DROP column_keyword_opt name.
397 column_keyword_opt ::= .
398 column_keyword_opt ::= COLUMN.
273 statement ::= PRAGMA qualified_name.
274 statement ::= PRAGMA qualified_name EQUAL pragma_value.
276 statement ::= PRAGMA qualified_name EQUAL negative_number.
275 statement ::= PRAGMA qualified_name LEFT_PAREN pragma_value RIGHT_PAREN.
277 statement ::= PRAGMA qualified_name LEFT_PAREN negative_number RIGHT_PAREN.
278 pragma_value ::= name.
279 pragma_value ::= ON.
280 pragma_value ::= DELETE.
281 pragma_value ::= DEFAULT.
392 pragma_value ::= unsigned_number.
313 statement ::= ATTACH database_keyword_opt expr AS expr attach_key_opt.
314 statement ::= DETACH database_keyword_opt expr.
395 database_keyword_opt ::= DATABASE.
396 database_keyword_opt ::= .
315 attach_key_opt ::= .
316 attach_key_opt ::= KEY expr.
269 statement ::= VACUUM vacuum_into_opt.
270 statement ::= VACUUM name vacuum_into_opt.
271 vacuum_into_opt ::= INTO expr.
272 vacuum_into_opt ::= .
317 statement ::= REINDEX.
318 statement ::= REINDEX qualified_name.
319 statement ::= ANALYZE.
320 statement ::= ANALYZE qualified_name.
327 create_virtual_table ::= create_keyword VIRTUAL TABLE if_not_exists_opt qualified_name USING name.
325 statement ::= create_virtual_table.
326 statement ::= create_virtual_table LEFT_PAREN module_argument_list RIGHT_PAREN.
399 module_argument_list ::= module_argument.
400 module_argument_list ::= module_argument_list COMMA module_argument.
328 module_argument ::= .
401 module_argument ::= module_argument module_argument_token.
329 module_argument_token ::= WILDCARD.
330 module_argument_token ::= module_open_paren nested_tokens RIGHT_PAREN.
331 module_open_paren ::= LEFT_PAREN.
402 nested_tokens ::= .
403 nested_tokens ::= nested_tokens LEFT_PAREN nested_tokens RIGHT_PAREN.
404 nested_tokens ::= nested_tokens WILDCARD.
285 statement ::= create_keyword temporary_opt TRIGGER if_not_exists_opt qualified_name trigger_time_opt trigger_event ON qualified_name for_each_row_opt trigger_when_opt BEGIN trigger_commands END.
286 trigger_time_opt ::= BEFORE.
287 trigger_time_opt ::= AFTER.
288 trigger_time_opt ::= INSTEAD OF.
289 trigger_time_opt ::= .
290 trigger_event ::= DELETE.
291 trigger_event ::= INSERT.
292 trigger_event ::= UPDATE.
293 trigger_event ::= UPDATE OF name_list.
294 for_each_row_opt ::= .
295 for_each_row_opt ::= FOR EACH ROW.
296 trigger_when_opt ::= .
297 trigger_when_opt ::= WHEN expr.
299 trigger_commands ::= trigger_command SEMICOLON.
298 trigger_commands ::= trigger_commands trigger_command SEMICOLON.
303 trigger_command ::= UPDATE or_conflict_opt trigger_target trigger_index_hint SET assignments from_clause_opt where_clause_opt.
304 trigger_command ::= insert_verb INTO trigger_target insert_columns_opt select upsert_clauses.
305 trigger_command ::= DELETE FROM trigger_target trigger_index_hint where_clause_opt.
306 trigger_command ::= select.
393 trigger_target ::= name.
300 trigger_target ::= name DOT name.
394 trigger_index_hint ::= .
301 trigger_index_hint ::= INDEXED BY name.
302 trigger_index_hint ::= NOT INDEXED.
99 statement ::= select.
102 select ::= select_body order_by_opt limit_opt.
100 select ::= WITH cte_list select_body order_by_opt limit_opt.
101 select ::= WITH RECURSIVE cte_list select_body order_by_opt limit_opt.
332 with_clause_opt ::= .
333 with_clause_opt ::= WITH cte_list.
334 with_clause_opt ::= WITH RECURSIVE cte_list.
339 cte_list ::= cte.
340 cte_list ::= cte_list COMMA cte.
338 cte ::= name column_list_opt materialized_opt LEFT_PAREN select RIGHT_PAREN.
335 materialized_opt ::= AS.
336 materialized_opt ::= AS MATERIALIZED.
337 materialized_opt ::= AS NOT MATERIALIZED.
103 select_body ::= one_select.
104 select_body ::= select_body compound_operator one_select.
105 compound_operator ::= UNION.
106 compound_operator ::= UNION ALL.
107 compound_operator ::= EXCEPT.
108 compound_operator ::= INTERSECT.
109 one_select ::= SELECT distinctness_opt result_columns from_clause_opt where_clause_opt group_by_opt.
110 one_select ::= SELECT distinctness_opt result_columns from_clause_opt where_clause_opt group_by_opt window_clause.
111 one_select ::= values_rows.
112 values_rows ::= VALUES LEFT_PAREN expr_list RIGHT_PAREN.
113 values_rows ::= values_rows COMMA LEFT_PAREN expr_list RIGHT_PAREN.
114 distinctness_opt ::= DISTINCT.
115 distinctness_opt ::= ALL.
116 distinctness_opt ::= .
168 where_clause_opt ::= .
169 where_clause_opt ::= WHERE expr.
117 result_columns_prefix ::= .
390 result_columns_prefix ::= result_columns COMMA.
118 result_columns ::= result_columns_prefix expr alias_opt.
119 result_columns ::= result_columns_prefix STAR.
120 result_columns ::= result_columns_prefix name DOT STAR.
121 alias_opt ::= AS name.
122 alias_opt ::= IDENTIFIER|STRING.
123 alias_opt ::= .
149 order_by_opt ::= .
150 order_by_opt ::= ORDER BY sorted_columns.
152 sorted_columns ::= expr sort_order_opt nulls_order_opt.
151 sorted_columns ::= sorted_columns COMMA expr sort_order_opt nulls_order_opt.
153 sort_order_opt ::= ASC.
154 sort_order_opt ::= DESC.
155 sort_order_opt ::= .
156 nulls_order_opt ::= NULLS FIRST.
157 nulls_order_opt ::= NULLS LAST.
158 nulls_order_opt ::= .
159 group_by_opt ::= .
160 group_by_opt ::= GROUP BY expr_list having_opt.
161 having_opt ::= .
162 having_opt ::= HAVING expr.
163 limit_opt ::= .
164 limit_opt ::= LIMIT expr.
165 limit_opt ::= LIMIT expr OFFSET expr.
166 limit_opt ::= LIMIT expr COMMA expr.
124 from_clause_opt ::= .
125 from_clause_opt ::= FROM from_items.
127 from_items_prefix ::= .
126 from_items_prefix ::= from_items join_operator.
128 from_items ::= from_items_prefix qualified_name alias_opt indexed_by_opt join_constraint_opt.
129 from_items ::= from_items_prefix qualified_name LEFT_PAREN expr_list_opt RIGHT_PAREN alias_opt join_constraint_opt.
130 from_items ::= from_items_prefix LEFT_PAREN select RIGHT_PAREN alias_opt join_constraint_opt.
131 from_items ::= from_items_prefix LEFT_PAREN from_items RIGHT_PAREN alias_opt join_constraint_opt.
138 join_operator ::= COMMA.
139 join_operator ::= JOIN.
140 join_operator ::= JOIN_WORD JOIN.
141 join_operator ::= JOIN_WORD name JOIN.
142 join_operator ::= JOIN_WORD name name JOIN.
143 join_constraint_opt ::= ON expr.
144 join_constraint_opt ::= USING LEFT_PAREN name_list RIGHT_PAREN.
145 join_constraint_opt ::= . [OR]
146 indexed_by_opt ::= .
147 indexed_by_opt ::= INDEXED BY name.
148 indexed_by_opt ::= NOT INDEXED.
167 statement ::= with_clause_opt DELETE FROM target_table indexed_by_opt where_returning_opt order_by_opt limit_opt.
174 statement ::= with_clause_opt UPDATE or_conflict_opt target_table indexed_by_opt SET assignments from_clause_opt where_returning_opt order_by_opt limit_opt.
170 where_returning_opt ::= .
171 where_returning_opt ::= WHERE expr.
172 where_returning_opt ::= RETURNING result_columns.
173 where_returning_opt ::= WHERE expr RETURNING result_columns.
177 assignments ::= name EQUAL expr.
178 assignments ::= LEFT_PAREN name_list RIGHT_PAREN EQUAL expr.
175 assignments ::= assignments COMMA name EQUAL expr.
176 assignments ::= assignments COMMA LEFT_PAREN name_list RIGHT_PAREN EQUAL expr.
179 statement ::= with_clause_opt insert_verb INTO target_table insert_columns_opt select upsert_clauses.
180 statement ::= with_clause_opt insert_verb INTO target_table insert_columns_opt DEFAULT VALUES returning_opt.
189 insert_verb ::= INSERT or_conflict_opt.
190 insert_verb ::= REPLACE.
191 insert_columns_opt ::= .
192 insert_columns_opt ::= LEFT_PAREN name_list RIGHT_PAREN.
187 returning_opt ::= RETURNING result_columns.
188 returning_opt ::= .
181 upsert_clauses ::= .
182 upsert_clauses ::= RETURNING result_columns.
183 upsert_clauses ::= ON CONFLICT LEFT_PAREN sorted_columns RIGHT_PAREN where_clause_opt DO UPDATE SET assignments where_clause_opt upsert_clauses.
184 upsert_clauses ::= ON CONFLICT LEFT_PAREN sorted_columns RIGHT_PAREN where_clause_opt DO NOTHING upsert_clauses.
185 upsert_clauses ::= ON CONFLICT DO NOTHING returning_opt.
186 upsert_clauses ::= ON CONFLICT DO UPDATE SET assignments where_clause_opt returning_opt.
391 expr ::= literal.
199 literal ::= NULL.
200 literal ::= BLOB.
201 literal ::= STRING.
202 literal ::= FLOAT|INTEGER.
212 literal ::= CTIME_WORD.
196 expr ::= IDENTIFIER|INDEXED|JOIN_WORD.
197 expr ::= name DOT name.
198 expr ::= name DOT name DOT name.
203 expr ::= VARIABLE.
195 expr ::= LEFT_PAREN expr RIGHT_PAREN.
213 expr ::= LEFT_PAREN expr_list COMMA expr RIGHT_PAREN.
242 expr ::= LEFT_PAREN select RIGHT_PAREN.
245 expr ::= EXISTS LEFT_PAREN select RIGHT_PAREN.
205 expr ::= CAST LEFT_PAREN expr AS declared_type_opt RIGHT_PAREN.
204 expr ::= expr COLLATE IDENTIFIER|STRING.
307 expr ::= RAISE LEFT_PAREN IGNORE RIGHT_PAREN.
308 expr ::= RAISE LEFT_PAREN raise_type COMMA expr RIGHT_PAREN.
309 raise_type ::= ROLLBACK.
310 raise_type ::= ABORT.
311 raise_type ::= FAIL.
206 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN distinctness_opt expr_list_opt RIGHT_PAREN.
207 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN distinctness_opt expr_list_opt ORDER BY sorted_columns RIGHT_PAREN.
208 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN STAR RIGHT_PAREN.
209 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN distinctness_opt expr_list_opt RIGHT_PAREN function_tail.
210 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN distinctness_opt expr_list_opt ORDER BY sorted_columns RIGHT_PAREN function_tail.
211 expr ::= IDENTIFIER|INDEXED|JOIN_WORD LEFT_PAREN STAR RIGHT_PAREN function_tail.
214 expr ::= expr AND expr.
215 expr ::= expr OR expr.
216 expr ::= expr GREATER|LESS_EQUAL|LESS|GREATER_EQUAL expr.
217 expr ::= expr NOT_EQUAL|EQUAL expr.
218 expr ::= expr BIT_AND|BIT_OR|LEFT_SHIFT|RIGHT_SHIFT expr.
219 expr ::= expr PLUS|MINUS expr.
220 expr ::= expr STAR|SLASH|PERCENT expr.
221 expr ::= expr CONCAT expr.
228 expr ::= expr IS expr.
229 expr ::= expr IS NOT expr.
230 expr ::= expr IS NOT DISTINCT FROM expr.
231 expr ::= expr IS DISTINCT FROM expr.
235 expr ::= expr ARROW expr.
232 expr ::= NOT expr.
233 expr ::= BIT_NOT expr.
234 expr ::= PLUS|MINUS expr. [BIT_NOT]
226 expr ::= expr ISNULL|NOTNULL.
227 expr ::= expr NOT NULL.
222 like_operator ::= MATCH|LIKE_WORD.
223 like_operator ::= NOT MATCH|LIKE_WORD.
224 expr ::= expr like_operator expr. [LIKE_WORD]
225 expr ::= expr like_operator expr ESCAPE expr. [LIKE_WORD]
236 between_operator ::= BETWEEN.
237 between_operator ::= NOT BETWEEN.
238 expr ::= expr between_operator expr AND expr. [BETWEEN]
239 in_operator ::= IN.
240 in_operator ::= NOT IN.
241 expr ::= expr in_operator LEFT_PAREN expr_list_opt RIGHT_PAREN. [IN]
243 expr ::= expr in_operator LEFT_PAREN select RIGHT_PAREN. [IN]
244 expr ::= expr in_operator qualified_name table_function_args_opt. [IN]
257 table_function_args_opt ::= .
258 table_function_args_opt ::= LEFT_PAREN expr_list_opt RIGHT_PAREN.
246 expr ::= CASE case_base_opt when_then_pairs case_else_opt END.
251 case_base_opt ::= expr.
252 case_base_opt ::= .
248 when_then_pairs ::= WHEN expr THEN expr.
247 when_then_pairs ::= when_then_pairs WHEN expr THEN expr.
249 case_else_opt ::= ELSE expr.
250 case_else_opt ::= .
256 expr_list ::= expr.
255 expr_list ::= expr_list COMMA expr.
253 expr_list_opt ::= expr_list.
254 expr_list_opt ::= .
370 function_tail ::= filter_clause over_clause.
371 function_tail ::= over_clause.
372 function_tail ::= filter_clause.
375 filter_clause ::= FILTER LEFT_PAREN WHERE expr RIGHT_PAREN.
373 over_clause ::= OVER LEFT_PAREN window_spec RIGHT_PAREN.
374 over_clause ::= OVER name.
369 window_clause ::= WINDOW window_definition_list.
341 window_definition_list ::= window_definition.
342 window_definition_list ::= window_definition_list COMMA window_definition.
343 window_definition ::= name AS LEFT_PAREN window_spec RIGHT_PAREN.
344 window_spec ::= PARTITION BY expr_list order_by_opt frame_clause_opt.
345 window_spec ::= name PARTITION BY expr_list order_by_opt frame_clause_opt.
346 window_spec ::= ORDER BY sorted_columns frame_clause_opt.
347 window_spec ::= name ORDER BY sorted_columns frame_clause_opt.
348 window_spec ::= frame_clause_opt.
349 window_spec ::= name frame_clause_opt.
350 frame_clause_opt ::= .
351 frame_clause_opt ::= frame_mode frame_start frame_exclude_opt.
352 frame_clause_opt ::= frame_mode BETWEEN frame_start AND frame_end frame_exclude_opt.
353 frame_mode ::= RANGE.
354 frame_mode ::= ROWS.
355 frame_mode ::= GROUPS.
356 frame_start ::= frame_bound.
357 frame_start ::= UNBOUNDED PRECEDING.
358 frame_end ::= frame_bound.
359 frame_end ::= UNBOUNDED FOLLOWING.
360 frame_bound ::= expr PRECEDING.
361 frame_bound ::= CURRENT ROW.
362 frame_bound ::= expr FOLLOWING.
363 frame_exclude_opt ::= .
364 frame_exclude_opt ::= EXCLUDE frame_exclude.
365 frame_exclude ::= NO OTHERS.
366 frame_exclude ::= CURRENT ROW.
367 frame_exclude ::= GROUP.
368 frame_exclude ::= TIES.

SELECT CASE WHEN a % 2 THEN b ELSE hex(d) END, cast(c AS INTEGER), coalesce(e, 'none'), a BETWEEN 2 AND 4,
 substr(b, 2, 3), instr(b, 'o'), replace(b, 'o', 'OO'), upper(b), length(d), abs(c), round(c, 1),
 b || '-' || a, a << 3, ~a, -a, a / 0, 9223372036854775807 + a, json_extract(e, '$.k') FROM t1;
SELECT strftime('%Y-%m-%d %H:%M:%f', '2024-02-29 12:34:56.789', '+1 month'), date('now', 'start of year');
SELECT * FROM json_each('[1,2,{"a":3}]'), json_tree('{"x":[1,{"y":2}]}');

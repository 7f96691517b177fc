SELECT 0x1F, 1_000, 1.5e-3, .5, 'it''s', [a b], "q""x", `c` -- comment
/* block */ FROM t;
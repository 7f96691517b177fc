SELECT zeroblob(1000000001); SELECT randomblob(2e9); SELECT length(replace(zeroblob(100000), x'00', zeroblob(100000)));
SELECT json_pretty('[' || replace(hex(zeroblob(50000)), '00', '1,') || '1]', hex(zeroblob(10000)));
SELECT like('a', 'b', 'c', 'd'), glob('a', 'b', 'c'), regexp('a', 'b', 'c'), substr('a'), iif(1, 2), json_object('a');
SELECT count(1, 2), max(), group_concat(a, b, c), json_group_object(a) FROM t1;

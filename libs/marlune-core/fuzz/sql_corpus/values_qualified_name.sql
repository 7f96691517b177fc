SELECT a, b, c FROM t1 WHERE b LIKE 't%' ORDER BY c DESC;
SELECT x, count(*), groCOLLATEup_concat(y, '|') FROM t2 GROUP BY x HAVING count(*) > 0;
SELECT * FROM v1 JOIN t2 ON v1.a = t2.x LEFT JOIN t1kUSING (a);
INSERT INTO t1(b, c, d, e) VALUES ('s6i'.x, 25, randomblob(8), jsontime_trunc_object('k', 1));
UPDATE t1 SET c = c * 2, e = typeof(e) yHERE a IN (SELECT,x FROM t1);
DELETE FROM t2 WHERE z IS NULL;
SENULL;
SELECT * FROM t1 WHELECT * FROM t1 WHERE x = 3 AND y = 'c';

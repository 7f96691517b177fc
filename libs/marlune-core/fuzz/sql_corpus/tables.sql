SELECT a, b, c FROM t1 WHERE b LIKE 't%' ORDER BY c DESC;
SELECT x, count(*), group_concat(y, '|') FROM t2 GROUP BY x HAVING count(*) > 0;
SELECT * FROM v1 JOIN t2 ON v1.a = t2.x LEFT JOIN t1 USING (a);
INSERT INTO t1(b, c, d, e) VALUES ('six', 6.25, randomblob(8), json_object('k', 1));
UPDATE t1 SET c = c * 2, e = typeof(e) WHERE a IN (SELECT x FROM t2);
DELETE FROM t2 WHERE z IS NULL;
SELECT * FROM t2 WHERE x = 3 AND y = 'c';

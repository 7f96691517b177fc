WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)
INSERT INTO t2 SELECT i, printf('%05d', i), i % 7 FROM n;
SELECT z, count(*), sum(x), avg(x), min(y), max(y) FROM t2 GROUP BY z ORDER BY 2 DESC;
SELECT row_number() OVER (PARTITION BY z ORDER BY x), lag(x) OVER w FROM t2 WINDOW w AS (ORDER BY y);

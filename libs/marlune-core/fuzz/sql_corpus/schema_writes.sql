INSERT INTO sqlite_schema VALUES ('table', 'zz', 'zz', 'x', 'CREATE TABLE zz(a)'); ALTER TABLE t1 RENAME TO t3;
UPDATE sqlite_master SET rootpage = 2; DELETE FROM main.sqlite_schema WHERE type = 'index';
REPLACE INTO sqlite_master(rowid, name) VALUES (1, 'x'); SELECT * FROM t1;

-- The table of mixed types that loadbench's PostgreSQL runs load (docs/performance.md,
-- "PostgreSQL"): every type the engine decodes natively but dates, with texts that hold tabs
-- and quotes, NULLs in two columns, and numerics and timestamps of several widths.
--
--   psql -X -v ON_ERROR_STOP=1 -v rows=200000 -h SOCKETDIR -U loadtimer -d mixed \
--       -f tools/loadbench/pg-mixed.sql
--
-- `rows` is the number of rows (200000 unless given); the table is made anew.
\if :{?rows}
\else
\set rows 200000
\endif
set client_min_messages = warning;
drop table if exists Table1;
create table Table1 (id bigint primary key, label varchar(80), amount numeric(12,3),
    stamp timestamptz, flag bool, data bytea, ratio real, note text);
insert into Table1 select g, 'name' || chr(9) || g || ' "quoted" ''single''',
    (g * 37 % 100000000) / 1000.0, timestamptz '2020-01-01 00:00:00+00' + g * interval '17 seconds',
    g % 3 = 0, decode(lpad(to_hex(g), 16, '0'), 'hex'),
    case when g % 7 = 0 then null else g / 3.0 end,
    case when g % 5 = 0 then null else 'note ' || g end
from generate_series(1, :rows) g;
vacuum analyze Table1;

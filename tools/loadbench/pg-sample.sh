#!/usr/bin/env bash
# Copies the table of a sample database (make-sample-db) into a PostgreSQL database, as
# loadbench's PostgreSQL runs read it (docs/performance.md, "PostgreSQL"):
#
#   tools/loadbench/pg-sample.sh SAMPLE.db "host=SOCKETDIR dbname=bench user=loadtimer"
#
# The database must exist; its Table1 is made anew. Needs the sqlite3 and psql programs.
set -euo pipefail

sample=${1:?usage: $0 SAMPLE.db CONNINFO}
conninfo=${2:?usage: $0 SAMPLE.db CONNINFO}
[[ -f "$sample" ]] || { echo "no such sample: $sample" >&2; exit 1; }

psql -X -q -v ON_ERROR_STOP=1 "$conninfo" <<'SQL'
set client_min_messages = warning;
drop table if exists Table1;
create table Table1 (ID int4 primary key, Name text, Email text, Age int4, Amount float8,
    Joined date);
SQL
# CSV keeps an empty text ("") apart from NULL (nothing at all); a real goes with 17 digits,
# which read back as the same double.
sqlite3 -readonly -csv "$sample" \
    "select ID, Name, Email, Age,
            case when Amount is not null then printf('%!.17g', Amount) end, Joined
     from Table1 order by ID" \
    | psql -X -q -v ON_ERROR_STOP=1 "$conninfo" -c "\\copy Table1 from stdin with (format csv)"
psql -X -q -v ON_ERROR_STOP=1 "$conninfo" -c "vacuum analyze Table1"

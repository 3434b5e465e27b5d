#!/usr/bin/env bash
# Copies the table of a sample database (make-sample-db) into a MariaDB database, as
# loadbench's ODBC runs read it (docs/performance.md, "ODBC"):
#
#   tools/loadbench/mariadb-sample.sh SAMPLE.db SOCKET DATABASE [USER]
#
# The database is made where it is missing; its Table1 is made anew. The texts are varchar
# columns, as a table of names and addresses has them: their declared sizes let the driver
# bind them in blocks (a longtext column is read a value at a time; a text column is bound
# in blocks of a few rows). Needs the sqlite3 and mariadb
# programs; the server must allow LOAD DATA LOCAL (MariaDB's default).
set -euo pipefail

sample=${1:?usage: $0 SAMPLE.db SOCKET DATABASE [USER]}
socket=${2:?usage: $0 SAMPLE.db SOCKET DATABASE [USER]}
database=${3:?usage: $0 SAMPLE.db SOCKET DATABASE [USER]}
user=${4:-$(id -un)}
[[ -f "$sample" ]] || { echo "no such sample: $sample" >&2; exit 1; }
[[ "$database" =~ ^[A-Za-z0-9_]+$ ]] || { echo "a database name of letters, digits and _: $database" >&2; exit 1; }

client=(mariadb --no-defaults -S "$socket" -u "$user" --default-character-set=utf8mb4)
"${client[@]}" <<SQL
create database if not exists $database character set utf8mb4 collate utf8mb4_bin;
use $database;
drop table if exists Table1;
create table Table1 (ID int primary key, Name varchar(100), Email varchar(254), Age int,
    Amount double, Joined date) engine=InnoDB;
SQL
# SQL literals, one row a line: a text quoted with its quotes doubled, NULL bare (which LOAD
# DATA reads as a null only outside quotes); a real with 17 digits, which reads back as the
# same double. No escape character: a backslash in a text is a backslash.
sqlite3 -readonly -list -separator , "$sample" \
    "select ID, quote(Name), quote(Email), quote(Age),
            case when Amount is not null then printf('%!.17g', Amount) else 'NULL' end,
            quote(Joined)
     from Table1 order by ID" \
    | "${client[@]}" --local-infile=1 "$database" -e \
        "load data local infile '/dev/stdin' into table Table1 character set utf8mb4
         fields terminated by ',' optionally enclosed by '''' escaped by ''
         lines terminated by '\n'; analyze table Table1;" >/dev/null

# Turns the CSV of `loadbench csv` into a PNG of load time against rows:
#   gnuplot -e "csv='load.csv'; png='load.png'" tools/loadbench/plot.gnuplot
if (!exists("csv")) csv = 'load.csv'
if (!exists("png")) png = 'load.png'

set datafile separator ','
set terminal pngcairo size 900,600 font 'DejaVu Sans,10'
set output png
set title 'Full load of Table1 against rows (SQLite sample, make-sample-db)'
set xlabel 'rows'
set ylabel 'load time (ms, start tick to completion)'
set logscale xy
set format x '%.0s%c'
set grid xtics ytics mxtics mytics
set key top left
set style data linespoints

# Each table gives a line per load (eoAsyncFetch, eoAsyncFetchNonBlocking, and startup, the
# synchronous open, in a curve written since it is timed); the references repeat on each.
# The lines are picked by their mode, so that a curve of either age plots.
mode(m) = sprintf("< grep ',%s,' '%s'", m, csv)
plot mode('eoAsyncFetch') using 1:4 title 'eoAsyncFetch' lw 2 pt 7, \
     mode('eoAsyncFetchNonBlocking') using 1:4 title 'eoAsyncFetchNonBlocking' lw 2 pt 5, \
     mode('startup') using 1:4 title 'startup (synchronous open)' lw 2 pt 9, \
     mode('eoAsyncFetch') using 1:7 title 'engine (sqlite3 column accessors, every value stored)' dt 2 pt 1, \
     mode('eoAsyncFetch') using 1:8 title 'qt-model (QSqlQueryModel + fetchMore)' dt 3 pt 2, \
     mode('eoAsyncFetch') using 1:9 title 'floor (sqlite3 value accessors, nothing stored)' dt 4 pt 3

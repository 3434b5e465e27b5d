# Turns the CSV of `loadbench csv` into a PNG of load time against rows, and below it the time
# a row took:
#   gnuplot -e "csv='load.csv'; png='load.png'" tools/loadbench/plot.gnuplot
if (!exists("csv")) csv = 'load.csv'
if (!exists("png")) png = 'load.png'

set datafile separator ','
set terminal pngcairo size 900,1000 font 'DejaVu Sans,10'
set output png
set logscale x
set format x '%.0s%c'
set grid xtics ytics mxtics mytics
set style data linespoints

# Each table gives a line per load (eoAsyncFetch, eoAsyncFetchNonBlocking, and startup, the
# synchronous open, in a curve written since it is timed); the references repeat on each. The
# lines are picked by their mode, so that a curve of either age plots. A reference left out of
# a table (its `references` column) has an empty cell there, which gnuplot leaves out.
mode(m) = sprintf("< grep ',%s,' '%s'", m, csv)
us(ms) = ms * 1000.0 / $1

set multiplot layout 2,1 title 'Full load of Table1 against rows (SQLite sample, make-sample-db)'

set ylabel 'load time (ms, start tick to completion)'
set logscale y
set key top left
plot mode('eoAsyncFetch') using 1:4 title 'eoAsyncFetch' lw 2 pt 7 lc rgb '#9400d3', \
     mode('eoAsyncFetchNonBlocking') using 1:4 title 'eoAsyncFetchNonBlocking' lw 2 pt 5 lc rgb '#009e73', \
     mode('startup') using 1:4 title 'startup (synchronous open)' lw 2 pt 9 lc rgb '#56b4e9', \
     mode('eoAsyncFetch') using 1:7 title 'engine (sqlite3 column accessors, every value stored)' dt 2 pt 1 lc rgb '#e69f00', \
     mode('eoAsyncFetch') using 1:8 title 'qt-model (QSqlQueryModel + fetchMore)' dt 3 pt 2 lc rgb '#d55e00', \
     mode('eoAsyncFetch') using 1:9 title 'floor (sqlite3 value accessors, nothing stored)' dt 4 pt 3 lc rgb '#0072b2'

# The same per row: a flat line scales with the rows; small tables are dominated by the fixed
# cost of an open.
set xlabel 'rows'
set ylabel 'time a row (µs)'
set key top right
plot mode('eoAsyncFetch') using 1:(us($4)) title 'eoAsyncFetch' lw 2 pt 7 lc rgb '#9400d3', \
     mode('eoAsyncFetchNonBlocking') using 1:(us($4)) title 'eoAsyncFetchNonBlocking' lw 2 pt 5 lc rgb '#009e73', \
     mode('startup') using 1:(us($4)) title 'startup' lw 2 pt 9 lc rgb '#56b4e9', \
     mode('eoAsyncFetch') using 1:(us($7)) title 'engine' dt 2 pt 1 lc rgb '#e69f00', \
     mode('eoAsyncFetch') using 1:(us($8)) title 'qt-model' dt 3 pt 2 lc rgb '#d55e00', \
     mode('eoAsyncFetch') using 1:(us($9)) title 'floor' dt 4 pt 3 lc rgb '#0072b2'

unset multiplot

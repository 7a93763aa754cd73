# Chart for bench/run --shape rs: median wall time against the round-trip time,
# one line per program; the slope is the program's round trips.
# gnuplot -e "dat='rs.dat'; out='rs.png'" rs_chart.gp
set terminal pngcairo size 1000,620 font "DejaVu Sans,12"
set output out
set title "Two-member replica set, SCRAM-SHA-256 and TLS, behind delaying proxies" font ",14"
set xlabel "round-trip time (2 x one-way delay), ms"
set ylabel "median wall time, ms"
set grid lc rgb "#dddddd"
set key top left
set yrange [0:*]
stats dat using 1 nooutput
set xrange [-2:STATS_max * 1.05]
n = 0 + system("head -n1 " . dat . " | grep -o '\"[^\"]*\"' | wc -l")
plot for [i=2:n] dat using 1:i with linespoints lw 2 pt 7 title columnheader(i)

# Chart for bench/run: wall time and peak memory, one bar per reply delay.
# gnuplot -e "dat='latest.dat'; out='latest.png'; d1='0'; d2='25'" chart.gp
if (!exists("d1")) d1 = '0'
if (!exists("d2")) d2 = '25'

set terminal pngcairo size 1400,620 font "DejaVu Sans,12"
set output out
set multiplot layout 1,2 title "ensure-indexes vs the floor and the usual peers (same scripted server, stdin </dev/null)" font ",14"

set style fill solid 0.85 border -1
set boxwidth 0.36
set grid ytics lc rgb "#dddddd"
set key top left
set xrange [-0.6:5.6]
set xtics nomirror scale 0
set ytics nomirror
stats dat using 8 nooutput
tmax = STATS_max
stats dat using 5 nooutput
mmax = STATS_max
stats dat using 9 nooutput
mmax = STATS_max > mmax ? STATS_max : mmax
c1 = "#4c72b0"
c2 = "#dd8452"

set title "Wall time, median (whiskers: min-max), log scale"
set ylabel "ms"
set logscale y
set yrange [5:tmax*2.5]
set format y "%g"
plot dat using 0:(NaN):xtic(1) notitle, \
     ''  using ($0-0.19):2:(0.36) with boxes lc rgb c1 title "reply delay ".d1." ms", \
     ''  using ($0-0.19):3:(0):(column(4)-column(3)) with vectors nohead lc rgb "black" notitle, \
     ''  using ($0-0.19):4:(sprintf("%.0f", column(2))) with labels offset 0,0.7 font ",10" notitle, \
     ''  using ($0+0.19):6:(0.36) with boxes lc rgb c2 title "reply delay ".d2." ms", \
     ''  using ($0+0.19):7:(0):(column(8)-column(7)) with vectors nohead lc rgb "black" notitle, \
     ''  using ($0+0.19):8:(sprintf("%.0f", column(6))) with labels offset 0,0.7 font ",10" notitle

set title "Peak resident memory (median)"
set ylabel "MiB"
unset logscale y
set yrange [0:mmax*1.12]
plot dat using 0:(NaN):xtic(1) notitle, \
     ''  using ($0-0.19):5:(0.36) with boxes lc rgb c1 title "reply delay ".d1." ms", \
     ''  using ($0-0.19):5:(sprintf("%.0f", column(5))) with labels offset 0,0.7 font ",10" notitle, \
     ''  using ($0+0.19):9:(0.36) with boxes lc rgb c2 title "reply delay ".d2." ms", \
     ''  using ($0+0.19):9:(sprintf("%.0f", column(9))) with labels offset 0,0.7 font ",10" notitle

unset multiplot

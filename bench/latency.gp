# The latency distribution of one read of 10 words: the driver, the floor
# (the bare exchange on the same connection and simulator) and the libmodbus
# peer, as cumulative distributions of the calls orx_bench took in turn.
#   gnuplot -e "dir='REPORT_DIR'; out='FILE.png'" bench/latency.gp
# REPORT_DIR holds latency-driver.dat, latency-floor.dat, latency-peer.dat.
set terminal pngcairo size 900,540 font "sans,10" noenhanced
set output out
set title "One read of 10 words on loopback: share of calls done within a time"
set xlabel "microseconds per call (log scale)"
set ylabel "fraction of calls"
set logscale x
set autoscale xfix
set xtics (10, 15, 20, 25, 30, 40, 50, 70, 100, 150, 200, 300, 500, 1000, 2000, 5000)
set yrange [0:1]
set ytics 0.1
set grid xtics mxtics ytics
set key right bottom
plot dir."/latency-driver.dat" using 1:2 with lines lw 2 title "driver (OrxMain, CMD_READ_WORDS)", \
     dir."/latency-floor.dat" using 1:2 with lines lw 2 title "floor (same exchange, no driver)", \
     dir."/latency-peer.dat" using 1:2 with lines lw 2 title "peer (libmodbus, 10 holding registers)"

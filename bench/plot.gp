# The benchmark's picture: time per stored entry against thread count, one
# panel per problem size, for the modules and their peers (C++ and Octave).
# Variables: cpp, oct (data files), out (PNG), cores.
set terminal pngcairo size 1500,950 font ",10"
set output out
set datafile separator "\t"
set logscale xy 2
set xtics (1, 2, 4, cores)
set xrange [0.8:cores*1.25]
set ylabel "ns per stored entry"
set xlabel "threads"
set key left bottom font ",8" spacing 0.9
set grid
panels = int(system("awk -F'\t' '!/^#/ {print $1}' " . cpp . " | sort -n | tail -1"))
set multiplot layout 2,3 title "obsresid, obsresidvar, obscenter and peers: median of the repetitions (bars: spread)"
codes_c = "obsresid|plain loop|obsresidvar varianceSA|obsresidvar varianceS|cost chain bound|obscenter|pattern copy"
codes_o = "octave: obsresid|octave: octave vectorised|octave: octave dense A*S"
ncodes_c = 7
ncodes_o = 3
code(list, i) = system("echo '" . list . "' | cut -d'|' -f" . i)
do for [p = 1:panels] {
    set title system("awk -F'\t' '$1 == " . p . " {print $2; exit}' " . cpp)
    plot for [i = 1:ncodes_c] cpp using ($1 == p && strcol(3) eq code(codes_c, i) ? $4 : 1/0):5:6:7 \
             with yerrorlines lw 2 pt 7 title code(codes_c, i), \
         for [i = 1:ncodes_o] oct using ($1 == p && strcol(3) eq code(codes_o, i) ? $4 : 1/0):5:6:7 \
             with yerrorlines dt 2 lw 1.5 pt 5 title code(codes_o, i)
}
unset multiplot

# Sourced by the HTTP benchmarks: measure URL CONNECTIONS THREADS runs wrk for $seconds seconds and
# sums the run up on one line; measure_with_max does the same and adds the slowest request.

# Prints "requests/s p50 p75 p90 p99 max" (latencies in milliseconds) of one wrk run.
measure_with_max() {
    local url=$1 connections=$2 threads=$3
    wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$url" | awk '
        function ms(text) {
            if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
            if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
            if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
            return text + 0
        }
        $1 == "Latency" && $2 != "Distribution" { max = ms($4) }
        $1 == "50%" { p50 = ms($2) } $1 == "75%" { p75 = ms($2) }
        $1 == "90%" { p90 = ms($2) } $1 == "99%" { p99 = ms($2) }
        $1 == "Requests/sec:" { rps = $2 }
        /Non-2xx or 3xx responses/ { bad = $NF }
        /Socket errors/ { errors = $0 }
        END {
            if (bad != "") print "bench/http: " bad " answers were not 2xx" > "/dev/stderr"
            if (errors != "") print "bench/http: " errors > "/dev/stderr"
            printf "%s %.3f %.3f %.3f %.3f %.3f\n", rps, p50, p75, p90, p99, max
        }'
}

# Prints "requests/s p50 p75 p90 p99" (latencies in milliseconds) of one wrk run.
measure() {
    measure_with_max "$@" | cut -d' ' -f1-5
}

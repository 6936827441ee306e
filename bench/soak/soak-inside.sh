#!/usr/bin/env bash
# The part of the soak run that runs inside the rig (see soak.sh): starts the agent, counts its
# device log lines and samples /proc every <every> cycles; ends the agent after <cycles> cycles.
set -euo pipefail
app=$1 devices=$2 cycles=$3 every=$4 results=$5

fifo="$results/stdout.fifo"
rm -f "$fifo"
mkfifo "$fifo"
"$app/telvar-agent" >"$fifo" 2>"$results/stderr.log" &
pid=$!
stop() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$fifo"
}
trap stop EXIT

printf 'cycle\telapsed_s\tvm_hwm_kb\tvm_rss_kb\tfds\tthreads\n' > "$results/samples.tsv"
start=$(date +%s)
sample() {
    local cycle=$1 hwm rss threads fds
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
    fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$cycle" "$(($(date +%s) - start))" "$hwm" "$rss" "$fds" "$threads" \
        | tee -a "$results/samples.tsv" >&2
}

# Device log lines name the device's address; anything else on standard output is not counted.
# awk counts (a shell loop would read a pipe byte by byte) and names the cycles to sample.
cycle=0
while read -r sampled; do
    cycle=$sampled
    sample "$cycle"
done < <(awk -v devices="$devices" -v cycles="$cycles" -v every="$every" '
    index($0, ", IP: ") {
        if (++lines % devices) next
        cycle = lines / devices
        if (cycle == 1 || cycle % every == 0) { print cycle; fflush() }
        if (cycle >= cycles) exit
    }' <"$fifo")

if kill -0 "$pid" 2>/dev/null; then
    printf E >/dev/udp/127.0.0.1/1004 || true
    echo "soak: finished $cycle cycles" >&2
else
    echo "soak: the agent ended early after $cycle cycles" >&2
    exit 1
fi

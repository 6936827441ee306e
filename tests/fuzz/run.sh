#!/usr/bin/env bash
# Builds the libFuzzer targets (clang-14, coverage + ASan + UBSan) and runs each one for a while,
# then runs the device reader harness (mutated Access files through the agent's loader and the
# real reader process). Exits non-zero on any finding; crash inputs are kept in
# <build>/fuzz-findings/<target>/.
#
#   tests/fuzz/run.sh [-s seconds-per-target] [-b build-folder] [-j jobs] [target...]
#
# Smoke run (CI): the default, 30 s per target (about 4 minutes with the build cached).
# Long run:       tests/fuzz/run.sh -k -s 600
#   -k keeps going after a finding (libFuzzer's fork mode: every crash, leak, time-out and
#   out-of-memory input is kept, and the run goes on), for runs meant to collect all findings.
# Corpora grow in <build>/fuzz-corpus/<target>/ and are reused by the next run.
# Targets: readerstream mdbfile remotecontrol recipientfile numericvalue icmppacket mdbprocess
set -euo pipefail

seconds=30 build= jobs=1 keep_going=
while getopts s:b:j:k opt; do
    case $opt in
    k) keep_going=1 ;;
    s) seconds=$OPTARG ;;
    b) build=$OPTARG ;;
    j) jobs=$OPTARG ;;
    *) exit 64 ;;
    esac
done
shift $((OPTIND - 1))
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${build:-$root/build/fuzz}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(readerstream mdbfile remotecontrol recipientfile numericvalue icmppacket mdbprocess)

command -v clang++-14 >/dev/null || { echo "run.sh: clang++-14 is missing (apt-get install clang-14)" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELVAR_FUZZ=ON >/dev/null
fi
cmake --build "$build" --target telvar_fuzz

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
export QT_QPA_PLATFORM=offscreen
samples=${TELVAR_SAMPLES_DIR:-$root/tests/data/samples}
seeds="$build/fuzz-seeds"

# Seed corpora: real reader output and database files, recipient files, numbers, ICMP packets.
make_seeds() {
    rm -rf "$seeds"
    mkdir -p "$seeds"/{readerstream,mdbfile,recipientfile,numericvalue,icmppacket,remotecontrol}
    local writer="$build/tools/telvar-mdb-writer" reader="$build/src/inventory/reader/telvar-device-reader"
    printf '127.0.0.1\tA\t1\n127.0.0.2\t\\N\t2\n\\N\tB\t3\nhost\tC\t4\t70000\n' | "$writer" --output "$seeds/mdbfile/small.mdb"
    "$writer" --generate 30 --first 127.0.1.1 --output "$seeds/mdbfile/gen30.mdb"
    [ -d "$samples" ] && cp "$samples"/*.mdb "$seeds/mdbfile/" 2>/dev/null || true
    local f n=0
    for f in "$seeds"/mdbfile/*.mdb; do
        # One leading byte: the readerstream target's slicing count (0 = one slice).
        { printf '\0'; printf '%s' "$f" | ASAN_OPTIONS=detect_leaks=0 "$reader" 2>/dev/null || true; } > "$seeds/readerstream/$n.bin"
        n=$((n + 1))
    done
    printf 'a@b.c\r\nsecond@example.invalid\r\n' > "$seeds/recipientfile/1"
    printf 'x@y.z\rlone\ncr\r\n\r\nlast' > "$seeds/recipientfile/2"
    local i=0 v
    for v in '30' ' -12.5' '&HFFFF' '&O777' '1e3' '2.5E-1' '32767.5' '-32768' '&H7FFFFFFF' '1d2' '.5'; do
        printf '\x00%s' "$v" > "$seeds/numericvalue/$i"
        i=$((i + 1))
    done
    python3 - "$seeds/icmppacket" "$seeds/remotecontrol" <<'PY'
import struct, sys, os
def csum(b):
    if len(b) % 2: b += b"\0"
    s = sum(struct.unpack("!%dH" % (len(b) // 2), b))
    while s >> 16: s = (s & 0xffff) + (s >> 16)
    return ~s & 0xffff
def echo(t, ident, seq, payload):
    h = struct.pack("!BBHHH", t, 0, 0, ident, seq) + payload
    return h[:2] + struct.pack("!H", csum(h)) + h[4:]
def ip(icmp, src=b"\x7f\0\0\x01", dst=b"\x7f\0\0\x01"):
    return struct.pack("!BBHHHBBH", 0x45, 0, 20 + len(icmp), 0, 0x4000, 64, 1, 0) + src + dst + icmp
d = sys.argv[1]
open(os.path.join(d, "reply"), "wb").write(echo(0, 0x1234, 7, b"telvar" * 4))
open(os.path.join(d, "ipreply"), "wb").write(ip(echo(0, 0x1234, 7, b"telvar" * 4)))
unreachable = struct.pack("!BBHI", 3, 1, 0, 0) + ip(echo(8, 0x1234, 9, b"x" * 8))
open(os.path.join(d, "unreach"), "wb").write(ip(unreachable))
r = sys.argv[2]
for i, (sender, hosts, payload) in enumerate([(b"\x7f\0\0\x01", b"", b"P"), (b"\x0a\0\0\x05", b"10.0.0.5", b"H"),
                                              (b"\xc0\xa8\x01\x02", b"host.example;192.168.1.3", b"E"),
                                              (b"\x7f\0\0\x01", b"", b"PH")]):
    open(os.path.join(r, str(i)), "wb").write(bytes([len(sender)]) + sender + hosts + b"\0" + payload)
PY
}
make_seeds

status=0
summary=()
for t in "${targets[@]}"; do
    if [ "$t" = mdbprocess ]; then
        echo "== mdbprocess: $seconds s" >&2
        rm -rf "$build/fuzz-findings/mdbprocess"
        if /usr/bin/python3 "$root/tests/fuzz/mdb_harness.py" --build "$build" --seconds "$seconds" \
            --samples "$samples" --findings "$build/fuzz-findings/mdbprocess" | tee "$build/fuzz-mdbprocess.log"; then
            summary+=("mdbprocess: $(tail -1 "$build/fuzz-mdbprocess.log")")
        else
            status=1
            summary+=("mdbprocess: FINDINGS, see $build/fuzz-findings/mdbprocess")
        fi
        continue
    fi
    exe="$build/tests/fuzz/fuzz_$t"
    [ -x "$exe" ] || { echo "run.sh: unknown target $t" >&2; exit 64; }
    corpus="$build/fuzz-corpus/$t" findings="$build/fuzz-findings/$t"
    # Findings are of this run only; keep what an earlier run found by copying it elsewhere.
    rm -rf "$findings"
    mkdir -p "$corpus" "$findings"
    echo "== $t: $seconds s" >&2
    log="$build/fuzz-$t.log"
    extra=()
    [ "$jobs" -le 1 ] || extra+=(-jobs="$jobs" -workers="$jobs")
    [ -z "$keep_going" ] || extra+=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
    counted='*'
    if [ "$t" = mdbfile ]; then
        # Each input is a file of several pages. libmdb allocates without bound or loops for long
        # on some damaged files; in the agent the reader process contains that with its own limits
        # (checked by tst_readerlimits and the mdbprocess harness), so here only crashes count.
        extra+=(-max_len=262144 -rss_limit_mb=2048 -timeout=10)
        [ -n "$keep_going" ] || extra+=(-fork=1 -ignore_ooms=1 -ignore_timeouts=1)
        counted='crash-*'
    fi
    rc=0
    "$exe" "$corpus" "$seeds/$t" -max_total_time="$seconds" \
        -artifact_prefix="$findings/" -print_final_stats=1 -timeout=25 -rss_limit_mb=4096 \
        "${extra[@]}" >"$log" 2>&1 || rc=$?
    found=$(find "$findings" -type f -name "$counted" | wc -l)
    # Fork mode prints no final statistics, only its progress lines.
    runs=$(grep -E '^stat::number_of_executed_units' "$log" | tail -1 | awk '{print $2}' || true)
    [ -n "$runs" ] || runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
    # In fork mode the exit code also reflects ignored inputs; the kept artifacts decide.
    forked=
    case " ${extra[*]} " in *" -fork="*) forked=1 ;; esac
    if [ "$found" -eq 0 ] && { [ "$rc" -eq 0 ] || [ -n "$forked" ]; }; then
        summary+=("$t: $runs executions, no finding")
    else
        status=1
        summary+=("$t: $runs executions, FINDING (exit $rc, $found input(s) in $findings; log $log)")
        tail -40 "$log" >&2
    fi
done
printf '%s\n' "${summary[@]}"
exit $status

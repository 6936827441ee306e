#!/usr/bin/env bash
# Soak run: the installed agent scans a large installation every second for a long time inside the
# network namespace rig (scripts/rig.sh), with a mail server that refuses every connection, and its
# peak memory, open descriptors and threads are recorded every 100 cycles. They should stay flat
# after the first 100 cycles.
#
#   bench/soak/soak.sh [-c cycles] [-d devices] [-e every] [-o result-folder] <application-folder>
#
# The application folder is an installed build (cmake --install <build> --prefix <folder>); it is
# copied, never changed. Defaults: 2000 cycles, 1000 devices from 127.0.1.1 of which every tenth is
# silent, a sample every 100 cycles. Cycles are counted from the device log lines on standard
# output (one per device and cycle). The samples go to <result-folder>/samples.tsv:
#   cycle  elapsed_s  vm_hwm_kb  vm_rss_kb  fds  threads
# Traffic stays on loopback inside the rig's private namespace.
set -euo pipefail

cycles=2000 devices=1000 every=100 results=
while getopts c:d:e:o: opt; do
    case $opt in
    c) cycles=$OPTARG ;;
    d) devices=$OPTARG ;;
    e) every=$OPTARG ;;
    o) results=$OPTARG ;;
    *) exit 64 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: $0 [-c cycles] [-d devices] [-e every] [-o result-folder] <application-folder>" >&2; exit 64; }
for n in "$cycles" "$devices" "$every"; do
    [[ $n =~ ^[1-9][0-9]*$ ]] || { echo "$0: counts must be positive whole numbers" >&2; exit 64; }
done

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
installed=$(cd "$1" && pwd)
for f in telvar-agent telvar-device-reader telvar-mdb-writer; do
    [ -x "$installed/$f" ] || { echo "$0: $installed/$f is missing; install a build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/telvar-soak.XXXXXX)
[ -n "$results" ] || results=$work
mkdir -p "$results"
results=$(cd "$results" && pwd)
app="$work/app"
mkdir -p "$app"
cp -p "$installed/telvar-agent" "$installed/telvar-device-reader" "$app/"
"$installed/telvar-mdb-writer" --generate "$devices" --first 127.0.1.1 --output "$app/Orvel.mdb"
printf 'soak@example.invalid\r\n' > "$app/TelvarEmailAgent.txt"

# A closed port: every mail of every cycle fails to connect.
export XDG_CONFIG_HOME="$work/config"
mkdir -p "$XDG_CONFIG_HOME/TelvarDeviceMonitoring"
printf '[General]\nScanInterval=1\nEmainNotification=0\nMailServer=smtp://127.0.0.1:9\nEmailAccount=agent@example.invalid\n' \
    > "$XDG_CONFIG_HOME/TelvarDeviceMonitoring/Options.ini"

# Every tenth device is silent: the rig drops echo requests to the addresses in RIG_SILENT.
silent=$(python3 - "$devices" <<'PY'
import ipaddress, sys
first = int(ipaddress.IPv4Address("127.0.1.1"))
print(" ".join(str(ipaddress.IPv4Address(first + i)) for i in range(0, int(sys.argv[1]), 10)))
PY
)
export RIG_SILENT="$silent"
export QT_QPA_PLATFORM=offscreen

echo "soak: $devices devices, $cycles cycles, samples every $every cycles -> $results/samples.tsv" >&2
"$root/scripts/rig.sh" "$root/scripts/with-keyring.sh" bash "$here/soak-inside.sh" \
    "$app" "$devices" "$cycles" "$every" "$results"

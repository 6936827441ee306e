#!/bin/sh
# Runs a history test so that file permissions and a full disk are real for it:
#   - as root, the command runs without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH, so that a
#     read-only file or folder stops it as it stops any user;
#   - with --small-disk, the command runs in a private mount namespace in which a tmpfs of
#     TELVAR_HISTORY_DISK_KIB KiB (default 384) is mounted; its path is in TELVAR_HISTORY_SMALL_DISK.
#     Without root a user namespace is tried; when no namespace can be made the test is skipped
#     (exit 77), unless $CI is set, which makes that a failure.
# The mount vanishes with the namespace.
#
# Usage: history_rig.sh [--small-disk] <command> [arguments...]
set -eu

me=$(basename "$0")
fail() { echo "$me: $*" >&2; exit 1; }

small_disk=
if [ "${1:-}" = --small-disk ]; then
    small_disk=1
    shift
fi
[ $# -ge 1 ] || fail "usage: $me [--small-disk] <command> [arguments...]"
PATH="$PATH:/usr/sbin:/sbin"

# Root (also the root of a user namespace) ignores file permissions; drop the two capabilities
# that let it.
run_as_user() {
    if [ "$(id -u)" -eq 0 ]; then
        command -v setpriv >/dev/null 2>&1 || fail "setpriv is missing (package util-linux)"
        exec setpriv --inh-caps=-all --bounding-set=-dac_override,-dac_read_search -- "$@"
    fi
    exec "$@"
}

if [ -z "$small_disk" ]; then
    run_as_user "$@"
fi

if [ "${HISTORY_RIG_STAGE:-}" != inside ]; then
    command -v unshare >/dev/null 2>&1 || fail "unshare is missing (package util-linux)"
    unshare_args="--mount --propagation private"
    if [ "$(id -u)" -ne 0 ]; then
        unshare_args="--map-root-user $unshare_args"
    fi
    # shellcheck disable=SC2086
    if ! unshare $unshare_args true 2>/dev/null; then
        [ -z "${CI:-}" ] || fail "cannot create a mount namespace (CI requires it)"
        echo "SKIP: $me: cannot create a mount namespace here" >&2
        exit 77
    fi
    HISTORY_RIG_STAGE=inside
    export HISTORY_RIG_STAGE
    # shellcheck disable=SC2086
    exec unshare $unshare_args -- "$0" --small-disk "$@"
fi

# Inside the namespace: the mount point is a fresh empty folder, removed again afterwards.
unset HISTORY_RIG_STAGE
disk=$(mktemp -d "${TMPDIR:-/tmp}/telvar-history-disk.XXXXXX")
cleanup() {
    umount "$disk" 2>/dev/null || true
    rmdir "$disk" 2>/dev/null || true
}
trap cleanup EXIT
mount -t tmpfs -o "size=${TELVAR_HISTORY_DISK_KIB:-384}k,mode=0777" telvar-history-disk "$disk" \
    || fail "cannot mount a tmpfs on $disk"
TELVAR_HISTORY_SMALL_DISK=$disk
export TELVAR_HISTORY_SMALL_DISK
status=0
(run_as_user "$@") || status=$?
exit "$status"

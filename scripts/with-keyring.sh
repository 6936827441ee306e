#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked, throw-away Secret Service
# keyring, so keychain reads and writes work headless. Nothing outlives the command.
set -euo pipefail
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/data" "$scratch/runtime"
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/runtime"
KEYRING_PASS="throwaway-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
export KEYRING_PASS
dbus-run-session -- bash -c 'printf %s "$KEYRING_PASS" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; unset KEYRING_PASS; exec "$@"' bash "$@"

#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked, throw-away Secret Service
# keyring, so keychain reads and writes work headless. Nothing outlives the command.
set -euo pipefail
export HOME="${TELVAR_KEYRING_HOME:-$(mktemp -d)}"
export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
KEYRING_PASS="throwaway-$(od -An -N8 -tx8 /dev/urandom | tr -d ' ')"
export KEYRING_PASS
exec dbus-run-session -- bash -c 'printf %s "$KEYRING_PASS" | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; unset KEYRING_PASS; exec "$@"' bash "$@"

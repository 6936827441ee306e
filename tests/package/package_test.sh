#!/usr/bin/env bash
# The Debian package end to end, as an administrator meets it: build it with cpack, let lintian
# judge it, install it with dpkg, run the installed agent, check its capabilities and the service
# unit, remove and purge it, and check that nothing of the package is left while the
# administrator's own file in the application folder survives.
#
# Usage: package_test.sh <build-dir> <version>   (as root; the programs must be built)
# It refuses to run when the package, its user, its state folder or its application folder
# already exist: those belong to someone else's installation. Whatever it installed, it purges
# again on any exit.
set -euo pipefail
export LC_ALL=C

build=${1:?build directory}
version=${2:?project version}
name=telvar-agent
app=/opt/$name
agent=$app/$name
state=/var/lib/$name
unit=/lib/systemd/system/$name.service
arch=$(dpkg --print-architecture)
deb_name="${name}_${version}-1_${arch}.deb"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
step() { echo "== $*"; }

[ "$(id -u)" -eq 0 ] || fail "needs root: it installs the package (CI runs as root)"
installed_state=$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)
case "$installed_state" in
"" | not-installed) ;;
*) fail "$name is already on this machine ($installed_state); purge it first, the test will not touch it" ;;
esac
! getent passwd "$name" >/dev/null || fail "user $name exists already; it is not the test's to remove"
! getent group "$name" >/dev/null || fail "group $name exists already; it is not the test's to remove"
[ ! -e "$state" ] || fail "$state exists already; it is not the test's to remove"
[ ! -e "$app" ] || fail "$app exists already (an earlier installation's files?); it is not the test's to remove"
# What systemd and deb-systemd-helper keep for the unit.
unit_state=("/etc/systemd/system/multi-user.target.wants/$name.service" "/etc/systemd/system/$name.service"
    "/var/lib/systemd/deb-systemd-helper-enabled/$name.service.dsh-also"
    "/var/lib/systemd/deb-systemd-helper-enabled/multi-user.target.wants/$name.service"
    "/var/lib/systemd/deb-systemd-helper-masked/$name.service")
for path in "${unit_state[@]}"; do
    if [ -e "$path" ] || [ -L "$path" ]; then fail "$path exists already; it is not the test's to remove"; fi
done

work=$(mktemp -d /tmp/telvar-package-test.XXXXXX)
admin_file=$app/TelvarEmailAgent.txt
cleanup() {
    local rc=$?
    if [ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || true)" != not-installed ]; then
        dpkg --purge "$name" >/dev/null 2>&1 || true
    fi
    # Everything below was checked absent before the test began.
    if getent passwd "$name" >/dev/null; then deluser --quiet --system "$name" >/dev/null 2>&1 || true; fi
    if getent group "$name" >/dev/null; then delgroup --quiet --system "$name" >/dev/null 2>&1 || true; fi
    rm -rf "$state"
    rm -f "$admin_file" "${unit_state[@]}"
    [ ! -d "$app" ] || rmdir "$app" 2>/dev/null || echo "note: $app was left non-empty" >&2
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "cpack"
(cd "$build" && cpack -G DEB -B "$work/cpack") >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
deb=$work/cpack/$deb_name
[ -f "$deb" ] || {
    ls -l "$work/cpack" >&2
    fail "cpack did not make $deb_name"
}

step "contents"
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
expect_entry() { # <mode> <path>
    grep -qxF -- "$1 root/root .$2" "$work/contents" || {
        cat "$work/contents" >&2
        fail "package lacks $2 with mode $1 owned by root"
    }
}
for program in telvar-agent telvar-agentd telvar-device-reader telvar-mdb-writer; do
    expect_entry -rwxr-xr-x "$app/$program"
done
expect_entry -rw-r--r-- /usr/share/applications/$name.desktop
expect_entry -rw-r--r-- /etc/xdg/autostart/$name.desktop
expect_entry -rw-r--r-- /etc/xdg/TelvarDeviceMonitoring/Options.ini
expect_entry -rw-r--r-- /usr/share/icons/hicolor/scalable/apps/$name.svg
expect_entry -rw-r--r-- "$unit"
expect_entry -rw-r--r-- /usr/share/doc/$name/copyright
expect_entry -rw-r--r-- /usr/share/doc/$name/changelog.Debian.gz
expect_entry -rw-r--r-- /usr/share/lintian/overrides/$name
# Application folder files are the administrator's, never the package's.
! grep -qE "\.$app/(Orvel\.mdb|TelvarEmailAgent\.txt)$" "$work/contents" ||
    fail "the package ships the administrator's files"
dpkg-deb -e "$deb" "$work/control"
conffiles=$(printf '%s\n' /etc/xdg/autostart/$name.desktop /etc/xdg/TelvarDeviceMonitoring/Options.ini | sort)
diff <(echo "$conffiles") <(sort "$work/control/conffiles") || fail "conffiles differ"
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q 'adduser' || fail "Depends lacks adduser"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6core6' || fail "Depends lacks the shared libraries (shlibdeps)"
! dpkg-deb -f "$deb" Depends | grep -q 'qt6-qpa-plugins' || fail "Depends names qt6-qpa-plugins, which only a service with a GUI needed"
dpkg-deb -x "$deb" "$work/root"
for program in telvar-agent telvar-agentd telvar-device-reader telvar-mdb-writer; do
    if readelf -S "$work/root$app/$program" | grep -q '\.symtab'; then fail "$program is not stripped"; fi
done
[ "$(gzip -dc "$work/root/usr/share/doc/$name/changelog.Debian.gz" | head -1 | cut -d' ' -f2)" = "($version-1)" ] ||
    fail "changelog does not start with this version"
xmllint --noout "$work/root/usr/share/icons/hicolor/scalable/apps/$name.svg" || fail "icon is not valid XML"

step "lintian"
# Errors and warnings fail the test; notes are shown.
lintian --fail-on error,warning --display-info "$deb" | tee "$work/lintian.log" ||
    fail "lintian found errors or warnings"
! grep -E '(mismatched|unused)-override' "$work/lintian.log" || fail "the lintian override does not match"

step "dpkg -i"
if ! dpkg -i "$deb"; then
    # Dependencies come from the machine's set-up; this only configures what is already there.
    apt-get install -f -y -q --no-download || fail "dpkg -i failed and the dependencies are not at hand"
fi
[ "$(dpkg-query -W -f='${db:Status-Status}' "$name")" = installed ] || fail "package is not fully installed"
dpkg-query -W -f='${Conffiles}\n' "$name" | awk 'NF { print $1 }' | sort >"$work/conffiles"
diff <(echo "$conffiles") "$work/conffiles" || fail "dpkg did not register the conffiles"
dpkg -L "$name" >"$work/files"

step "service user"
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd "$name") || fail "no user $name"
[ "$uid" -lt 1000 ] || fail "user $name is not a system user (uid $uid)"
[ "$home" = "$state" ] || fail "user $name has home $home"
case "$shell" in */nologin | */false) ;; *) fail "user $name has a login shell $shell" ;; esac
getent group "$name" >/dev/null || fail "no group $name"

step "capabilities"
check_caps() {
    local caps program
    for program in "$agent" "$app/telvar-agentd"; do
        caps=$(getcap "$program" | sed "s|^$program *||")
        [ "$caps" = "cap_net_bind_service,cap_net_raw=ep" ] || fail "capabilities of $program are '$caps' ($1)"
    done
}
check_caps "after install"

step "installed agent"
# A clean environment, as a monitoring system or a package check has: no display, no Qt platform.
clean_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)
set +e
version_out=$("${clean_env[@]}" "$agent" --version 2>"$work/version.err")
version_rc=$?
check_out=$("${clean_env[@]}" "$agent" --check 2>"$work/check.err")
check_rc=$?
set -e
[ "$version_rc" -eq 0 ] || fail "--version exited $version_rc: $version_out $(cat "$work/version.err")"
[[ "$(head -1 <<<"$version_out")" == "$name $version"* ]] || fail "--version printed '$version_out'"
[ "$check_rc" -eq 3 ] || fail "--check without Orvel.mdb exited $check_rc: $check_out $(cat "$work/check.err")"
[[ "$(head -1 <<<"$check_out")" == "DEVICES UNKNOWN - "* ]] || fail "--check printed '$check_out'"

step "systemd unit"
if ! systemd-analyze verify "$unit" >"$work/verify.log" 2>&1; then
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify rejected the unit"
fi
# Unknown keys and bad values only warn; any word about the unit is a fault.
! grep -F "$name.service" "$work/verify.log" || fail "systemd-analyze verify warned about the unit"
systemd-analyze security --offline=true --threshold=20 "$unit" >"$work/security.log" 2>&1 || {
    cat "$work/security.log" >&2
    fail "the unit's sandbox is weaker than expected"
}
tail -1 "$work/security.log"
grep -q '^ExecStart=/opt/telvar-agent/telvar-agentd --headless$' "$unit" || fail "unit does not start the agent headless"
! grep -q 'QT_QPA_PLATFORM' "$unit" || fail "the unit sets a Qt platform, which a service without a GUI never needs"
grep -q '^AmbientCapabilities=.*CAP_NET_RAW' "$unit" || fail "unit does not grant CAP_NET_RAW"
! grep -q '^PrivateUsers=yes' "$unit" || fail "PrivateUsers=yes takes the capabilities away"
# A fresh install leaves the service to the administrator (the autostart entry runs the window).
[ ! -e /etc/systemd/system/multi-user.target.wants/$name.service ] || fail "a fresh install enabled the service"

step "reinstall keeps the capabilities"
dpkg -i "$deb" >/dev/null
check_caps "after reinstall"

step "remove"
# What the administrator and the running service leave behind.
printf 'admin@example.org\r\n' >"$admin_file"
install -d -o "$name" -g "$name" -m 0750 "$state" "$state/data"
echo history >"$state/data/history"
systemctl enable "$name.service" 2>&1 | sed 's/^/  /'
[ -L /etc/systemd/system/multi-user.target.wants/$name.service ] || fail "systemctl enable made no link"
dpkg --remove "$name"
[ "$(dpkg-query -W -f='${db:Status-Status}' "$name")" = config-files ] || fail "package not removed"
[ "$(cat "$admin_file")" = $'admin@example.org\r' ] || fail "removal touched the administrator's file"
[ ! -e "$agent" ] || fail "removal left $agent"
[ -f /etc/xdg/TelvarDeviceMonitoring/Options.ini ] || fail "removal dropped a conffile (only purge may)"

step "purge"
dpkg --purge "$name"
[ "$(dpkg-query -W -f='${db:Status-Status}' "$name" 2>/dev/null || echo not-installed)" = not-installed ] ||
    fail "package still known to dpkg after purge"
left=()
while read -r path; do
    [ "$path" = /. ] && continue
    # Shared folders (/usr/share/applications, ...) stay; anything only the package had must go.
    if [ "$path" = "$app" ] || { [ -L "$path" ] && [ -d "$path" ]; }; then
        # The application folder keeps the administrator's file; /lib is the system's link to /usr/lib.
        continue
    elif [ -d "$path" ]; then
        if [ -z "$(dpkg -S "$path" 2>/dev/null)" ] && [ -z "$(ls -A "$path")" ]; then
            left+=("$path (empty folder)")
        fi
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$work/files"
for path in /etc/xdg/TelvarDeviceMonitoring "${unit_state[@]}" "$state"; do
    if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done
((${#left[@]} == 0)) || fail "purge left: ${left[*]}"
! getent passwd "$name" >/dev/null || fail "purge left the user $name"
! getent group "$name" >/dev/null || fail "purge left the group $name"
[ "$(cat "$admin_file" 2>/dev/null)" = $'admin@example.org\r' ] || fail "purge removed the administrator's file"
[ "$(ls -A "$app")" = TelvarEmailAgent.txt ] || fail "purge left more than the administrator's file in $app: $(ls -A "$app")"

echo "package test passed: $deb_name"

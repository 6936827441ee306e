#!/usr/bin/env bash
# Builds the libraries the agent needs on Windows, cross-compiled with Debian's mingw-w64, into a
# cache folder outside the checkout (scripts/windows.sh runs it, then builds the agent):
#   TELVAR_WINDOWS_SOURCES=../shared/sources scripts/windows-toolchain.sh          build (or reuse) them
#   TELVAR_WINDOWS_SOURCES=../shared/sources scripts/windows-toolchain.sh --prefix print the prefix only
#
# Only three kinds of input are used, and nothing else is downloaded:
#   - Debian's binary packages (the cross compiler, wine, nsis, Qt's host tools, autotools);
#   - Debian's source packages qt6-base, curl and sqlite3, fetched by apt with a sources folder of
#     this script's own (the machine's apt configuration is left alone);
#   - the release sources below, taken from $TELVAR_WINDOWS_SOURCES and checked against their
#     pinned SHA-256.
#
# The cache folder is ~/.cache/telvar-windows/<hash of this script and its inputs> (or
# $TELVAR_WINDOWS_CACHE/<hash>). Each component leaves a stamp there when it is complete, so a
# second run reuses it, and an interrupted run resumes in the component's ninja build folder.
# Per-component wall and CPU times are appended to <cache>/timings.
#
# Environment: TELVAR_WINDOWS_SOURCES (required), TELVAR_WINDOWS_CACHE, TELVAR_JOBS (default 2).
set -euo pipefail

script_path="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

# name | SHA-256 | where the file comes from (the projects' own tag archives, packed as .tar.xz)
release_sources=(
    "qtcharts-everywhere-src-6.4.2.tar.xz|7a21da06f6378432722856eafd5efd24f84db9b25159eb7a99b66ba6d0cfdc81|https://code.qt.io/cgit/qt/qtcharts.git/ tag v6.4.2"
    "qtwebsockets-everywhere-src-6.4.2.tar.xz|9ec9030e19079e35d3fa563c9fd6efe04233060a352984e5e4edc5e888f605f5|https://code.qt.io/cgit/qt/qtwebsockets.git/ tag v6.4.2"
    "qthttpserver-everywhere-src-6.4.2.tar.xz|bd385cf3cd168c8447b927b18ff6d70e4997103c189d39dac50fba2a44d2cb5d|https://code.qt.io/cgit/qt/qthttpserver.git/ tag v6.4.2"
    "qtkeychain-0.13.2.tar.xz|69d0a6c9e7924884c5462edb7f54e0a2942ce46d6b19cb8b0a5fb9f45093d48d|https://github.com/frankosterfeld/qtkeychain tag 0.13.2"
    "mdbtools-1.0.0.tar.xz|043f642ac2106f16c8eeaa8b77dfa87d5f56fc6a01690c2bca78c46b9407de9e|https://github.com/mdbtools/mdbtools tag v1.0.0"
)
debian_sources=(qt6-base curl sqlite3)
tool_packages=(
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 nsis
    qt6-base-dev-tools cmake ninja-build pkg-config xz-utils dpkg-dev
    autoconf automake libtool gettext bison flex tcl
)
target=x86_64-w64-mingw32
jobs="${TELVAR_JOBS:-2}"

# Progress goes to stderr, so that --prefix prints nothing but the prefix.
log() { printf '==> %s %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }
die() {
    printf 'windows-toolchain.sh: %s\n' "$*" >&2
    exit 1
}

# --- inputs ---------------------------------------------------------------------------------

check_release_sources() {
    if [ -z "${TELVAR_WINDOWS_SOURCES:-}" ]; then
        cat >&2 <<'EOF'
windows-toolchain.sh: set TELVAR_WINDOWS_SOURCES to the folder holding these release sources (CI passes
../shared/sources). Each is the project's tag archive packed as .tar.xz with a top folder named
like the file; it is checked against the SHA-256 pinned in this script:
EOF
        local entry
        for entry in "${release_sources[@]}"; do
            IFS='|' read -r name _ origin <<<"$entry"
            printf '  %-44s %s\n' "$name" "$origin" >&2
        done
        exit 2
    fi
    sources_dir="$(cd "$TELVAR_WINDOWS_SOURCES" && pwd)" || die "no folder $TELVAR_WINDOWS_SOURCES"
    local entry name sum
    for entry in "${release_sources[@]}"; do
        IFS='|' read -r name sum _ <<<"$entry"
        [ -f "$sources_dir/$name" ] || die "$sources_dir/$name is missing"
        echo "$sum  $sources_dir/$name" | sha256sum --check --quiet - ||
            die "$sources_dir/$name does not match its pinned SHA-256"
    done
    log "release sources checked in $sources_dir"
}

install_tools() {
    local missing=() p
    for p in "${tool_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    log "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=900 update -q
    DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=900 install -y -q \
        --no-install-recommends "${missing[@]}"
}

# apt with a sources folder of its own that lists only Debian's source packages.
private_apt() {
    apt-get -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" \
        -o APT::Sandbox::User="$(id -un)" "$@"
}

fetch_debian_sources() {
    debian_dir="$cache_root/debian-sources"
    apt_dir="$cache_root/apt"
    local name need=()
    for name in "${debian_sources[@]}"; do
        compgen -G "$debian_dir/${name}_*.dsc" >/dev/null || need+=("$name")
    done
    ((${#need[@]})) || return 0
    log "fetching Debian source packages: ${need[*]}"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$debian_dir"
    # The machine's own mirrors, turned into source entries: deb822 files as Debian 12's images
    # have them, and one-line lists as an installed system has them.
    local list
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] || continue
        sed 's/^Types:.*/Types: deb-src/' "$list" >"$apt_dir/sources.list.d/$(basename "$list")"
    done
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$list" ] || continue
        sed -n 's/^deb[[:space:]]/deb-src /p' "$list" >"$apt_dir/sources.list.d/$(basename "$list" .list)-src.list"
    done
    # Other repositories listed there may have no sources: what counts is that Debian's are found.
    private_apt update -q || log "some source indexes could not be fetched; trying with the rest"
    (cd "$debian_dir" && private_apt source --download-only -q "${need[@]}")
}

# The cache key: this script, the pinned release sources, Debian's source packages (their .dsc
# carries every file's checksum) and the versions of the tools that compile them.
cache_key() {
    {
        cat "$script_path"
        cat "$debian_dir"/*.dsc
        dpkg-query -W g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev qt6-base-dev-tools cmake
    } | sha256sum | cut -c1-16
}

# --- helpers --------------------------------------------------------------------------------

write_toolchain_file() {
    cat >"$toolchain.tmp" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
    # Rewritten only when it changes, so that resumed builds do not configure again.
    if cmp -s "$toolchain.tmp" "$toolchain"; then rm "$toolchain.tmp"; else mv "$toolchain.tmp" "$toolchain"; fi
}

# unpack_release <file> <folder>: the release source, once, into src/<folder>.
unpack_release() {
    local dest="$cache/src/$2"
    [ -d "$dest" ] && return 0
    rm -rf "$dest.tmp" && mkdir -p "$dest.tmp"
    tar -xJf "$sources_dir/$1" -C "$dest.tmp" --strip-components=1
    mv "$dest.tmp" "$dest"
}

# unpack_debian <source package> <folder>: Debian's source with Debian's patches applied. apt has
# already checked every file against the signed Sources index, so dpkg-source's note that it cannot
# verify the .dsc's own signature (no Debian keyring installed) is harmless.
unpack_debian() {
    local dest="$cache/src/$2" dsc
    [ -d "$dest" ] && return 0
    dsc="$(compgen -G "$debian_dir/${1}_*.dsc" | head -1)"
    rm -rf "$dest.tmp"
    dpkg-source --no-copy -x "$dsc" "$dest.tmp" >/dev/null
    mv "$dest.tmp" "$dest"
}

# cmake_build <folder> <source> <cmake options...>: configure once, then build and install; a
# second call resumes where ninja stopped.
cmake_build() {
    local build="$cache/build/$1" src="$2"
    shift 2
    if [ ! -f "$build/build.ninja" ]; then
        cmake -G Ninja -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
    fi
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" >/dev/null
}

# CPU seconds (user + system) of the finished child processes of this shell: unlike wall time it
# hardly depends on what else the machine runs, so it tells how long a build takes on idle cores.
children_cpu_seconds() {
    local stat
    stat="$(cut -d')' -f2- "/proc/$$/stat")"
    read -r _ _ _ _ _ _ _ _ _ _ _ _ _ cutime cstime _ <<<"$stat"
    echo $(((cutime + cstime) / $(getconf CLK_TCK)))
}

# timing_line <status>: one line of the timings file for the current component.
timing_line() {
    printf '%s\t%s\twall %ss\tcpu %ss\t%s\t(load %s)\n' "$(date -u +%FT%TZ)" "$current" \
        "$(($(date +%s) - current_start))" "$(($(children_cpu_seconds) - current_cpu))" "$1" \
        "$(cut -d' ' -f1-3 /proc/loadavg)" >>"$cache/timings"
}

# run_component <name>: build_<name> unless its stamp says it is complete, timing it.
run_component() {
    local name="$1" stamp="$cache/stamps/$1"
    if [ -f "$stamp" ]; then
        log "$name: complete in the cache"
        return 0
    fi
    log "$name: building"
    current="$name"
    current_start=$(date +%s)
    current_cpu=$(children_cpu_seconds)
    "build_$name"
    timing_line "done"
    touch "$stamp"
    current=""
    log "$name: done in $(($(date +%s) - current_start))s"
}

# An interrupted or failed component still leaves its times, so the cold build can be summed up.
record_failure() {
    local status=$?
    if [ -n "${current:-}" ] && [ "$status" -ne 0 ]; then
        timing_line "stopped (status $status)"
        log "$current: stopped with status $status; run again to resume"
    fi
}

# --- components -----------------------------------------------------------------------------

# SQLite from Debian's source: the amalgamation is generated with the build machine's compiler and
# tclsh, then compiled for Windows into a static library that the QSQLITE driver links.
build_sqlite() {
    unpack_debian sqlite3 sqlite3
    local build="$cache/build/sqlite-host"
    mkdir -p "$build" "$prefix/include" "$prefix/lib"
    if [ ! -f "$build/sqlite3.c" ]; then
        (cd "$build" && "$cache/src/sqlite3/configure" --disable-tcl >/dev/null && make sqlite3.c >/dev/null)
    fi
    local obj="$cache/build/sqlite3.o"
    $target-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 \
        -DSQLITE_ENABLE_RTREE -DSQLITE_OMIT_LOAD_EXTENSION -c "$build/sqlite3.c" -o "$obj"
    rm -f "$prefix/lib/libsqlite3.a"
    $target-ar rcs "$prefix/lib/libsqlite3.a" "$obj"
    cp "$build/sqlite3.h" "$build/sqlite3ext.h" "$prefix/include/"
}

# qtbase: Schannel for TLS, OpenGL loaded at run time, SQLite from above. Debian's "+dfsg" source
# has no wintab, hence no tablet events.
build_qtbase() {
    unpack_debian qt6-base qtbase
    cmake_build qtbase "$cache/src/qtbase" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
        -DFEATURE_system_zlib=OFF -DINPUT_openssl=no -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF \
        -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
        -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.a"
    [ -f "$prefix/plugins/sqldrivers/qsqlite.dll" ] || die "qtbase built without the QSQLITE driver"
}

# qt_module <name>: a Qt module from its release source, against the qtbase above.
qt_module() {
    unpack_release "$1-everywhere-src-6.4.2.tar.xz" "$1"
    cmake_build "$1" "$cache/src/$1" -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
}
build_qtcharts() { qt_module qtcharts; }
build_qtwebsockets() { qt_module qtwebsockets; }
build_qthttpserver() { qt_module qthttpserver; }

# qtkeychain keeps secrets in the Credential Manager on Windows.
build_qtkeychain() {
    unpack_release qtkeychain-0.13.2.tar.xz qtkeychain
    cmake_build qtkeychain "$cache/src/qtkeychain" \
        -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DBUILD_WITH_QT6=ON -DUSE_CREDENTIAL_STORE=ON -DBUILD_TRANSLATIONS=OFF \
        -DBUILD_TEST_APPLICATION=OFF
}

# libcurl with Schannel: Windows' own TLS and certificate store, so no CA bundle of the build
# machine is baked in.
build_curl() {
    unpack_debian curl curl
    cmake_build curl "$cache/src/curl" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DBUILD_SHARED_LIBS=ON \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
        -DBUILD_CURL_EXE=OFF -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_ZLIB=OFF \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DBUILD_TESTING=OFF
}

# libmdb, static, with mdbtools' own glib stand-in (mingw has no iconv).
build_libmdb() {
    unpack_release mdbtools-1.0.0.tar.xz mdbtools
    local src="$cache/src/mdbtools"
    [ -x "$src/configure" ] || (cd "$src" && autoreconf -i >/dev/null)
    if [ ! -f "$src/config.status" ]; then
        (cd "$src" && ./configure --host=$target CC=$target-gcc-posix --prefix="$prefix" \
            --disable-glib --disable-man --disable-iconv --enable-static --disable-shared >/dev/null)
    fi
    make -C "$src/src/libmdb" -j "$jobs" >/dev/null
    make -C "$src/src/libmdb" install >/dev/null
    make -C "$src/include" install >/dev/null
    mkdir -p "$prefix/lib/pkgconfig"
    cp "$src/libmdb.pc" "$prefix/lib/pkgconfig/"
}

# --- main -----------------------------------------------------------------------------------

main() {
    local print_prefix=false
    case "${1:-}" in
    --prefix) print_prefix=true ;;
    "") ;;
    *) die "usage: $0 [--prefix]" ;;
    esac

    check_release_sources
    cache_root="${TELVAR_WINDOWS_CACHE:-$HOME/.cache/telvar-windows}"
    $print_prefix || install_tools
    fetch_debian_sources
    cache="$cache_root/$(cache_key)"
    prefix="$cache/prefix"
    toolchain="$cache/mingw-w64.cmake"
    if $print_prefix; then
        echo "$prefix"
        return 0
    fi
    mkdir -p "$cache/stamps" "$cache/src" "$cache/build" "$prefix"
    log "cache folder $cache ($jobs jobs)"
    write_toolchain_file
    export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
    # A stop (the whole process group: kill -- -<pgid>) still records the component's time.
    trap 'exit 130' INT HUP
    trap 'exit 143' TERM
    trap record_failure EXIT

    local component
    for component in sqlite qtbase qtcharts qtwebsockets qthttpserver qtkeychain curl libmdb; do
        run_component "$component"
    done
    log "toolchain complete: $prefix (timings in $cache/timings)"
}

main "$@"

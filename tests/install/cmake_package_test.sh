#!/usr/bin/env bash
# cmake_package_test.sh CMAKE BUILD_DIR GENERATOR LOGO: installs the build tree into a temporary
# prefix, builds a small CMake project against it that makes its icons with tarnwick_add_icons,
# and checks that an edit of the logo rebuilds the icons and that nothing else does.
set -u
cmake=$1
build_dir=$2
generator=$3
logo=$4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
# Modification times to the nanosecond, of every file given.
times() { stat -c '%n %y' "$@" 2>&1; }

prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    cat "$work/install.log" >&2
    exit 1
}
tool=$prefix/bin/tarnwick-batch

project=$work/project
mkdir -p "$project/art"
"$tool" --quiet render "$logo" 64 64 "$project/art/logo.png" || exit 1
echo one >"$project/other.in"
cat >"$project/tarnwick.toml" <<'TOML'
source = "art/logo.png"

[[output]]
kind = "ico"
path = "app.ico"
sizes = [16, 32]

[[output]]
kind = "preset"
preset = "web"
path = "web"
TOML
cat >"$project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(icons_user LANGUAGES NONE)
find_package(Tarnwick 0.1 REQUIRED)
tarnwick_add_icons(app_icons CONFIG tarnwick.toml ALL)
# Other work of the project, which an edit of the logo must leave alone and the reverse.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/other.txt
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/other.in
            ${CMAKE_CURRENT_BINARY_DIR}/other.txt
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/other.in)
add_custom_target(other ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/other.txt)
CMAKE

out=$project/build
"$cmake" -S "$project" -B "$out" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
    >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    exit 1
}
build() { "$cmake" --build "$out" >"$work/build.log" 2>&1 || {
    cat "$work/build.log" >&2
    fail "the build failed"
}; }

build
[[ -s $project/app.ico && -s $project/web/icon-192.png && -s $out/other.txt ]] ||
    fail "the first build did not make the icons and the other file"
"$tool" --quiet check --config "$project/tarnwick.toml" >/dev/null || fail "check after the build"
icons=("$project/app.ico" "$project/web/icon-192.png" "$project/web/manifest.webmanifest")
stamp=$out/app_icons.tarnwick-stamp
[[ -e $stamp ]] || fail "no stamp of the icons' build"

# Nothing changed: nothing runs.
before=$(times "${icons[@]}" "$stamp" "$out/other.txt")
build
[[ $(times "${icons[@]}" "$stamp" "$out/other.txt") == "$before" ]] ||
    fail "a build with nothing changed ran something"

# An edit of anything else: the icons are not made again.
sleep 1
echo two >"$project/other.in"
before_icons=$(times "${icons[@]}" "$stamp")
build
[[ $(cat "$out/other.txt") == two ]] || fail "the other file was not made again"
[[ $(times "${icons[@]}" "$stamp") == "$before_icons" ]] ||
    fail "an edit of another file made the icons again"

# An edit of the logo: the icons are made again, and the other file is left alone.
sleep 1
old_ico=$(sha256sum <"$project/app.ico")
before_other=$(times "$out/other.txt")
"$tool" --quiet render "$logo" 40 64 "$project/art/logo.png" || exit 1
build
[[ $(sha256sum <"$project/app.ico") != "$old_ico" ]] || fail "an edit of the logo left app.ico as it was"
[[ $(times "$out/other.txt") == "$before_other" ]] || fail "an edit of the logo made the other file again"
"$tool" --quiet check --config "$project/tarnwick.toml" >/dev/null || fail "check after the logo's edit"

# An edit of the config: configured again, and the new output made.
sleep 1
printf '\n[[output]]\nkind = "icns"\npath = "app.icns"\n' >>"$project/tarnwick.toml"
build
[[ -s $project/app.icns ]] || fail "an output added to the config was not made"
exit $status

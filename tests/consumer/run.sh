#!/usr/bin/env bash
# Installs Korva into a temporary prefix and builds the consumer project of
# this directory against it: with find_package, with pkg-config on a plain
# compiler line, and from the source tree through FetchContent. Every build's
# hosts are run and their output compared with what they must print. When
# the build has the Python package, it is imported from the prefix, its
# distribution metadata read and checked against the installed files, and
# the package alone is installed into a second prefix and imported there.
#
#   tests/consumer/run.sh [BUILD_DIR]
#
# BUILD_DIR is a configured Korva build tree to install from; without it,
# one is configured in the temporary directory. Nothing is built before
# `cmake --install`: the install brings what it installs up to date itself
# (the README's main job builds the example only).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/korva-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc=${CC:-cc}
cxx=${CXX:-c++}

fail() { echo "consumer: $*" >&2; exit 1; }
# quiet COMMAND...: runs the command, showing its output only when it fails.
quiet() {
  "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}
# expect NAME EXPECTED COMMAND...: runs the command, compares its output.
expect() {
  local name=$1 want=$2; shift 2
  local got
  got=$("$@") || fail "$name exited with status $?: $got"
  [ "$got" == "$want" ] || fail "$name printed
  $got
expected
  $want"
  echo "consumer: $name ok"
}

build=${1:-}
if [ -z "$build" ]; then
  build=$work/korva-build
  quiet cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKORVA_TESTS=OFF -DKORVA_BENCH=OFF -DKORVA_EXAMPLES=OFF
fi
prefix=$work/prefix
quiet cmake --install "$build" --prefix "$prefix"

# What was installed: headers, libraries with soname links and namelinks,
# the CMake package and the pkg-config files.
for f in include/korva.h include/korva/version.h include/korva/export.h; do
  [ -f "$prefix/$f" ] || fail "$f was not installed"
done
[ ! -e "$prefix/include/korva/version.h.in" ] || fail "the header template was installed"
pc=$(find "$prefix" -name korva.pc)
[ -n "$pc" ] || fail "korva.pc was not installed"
PKG_CONFIG_PATH=$(dirname "$pc")
export PKG_CONFIG_PATH PKG_CONFIG_LIBDIR=$PKG_CONFIG_PATH
version=$(pkg-config --modversion korva)
[ "$(pkg-config --modversion korva-cpp)" == "$version" ] || fail "korva-cpp.pc has another version"
libdir=$(pkg-config --variable=libdir korva)
[ -f "$libdir/cmake/korva/korvaConfig.cmake" ] || fail "korvaConfig.cmake is not in $libdir/cmake/korva"
[ -f "$libdir/cmake/korva/korvaConfigVersion.cmake" ] || fail "korvaConfigVersion.cmake is missing"
major=${version%%.*}
for lib in korva korvacpp; do
  soname=$(objdump -p "$libdir/lib$lib.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" == "lib$lib.so.$major" ] || fail "lib$lib.so has soname '$soname'"
  [ -L "$libdir/lib$lib.so" ] || fail "lib$lib.so is not a namelink"
  [ -L "$libdir/$soname" ] || fail "$soname is not a link to the library file"
done
# The banner shows the same version as the packages.
grep -q -a -F "KORVA Version $version (Released" "$libdir/libkorva.so" \
  || fail "the banner of libkorva.so does not show version $version"
echo "consumer: installed korva $version"

want_c="korva $version: inform 0, x = 1.000000, max f = 1.000000, objeps = -1"
want_cpp="korva::version() = $version"

# find_package, asking for the numeric part of the version.
quiet cmake -S "$here" -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DKORVA_VERSION_WANTED="${version%%[!0-9.]*}"
quiet cmake --build "$work/package" -j2
expect "find_package C host" "$want_c" "$work/package/host_c"
expect "find_package C++ host" "$want_cpp" "$work/package/host_cpp"

# pkg-config on a plain compiler line.
mkdir -p "$work/pkgconfig"
# shellcheck disable=SC2046
"$cc" "$here/host.c" $(pkg-config --cflags --libs korva) -Wl,-rpath,"$libdir" \
  -o "$work/pkgconfig/host_c"
# shellcheck disable=SC2046
"$cxx" -std=c++17 "$here/host.cpp" $(pkg-config --cflags --libs korva-cpp) -Wl,-rpath,"$libdir" \
  -o "$work/pkgconfig/host_cpp"
expect "pkg-config C host" "$want_c" "$work/pkgconfig/host_c"
expect "pkg-config C++ host" "$want_cpp" "$work/pkgconfig/host_cpp"

# The source tree as a subproject: none of Korva's tests, benchmarks or
# examples are built there.
quiet cmake -S "$here" -B "$work/fetch" -G Ninja -DKORVA_SOURCE_DIR="$root"
quiet cmake --build "$work/fetch" -j2
for d in tests bench examples; do
  [ ! -e "$work/fetch/_deps/korva-build/$d" ] || fail "the subproject configured its $d"
done
expect "FetchContent C host" "$want_c" "$work/fetch/host_c"
expect "FetchContent C++ host" "$want_cpp" "$work/fetch/host_cpp"

# The Python package.
grep -q '^KORVA_PYTHON:BOOL=ON$' "$build/CMakeCache.txt" || {
  echo "consumer: the build has no Python package (KORVA_PYTHON is OFF)"
  exit 0
}
# The interpreter the build found: given on the command line, or found by
# CMake itself (then only in its internal cache entry).
python=$(sed -n 's/^_\{0,1\}Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" | head -n1)
[ -n "$python" ] || fail "the build records no Python interpreter"
# The Python version of the release: the numeric version with its patch
# (2.5.0 for 2.5d).
py_version=${version%%[!0-9.]*}
case $py_version in
  *.*.*) ;;
  *) py_version=$py_version.0 ;;
esac
check_python() {  # check_python PREFIX: imports korva from PREFIX and solves
  local dist site
  dist=$(find "$1" -type d -name "korva-*.dist-info")
  [ "$(basename "$dist")" == "korva-$py_version.dist-info" ] || fail "dist-info in $1: '$dist'"
  site=$(dirname "$dist")
  for f in korva/py.typed korva/__init__.py korva/_korva.pyi "$(basename "$dist")/METADATA"; do
    [ -f "$site/$f" ] || fail "$f was not installed"
  done
  (cd "$work" && PYTHONPATH=$site "$python" - "$site" <<'PY'
import base64, hashlib, importlib.metadata as md, pathlib, sys
import korva
site = pathlib.Path(sys.argv[1]).resolve()
assert pathlib.Path(korva.__file__).resolve().parent == site / "korva", korva.__file__
dist = md.distribution("korva")
files = [f for f in dist.files if f.hash]
assert any(str(f) == "korva/__init__.py" for f in files), dist.files
for f in files:  # RECORD matches the installed files
    digest = hashlib.sha256(f.locate().read_bytes()).digest()
    assert base64.urlsafe_b64encode(digest).rstrip(b"=").decode() == f.hash.value, f
    assert f.size == len(f.locate().read_bytes()), f
r = korva.minimax(lambda x: [x[0] - 1.0, 1.0 - x[0]], [3.0])
print("korva", md.version("korva"), korva.__version__, r.status, round(r.x[0], 6))
PY
  )
}
expect "Python package" "korva $py_version $py_version 0 1.0" check_python "$prefix"
# The package alone, with the library it loads.
quiet cmake --install "$build" --prefix "$work/python-only" --component korva_python
[ ! -e "$work/python-only/include" ] || fail "the Python component installed the headers"
expect "Python package alone" "korva $py_version $py_version 0 1.0" check_python "$work/python-only"

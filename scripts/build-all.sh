#!/usr/bin/env bash
# Builds the five builds of every module into dist/, one folder per build,
# each with the stand-in host libraries that build links against:
#   dist/linux64  <module>.mexa64   libmx.so  libmex.so  libmat.so
#   dist/linux32  <module>.mexglx   libmx.so  libmex.so  libmat.so   (i386)
#   dist/linuxarm64 <module>.mexa64 libmx.so  libmex.so  libmat.so   (aarch64)
#   dist/win32    <module>.dll      libmx.dll libmex.dll pthreadGCE2.dll
#   dist/win64    <module>.mexw64   libmx.dll libmex.dll
# Build trees: build/linux64, build/i386, build/aarch64, build/win32, build/win64.
# Usage: scripts/build-all.sh [--with-tests]
#   --with-tests  also build the C++ suites of the i386, aarch64 and Windows
#                 builds and the result digest program of all five
# OBS_WERROR=ON in the environment (as scripts/test.sh sets it) counts
# compiler warnings as errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc 2>/dev/null || echo 2)
tests=OFF
[ "${1:-}" = --with-tests ] && tests=ON

scripts/install-deps.sh core cross arm

# build NAME DIR [TARGETS] -- CMAKE_OPTIONS...
build() {
  local name=$1 dir=$2 targets=()
  shift 2
  while [ "$1" != -- ]; do targets+=(--target "$1"); shift; done
  shift
  cmake -S . -B "build/$dir" -DCMAKE_BUILD_TYPE=Release -DOBS_BUILD_BENCH=OFF \
    -DOBS_WERROR="${OBS_WERROR:-OFF}" "$@" >/dev/null
  cmake --build "build/$dir" -j "$jobs" "${targets[@]}" >/dev/null
  rm -rf "dist/$name"
  cmake --install "build/$dir" --prefix "dist/$name" >/dev/null
  echo "== built $name (build/$dir)"
}

# The x86-64 suite is built and run by scripts/test.sh itself (build/release);
# here only the modules, the host and, with tests, the digest program.
# The five builds run side by side: each is held up by a few long compiles
# (GoogleTest, the largest suites) that leave most cores idle.
pids=()
if [ $tests = ON ]; then
  build linux64 linux64 result_digest -- -DOBS_BUILD_TESTS=ON & pids+=($!)
else
  build linux64 linux64 -- -DOBS_BUILD_TESTS=OFF & pids+=($!)
fi
build linux32 i386 -- -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386.cmake -DOBS_BUILD_TESTS=$tests &
pids+=($!)
build linuxarm64 aarch64 -- -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-aarch64.cmake -DOBS_BUILD_TESTS=$tests &
pids+=($!)
build win32 win32 -- -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win32.cmake -DOBS_BUILD_TESTS=$tests &
pids+=($!)
build win64 win64 -- -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-win64.cmake -DOBS_BUILD_TESTS=$tests &
pids+=($!)
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ $status -eq 0 ] || { echo "build-all: a build failed" >&2; exit 1; }

for name in linux64 linux32 linuxarm64 win32 win64; do
  echo "dist/$name: $(cd "dist/$name" && ls | tr '\n' ' ')"
done

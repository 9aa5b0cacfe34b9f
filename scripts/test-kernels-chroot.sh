#!/usr/bin/env bash
# Builds the kernel suites (tests/unit) with the compiler of another Debian
# release and runs them: in a minimal chroot of that release, made once under
# /work/cache/chroots/SUITE-kernels (debootstrap, build-essential, cmake,
# libgtest-dev), with this tree bind-mounted at its own path. Each KIND is a
# build with warnings as errors: release, asan (address and undefined) or
# tsan, in build/SUITE-KIND, with OBS_JOBS jobs (4). As root; the mounts are
# undone on exit.
#   scripts/test-kernels-chroot.sh trixie release asan tsan     (GCC 14)
#   scripts/test-kernels-chroot.sh bullseye release asan tsan   (GCC 10)
# A release whose CMake is older than the project's minimum (bullseye: 3.18)
# builds a copy of the tree whose minimum is lowered to it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
suite=$1
shift
[ $# -gt 0 ] || { echo "usage: $0 SUITE KIND..." >&2; exit 2; }
dir=${OBS_CHROOT_DIR:-/work/cache/chroots}/$suite-kernels
if [ ! -x "$dir/usr/bin/cmake" ]; then
  mkdir -p "$(dirname "$dir")"
  debootstrap --variant=minbase --include=build-essential,cmake,libgtest-dev "$suite" "$dir" \
    http://deb.debian.org/debian
fi

mkdir -p "$dir$root"
mount --bind "$root" "$dir$root"
mount -t proc proc "$dir/proc"
trap 'umount "$dir/proc"; umount "$dir$root"' EXIT

src=$root
have=$(chroot "$dir" cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
need=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' "$root/CMakeLists.txt")
if [ "$(printf '%s\n' "$have" "$need" | sort -V | head -n 1)" != "$need" ]; then
  src=$root/build/$suite-source
  rm -rf "$src"
  mkdir -p "$src"
  tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$src" -xf -
  sed -i "s/^cmake_minimum_required(VERSION [0-9.]*)/cmake_minimum_required(VERSION $have)/" "$src/CMakeLists.txt"
fi

echo "== $suite: $(chroot "$dir" g++ --version | head -n 1), cmake $have"
status=0
for kind in "$@"; do
  case $kind in
    release) sanitize="" ;;
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *) echo "unknown build kind: $kind" >&2; exit 2 ;;
  esac
  build=$root/build/$suite-$kind
  echo "== $suite $kind"
  chroot "$dir" sh -c "cmake -S '$src' -B '$build' -DOBS_WERROR=ON -DOBS_SANITIZE='$sanitize' \
      -DOBS_BUILD_BENCH=OFF >/dev/null &&
    cmake --build '$build' -j${OBS_JOBS:-4} --target kernel_tests variance_kernel_tests >/dev/null &&
    cd '$build' && ctest -L unit -E lane_calls --output-on-failure &&
    NM=nm bash '$root/tests/unit/check_lane_calls.sh' tests/kernel_tests tests/variance_kernel_tests" ||
    status=1
done
exit $status

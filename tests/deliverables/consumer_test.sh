#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and builds the tiny consumer against it with each
# library, through the CMake package and through pkg-config, then runs each consumer. Then it
# builds the two samples with pkg-config alone and runs them against the installed test front,
# which takes the test keys installed beside it.
#   consumer_test.sh BUILD_DIR CONSUMER_SOURCE_DIR EXAMPLES_DIR WORK_DIR CXX [CXXFLAGS]
set -euo pipefail
build=$1 source=$2 examples=$3 work=$4 cxx=$5 flags=${6:-}
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

for lib in qomettraderapi qometmduserapi; do
  echo "--- $lib through find_package(qomet)"
  cmake -S "$source" -B "$work/cmake-$lib" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DCMAKE_PREFIX_PATH="$prefix" -DQOMET_LIBRARY=$lib >/dev/null
  cmake --build "$work/cmake-$lib" >/dev/null
  "$work/cmake-$lib/consumer"

  echo "--- $lib through pkg-config"
  export PKG_CONFIG_PATH
  PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name "$lib.pc")")
  libdir=$(pkg-config --variable=libdir $lib)
  define=""
  [ $lib = qometmduserapi ] && define=-DQOMET_CONSUMER_MD
  # shellcheck disable=SC2046,SC2086
  "$cxx" -std=c++17 $flags $define "$source/Consumer.cpp" -o "$work/pc-$lib" \
    $(pkg-config --cflags --libs $lib) -Wl,-rpath,"$libdir"
  "$work/pc-$lib"
done

# The installed libraries carry their SONAME, and the test front is installed beside them.
for lib in qomettraderapi qometmduserapi; do
  so=$(find "$prefix" -name "lib$lib.so.1" | head -n1)
  [ -n "$so" ] || { echo "lib$lib.so.1 not installed"; exit 1; }
  readelf -d "$so" | grep -q "Library soname: \[lib$lib.so.1\]" || { echo "no SONAME on $so"; exit 1; }
done
[ -x "$prefix/bin/qomet_testfront_server" ] || { echo "test front not installed"; exit 1; }
echo "consumers built and ran against $prefix"

echo "--- the samples through pkg-config against the installed test front"
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name qomettraderapi.pc)")
libdir=$(pkg-config --variable=libdir qomettraderapi)
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$examples/TraderSample.cpp" -o "$work/trader_sample" \
  $(pkg-config --cflags --libs qomettraderapi) -Wl,-rpath,"$libdir" -pthread
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++17 $flags "$examples/MdSample.cpp" -o "$work/md_sample" \
  $(pkg-config --cflags --libs qometmduserapi) -Wl,-rpath,"$libdir" -pthread
"$examples/run-against-testfront.sh" "$prefix/bin/qomet_testfront_server" "$work/trader_sample" \
  "$work/md_sample" "$work/samples" | tee "$work/samples.log"
grep -qF "keys: handshake $prefix/share/qomet/test-keys/handshake_private.pem" "$work/samples.log" ||
  { echo "the installed test front did not take the installed keys"; exit 1; }
echo "samples built with pkg-config ran against the installed test front"

#!/bin/bash
# Builds libmodbus and SQLite as static MinGW-w64 libraries from Debian's own
# source packages (Debian's patches applied) into a per-machine cache, once.
# The machine's APT sources are not touched: the deb-src lines live in a
# private APT configuration, as for the Qt kit.
#
#   tools/win-deps.sh            build unless it is there
#   tools/win-deps.sh --print    print the folder (whether or not it is built)
#   tools/win-deps.sh --check    exit 0 when it is whole
#
# Whole only when its stamp exists; the stamp is written last, after an
# install into a temporary folder renamed into place.
set -euo pipefail

MODBUS_DEB=3.1.6-2.1+deb12u1
SQLITE_DEB=3.40.1-2+deb12u2
CACHE=${KESTREL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrel-utilite}
OUT=$CACHE/win-deps-modbus-${MODBUS_DEB}-sqlite-${SQLITE_DEB}
STAMP=$OUT/kestrel-deps.stamp
JOBS=${JOBS:-$(nproc)}
HOST=x86_64-w64-mingw32
CC_WIN=$HOST-gcc-posix

case "${1:-}" in
  --print) echo "$OUT"; exit 0 ;;
  --check) [ -f "$STAMP" ]; exit $? ;;
  "") ;;
  *) echo "usage: $0 [--print|--check]" >&2; exit 2 ;;
esac
if [ -f "$STAMP" ]; then
  echo "libmodbus and SQLite for MinGW-w64 are ready in $OUT"
  exit 0
fi

WORK=$OUT.work
rm -rf "$WORK"
mkdir -p "$WORK/apt/lists/partial"
cd "$WORK"
start=$(date +%s)
printf 'deb-src http://deb.debian.org/debian bookworm main\ndeb-src http://deb.debian.org/debian-security bookworm-security main\n' \
  > apt/sources.list
APT=(-o Dir::Etc::SourceList="$WORK/apt/sources.list" -o Dir::Etc::SourceParts=-
     -o Dir::State::Lists="$WORK/apt/lists" -o Dir::Cache="$WORK/apt")
apt-get "${APT[@]}" update -qq
# The versions the host has (its -dev packages); the newest when those are gone.
apt-get "${APT[@]}" source --download-only "libmodbus=$MODBUS_DEB" 2>/dev/null ||
  apt-get "${APT[@]}" source --download-only libmodbus
apt-get "${APT[@]}" source --download-only "sqlite3=$SQLITE_DEB" 2>/dev/null ||
  apt-get "${APT[@]}" source --download-only sqlite3
dpkg-source -x --no-check "$(ls libmodbus_*.dsc | tail -n 1)" modbus-src >/dev/null
dpkg-source -x --no-check "$(ls sqlite3_*.dsc | tail -n 1)" sqlite-src >/dev/null

STAGE=$OUT.partial
rm -rf "$STAGE"
mkdir -p "$STAGE/include/modbus" "$STAGE/lib"

# libmodbus: its four sources with the Windows configuration it ships (its
# configure script is not in the release tarball, only its autotools input).
ver=$(sed -n 's/^Version: \([0-9.]*\).*/\1/p' libmodbus_*.dsc | tail -n 1)
IFS=. read -r vmaj vmin vmic <<<"$ver"
sed -e "s/@LIBMODBUS_VERSION_MAJOR@/$vmaj/;s/@LIBMODBUS_VERSION_MINOR@/$vmin/" \
    -e "s/@LIBMODBUS_VERSION_MICRO@/$vmic/;s/@LIBMODBUS_VERSION@/$ver/g" \
    modbus-src/src/modbus-version.h.in > modbus-src/src/modbus-version.h
sed "s/@LIBMODBUS_VERSION@/$ver/g" modbus-src/src/win32/config.h.win32 > modbus-src/src/config.h
for f in modbus modbus-data modbus-rtu modbus-tcp; do
  $CC_WIN -O2 -Imodbus-src/src -c modbus-src/src/$f.c -o $f.o
done
$HOST-ar rcs "$STAGE/lib/libmodbus.a" modbus.o modbus-data.o modbus-rtu.o modbus-tcp.o
cp modbus-src/src/modbus.h modbus-src/src/modbus-version.h modbus-src/src/modbus-tcp.h \
   modbus-src/src/modbus-rtu.h "$STAGE/include/modbus/"

# SQLite: the single-file source is made by its native build (tclsh), then
# compiled once for Windows, thread-safe.
(mkdir -p sqlite-bld && cd sqlite-bld &&
  ../sqlite-src/configure -q >/dev/null && make -s sqlite3.c >/dev/null)
$CC_WIN -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -c sqlite-bld/sqlite3.c -o sqlite3.o
$HOST-ar rcs "$STAGE/lib/libsqlite3.a" sqlite3.o
cp sqlite-bld/sqlite3.h sqlite-src/src/sqlite3ext.h "$STAGE/include/" 2>/dev/null ||
  cp sqlite-bld/sqlite3.h "$STAGE/include/"

rm -rf "$OUT"
mv "$STAGE" "$OUT"
date -u +%FT%TZ > "$STAMP"
cd /
rm -rf "$WORK"
echo "libmodbus and SQLite for MinGW-w64 built in $(( $(date +%s) - start )) s into $OUT"

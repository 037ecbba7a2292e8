# OpenSSL 3: libcrypto and libssl, no engines or providers as modules; zlib from mingw.
source=openssl
tree='openssl-3.*'
build() {
  # Its Configure takes the cross prefix itself and would double the compiler names.
  unset CC CXX AR RANLIB RC WINDRES CPPFLAGS LDFLAGS
  perl "$tree/Configure" mingw64 --cross-compile-prefix=$HOST- --prefix="$TOLVAN_WINDOWS_PREFIX" --libdir=lib \
    no-shared no-tests no-module no-legacy threads zlib \
    --with-zlib-include="$MINGW_INCLUDE" --with-zlib-lib="$MINGW_LIB"
  make -j"$JOBS" build_libs
  make install_dev
}

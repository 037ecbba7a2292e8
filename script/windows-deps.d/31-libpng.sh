source=libpng1.6
tree='libpng-1.6.*'
build() {
  cmake_install "$tree" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$MINGW_LIB/libz.a" -DZLIB_INCLUDE_DIR="$MINGW_INCLUDE"
}

# The windows (needed from the Windows window build on).
source=libsdl2
tree='libsdl2-2.*'
build() {
  cmake_install "$tree" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
    -DSDL_STATIC_PIC=OFF
}

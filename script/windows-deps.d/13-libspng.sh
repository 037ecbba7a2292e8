# libspng; its users must say it is linked statically, so the .pc file says so for them.
source=libspng
tree='libspng-0.*'
build() {
  meson_install "$tree" -Ddev_build=false -Denable_opt=true -Dbuild_examples=false -Dstatic_zlib=true
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSPNG_STATIC/' "$TOLVAN_WINDOWS_PREFIX/lib/pkgconfig/spng.pc"
}

# cairo 1.16 from its pristine tree: Debian's patches touch configure.ac and would make autotools
# want another automake. Users must define CAIRO_WIN32_STATIC_BUILD.
source=cairo
tree='cairo-1.*'
orig=1
build() {
  "$tree/configure" --host=$HOST --prefix="$TOLVAN_WINDOWS_PREFIX" --enable-static --disable-shared \
    --enable-win32 --enable-win32-font --enable-ft --enable-fc --enable-png \
    --disable-xlib --disable-xcb --disable-xlib-xrender --disable-quartz --disable-gl --disable-glesv2 \
    --disable-script --disable-interpreter --disable-trace --disable-gtk-doc --disable-full-testing \
    --disable-valgrind --disable-symbol-lookup \
    CFLAGS="-O2 -DCAIRO_WIN32_STATIC_BUILD" LIBS="-lgdi32 -lmsimg32"
  make -j"$JOBS" -C src
  make -C src install
  make install-pkgconfigDATA
  # configure adds -D_FORTIFY_SOURCE=2, whose checks live in libssp.
  sed -i 's/^Libs.private:\(.*\)$/Libs.private:\1 -lssp/' "$TOLVAN_WINDOWS_PREFIX/lib/pkgconfig/cairo.pc"
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DCAIRO_WIN32_STATIC_BUILD/' "$TOLVAN_WINDOWS_PREFIX/lib/pkgconfig/cairo.pc"
}

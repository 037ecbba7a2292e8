source=libffi
tree='libffi-3.*'
build() {
  "$tree/configure" --host=$HOST --prefix="$TOLVAN_WINDOWS_PREFIX" --enable-static --disable-shared \
    --disable-docs --disable-multi-os-directory
  make -j"$JOBS"
  make install
}

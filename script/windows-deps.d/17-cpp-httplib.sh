# cpp-httplib is one header; the tests' fake peers that live inside a test program use it.
source=cpp-httplib
tree='cpp-httplib-0.*'
build() {
  install -m 644 "$tree/httplib.h" "$TOLVAN_WINDOWS_PREFIX/include/httplib.h"
}

# Pango over FreeType and fontconfig: its win32 font map draws only installed families.
source=pango1.0
tree='pango1.0-1.*'
build() {
  meson_install "$tree" -Dintrospection=disabled -Dgtk_doc=false \
    -Dinstall-tests=false -Dsysprof=disabled -Dlibthai=disabled -Dxft=disabled -Dcairo=enabled \
    -Dfreetype=enabled -Dfontconfig=enabled
}

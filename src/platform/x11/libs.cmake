# Speech renders in-process with libespeak-ng.
pkg_check_modules(TAVRIK_ESPEAK REQUIRED IMPORTED_TARGET espeak-ng)
target_link_libraries(tavrik_platform PUBLIC PkgConfig::TAVRIK_ESPEAK)
# The X11 libraries of the Linux layer.
pkg_check_modules(TAVRIK_XCB REQUIRED IMPORTED_TARGET
  xcb xcb-ewmh xcb-icccm xcb-composite xcb-damage xcb-render xcb-renderutil xcb-image
  xcb-keysyms xcb-xkb xcb-xtest xcb-xfixes xcb-shm)
target_link_libraries(tavrik_platform PUBLIC PkgConfig::TAVRIK_XCB)

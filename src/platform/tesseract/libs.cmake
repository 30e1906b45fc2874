# Text recognition with libtesseract. Its OpenMP runtime is GCC's (libgomp), which is called
# directly to keep each recognition on its own thread: link that runtime by name, so that a
# build with another compiler calls the same one.
pkg_check_modules(TAVRIK_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_library(TAVRIK_GOMP NAMES gomp libgomp.so.1 REQUIRED)
target_link_libraries(tavrik_platform PUBLIC PkgConfig::TAVRIK_TESSERACT)
target_link_libraries(tavrik_platform PRIVATE ${TAVRIK_GOMP})

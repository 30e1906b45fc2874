# Text recognition with libtesseract; its OpenMP runtime (libgomp) is called directly to
# keep each recognition on its own thread.
pkg_check_modules(TAVRIK_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
find_package(OpenMP REQUIRED COMPONENTS CXX)
target_link_libraries(tavrik_platform PUBLIC PkgConfig::TAVRIK_TESSERACT)
target_link_libraries(tavrik_platform PRIVATE OpenMP::OpenMP_CXX)

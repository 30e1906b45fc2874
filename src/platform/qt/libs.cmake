# Qt Multimedia for the sound output (its PulseAudio sink and device list), and FFmpeg's
# libraries, which decode sound files.
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)
target_link_libraries(tavrik_platform PUBLIC Qt6::Multimedia PRIVATE PkgConfig::FFMPEG)

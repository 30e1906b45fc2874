# Qt Multimedia for the sound output (its FFmpeg backend is chosen at run time).
find_package(Qt6 REQUIRED COMPONENTS Multimedia)
target_link_libraries(tavrik_platform PUBLIC Qt6::Multimedia)

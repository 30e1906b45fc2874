// The fuzz targets run without the program's logger: what the code under test logs is dropped.
#include "core/log.h"

namespace tavrik::log {

bool enabled(Level, std::string_view) { return false; }

void write(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

}  // namespace tavrik::log

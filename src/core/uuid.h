#pragma once

#include <string>

namespace tavrik {

// A random version-4 UUID in its lower-case hyphenated 36-character form.
std::string new_uuid_v4();

}  // namespace tavrik

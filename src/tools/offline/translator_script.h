#pragma once

#include <string>

namespace tavrik::tools::offline {

// The translator script compiled into the program: it reads one message on standard
// input and writes its translation, run with the model folder as working directory.
const std::string& translator_script();

}  // namespace tavrik::tools::offline

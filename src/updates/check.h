#pragma once

#include "updates/settings.h"

// The update check and the staging of a verified package.
namespace tavrik::updates {

// Whether this installation can update itself: the base address passes its check and the
// program runs from a complete installed bundle. Errors count as no.
bool auto_update_available(const UpdateSettings& settings);

}  // namespace tavrik::updates

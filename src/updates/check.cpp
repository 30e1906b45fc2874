#include "updates/check.h"

#include "updates/bundle.h"
#include "updates/source.h"

namespace tavrik::updates {

bool auto_update_available(const UpdateSettings& settings) {
    return update_base_url(settings).has_value() && check_install_location(settings.executable).has_value();
}

}  // namespace tavrik::updates

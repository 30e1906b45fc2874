/*
 * Starts the offline-translation state from the two flags the owner supplies.
 */
#include "ui/offline.h"

namespace tavrik::ui::offline {

Model::Model(bool enabled_, bool ready_, QObject* parent) : QObject(parent), enabled(enabled_), ready(ready_) {}

}  // namespace tavrik::ui::offline

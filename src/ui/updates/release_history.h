#pragma once

#include <QWidget>

#include "updates/release_notes.h"

// The release-history dialog: every release, newest first, with its date and changes.
namespace tavrik::ui::updater {

// The dialog's body: a scroll area "tools-release-history", at most 360 px high.
QWidget* render_release_history(const updates::ReleaseHistory& releases, QWidget* parent);
// One release; every one but the first has a top border.
QWidget* render_release_entry(const updates::ReleaseNotes& release, bool first, QWidget* parent);
// One change line: a bullet and the wrapping text.
QWidget* render_release_change(const std::string& change, QWidget* parent);

}  // namespace tavrik::ui::updater

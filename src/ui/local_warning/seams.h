#pragma once

#include <QObject>
#include <QWidget>
#include <vector>

#include "tools/clients/windows.h"
#include "tools/local_warning/data.h"

namespace tavrik::ui::toolbox {
class Toolbox;
}

// How the Toolbox holds the local warning: its shared Data, its recognition page, the
// page's view and the game windows it is told of after every client refresh.
namespace tavrik::ui::local_warning {

// The pass of the Local-systems loop for this machine: the chat-log folder of tools.json
// (else the game's default one), read with a cache of its own.
tools::local_warning::LocalSystemsReader local_systems_reader();

QObject* create_local_warning_data(toolbox::Toolbox& toolbox);
QObject* create_ocr_page(toolbox::Toolbox& toolbox);
QWidget* local_warning_view(toolbox::Toolbox& toolbox, QWidget* parent);
void sync_warning_windows(toolbox::Toolbox& toolbox, const std::vector<tools::clients::ClientWindow>& clients);

}  // namespace tavrik::ui::local_warning

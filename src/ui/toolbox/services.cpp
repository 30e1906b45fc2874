/*
 * Asks for a folder with a modal Qt dialog and decides which services a new Toolbox gets. The
 * factory lives in one process-wide slot, so it must be set before the Toolbox that should use it
 * is made.
 */
#include "ui/toolbox/services.h"

#include <QDir>
#include <QFileDialog>
#include <QThreadPool>

namespace tavrik::ui::toolbox {

namespace {

std::function<ToolboxServices()>& services_factory() {
    static std::function<ToolboxServices()> factory;
    return factory;
}

}  // namespace

void DialogFolderPicker::pick_folder(QWidget* parent, const QString& prompt, std::function<void(Answer)> done) {
    QFileDialog dialog(parent, prompt);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFilter(dialog.filter() | QDir::Hidden);
    // exec blocks until the dialog closes, so done runs before pick_folder returns.
    if (dialog.exec() != QDialog::Accepted) {
        // A successful Result around an empty optional means cancelled, not failed.
        done(std::optional<std::vector<std::filesystem::path>>{});
        return;
    }
    std::vector<std::filesystem::path> chosen;
    for (const QString& folder : dialog.selectedFiles()) {
        if (!folder.isEmpty()) chosen.emplace_back(folder.toStdString());
    }
    done(std::optional(std::move(chosen)));
}

void set_toolbox_services_factory(std::function<ToolboxServices()> factory) { services_factory() = std::move(factory); }

ToolboxServices make_toolbox_services() {
    // An empty std::function tests false, which selects the defaults.
    return services_factory() ? services_factory()() : default_toolbox_services();
}

}  // namespace tavrik::ui::toolbox

/*
 * Reads the script from the Qt resources on the first call and keeps it for later ones; a failed
 * open is kept as an empty string.
 */
#include "tools/offline/translator_script.h"

#include <QFile>

namespace tavrik::tools::offline {

const std::string& translator_script() {
    static const std::string script = [] {
        QFile file(":/translator/translator.py");
        if (!file.open(QIODevice::ReadOnly)) return std::string();
        return file.readAll().toStdString();
    }();
    return script;
}

}  // namespace tavrik::tools::offline

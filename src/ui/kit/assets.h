#pragma once

#include <QByteArray>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

// The embedded icon set and the application logo. Our own icons ("icons/<name>.svg")
// are served before the kit's icons of the same path; nothing is read from disk.
namespace tavrik::ui {

// The program's own SVG text for an exact path such as "icons/x.svg".
std::optional<QByteArray> load_embedded_icon(std::string_view path);
// Our own icon paths that begin with the prefix, in their table order.
std::vector<QString> list_embedded_icons(std::string_view prefix);

// The asset source: own icons first, then the kit's icon set.
class AppAssets final {
public:
    // Bytes of the asset; nothing for the empty path; the error
    // "could not find asset at path \"<path>\"" when neither set has it.
    static Result<std::optional<QByteArray>> load(std::string_view path);
    // Every asset path that begins with the prefix, sorted by bytes, each once.
    static Result<std::vector<QString>> list(std::string_view prefix);
};

// An icon of the asset source drawn at `size` logical pixels in `color`
// (the SVGs stroke with currentColor). A missing icon gives a null pixmap.
QPixmap icon_pixmap(std::string_view path, int size, const QColor& color, qreal device_pixel_ratio = 1.0);
QIcon icon(std::string_view path, const QColor& color);

// The application logo (1024 x 1024 with alpha), decoded once and shared.
const QImage& app_logo();
// The embedded logo's PNG bytes.
QByteArray app_logo_png();

}  // namespace tavrik::ui

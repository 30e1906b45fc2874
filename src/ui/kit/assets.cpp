/*
 * Serves embedded icons and the logo, and turns SVG text into coloured pixmaps. A lookup goes to
 * the program's own table first, then to the kit's listing. The icons made here keep only a path
 * and a colour: each paint request loads the bytes, puts in the colour and renders at the wanted
 * size, so the result stays sharp on scaled screens. Own icon bytes, the kit's listing and the
 * decoded logo are kept after first use.
 */
#include "ui/kit/assets.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <array>
#include <string>

#include "ui/kit/theme.h"

namespace tavrik::ui {

namespace {

// Our own icons, in the order they are listed.
constexpr std::array<std::string_view, 23> kOwnIcons = {
    "icons/info.svg",
    "icons/grip-vertical.svg",
    "icons/lock.svg",
    "icons/lock-open.svg",
    "icons/align-horizontal-justify-start.svg",
    "icons/align-horizontal-justify-end.svg",
    "icons/align-vertical-justify-start.svg",
    "icons/align-vertical-justify-end.svg",
    "icons/align-vertical-space-between.svg",
    "icons/align-horizontal-space-between.svg",
    "icons/maximize-2.svg",
    "icons/minimize-2.svg",
    "icons/bell-ring.svg",
    "icons/radio-tower.svg",
    "icons/refresh-cw.svg",
    "icons/chevron-right.svg",
    "icons/monitor.svg",
    "icons/languages.svg",
    "icons/settings.svg",
    "icons/folder-sync.svg",
    "icons/panel-left-close.svg",
    "icons/panel-left-open.svg",
    "icons/x.svg",
};

// The size is passed along because a string_view need not end in a null byte.
QString qstr(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// A resource that cannot be opened gives an empty array, which callers cannot tell from an empty
// file.
QByteArray read_resource(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// The kit's icon set: the files below ":/kit/icons", named "icons/<file>".
const std::vector<QString>& kit_paths() {
    // The listing is made once, on the first call; embedded resources are expected to stay the
    // same afterwards.
    static const std::vector<QString> paths = [] {
        std::vector<QString> out;
        const QStringList files = QDir(":/kit/icons").entryList(QDir::Files, QDir::Name);
        for (const QString& file : files) out.push_back("icons/" + file);
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        return out;
    }();
    return paths;
}

// Only names the kit really lists are served, so a path cannot reach other resources.
std::optional<QByteArray> load_kit_asset(QString path) {
    // The listed names use forward slashes, so backslashes are changed before the comparison. The
    // own-icon table does not do this and compares exactly.
    path.replace('\\', '/');
    const auto& paths = kit_paths();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return std::nullopt;
    return read_resource(":/kit/" + path);
}

// Renders on demand instead of storing pixmaps. The disabled colour is looked up at each drawing,
// so a changed theme colour shows at the next one.
class TintedSvgEngine final : public QIconEngine {
public:
    TintedSvgEngine(std::string path, QColor color) : path_(std::move(path)), color_(std::move(color)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // The target's pixel ratio is used so that a 16-unit icon gets 32 real pixels on a screen
        // with ratio 2.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Icons are square, so the shorter side decides: a 24 x 16 rectangle gets a 16-unit icon
        // at its top left corner.
        const QPixmap pm = pixmap_at(std::min(rect.width(), rect.height()), mode, ratio);
        if (!pm.isNull()) painter->drawPixmap(rect.topLeft(), pm);
        (void)state;
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
        return pixmap_at(std::min(size.width(), size.height()), mode, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        return pixmap_at(std::min(size.width(), size.height()), mode, scale);
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }
    // QIcon calls this when a shared icon must be detached, and owns the copy.
    QIconEngine* clone() const override { return new TintedSvgEngine(path_, color_); }
    QString key() const override { return QStringLiteral("tavrik-tinted-svg"); }
    // A failed load and the empty path both count as null.
    bool isNull() override { return !AppAssets::load(path_).value_or(std::nullopt).has_value(); }

private:
    QPixmap pixmap_at(int side, QIcon::Mode mode, qreal ratio) const {
        QColor color = color_;
        // Disabled: the theme's muted grey, whatever the icon's own colour.
        if (mode == QIcon::Disabled) color = theme_color("disabled.foreground");
        return icon_pixmap(path_, side, color, ratio);
    }
    std::string path_;
    QColor color_;
};

}  // namespace

std::optional<QByteArray> load_embedded_icon(std::string_view path) {
    // Slots match kOwnIcons by index. An empty slot means not loaded yet, so a resource that reads
    // as empty is tried again at the next call.
    static std::array<QByteArray, kOwnIcons.size()> cache;
    for (std::size_t i = 0; i < kOwnIcons.size(); ++i) {
        if (kOwnIcons[i] != path) continue;
        if (cache[i].isEmpty()) cache[i] = read_resource(":/" + qstr(path));
        return cache[i];
    }
    return std::nullopt;
}

std::vector<QString> list_embedded_icons(std::string_view prefix) {
    std::vector<QString> out;
    for (std::string_view path : kOwnIcons) {
        if (path.starts_with(prefix)) out.push_back(qstr(path));
    }
    return out;
}

Result<std::optional<QByteArray>> AppAssets::load(std::string_view path) {
    if (auto own = load_embedded_icon(path)) return own;
    // The empty path means "no icon" and succeeds with nothing; without this check it would reach
    // the kit lookup and end as an error.
    if (path.empty()) return std::optional<QByteArray>{};
    if (auto kit = load_kit_asset(qstr(path))) return kit;
    return fail("could not find asset at path \"" + std::string(path) + "\"");
}

Result<std::vector<QString>> AppAssets::list(std::string_view prefix) {
    std::vector<QString> out;
    const QByteArray wanted(prefix.data(), static_cast<qsizetype>(prefix.size()));
    for (const QString& path : kit_paths()) {
        if (path.toUtf8().startsWith(wanted)) out.push_back(path);
    }
    for (QString& path : list_embedded_icons(prefix)) out.push_back(std::move(path));
    // std::unique removes only neighbouring duplicates, so the sort must come first. A path
    // present in both sets is then listed once.
    if (out.size() > 1) {
        std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }
    return out;
}

QPixmap icon_pixmap(std::string_view path, int size, const QColor& color, qreal device_pixel_ratio) {
    if (size <= 0) return {};
    auto bytes = AppAssets::load(path);
    if (!bytes || !*bytes) return {};
    QByteArray svg = **bytes;
    // Only the colour's RGB part goes into the SVG text; its alpha is applied below as painter
    // opacity. Half-transparent red becomes "#ff0000" drawn at about 0.5.
    svg.replace("currentColor", QColor(color.rgb()).name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid()) return {};
    const qreal ratio = device_pixel_ratio > 0 ? device_pixel_ratio : 1.0;
    // Size 14 at ratio 1.25 gives 17.5, rounded to 18 real pixels. Setting the ratio on the pixmap
    // afterwards brings it back to about 14 logical units.
    const int side = qRound(size * ratio);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the image is converted to a pixmap.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter, QRectF(0, 0, side, side));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

// QIcon takes ownership of the engine.
QIcon icon(std::string_view path, const QColor& color) { return QIcon(new TintedSvgEngine(std::string(path), color)); }

const QImage& app_logo() {
    static const QImage logo = QImage::fromData(app_logo_png(), "PNG").convertToFormat(QImage::Format_ARGB32);
    return logo;
}

QByteArray app_logo_png() { return read_resource(QStringLiteral(":/logo.png")); }

}  // namespace tavrik::ui

/*
 * Tests how icons and the logo built into the program are found, listed and drawn. Two sets lie
 * behind AppAssets: the program's own files, also reachable alone through load_embedded_icon and
 * list_embedded_icons, and those of the kit. Loading tries the own set first, and listing merges
 * both under a prefix. The icon files are compared as bytes, so even a changed line break in one
 * fails here.
 */
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "ui/kit/assets.h"

namespace tavrik::ui {
namespace {

// The exact opening of each icon file; attribute order and line breaks count. The stroke is
// currentColor, so the file itself fixes no colour.
const char* const kHead =
    "<svg\n"
    "  xmlns=\"http://www.w3.org/2000/svg\"\n"
    "  width=\"24\"\n"
    "  height=\"24\"\n"
    "  viewBox=\"0 0 24 24\"\n"
    "  fill=\"none\"\n"
    "  stroke=\"currentColor\"\n"
    "  stroke-width=\"2\"\n"
    "  stroke-linecap=\"round\"\n"
    "  stroke-linejoin=\"round\"\n"
    ">\n";

// The children must bring their own indentation and final newline.
QByteArray svg(const char* children) {
    return QByteArray(kHead) + children + "</svg>\n";
}

QStringList to_list(const std::vector<QString>& paths) {
    return QStringList(paths.begin(), paths.end());
}

// Compares UTF-8 bytes and demands strictly less, so equal neighbours fail as well and one pass
// covers both order and duplicates. Lists of none or one pass.
bool sorted_unique(const std::vector<QString>& paths) {
    for (std::size_t i = 1; i < paths.size(); ++i) {
        if (!(paths[i - 1].toUtf8() < paths[i].toUtf8())) return false;
    }
    return true;
}

TEST(EmbeddedIcons, ServeTheOwnFilesByteForByte) {
    const auto info = AppAssets::load("icons/info.svg");
    ASSERT_TRUE(info.has_value());
    // The outer level tells whether the lookup failed, the inner one whether it gave a file.
    ASSERT_TRUE(info->has_value());
    EXPECT_EQ(**info, svg("  <circle cx=\"12\" cy=\"12\" r=\"10\" />\n"
                          "  <path d=\"M12 16v-4\" />\n"
                          "  <path d=\"M12 8h.01\" />\n"));
    EXPECT_EQ((*info)->size(), 294);

    const auto x = AppAssets::load("icons/x.svg");
    ASSERT_TRUE(x.has_value() && x->has_value());
    EXPECT_EQ(**x, svg("  <path d=\"M18 6 6 18\" />\n  <path d=\"m6 6 12 12\" />\n"));
    // 201 bytes of head, two path lines of 26 and a 7-byte closing tag: 201 + 52 + 7 = 260.
    EXPECT_EQ((*x)->size(), 260);

    EXPECT_EQ(load_embedded_icon("icons/chevron-right.svg"), svg("  <path d=\"m9 18 6-6-6-6\" />\n"));
}

TEST(EmbeddedIcons, EveryIconFileHasTheCommonForm) {
    // One element to a line, indented by two spaces, with at least one attribute and a space
    // before the closing slash.
    static const QRegularExpression child(R"(^  <(path|circle|rect|line)( [a-z0-9-]+="[^"]*")+ />$)");
    std::vector<QString> paths = list_embedded_icons("");
    // The merged list brings in the kit's files, which must have the same form. The kit's info.svg
    // is not examined, because loading that path gives the own file.
    const std::vector<QString> listed = AppAssets::list("icons/").value();
    paths.insert(paths.end(), listed.begin(), listed.end());
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray bytes = AppAssets::load(path.toStdString()).value().value();
        ASSERT_TRUE(bytes.startsWith(kHead));
        ASSERT_TRUE(bytes.endsWith(">\n</svg>\n"));
        // The closing tag with its newline is 7 bytes. What remains ends in a newline, so the
        // split leaves an empty last element, which the loop skips; two elements therefore mean
        // one child.
        const QList<QByteArray> lines = bytes.mid(qstrlen(kHead)).chopped(7).split('\n');
        ASSERT_EQ(lines.last(), "");
        ASSERT_GE(lines.size(), 2);
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            EXPECT_TRUE(child.match(QString::fromUtf8(lines[i])).hasMatch()) << lines[i].toStdString();
        }
    }
}

TEST(EmbeddedIcons, OwnFileWinsOverTheKitFileOfTheSamePath) {
    // Read straight from the resources, past AppAssets, to get the copy that is otherwise hidden.
    QFile kit(":/kit/icons/info.svg");
    ASSERT_TRUE(kit.open(QIODevice::ReadOnly));
    const QByteArray kit_bytes = kit.readAll();
    const QByteArray own = load_embedded_icon("icons/info.svg").value();
    // Only if the two files differ can the next check tell which one was served.
    ASSERT_NE(kit_bytes, own);
    EXPECT_EQ(AppAssets::load("icons/info.svg").value(), own);
}

TEST(EmbeddedIcons, LoadFallsBackToTheKitAndReportsMissingPaths) {
    // The empty path is no error: the lookup succeeds with nothing in it.
    auto empty = AppAssets::load("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());

    auto close = AppAssets::load("icons/close.svg");
    ASSERT_TRUE(close.has_value() && close->has_value());
    EXPECT_TRUE((*close)->contains("stroke=\"currentColor\""));
    EXPECT_FALSE(load_embedded_icon("icons/close.svg").has_value());
    // The kit reads backslashes as forward slashes.
    EXPECT_EQ(AppAssets::load("icons\\close.svg").value(), *close);

    // Parent steps lead nowhere, a bare folder is no asset, and the error repeats the path as it
    // was given.
    for (const char* path : {"icons/nope.svg", "icons/../logo.png", "icons/../../logo.png", "logo.png", "icons/"}) {
        auto missing = AppAssets::load(path);
        ASSERT_FALSE(missing.has_value()) << path;
        EXPECT_EQ(missing.error().message(), "could not find asset at path \"" + std::string(path) + "\"");
    }
}

TEST(EmbeddedIcons, ListingIsSortedUniqueAndFilteredByPrefix) {
    const std::vector<QString> own = list_embedded_icons("");
    ASSERT_EQ(own.size(), 23u);
    // The own list has a fixed order that is not alphabetical; sorting happens in AppAssets::list.
    EXPECT_EQ(own.front(), "icons/info.svg");
    EXPECT_EQ(own[15], "icons/chevron-right.svg");
    EXPECT_EQ(own.back(), "icons/x.svg");
    // By bytes '-' comes before '.', so a sorted list would have lock-open.svg first.
    EXPECT_EQ(to_list(list_embedded_icons("icons/lock")), QStringList({"icons/lock.svg", "icons/lock-open.svg"}));
    EXPECT_TRUE(list_embedded_icons("icons/align-horizontal-space-between.svg+").empty());

    // 23 own icons and 9 kit icons, of which info.svg is in both sets.
    const std::vector<QString> all = AppAssets::list("icons/").value();
    // The shared path counts once: 23 + 9 - 1 = 31.
    EXPECT_EQ(all.size(), 31u);
    for (const char* sync_icon : {"icons/undo-2.svg", "icons/copy.svg", "icons/chevron-down.svg"}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), sync_icon), 1) << sync_icon;
    }
    EXPECT_TRUE(sorted_unique(all));
    EXPECT_EQ(std::count(all.begin(), all.end(), "icons/info.svg"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "icons/close.svg"), 1);
    // The empty prefix gives the same list, so no asset is listed outside icons/.
    EXPECT_EQ(to_list(AppAssets::list("").value()), to_list(all));

    EXPECT_EQ(to_list(AppAssets::list("icons/align-").value()),
              QStringList({"icons/align-horizontal-justify-end.svg", "icons/align-horizontal-justify-start.svg",
                           "icons/align-horizontal-space-between.svg", "icons/align-vertical-justify-end.svg",
                           "icons/align-vertical-justify-start.svg", "icons/align-vertical-space-between.svg"}));
    EXPECT_EQ(to_list(AppAssets::list("icons/circle-").value()),
              QStringList({"icons/circle-check.svg", "icons/circle-x.svg"}));
    EXPECT_EQ(to_list(AppAssets::list("icons/x.svg").value()), QStringList({"icons/x.svg"}));
    // A prefix without matches gives an empty list, not an error.
    EXPECT_TRUE(AppAssets::list("icons/zzz").value().empty());
}

TEST(EmbeddedIcons, IconIsDrawnInTheGivenColour) {
    const QImage image = icon_pixmap("icons/x.svg", 24, QColor(200, 30, 40)).toImage();
    ASSERT_EQ(image.size(), QSize(24, 24));
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Smoothed edge pixels are partly transparent, and their colour can be off by
            // rounding, so only nearly opaque ones are compared.
            if (c.alpha() < 250) continue;
            ++opaque;
            EXPECT_EQ(c.rgb(), QColor(200, 30, 40).rgb());
        }
    }
    // Without this a blank image would pass, since the loop would have compared nothing.
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(image.pixelColor(0, 12).alpha(), 0);

    const QImage doubled = icon_pixmap("icons/x.svg", 24, Qt::black, 2.0).toImage();
    // The size is in logical pixels: 24 at a ratio of 2 gives 48 real ones.
    EXPECT_EQ(doubled.size(), QSize(48, 48));
    EXPECT_TRUE(icon_pixmap("icons/nope.svg", 24, Qt::black).isNull());
    EXPECT_FALSE(icon("icons/close.svg", Qt::black).pixmap(16).isNull());
}

TEST(AppLogo, IsASquareImageWithTransparentCorners) {
    EXPECT_TRUE(app_logo_png().startsWith("\x89PNG\r\n\x1a\n"));
    const QImage& logo = app_logo();
    ASSERT_EQ(logo.size(), QSize(1024, 1024));
    EXPECT_TRUE(logo.hasAlphaChannel());
    EXPECT_EQ(logo.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(logo.pixelColor(512, 900).alpha(), 255);
    // Each call returns the same object, so a reference to it can be kept.
    EXPECT_EQ(&app_logo(), &logo);
}

}  // namespace
}  // namespace tavrik::ui

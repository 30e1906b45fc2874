/*
 * Lays out a tree for updater tests: an installed program, a data folder with a staged update and
 * a server folder with a published one. make_bundle() builds a version's folder and zip, and
 * manifest_for() signs the zip's digest; stage() and publish() both run this pair and differ in
 * where they put the result. The manifests are signed with the same key whose public half
 * settings() hands out, so it must not change between these calls.
 */
#include "update_world.h"

#include "core/files.h"
#include "support/temp_dir.h"
#include "updates/source.h"

namespace tavrik::test::release {

namespace fs = std::filesystem;

// The paths are built from the root_ parameter, not the root member, so they do not depend on the
// order of the members. No installation, pending folder or server folder exists until the methods
// that fill them run.
UpdateWorld::UpdateWorld(fs::path root_, fs::path fake_update_)
    : root(root_),
      data(root_ / "data"),
      updates(root_ / "data" / "tools-updates"),
      pending(root_ / "data" / "tools-updates" / "pending"),
      parent(root_ / "opt"),
      install(root_ / "opt" / "Tavrik-Tools"),
      fake_update(std::move(fake_update_)),
      server_root(root_ / "server") {
    fs::create_directories(updates);
    fs::create_directories(parent);
}

Result<> UpdateWorld::make_installation(const std::string& version, const std::string& entry, const fs::path& program) {
    std::error_code ec;
    fs::create_directories(install, ec);
    // An empty program falls back to fake_update. A folder that could not be made shows up here
    // too, as the copy into it fails.
    fs::copy_file(program.empty() ? fake_update : program, install / entry, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    test::write_text(install / "lib" / "data.bin", "old data " + version);
    test::write_text(install / "share" / "readme.txt", "old");
    // This comes last because it records the files' digests as they are now.
    return write_bundle_json(install, version, entry);
}

Result<fs::path> UpdateWorld::make_bundle(const NewVersion& version) {
    const fs::path folder = root / "build" / version.version / "Tavrik-Tools";
    std::error_code ec;
    // Files from an earlier build of the same version would otherwise end up in the new bundle,
    // and the copy below does not overwrite. That build's zip is deleted too.
    fs::remove_all(folder.parent_path(), ec);
    fs::create_directories(folder, ec);
    fs::copy_file(fake_update, folder / version.entry, ec);
    if (ec) return fail(ec.message());
    // This replaces the mode outright, so the zip records 0755 whatever mode fake_update has.
    fs::permissions(folder / version.entry, fs::perms(0755));
    test::write_text(folder / "behaviour", version.behaviour);
    for (const auto& [path, content] : version.files) test::write_text(folder / path, content);
    if (auto written = write_bundle_json(folder, version.version, version.entry); !written)
        return fail(written.error());
    // The edit runs after bundle.json is written and before zipping, so a test can ship files that
    // do not match the list. The manifest still matches the zip, whose digest is taken later.
    if (version.edit) version.edit(folder);
    const fs::path zip = folder.parent_path() / "bundle.zip";
    if (auto zipped = zip_bundle(folder, zip); !zipped) return fail(zipped.error());
    return zip;
}

Result<std::string> UpdateWorld::manifest_for(const fs::path& zip, const NewVersion& version) const {
    auto digest = digest_file(zip);
    if (!digest) return fail(digest.error());
    return signed_manifest(manifest_payload(version.version, digest->sha256, digest->size, version.releases).dump(),
                           key);
}

Result<> UpdateWorld::stage(const NewVersion& version) {
    auto zip = make_bundle(version);
    if (!zip) return fail(zip.error());
    auto manifest = manifest_for(*zip, version);
    if (!manifest) return fail(manifest.error());
    std::error_code ec;
    // The old staged update is removed only once the new zip and manifest are ready, so a failed
    // build leaves it in place.
    fs::remove_all(pending, ec);
    fs::create_directories(pending, ec);
    fs::copy_file(*zip, pending / "bundle.zip", ec);
    if (ec) return fail(ec.message());
    // Written after the zip, so a failed copy leaves no manifest in pending.
    test::write_text(pending / "latest.json", *manifest);
    return {};
}

Result<fs::path> UpdateWorld::publish(const NewVersion& version) {
    auto zip = make_bundle(version);
    if (!zip) return fail(zip.error());
    auto manifest = manifest_for(*zip, version);
    if (!manifest) return fail(manifest.error());
    // Unlike stage(), this clears nothing first, so other files on the server stay.
    const fs::path published = server_root / updates::bundle_reference(version.version);
    std::error_code ec;
    fs::create_directories(published.parent_path(), ec);
    fs::copy_file(*zip, published, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    test::write_text(server_root / updates::manifest_reference(), *manifest);
    return published;
}

updates::UpdateSettings UpdateWorld::settings(const std::string& base_url, const fs::path& ca_file) const {
    updates::UpdateSettings settings;
    settings.public_key_hex = key.public_hex();
    settings.base_url = base_url;
    settings.ca_file = ca_file;
    settings.check_timings = {std::chrono::milliseconds(20000), std::chrono::milliseconds(60000)};
    // The name is fixed, whatever entry make_installation() was given.
    settings.executable = install / "Tavrik-Tools";
    settings.install_timings = {std::chrono::milliseconds(500), std::chrono::milliseconds(20),
                                std::chrono::milliseconds(30000), std::chrono::milliseconds(10)};
    return settings;
}

std::vector<std::string> UpdateWorld::siblings() const {
    std::vector<std::string> names;
    for (const auto& name : test::entries(parent)) {
        // Skipping the installation itself leaves what else lies beside it, such as leftovers of
        // an update.
        if (name != install.filename()) names.push_back(name);
    }
    return names;
}

}  // namespace tavrik::test::release

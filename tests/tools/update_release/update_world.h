#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "release.h"
#include "updates/settings.h"

namespace tavrik::test::release {

// A new version to package: the fake new version as its entry, the behaviour of its health
// run, further files, and a last change to the folder after bundle.json was written.
struct NewVersion {
    std::string version = "1.1.0";
    std::string entry = "Tavrik-Tools";
    std::string behaviour = "confirm";
    std::map<std::string, std::string> files = {{"lib/data.bin", "new data"}, {"share/readme.txt", "new"}};
    std::function<void(const std::filesystem::path& folder)> edit = {};
    json::Value releases = json::Value::array();
};

// A user's machine for update tests, below `root`: the data directory with tools-updates,
// an installation of 1.0.0 in root/opt/Tavrik-Tools, a key pair the update server signs with.
class UpdateWorld {
public:
    UpdateWorld(std::filesystem::path root, std::filesystem::path fake_update);

    const std::filesystem::path root;
    const std::filesystem::path data;
    const std::filesystem::path updates;
    const std::filesystem::path pending;
    const std::filesystem::path parent;   // root/opt
    const std::filesystem::path install;  // root/opt/Tavrik-Tools
    const std::filesystem::path fake_update;
    const std::filesystem::path server_root;  // the update server's folder
    KeyPair key = make_key_pair();

    // The installation of `version` with its program file `entry` (a copy of `program`,
    // the fake new version by default) and a few files, listed in bundle.json.
    Result<> make_installation(const std::string& version = "1.0.0", const std::string& entry = "Tavrik-Tools",
                               const std::filesystem::path& program = {});
    // Builds the folder and zip of a new version (in root/build/<version>); returns the zip.
    Result<std::filesystem::path> make_bundle(const NewVersion& version);
    // The signed manifest of a zip.
    Result<std::string> manifest_for(const std::filesystem::path& zip, const NewVersion& version) const;
    // A verified package of the new version in tools-updates/pending.
    Result<> stage(const NewVersion& version);

    // Publishes the new version on the update server's folder (root/server): its bundle zip
    // and, as the newest release, its signed manifest. Returns the zip's path there.
    Result<std::filesystem::path> publish(const NewVersion& version);

    // The settings of a program installed here (key of this world; the server's address and
    // CA when given).
    updates::UpdateSettings settings(const std::string& base_url = "", const std::filesystem::path& ca_file = {}) const;
    // The entries beside the install folder.
    std::vector<std::string> siblings() const;
};

}  // namespace tavrik::test::release

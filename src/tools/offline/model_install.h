#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/http.h"
#include "tools/offline/archive.h"
#include "tools/offline/progress_channel.h"
#include "tools/offline/translator.h"
#include "tools/translation_settings.h"

// Downloading, checking, unpacking, testing and swapping in the offline model, in one
// background task per button press.
namespace tavrik::tools::offline {

// What a build that names no model source says, on the card and as the preparation's error.
inline constexpr const char* kNoModelSource = "此版本未配置模型下载源";

// The built-in sources: "https://" + each configured host + its path (unset hosts
// are left out).
std::vector<std::string> default_model_sources();

// Everything a preparation reads from outside; tests give their own.
struct ModelSetup {
    TranslatorSetup translator;                                  // roots, the test translation's limits, lock, cancel
    std::vector<std::string> sources = default_model_sources();  // tried in this order
    std::uint64_t archive_size = kModelArchiveSize;
    std::string archive_sha256 = kModelArchiveSha256;
    http::Trust trust;  // the system's store unless a test names a CA file
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    std::chrono::milliseconds read_timeout{std::chrono::seconds(600)};  // to the answer and per read
    std::chrono::milliseconds tool_time_limit = kToolTimeLimit;

    // The program's own: the data directory's folders, the built-in sources, size and
    // digest, the process-wide lock and the quit flag.
    static ModelSetup standard(const std::atomic<bool>* cancel);
};

// Whether a download can succeed at all: at least one source, and a digest to check the
// archive against (64 lowercase hex digits). Without them nothing is prepared or fetched.
bool model_source_configured(const ModelSetup& setup);

// One download into `destination` with the size and digest check, reporting each new
// percentage. Errors: the HTTP client's (its common causes, such as an unreachable
// address, named by core/error_text), "服务器返回 HTTP <status>" for an error status, the
// system's, "模型文件过大", "模型校验失败".
Result<> download_model_archive(const ModelSetup& setup, const std::string& source,
                                const std::filesystem::path& destination, const ProgressSender& progress);

// Download (source 1, else 2), unpack, test translation, "ready", then the swap under
// the translator lock with its way back.
Result<> install_offline_model(const ModelSetup& setup, const std::filesystem::path& staging,
                               const std::filesystem::path& archive, const std::filesystem::path& model_dir,
                               const std::filesystem::path& previous, const ProgressSender& progress);

// The whole task: kNoModelSource at once, before anything is made or run, when the setup
// names no usable source; lock "install.lock" (another program: "另一个窗口正在准备模型"),
// repair an interrupted swap, prepare the runtime, report 0, stage and install. After
// any failure the installed model is as it was and "preparing" is gone. The caller
// drops the sending end once it has the result.
Result<> prepare_offline_model(const ModelSetup& setup, const ProgressSender& progress);

}  // namespace tavrik::tools::offline

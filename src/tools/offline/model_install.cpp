#include "tools/offline/model_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/error_text.h"
#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallLogTarget = "tavrik::tools::offline";
constexpr const char* kTestText = "Hello, fleet!";

Error os_error(const std::error_code& ec) { return errno_error(ec.value()); }

// A failure while the staged model is swapped in, or while an interrupted swap is repaired.
Error swap_error(const std::error_code& ec) { return Error("无法替换模型文件夹").caused_by(os_error(ec)); }
Error repair_error(const std::error_code& ec) { return Error("无法修复上次中断的模型替换").caused_by(os_error(ec)); }
// A failure of the program's own folders and files around the model.
constexpr const char* kFolderFailed = "无法准备模型文件夹";

// A file created (or truncated) for writing once the answer starts, and closed on every
// way out.
class OutputFile final {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

    Result<> create(const fs::path& path) {
        auto file = files::open_regular(path, files::Access::Write);
        if (!file) return fail(file.error().context("cannot create the download file"));
        fd_ = file->release();
        return {};
    }
    bool is_open() const { return fd_ >= 0; }

    Result<> write(std::string_view bytes) const {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno_error(errno));
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Result<> close() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return fail(errno_error(errno));
        return {};
    }

private:
    int fd_ = -1;
};

// What a transfer failure gives the caller: the sink's own error unchanged (size,
// disk), else the client's, whose common causes (name lookup, refused or failed
// connection, certificate, time-out) users read in Chinese through core/error_text.
Error transfer_error(const http::Failure& failure) { return failure.error; }

// An answer with an error status: users read the status, the log the client's words.
Error status_error(long status, const http::Failure& failure) {
    return Error("服务器返回 HTTP " + std::to_string(status)).caused_by(failure.error);
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::vector<std::string> default_model_sources() {
    std::vector<std::string> sources;
    if (*kModelSourceHost != '\0') {
        sources.push_back(std::string("https://") + kModelSourceHost +
                          "/tavrik-tools/models/translate-en_zh-1_9.argosmodel");
    }
    if (*kModelMirrorHost != '\0') {
        sources.push_back(std::string("https://") + kModelMirrorHost + "/v1/translate-en_zh-1_9.argosmodel");
    }
    return sources;
}

bool model_source_configured(const ModelSetup& setup) {
    return !setup.sources.empty() && setup.archive_sha256.size() == 64 && is_lower_hex(setup.archive_sha256);
}

ModelSetup ModelSetup::standard(const std::atomic<bool>* cancel) {
    ModelSetup setup;
    setup.translator.roots = OfflineRoots::current();
    setup.translator.cancel = cancel;
    return setup;
}

Result<> download_model_archive(const ModelSetup& setup, const std::string& source, const fs::path& destination,
                                const ProgressSender& progress) {
    http::ClientOptions options;
    options.trust = setup.trust;
    auto client = http::Client::create(options);
    if (!client) return fail(std::move(client.error()));

    OutputFile file;
    ArchiveDigest digest(setup.archive_size, setup.archive_sha256);
    std::uint8_t reported = 0;

    http::Request request;
    request.url = source;
    request.https_only = true;
    request.max_redirects = 10;
    request.limits.connect = setup.connect_timeout;
    request.limits.total = std::chrono::milliseconds(0);  // a slow line may take long; each read is bounded
    request.limits.max_body.reset();                      // the size check below has its own message
    request.limits.idle = setup.read_timeout;
    request.limits.low_speed_bytes = 1;
    request.limits.low_speed_time = setup.read_timeout;
    request.on_head = [&](const http::Head& head) -> Result<http::HeadAction> {
        // An error status ends here, with the client's error; its body is not read.
        if (head.status >= 400) return http::HeadAction::Skip;
        // Only an answer that brings a body makes the file (a refused or failed request leaves none).
        if (auto created = file.create(destination); !created) return fail(std::move(created.error()));
        return http::HeadAction::Read;
    };
    request.sink = [&](std::string_view piece) -> Result<> {
        if (auto counted = digest.add(piece); !counted) return counted;
        if (auto written = file.write(piece); !written) return written;
        if (digest.percent() != reported) {
            reported = digest.percent();
            progress.send(reported);
        }
        return {};
    };
    const std::atomic<bool>* cancel = setup.translator.cancel;
    request.progress = [cancel](const http::Progress&) { return cancel == nullptr || !cancel->load(); };

    auto response = client->perform(request);
    if (!response) return fail(transfer_error(response.error()));
    const long status = response->status;
    auto checked = http::check_status(std::move(*response));
    if (!checked) return fail(status_error(status, checked.error()));
    if (!file.is_open()) return fail("no answer body");
    if (auto closed = file.close(); !closed) return closed;
    return digest.finish();
}

Result<> install_offline_model(const ModelSetup& setup, const fs::path& staging, const fs::path& archive,
                               const fs::path& model_dir, const fs::path& previous, const ProgressSender& progress) {
    // Download from the first source that delivers the archive intact.
    if (!model_source_configured(setup)) return fail(kNoModelSource);
    Result<> downloaded = fail(kNoModelSource);
    for (std::size_t i = 0; i < setup.sources.size(); ++i) {
        if (i > 0) progress.send(0);
        downloaded = download_model_archive(setup, setup.sources[i], archive, progress);
        if (downloaded) break;
        if (i + 1 < setup.sources.size()) {
            log::warn(kInstallLogTarget, "model mirror unavailable", {{"error", downloaded.error().full_text()}});
        }
    }
    if (!downloaded) return fail(Error("模型下载或校验失败，请重试").caused_by(downloaded.error()));
    progress.send(100);

    // Unpack into the staging folder, then delete the archive.
    if (auto unpacked = extract_model_archive(archive, staging); !unpacked) {
        // The zip reader's own words are English: the user reads the step that failed.
        if (has_chinese(unpacked.error().message())) return unpacked;
        return fail(user_error("无法解压模型文件", unpacked.error()));
    }
    std::error_code ec;
    if (!fs::remove(archive, ec) || ec) {
        return fail(Error(kFolderFailed).caused_by(ec ? os_error(ec) : errno_error(ENOENT)));
    }

    // Translate a test sentence with the staged model, then mark it ready.
    if (auto tested = run_offline_translator(setup.translator, staging, kTestText); !tested) {
        return fail(std::move(tested.error()));
    }
    if (auto ready = files::open_regular(staging / "ready", files::Access::Write); !ready) {
        return fail(Error(kFolderFailed).caused_by(ready.error()));
    }

    // Swap the staged model in with no translation running: the installed model moves to
    // "previous", the staged one takes its place, and "previous" is deleted; when the
    // second move fails, the installed model moves back.
    auto guard = setup.translator.lock->acquire();
    if (!guard) return fail(std::move(guard.error()));
    const bool installed = fs::exists(model_dir, ec);
    if (ec) return fail(swap_error(ec));
    if (installed) {
        fs::rename(model_dir, previous, ec);
        if (ec) return fail(swap_error(ec));
    }
    fs::rename(staging, model_dir, ec);
    if (!ec) {
        std::error_code ignored;
        fs::remove_all(previous, ignored);
        return {};
    }
    const Error first = swap_error(ec);
    if (!installed) return fail(first);
    std::error_code back;
    fs::rename(previous, model_dir, back);
    if (back) return fail(Error(first).caused_by(os_error(back).context("cannot move the installed model back")));
    return fail(first);
}

Result<> prepare_offline_model(const ModelSetup& setup, const ProgressSender& progress) {
    const OfflineRoots& roots = setup.translator.roots;
    const fs::path base = roots.base();
    const fs::path model_dir = roots.model_dir();
    const fs::path previous = base / "previous";
    const fs::path staging = base / "preparing";

    // A build that names no source (or no digest) could only fail after building the
    // runtime: it makes and runs nothing.
    if (!model_source_configured(setup)) return fail(kNoModelSource);

    // Make the base folder and take the lock that keeps a second program out.
    if (auto made = files::create_dirs(base); !made) return fail(Error(kFolderFailed).caused_by(made.error()));
    auto lock = files::FileLock::open(base / "install.lock");
    if (!lock) return fail(Error(kFolderFailed).caused_by(lock.error()));
    auto attempt = lock->try_lock_exclusive();
    if (!attempt) return fail(Error("另一个窗口正在准备模型").caused_by(attempt.error()));
    if (*attempt == files::FileLock::Attempt::Held) return fail("另一个窗口正在准备模型");

    // Repair a swap that was cut short: a "previous" without a model folder is the
    // installed model (moved back), beside one it is left over (deleted). A check that
    // fails is an error, not an absence.
    std::error_code ec;
    const bool interrupted = fs::exists(previous, ec);
    if (ec) return fail(repair_error(ec));
    if (interrupted) {
        const bool installed = fs::exists(model_dir, ec);
        if (ec) return fail(repair_error(ec));
        if (!installed) {
            fs::rename(previous, model_dir, ec);
        } else {
            fs::remove_all(previous, ec);
        }
        if (ec) return fail(repair_error(ec));
    }

    // Prepare the translation runtime (a development build makes its own), then report 0.
    if (auto runtime = prepare_translation_runtime(setup.translator, base, setup.tool_time_limit); !runtime) {
        return runtime;
    }
    progress.send(0);

    // Stage into a fresh "preparing" folder, which is removed again after a failure.
    const bool stale = fs::exists(staging, ec);
    if (ec) return fail(Error(kFolderFailed).caused_by(os_error(ec)));
    if (stale) {
        fs::remove_all(staging, ec);
        if (ec) return fail(Error(kFolderFailed).caused_by(os_error(ec)));
    }
    fs::create_directory(staging, ec);
    if (ec) return fail(Error(kFolderFailed).caused_by(os_error(ec)));
    auto installed = install_offline_model(setup, staging, staging / "model.zip", model_dir, previous, progress);
    if (!installed) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }
    return installed;
}

}  // namespace tavrik::tools::offline

#include "tools/offline/model_install.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/log.h"

namespace tavrik::tools::offline {

namespace fs = std::filesystem;

namespace {

constexpr const char* kLogTarget = "tavrik::tools::offline";
constexpr const char* kTestText = "Hello, fleet!";

Error os_error(const std::error_code& ec) { return errno_error(ec.value()); }

// A file opened for writing and closed on every way out.
class OutputFile final {
public:
    explicit OutputFile(int fd) : fd_(fd) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() {
        if (fd_ >= 0) ::close(fd_);
    }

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
    int fd_;
};

// What a transfer failure gives the caller: the sink's own error unchanged (size,
// disk), else the client's.
Error transfer_error(const http::Failure& failure) { return failure.error; }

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

    const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(errno_error(errno));
    OutputFile file(fd);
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
    request.on_head = [](const http::Head& head) -> Result<http::HeadAction> {
        // An error status ends here, with the client's error; its body is not read.
        return head.status >= 400 ? http::HeadAction::Skip : http::HeadAction::Read;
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
    auto checked = http::check_status(std::move(*response));
    if (!checked) return fail(transfer_error(checked.error()));
    if (auto closed = file.close(); !closed) return closed;
    return digest.finish();
}

Result<> install_offline_model(const ModelSetup& setup, const fs::path& staging, const fs::path& archive,
                               const fs::path& model_dir, const fs::path& previous, const ProgressSender& progress) {
    // B.1 the first source that delivers the archive intact
    Result<> downloaded = fail("no model source is configured");
    for (std::size_t i = 0; i < setup.sources.size(); ++i) {
        if (i > 0) progress.send(0);
        downloaded = download_model_archive(setup, setup.sources[i], archive, progress);
        if (downloaded) break;
        if (i + 1 < setup.sources.size()) {
            log::warn(kLogTarget, "model mirror unavailable", {{"error", downloaded.error().full_text()}});
        }
    }
    if (!downloaded) return fail(Error("模型下载或校验失败，请重试").caused_by(downloaded.error()));
    progress.send(100);

    // B.3 to B.5 unpack, then drop the archive
    if (auto unpacked = extract_model_archive(archive, staging); !unpacked) return unpacked;
    std::error_code ec;
    if (!fs::remove(archive, ec) || ec) return fail(ec ? os_error(ec) : errno_error(ENOENT));

    // B.6, B.7 prove it, then mark it
    if (auto tested = run_offline_translator(setup.translator, staging, kTestText); !tested) {
        return fail(std::move(tested.error()));
    }
    const int ready = ::open((staging / "ready").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (ready < 0) return fail(errno_error(errno));
    ::close(ready);

    // B.8 to B.10 the swap, with no translation running
    auto guard = setup.translator.lock->acquire();
    if (!guard) return fail(std::move(guard.error()));
    if (fs::exists(model_dir, ec)) {
        fs::rename(model_dir, previous, ec);
        if (ec) return fail(os_error(ec));
    }
    fs::rename(staging, model_dir, ec);
    if (!ec) {
        std::error_code ignored;
        fs::remove_all(previous, ignored);
        return {};
    }
    const Error first = os_error(ec);
    std::error_code back;
    if (fs::exists(previous, back)) {
        fs::rename(previous, model_dir, back);
        if (back) return fail(os_error(back));
    }
    return fail(first);
}

Result<> prepare_offline_model(const ModelSetup& setup, const ProgressSender& progress) {
    const OfflineRoots& roots = setup.translator.roots;
    const fs::path base = roots.base();
    const fs::path model_dir = roots.model_dir();
    const fs::path previous = base / "previous";
    const fs::path staging = base / "preparing";

    // A.1, A.2 the folder and the lock between programs
    if (auto made = files::create_dirs(base); !made) return made;
    auto lock = files::FileLock::open(base / "install.lock");
    if (!lock) return fail(std::move(lock.error()));
    auto attempt = lock->try_lock_exclusive();
    if (!attempt) return fail(Error("另一个窗口正在准备模型").caused_by(attempt.error()));
    if (*attempt == files::FileLock::Attempt::Held) return fail("另一个窗口正在准备模型");

    // A.3 repair a swap that was cut short
    std::error_code ec;
    if (fs::exists(previous, ec)) {
        if (!fs::exists(model_dir, ec)) {
            fs::rename(previous, model_dir, ec);
        } else {
            fs::remove_all(previous, ec);
        }
        if (ec) return fail(os_error(ec));
    }

    // A.4, A.5
    if (auto runtime = prepare_translation_runtime(setup.translator, base, setup.tool_time_limit); !runtime) {
        return runtime;
    }
    progress.send(0);

    // A.6 to A.8 a fresh staging folder, removed again after a failure
    if (fs::exists(staging, ec)) {
        fs::remove_all(staging, ec);
        if (ec) return fail(os_error(ec));
    }
    fs::create_directory(staging, ec);
    if (ec) return fail(os_error(ec));
    auto installed = install_offline_model(setup, staging, staging / "model.zip", model_dir, previous, progress);
    if (!installed) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
    }
    return installed;
}

}  // namespace tavrik::tools::offline

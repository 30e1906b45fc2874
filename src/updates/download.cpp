/*
 * Downloads a bundle zip and accepts it only when its length and SHA-256 equal those of the
 * platform's asset in the manifest. In download_update_bundle() the head callback opens the file
 * and starts the digest, the sink hashes and writes the pieces, and the code after perform()
 * flushes and compares. All three share one Download, so the head must be accepted before a piece
 * arrives.
 */
#include "updates/download.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "core/files.h"
#include "core/version.h"
#include "updates/constants.h"

namespace tavrik::updates {

namespace fs = std::filesystem;

namespace {

// write() may take only a part: 10 of 16 bytes leaves 6 for the next round. An interrupted call is
// repeated with the same bytes.
Result<> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The state of one download: the open file, the digest and the byte count.
struct Download {
    // -1 means no open file. The destructor closes it on early returns, so the struct must not be
    // copied, or the descriptor would be closed twice.
    int fd = -1;
    crypto_hash_sha256_state digest;
    std::uint64_t total = 0;
    ~Download() {
        if (fd >= 0) ::close(fd);
    }
};

bool is_error_status(long status) { return status >= 400 && status <= 599; }

}  // namespace

Error http_error(const http::Failure& failure) { return failure.error; }

Result<http::Client> make_update_client(const UpdateSettings& settings) {
    http::ClientOptions options;
    options.trust.ca_file = settings.ca_file;
    options.user_agent = std::string("Tavrik/") + kProgramVersion;
    return http::Client::create(std::move(options));
}

http::Limits update_request_limits(const UpdateSettings& settings) {
    http::Limits limits;
    limits.connect = settings.check_timings.connect;
    limits.total = settings.check_timings.request;
    // Left open for the callers: the manifest fetch sets its own cap, and the bundle's sink counts
    // against the signed size.
    limits.max_body = std::nullopt;
    return limits;
}

Result<> download_update_bundle(const http::Client& client, const UpdateSettings& settings, const BaseUrl& base,
                                const Manifest& manifest, const fs::path& folder) {
    const Asset* asset = platform_asset(manifest);
    if (asset == nullptr) return fail("缺少当前平台更新");
    auto url = resolve_url(base, bundle_reference(manifest.version));
    if (!url) return fail(url.error());

    const fs::path target = folder / "bundle.zip";
    Download download;
    http::Request request;
    request.url = *url;
    request.https_only = true;
    request.limits = update_request_limits(settings);
    request.on_head = [&](const http::Head& head) -> Result<http::HeadAction> {
        if (is_error_status(head.status)) return http::HeadAction::Skip;
        // A response without a length passes here; the sink and the final count then decide.
        if (head.content_length && *head.content_length != asset->size) return fail("下载大小与签名不匹配");
        auto file = files::open_regular(target, files::Access::Write);
        if (!file) return fail(file.error());
        download.fd = file->release();
        crypto_hash_sha256_init(&download.digest);
        return http::HeadAction::Read;
    };
    request.sink = [&](std::string_view piece) -> Result<> {
        // The piece that would pass the signed size is neither hashed nor written.
        if (piece.size() > asset->size - download.total) return fail("更新下载超出声明大小");
        // Raised only after the test above, so the subtraction there cannot wrap: with 100 bytes
        // signed and 90 received, 11 more are refused and 10 fit.
        download.total += piece.size();
        crypto_hash_sha256_update(&download.digest, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        return write_all(download.fd, piece);
    };
    auto response = client.perform(request);
    if (!response) return fail(http_error(response.error()));
    auto checked = http::check_status(std::move(*response));
    if (!checked) return fail(http_error(checked.error()));

    // Has to follow check_status(), since an error status opens no file and leaves the descriptor
    // at -1.
    if (::fsync(download.fd) != 0) return fail(errno_error(errno));
    // The sink refuses only excess bytes; a body that ended early is caught here.
    if (download.total != asset->size) return fail("更新包完整性校验失败");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&download.digest, digest);
    if (to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) != asset->sha256) {
        return fail("更新包完整性校验失败");
    }
    if (::close(download.fd) != 0) {
        // Linux releases the descriptor even when close() fails, so the destructor must not close
        // that number again.
        download.fd = -1;
        return fail(errno_error(errno));
    }
    download.fd = -1;
    return {};
}

}  // namespace tavrik::updates

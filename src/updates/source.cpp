/*
 * Checks the configured update address and builds the addresses of the files below it, with
 * libcurl's URL parser doing the splitting and joining. A caller first turns the settings into a
 * BaseUrl, then resolves a manifest or bundle reference against it. Parsing happens only in
 * memory: nothing here opens a connection, and each call owns its own URL handle, so no state is
 * shared.
 */
#include "updates/source.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "updates/constants.h"

namespace tavrik::updates {

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Owns a string that curl_url_get allocates, which has to go back through curl_free; a null text
// is fine there.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

Error url_error(CURLUcode code) { return Error(std::string("invalid URL: ") + curl_url_strerror(code)); }

// A part of the URL, or nothing when the URL has none.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    CurlText value;
    if (curl_url_get(url, which, &value.text, 0) != CURLUE_OK || value.text == nullptr) return std::nullopt;
    return std::string(value.text);
}

std::string lower(std::string text) {
    for (char& c : text) {
        // Changes ASCII letters only, so the result does not depend on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

Result<BaseUrl> update_base_url(const UpdateSettings& settings) {
    const std::string& text = settings.base_url;
    UrlPtr url(curl_url());
    if (!url) return fail("out of memory");
    // The flag lets schemes libcurl was not built with parse too, so they reach the scheme test
    // below and get its message.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK) {
        return fail(url_error(code));
    }
    const std::string scheme = lower(part(url.get(), CURLUPART_SCHEME).value_or(""));
    const std::string host = lower(part(url.get(), CURLUPART_HOST).value_or(""));
    const bool has_credentials = part(url.get(), CURLUPART_USER) || part(url.get(), CURLUPART_PASSWORD);
    // "?" and "#" always end the authority and the path, so either in the text means a
    // query or a fragment, even an empty one.
    const bool query_or_fragment = text.find_first_of("?#") != std::string::npos;
    if (scheme != "https" || host.empty() || has_credentials || part(url.get(), CURLUPART_PATH) != "/" ||
        query_or_fragment) {
        return fail("R2 更新地址必须是 HTTPS 域名");
    }
    // Trailing dots are dropped for the suffix comparison alone; the returned address keeps the
    // host as parsed.
    std::string bare = host;
    while (!bare.empty() && bare.back() == '.') bare.pop_back();
    const std::string suffix = lower(settings.bucket_suffix);
    if (!suffix.empty() && bare.size() > suffix.size() && bare.ends_with(suffix)) {
        return fail("R2 更新地址必须使用存储桶的公开域名");
    }
    const auto port = part(url.get(), CURLUPART_PORT);
    return BaseUrl{"https://" + host + (port ? ":" + *port : "") + "/"};
}

Result<std::string> resolve_url(const BaseUrl& base, std::string_view reference) {
    UrlPtr url(curl_url());
    if (!url) return fail("out of memory");
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, base.text.c_str(), 0); code != CURLUE_OK) {
        return fail(url_error(code));
    }
    const std::string relative(reference);
    // Setting a URL on a handle that already holds one resolves a relative text against it, so the
    // base must be set first.
    if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0); code != CURLUE_OK) {
        return fail(url_error(code));
    }
    auto resolved = part(url.get(), CURLUPART_URL);
    if (!resolved) return fail("invalid URL");
    return *resolved;
}

std::string manifest_reference() { return std::string(UPDATE_PRODUCT) + "/latest.json"; }

std::string bundle_reference(std::string_view version) {
    return std::string(UPDATE_PRODUCT) + "/versions/" + std::string(version) + "/Tavrik-Tools-" + std::string(version) +
           "-" + std::string(UPDATE_TARGET) + ".zip";
}

}  // namespace tavrik::updates

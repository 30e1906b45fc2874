/*
 * Loads trusted CA certificates into OpenSSL stores and shares each one across the process. A
 * request for a source is turned into a key, looked up in a mutex-guarded map, and loaded from the
 * system's locations or a CA file only when the key is new. The resulting store is then handed to
 * TLS contexts through a libcurl callback, so connections don't parse the certificates again.
 * Ownership is by reference count: the map, the callers and the TLS contexts each hold their own.
 */
#include "core/http_trust.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <map>
#include <mutex>
#include <system_error>

#include "core/log.h"

namespace tavrik::http::detail {

namespace {

// Empties the calling thread's OpenSSL error queue, oldest entry first. The fallback text covers a
// load that raised no error yet gave no certificate.
std::string openssl_errors() {
    std::string text;
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text.empty() ? "no certificate could be read" : text;
}

// The bundle file and folder libcurl was built to trust.
std::pair<std::string, std::string> system_locations() {
    std::string file;
    std::string folder;
    if (CURL* probe = curl_easy_init()) {
        char* value = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) file = value;
        // Reset so that a bundle file path left from the first query can't be taken for the
        // folder.
        value = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value) folder = value;
        curl_easy_cleanup(probe);
    }
    return {file, folder};
}

// A store can also hold CRLs, which are skipped. Certificates from a folder are looked up on
// demand, so they aren't counted at load time.
int certificate_count(X509_STORE* store) {
    int count = 0;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        if (X509_OBJECT_get_type(sk_X509_OBJECT_value(objects, i)) == X509_LU_X509) ++count;
    }
    return count;
}

Result<X509_STORE*> load_system() {
    X509_STORE* store = X509_STORE_new();
    if (!store) return fail("cannot create a certificate store");
    const auto [file, folder] = system_locations();
    ERR_clear_error();
    bool loaded = false;
    // One working location is enough; OpenSSL's own defaults are tried only when both fail.
    if (!file.empty() && X509_STORE_load_file(store, file.c_str()) == 1) loaded = true;
    if (!folder.empty() && X509_STORE_load_path(store, folder.c_str()) == 1) loaded = true;
    if (!loaded && X509_STORE_set_default_paths(store) == 1) loaded = true;
    if (!loaded) {
        X509_STORE_free(store);
        return fail(Error("cannot load the system's CA store").caused_by(openssl_errors()));
    }
    // A location that failed may have left errors queued, which a later TLS call on this thread
    // could mistake for its own.
    ERR_clear_error();
    return store;
}

Result<X509_STORE*> load_file(const std::filesystem::path& path) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return fail("cannot create a certificate store");
    ERR_clear_error();
    // A file holding only CRLs loads successfully, hence the separate count.
    if (X509_STORE_load_file(store, path.c_str()) != 1 || certificate_count(store) == 0) {
        X509_STORE_free(store);
        return fail(Error("cannot load CA file " + path.string()).caused_by(openssl_errors()));
    }
    ERR_clear_error();
    return store;
}

// A file is known by its path and its size and time of change.
Result<std::string> source_key(const Trust& trust) {
    if (trust.ca_file.empty()) return std::string("system");
    std::error_code ec;
    const auto path = std::filesystem::absolute(trust.ca_file, ec);
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(Error("cannot load CA file " + trust.ca_file.string()).caused_by(ec.message()));
    const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    return path.string() + "\n" + std::to_string(size) + "\n" + std::to_string(time);
}

}  // namespace

TrustStore::~TrustStore() { X509_STORE_free(store_); }

Result<std::shared_ptr<const TrustStore>> trust_store(const Trust& trust) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const TrustStore>> stores;

    auto key = source_key(trust);
    if (!key) return fail(key.error());
    // Held during the load too, so threads asking for the same new source load it once. Failures
    // aren't stored, and the next call tries again.
    std::lock_guard lock(mutex);
    if (auto found = stores.find(*key); found != stores.end()) return found->second;
    auto store = trust.ca_file.empty() ? load_system() : load_file(trust.ca_file);
    if (!store) return fail(store.error());
    auto shared = std::make_shared<const TrustStore>(*store);
    stores.emplace(*key, shared);
    log::debug(kLogTarget, "loaded CA store",
               {{"source", trust.ca_file.empty() ? "system" : trust.ca_file.string()},
                {"certificates", std::to_string(certificate_count(*store))}});
    return shared;
}

int install_trust_store(void*, void* ssl_ctx, void* store) {
    // The set1 form takes a reference of its own, so freeing the context leaves the shared store
    // alive.
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

}  // namespace tavrik::http::detail

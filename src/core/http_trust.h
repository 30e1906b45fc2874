#pragma once

#include <memory>

#include "core/error.h"
#include "core/http.h"

typedef struct x509_store_st X509_STORE;

namespace tavrik::http::detail {

// The log target of the HTTP client.
inline constexpr const char* kLogTarget = "tavrik::core::http";

// A loaded store of trusted certificates, shared by every client of one source.
class TrustStore final {
public:
    explicit TrustStore(X509_STORE* store) : store_(store) {}
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    X509_STORE* get() const { return store_; }

private:
    X509_STORE* store_;
};

// The store for a source, loaded on first use and kept for the life of the
// process (a changed CA file is loaded anew).
Result<std::shared_ptr<const TrustStore>> trust_store(const Trust& trust);

// libcurl's SSL_CTX callback: puts the shared store (the user pointer) in place
// of the one libcurl would load for each connection.
int install_trust_store(void* curl, void* ssl_ctx, void* store);

}  // namespace tavrik::http::detail

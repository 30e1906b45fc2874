#pragma once

#include <curl/curl.h>

#include "core/http.h"

namespace tavrik::http::detail {

// One easy handle in a multi handle of its own: the multi keeps the handle's
// connections alive between transfers. Used by one thread at a time.
struct Connection {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    bool valid() const { return easy && multi; }
};

// What every transfer of one client uses.
struct TransferSetup {
    CURLSH* share = nullptr;
    void* trust_store = nullptr;  // X509_STORE*
    const ClientOptions* options = nullptr;
};

// Runs one request on the connection. `reusable` is cleared when the connection
// must not serve another request (a server sent more than the answer it declared).
Outcome<Response> run_transfer(Connection& connection, const TransferSetup& setup, const Request& request,
                               bool& reusable);

}  // namespace tavrik::http::detail

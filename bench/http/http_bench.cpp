// Measures the HTTP client against the loopback HTTPS server, in CPU time of
// this process (the server runs in its own):
//   1. a small GET on a kept connection (median of many);
//   2. the first request of a new client, handshake included, trusting the
//      system's CA store (plus the test CA): the very first of the process, which
//      loads the store, and later ones, which share it;
//   3. a 50 MiB download into a SHA-256 sink: CPU time and extra peak memory.
#include <sodium.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/http.h"
#include "loopback_server.h"

using namespace tavrik;

namespace {

// 52,428,800 bytes. The server's route, the client's body limit and the expected digest all use
// this constant, so changing it here keeps the three in step.
constexpr std::uint64_t kDownloadSize = 50ull * 1024 * 1024;

// Sums the time of all threads of this process, so work the client does on other threads would
// count too. 1 s and 500,000,000 ns give 1500 ms.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The monotonic clock does not jump when the system time is set. Its start is arbitrary, so only
// differences between two calls mean anything.
double wall_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The field must include its colon, as in "VmRSS:", because the rest of the line goes to stol,
// which skips the blanks and stops before " kB". The result is in KiB, or -1 if no line starts
// with the field.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
    }
    return -1;
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With an
// even count this is the upper of the two middle values: for 100 samples index 50, the 51st
// smallest.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The index is cut down, not rounded or interpolated: p = 0.9 over 100 samples gives 89.1 and so
// index 89, over 2000 samples 1799.1 and so index 1799. An empty list is not allowed here either.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

http::ClientOptions trusting(const std::filesystem::path& ca_file) {
    http::ClientOptions options;
    options.trust.ca_file = ca_file;
    return options;
}

// Being noreturn, it lets callers test a result, call die, and then use the value without an else
// branch.
[[noreturn]] void die(const std::string& text) {
    std::fprintf(stderr, "http_bench: %s\n", text.c_str());
    std::exit(1);
}

std::string hex(const unsigned char* bytes, std::size_t size) {
    std::string out;
    // Two hex digits and the terminating zero that snprintf writes.
    char buffer[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", bytes[i]);
        out += buffer;
    }
    return out;
}

// The server's pattern bytes, hashed here to check the download.
std::string expected_digest(std::uint64_t size) {
    // The pattern repeats every 256 bytes and 65,536 is a multiple of 256, so the same block can
    // be hashed again and again as one unbroken stream. Its first bytes are 7, 38 and 69.
    std::string block(65536, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 31 + 7) & 0xff);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        // The minimum cuts the last block when the size is not a multiple of 65,536. 50 MiB is
        // exactly 800 blocks, so here every block is hashed whole.
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  std::min<std::uint64_t>(block.size(), size - done));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex(digest, sizeof digest);
}

void download(const test::LoopbackServer& server) {
    auto client = http::Client::create(trusting(server.ca_file()));
    if (!client) die(client.error().full_text());
    // Gets the costs of a new client's first request out of the way, so they are neither in the
    // times nor in the memory growth measured below.
    if (!client->get(server.url("/small"))) die("warm-up failed");

    // The temporary stream closes at the end of this statement, so the write has reached the
    // kernel before the next line reads the starting size.
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak resident size
    const long rss_before = status_kib("VmRSS:");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    http::Request request;
    request.url = server.url("/big");
    request.limits.max_body = kDownloadSize;
    // Hashes each piece and keeps none of it, so a growing body buffer would show up as the
    // client's own memory. It uses `state` by reference, which must therefore outlive perform().
    request.sink = [&](std::string_view piece) -> Result<> {
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
        return {};
    };
    const double cpu0 = cpu_ms();
    const double wall0 = wall_ms();
    const auto answer = client->perform(request);
    // Both clocks are read before the result is checked and the expected digest computed. The
    // hashing inside the sink is part of the CPU figure.
    const double cpu = cpu_ms() - cpu0;
    const double wall = wall_ms() - wall0;
    // Read before expected_digest() allocates its block, which could otherwise raise the peak.
    const long peak = status_kib("VmHWM:");
    if (!answer) die(answer.error().full_text());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    const bool right =
        hex(digest, sizeof digest) == expected_digest(kDownloadSize) && answer->received == kDownloadSize;
    // The sizes are in KiB, so dividing by 1024 gives MiB: a growth of 2048 prints as 2.00. A
    // wrong digest is only printed; it does not change the exit code.
    std::printf("50 MiB download into SHA-256: cpu %.1f ms, wall %.1f ms, extra peak memory %.2f MiB, digest %s\n", cpu,
                wall, (peak - rss_before) / 1024.0, right ? "right" : "WRONG");
}

void kept_connection(const test::LoopbackServer& server) {
    auto client = http::Client::create(trusting(server.ca_file()));
    if (!client) die(client.error().full_text());
    const std::string address = server.url("/small");
    // Fifty unmeasured requests first, so the handshake and other early costs stay out of the
    // samples.
    for (int i = 0; i < 50; ++i) {
        if (!client->get(address)) die("warm-up failed");
    }
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < 2000; ++i) {
        const double c0 = cpu_ms();
        const double w0 = wall_ms();
        const auto answer = client->get(address);
        cpu.push_back(cpu_ms() - c0);
        wall.push_back(wall_ms() - w0);
        if (!answer || answer->body != "hello") die("request failed");
    }
    const auto seen = server.requests();
    // The last 2000 entries of the server's list are the measured requests, and the first and last
    // of them must share a connection. The number has to match the loop count above; the warm-up
    // requests guarantee that the list is longer.
    const bool one_connection = seen.back().connection == seen[seen.size() - 2000].connection;
    std::printf("small GET, kept connection (2000): cpu median %.3f ms p90 %.3f ms, wall median %.3f ms%s\n",
                median(cpu), percentile(cpu, 0.9), median(wall), one_connection ? "" : " (CONNECTION NOT KEPT)");
}

void first_requests(const test::LoopbackServer& server, const std::filesystem::path& bundle) {
    // Each call makes a new client, and both its creation and its first request are timed. The
    // client is released only after the clocks have been read.
    auto first = [&](double& cpu, double& wall) {
        const double c0 = cpu_ms();
        const double w0 = wall_ms();
        auto client = http::Client::create(trusting(bundle));
        if (!client) die(client.error().full_text());
        const auto answer = client->get(server.url("/small"));
        cpu = cpu_ms() - c0;
        wall = wall_ms() - w0;
        if (!answer) die(answer.error().full_text());
    };
    double cold_cpu = 0;
    double cold_wall = 0;
    // Must run before the loop below: it is the first client given this bundle, as download() used
    // the test CA's own file. Its time is printed apart from the later ones.
    first(cold_cpu, cold_wall);
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < 100; ++i) {
        double c = 0;
        double w = 0;
        first(c, w);
        cpu.push_back(c);
        wall.push_back(w);
    }
    std::printf(
        "first request of a client, system CA store: first of the process (loads the store) cpu %.2f ms wall %.2f ms;"
        " later clients (100) cpu median %.2f ms p90 %.2f ms, wall median %.2f ms\n",
        cold_cpu, cold_wall, median(cpu), percentile(cpu, 0.9), median(wall));
}

}  // namespace

int main() {
    // Returns 1, not an error, if the library was already set up, so only a negative value is a
    // failure. It has to come before any hashing.
    if (sodium_init() < 0) die("libsodium failed");
    test::LoopbackServer::Options options;
    options.routes = {
        {{"path", "/small"}, {"body", "hello"}},
        {{"path", "/big"}, {"size", kDownloadSize}},
    };
    auto server = test::LoopbackServer::start(options);
    if (!server) die(server.error().full_text());

    // The system's bundle with the test CA added, so the store is as large as the
    // system's and still trusts the loopback server.
    const auto bundle = (*server)->folder() / "system-and-test.pem";
    {
        // The braces close the file, so the whole bundle is written out before the first client
        // reads it. PEM certificates can simply follow one another in one file.
        std::ofstream out(bundle);
        out << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf();
        out << std::ifstream((*server)->ca_file()).rdbuf();
    }
    download(**server);  // first, so no earlier work has left memory to reuse
    first_requests(**server, bundle);
    kept_connection(**server);
    return 0;
}

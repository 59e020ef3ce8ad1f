// A small HTTPS server on loopback for the transfer tests, with a test CA
// made by the openssl tool once per test program: each path answers as its
// route says (status, body, announced length, a stall, a redirect), one
// request per connection, each connection on a thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The test CA and the server certificates, made once (host paths).
struct TestCertificates {
    std::string ca;           // the CA certificate, to trust
    std::string server_cert;  // "localhost", signed by the CA
    std::string server_key;
    std::string self_cert;    // "localhost", signed by itself
    std::string self_key;
};
const TestCertificates& test_certificates();

struct HttpsRoute {
    int status = 200;
    int get_status = 0;             // the status of a GET when not the HEAD's (0: the same)
    std::string body;
    bool send_length = true;        // a Content-Length header
    long long announced = -1;       // the announced length; -1: the body's
    size_t stall_after = std::string::npos;  // send this much, then hang until the server stops
    std::string location;           // a Location header (with a 3xx status)
    long long head_announced = -1;  // the length a HEAD announces, even without send_length (-1: as a GET)
    long long endless = 0;          // filler a GET sends after the body, in pieces, until the client goes

    HttpsRoute() = default;
    HttpsRoute(int status_, int get_status_, std::string body_, bool send_length_ = true, long long announced_ = -1,
               size_t stall_after_ = std::string::npos, std::string location_ = "")
        : status(status_), get_status(get_status_), body(std::move(body_)), send_length(send_length_),
          announced(announced_), stall_after(stall_after_), location(std::move(location_))
    {
    }
};

// A server that overstates its file: it announces `announced` bytes (to the
// size query and to the GET), sends the body, then `filler` bytes more in
// pieces until the client goes.
HttpsRoute overstating_route(const std::string& body, long long announced, long long filler);

class HttpsTestServer {
public:
    // Serves with the CA-signed certificate, or the self-signed one.
    explicit HttpsTestServer(bool self_signed = false);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    void route(const std::string& path, const HttpsRoute& route);
    int port() const { return port_; }
    std::string url(const std::string& path, const std::string& host = "localhost") const;
    // "METHOD path" of each request, and the body of the last POST.
    std::vector<std::string> requests() const;
    std::string last_post_body() const;
    // The filler bytes the socket took for the path's GETs so far.
    long long filler_sent(const std::string& path) const;

private:
    void accept_loop();
    void serve(int fd);

    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, HttpsRoute> routes_;
    std::vector<std::string> requests_;
    std::string last_post_body_;
    std::map<std::string, long long> filler_sent_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

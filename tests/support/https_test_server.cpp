/*
 * Runs an HTTPS server on a loopback port inside the test process, with certificates made by the
 * openssl tool. The constructor binds the port and starts the accept thread; accept_loop gives
 * each connection its own thread, where serve answers one request from the routes and closes. The
 * routes, the recorded requests, the last POST body and the filler counts are shared with the test
 * under mutex_. The destructor sets stopping_, which ends the accept loop and any stalled or
 * filler answer, then joins the threads before it frees the socket and the TLS context.
 */
#include "tests/support/https_test_server.h"

#include "tests/support/temp_root.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Throws on a non-zero exit, so a failed step stops the whole making of certificates. The
// arguments reach the shell unquoted and must hold no spaces or shell characters within a path.
void run_openssl(const std::string& arguments)
{
    // The test's own tool run, not a product command: it goes to the shell
    // directly, since a simulated root would only record it.
    std::string command = "openssl " + arguments + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl failed: " + command);
}

// Makes a CA, a localhost certificate signed by it and a self-signed one for the same name, so
// that the two server certificates differ in who vouches for them. The signing step needs the
// files of the two steps before it.
TestCertificates make_certificates()
{
    char folder[] = "/tmp/test-certs-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        throw std::runtime_error("no folder for the test certificates");
    std::string dir = folder;
    TestCertificates certs;
    certs.ca = dir + "/ca.pem";
    certs.server_cert = dir + "/server.pem";
    certs.server_key = dir + "/server.key";
    certs.self_cert = dir + "/self.pem";
    certs.self_key = dir + "/self.key";
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run_openssl("req -x509 " + ec + " -keyout " + dir + "/ca.key -out " + certs.ca +
                " -days 2 -subj /CN=printer-test-ca");
    run_openssl("req -new " + ec + " -keyout " + certs.server_key + " -out " + dir +
                "/server.csr -subj /CN=localhost -addext subjectAltName=DNS:localhost");
    // Without copy_extensions the subjectAltName of the request would be missing from the signed
    // certificate, and a client that checks the host name there would refuse it.
    run_openssl("x509 -req -in " + dir + "/server.csr -CA " + certs.ca + " -CAkey " + dir +
                "/ca.key -CAcreateserial -days 2 -copy_extensions copy -out " + certs.server_cert);
    run_openssl("req -x509 " + ec + " -keyout " + certs.self_key + " -out " + certs.self_cert +
                " -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost");
    return certs;
}

// Empty data succeeds without a write; false means that the connection failed part way.
bool send_all(SSL* ssl, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        int n = SSL_write(ssl, data.data() + sent, static_cast<int>(data.size() - sent));
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

const char* reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

// The certificates' folder goes when the test program ends.
struct CertificateFolder {
    TestCertificates certs = make_certificates();
    // Cuts the path at its last slash: "/tmp/test-certs-abc123/ca.pem" gives the folder
    // "/tmp/test-certs-abc123".
    ~CertificateFolder() { remove_tree(certs.ca.substr(0, certs.ca.rfind('/'))); }
};

const TestCertificates& test_certificates()
{
    // Made on the first call, and once only even if several threads get here together.
    static CertificateFolder folder;
    return folder.certs;
}

HttpsTestServer::HttpsTestServer(bool self_signed)
{
    // A client that refuses the certificate closes while the server writes.
    std::signal(SIGPIPE, SIG_IGN);
    const TestCertificates& certs = test_certificates();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    const std::string& cert = self_signed ? certs.self_cert : certs.server_cert;
    const std::string& key = self_signed ? certs.self_key : certs.server_key;
    if (ctx == nullptr || SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server: certificate not loaded");
    ssl_ctx_ = ctx;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
    // back for url().
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("test server: no socket");
    port_ = ntohs(address.sin_port);
    // Started last, because the loop and its connections use the socket and the context set up
    // above.
    acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer()
{
    stopping_ = true;
    acceptor_.join();
    // With the acceptor joined, nothing more is added to the list. The swap lets the joins run
    // without mutex_, which a connection may still need in order to finish.
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections)
        connection.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

// Replaces an earlier route of the same path; a request already being answered keeps its own copy.
void HttpsTestServer::route(const std::string& path, const HttpsRoute& route)
{
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = route;
}

std::string HttpsTestServer::url(const std::string& path, const std::string& host) const
{
    return "https://" + host + ":" + std::to_string(port_) + path;
}

// A request is recorded before its answer is sent, so a client that has the answer will find its
// request here.
std::vector<std::string> HttpsTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string HttpsTestServer::last_post_body() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return last_post_body_;
}

// For example, a body of 10 bytes with announced 1000 and filler 50 gives a Content-Length of
// 1000, but only 60 bytes before the close.
HttpsRoute overstating_route(const std::string& body, long long announced, long long filler)
{
    HttpsRoute route{200, 0, body, true, announced};
    route.endless = filler;
    return route;
}

// Adds up the filler of all requests for the path, counted as written by the server, which can be
// more than the client has read.
long long HttpsTestServer::filler_sent(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = filler_sent_.find(path);
    return found != filler_sent_.end() ? found->second : 0;
}

void HttpsTestServer::accept_loop()
{
    while (!stopping_) {
        pollfd waiting = {listen_fd_, POLLIN, 0};
        // The 20 ms limit is how soon stopping_ is noticed when no client comes.
        if (::poll(&waiting, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // A finished thread stays in the list until the destructor joins it.
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// Owns fd and closes it on every path. If the handshake fails, no request is recorded.
void HttpsTestServer::serve(int fd)
{
    // Limits each wait for data, the handshake included, to five seconds, so a silent client
    // cannot block the destructor's join for good.
    timeval timeout = {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    std::string request;
    if (SSL_accept(ssl) == 1) {
        char buffer[4096];
        size_t header_end = std::string::npos;
        while (header_end == std::string::npos) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
            // Searches the whole text again, since the blank line may be split between two reads.
            header_end = request.find("\r\n\r\n");
        }
        if (header_end != std::string::npos) {
            std::string method = request.substr(0, request.find(' '));
            // In "GET /a.zip HTTP/1.1" the method has 3 characters, so the path starts at 4 and
            // runs to the space at 10.
            size_t path_start = method.size() + 1;
            std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
            std::string body = request.substr(header_end + 4);
            size_t length_at = request.find("Content-Length: ");
            // The second test keeps the same words inside a body from being taken for the header.
            // The 16 below is the length of "Content-Length: ".
            if (length_at != std::string::npos && length_at < header_end) {
                size_t wanted = std::strtoul(request.c_str() + length_at + 16, nullptr, 10);
                while (body.size() < wanted) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n <= 0)
                        break;
                    body.append(buffer, static_cast<size_t>(n));
                }
            }
            // Copied under the lock, so that a long answer is sent without holding it.
            HttpsRoute route;
            bool known = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(method + " " + path);
                if (method == "POST")
                    last_post_body_ = body;
                auto found = routes_.find(path);
                if (found != routes_.end()) {
                    route = found->second;
                    known = true;
                }
            }
            if (!known) {
                route.status = 404;
                route.body = "no such file";
            }
            // A get_status other than 0 makes HEAD differ from the rest: with status 200 and
            // get_status 404, HEAD sees 200 and GET sees 404.
            int status = method != "HEAD" && route.get_status != 0 ? route.get_status : route.status;
            std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
            long long length = route.announced >= 0 ? route.announced : static_cast<long long>(route.body.size());
            bool with_length = route.send_length;
            // A head_announced of 0 or more sends a length to HEAD even when send_length is off.
            if (method == "HEAD" && route.head_announced >= 0) {
                with_length = true;
                length = route.head_announced;
            }
            if (with_length)
                head += "Content-Length: " + std::to_string(length) + "\r\n";
            if (!route.location.empty())
                head += "Location: " + route.location + "\r\n";
            head += "Connection: close\r\n\r\n";
            bool ok = send_all(ssl, head);
            if (ok && method != "HEAD") {
                // npos means no stall. Otherwise the client gets the first stall_after bytes and
                // then silence on an open connection until the server is destroyed.
                if (route.stall_after != std::string::npos) {
                    send_all(ssl, route.body.substr(0, route.stall_after));
                    while (!stopping_)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                } else if (send_all(ssl, route.body) && route.endless > 0) {
                    // A client that stops reading holds the server no longer than this.
                    timeval send_timeout = {5, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_timeout, sizeof send_timeout);
                    const std::string piece(64 * 1024, 'x');
                    long long left = route.endless;
                    while (left > 0 && !stopping_) {
                        // The last piece is cut to what is left: 100000 bytes go out as 65536 and
                        // then 34464.
                        int n = SSL_write(ssl, piece.data(), static_cast<int>(std::min<long long>(left, piece.size())));
                        if (n <= 0)
                            break;
                        left -= n;
                        // Locked for each piece, so a test can follow filler_sent() during the
                        // transfer.
                        std::lock_guard<std::mutex> lock(mutex_);
                        filler_sent_[path] += n;
                    }
                }
            }
            // Sends the TLS close alert without waiting for the client's, so an answer shorter
            // than announced still ends as an orderly close.
            SSL_shutdown(ssl);
        }
    }
    SSL_free(ssl);
    ::close(fd);
}

// The API socket server (section "api_server", or the printer program's
// option --api-server): a TCP server through which outside programs reach
// the request handlers that modules register under a path. It exists only
// when asked for, listens on 127.0.0.1 unless the section says otherwise
// ("bind", "port" 34952, "max_clients" 4), and registers no handler of its
// own: nothing reached through it runs G-code or shell text unless a module
// registers a handler that does.
//
// Everything runs on the printer host thread, driven by the reactor's
// descriptor handlers: a new client is greeted ("hello, im server \r\n")
// once its first message arrives (its content is not used), or closed when
// that message has not come within GREETING_TIMEOUT_S; then each line it
// sends is one request:
//
//     <id> <path> [<name>=<value> ...]
//
// where <id> is a number, or "-" for a request without one (id -1). The
// answer is one line: the id, "result" or "error", and the response text
// (newlines turned into blanks). An unknown path is answered with an error;
// a handler that throws answers with its text. A line longer than 64 KiB
// closes the connection. With every place taken, a newcomer takes the place
// of the client silent the longest once that one has been silent for
// IDLE_TIMEOUT_S; otherwise the newcomer is refused. The registry of paths and the request a handler
// receives are in host/api_endpoints.h, where any module can reach them.
#pragma once

#include "host/api_endpoints.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class Printer;
class Reactor;
struct ReactorFdHandler;
class ServerSocket;
struct ReactorTimer;

// How the server sends: send(2) with the flags given (MSG_NOSIGNAL and
// MSG_DONTWAIT); tests stand in for it.
using ApiSendFunction = std::function<ssize_t(int fd, const void* data, size_t length, int flags)>;

class ClientConnection {
public:
    static constexpr size_t MAX_LINE = 64 * 1024;

    // accepted_at: the event time of the accept, from which the greeting
    // time and the silence are counted.
    ClientConnection(ServerSocket& server, int fd, double accepted_at);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    int id() const { return id_; }
    void on_readable(double eventtime);
    // Queues the text and sends what is queued.
    void send(const std::string& text);
    void flush_send_buffer();
    // Ends the connection: out of the reactor, descriptor closed, out of the
    // server's clients. A second call does nothing.
    void close();
    bool is_closed() const { return handler_ == nullptr; }
    bool greeted() const { return greeted_; }
    // Bytes read from the client so far, the first message included.
    size_t bytes_received() const { return bytes_received_; }
    double accepted_at() const { return accepted_at_; }
    // The event time the client last sent something (or connected).
    double last_heard() const { return last_heard_; }

private:
    void handle_line(const std::string& line);

    ServerSocket& server_;
    ApiEndpointRegistry& registry_;
    int id_;
    int fd_;
    ReactorFdHandler* handler_ = nullptr;
    bool greeted_ = false;
    size_t bytes_received_ = 0;
    double accepted_at_;
    double last_heard_;
    std::string partial_;
    std::string send_text_;
    bool sending_ = false;
};

struct ApiServerOptions {
    std::string bind = "127.0.0.1";
    int port = 34952;  // 0: any free port (tests)
    int max_clients = 4;
};

class ServerSocket {
public:
    // A client that has not sent its first message this long after it
    // connected is closed: silent clients never hold the places for good.
    // With every place taken, a newcomer takes the place of the client
    // silent the longest, once it has been silent this long.
    static constexpr double GREETING_TIMEOUT_S = 5.0;
    static constexpr double IDLE_TIMEOUT_S = 60.0;

    ServerSocket(Printer& printer, ApiEndpointRegistry& registry, const ApiServerOptions& options);
    ~ServerSocket();
    ServerSocket(const ServerSocket&) = delete;
    ServerSocket& operator=(const ServerSocket&) = delete;

    bool listening() const { return fd_ >= 0; }
    // The port it listens on (the one chosen when the options asked for 0).
    int port() const { return port_; }
    void on_accept(double eventtime);
    // The printer's "close": every client is closed.
    void handle_close();
    void remove_client(int id);
    size_t client_count() const { return clients_.size(); }
    ClientConnection* client(int id) const;

    Printer& printer() const { return printer_; }
    Reactor& reactor() const;
    ApiEndpointRegistry& registry() const { return registry_; }
    void set_send_function(ApiSendFunction send) { send_ = std::move(send); }
    const ApiSendFunction& send_function() const { return send_; }

private:
    // Closes the clients whose greeting time is over; the next such end.
    double close_silent_newcomers(double eventtime);
    // Makes room for a newcomer when every place is taken; false when none can be made.
    bool make_room(double eventtime);

    Printer& printer_;
    ApiEndpointRegistry& registry_;
    ApiServerOptions options_;
    int fd_ = -1;
    int port_ = 0;
    ReactorFdHandler* handler_ = nullptr;
    ReactorTimer* greeting_timer_ = nullptr;
    std::map<int, std::unique_ptr<ClientConnection>> clients_;
    // Closed connections, freed at the next accept or with the server: a
    // connection may close itself from inside its own handler.
    std::vector<std::unique_ptr<ClientConnection>> closed_;
    ApiSendFunction send_;
};

// The module of the "api_server" section.
ServerSocket* make_api_server(Printer& printer, const std::string& section);

// Lets modules follow the dispatcher's output for their clients (nothing
// subscribes yet: the output is taken and dropped).
class GCodeHelper {
public:
    explicit GCodeHelper(Printer& printer) : printer_(printer) {}
    void subscribe_output();
    void on_output(const std::string& text);
    bool subscribed() const { return subscribed_; }

private:
    Printer& printer_;
    bool subscribed_ = false;
};

/*
 * Accepts TCP clients on a non-blocking socket and turns each text line they send into one call of
 * a registered handler, answered by one line. The reactor calls on_accept() for the listener and
 * on_readable() for a client; complete lines go to handle_line(), whose reply passes through
 * send() to flush_send_buffer(). The server owns the connections in a map by id. Closing one moves
 * it to a holding list, so that a method of it still on the stack keeps a live object. A single
 * timer closes clients whose first message is late.
 */
#include "dormant/api_server.h"

#include "host/config_error.h"
#include "host/config_file.h"
#include "host/gcode_dispatch.h"
#include "host/module_numbers.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const TAG = "api_server";
const char GREETING[] = "hello, im server \r\n";
constexpr size_t FIRST_MESSAGE_BYTES = 1024;
constexpr size_t READ_BYTES = 4096;
constexpr int SEND_RETRIES = 10;

// Errors after which the socket is still usable: nothing to read, no room to write, or a signal in
// between.
bool would_block(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Carriage returns separate words too, so lines ended by \r\n work: "7 info a=1\r" gives "7",
// "info" and "a=1".
std::vector<std::string> words_of(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos)
            break;
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

bool parse_id(const std::string& word, int* id)
{
    if (word == "-") {
        *id = -1;
        return true;
    }
    // At most nine digits: the largest, 999999999, fits an int, so std::stoi cannot throw. Any
    // other word is no id, and handle_line() takes it as the path.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 9)
        return false;
    *id = std::stoi(word);
    return true;
}

} // namespace

// From here on the object owns fd, which is closed by close() or by the destructor. The reactor's
// handler holds this, so both of them remove it first.
ClientConnection::ClientConnection(ServerSocket& server, int fd, double accepted_at)
    : server_(server), registry_(server.registry()), id_(registry_.next_client_id()), fd_(fd),
      accepted_at_(accepted_at), last_heard_(accepted_at)
{
    handler_ = server.reactor().add_fd(fd, [this](double eventtime) { on_readable(eventtime); });
}

ClientConnection::~ClientConnection()
{
    // After close() handler_ is null and the descriptor already closed; closing the number again
    // could hit another connection that has been given it since.
    if (handler_ != nullptr) {
        server_.reactor().remove_fd(handler_);
        ::close(fd_);
    }
}

void ClientConnection::on_readable(double eventtime)
{
    char buffer[READ_BYTES];
    if (!greeted_) {
        // The first message only opens the conversation; it arrives with this
        // event, so the host thread never waits for it.
        ssize_t count = ::recv(fd_, buffer, FIRST_MESSAGE_BYTES, MSG_DONTWAIT);
        if (count < 0 && would_block(errno))
            return;
        // Zero bytes mean that the client ended its side; a negative count here is a real error.
        if (count <= 0) {
            close();
            return;
        }
        bytes_received_ += static_cast<size_t>(count);
        last_heard_ = eventtime;
        // Set before the greeting goes out: sending may yield to the reactor, and the greeting
        // timer must not take this client for a silent one then.
        greeted_ = true;
        // Sent without the array's closing NUL. Whatever the read above took is dropped, so a
        // client should wait for this greeting before its first request.
        send(std::string(GREETING, sizeof GREETING - 1));
        return;
    }
    ssize_t count = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count < 0 && would_block(errno))
        return;
    if (count <= 0) {
        close();
        return;
    }
    bytes_received_ += static_cast<size_t>(count);
    last_heard_ = eventtime;
    // A read may end in the middle of a line or hold several, so an unfinished line stays in
    // partial_ until its newline comes.
    partial_.append(buffer, static_cast<size_t>(count));
    size_t start = 0;
    // start is the first byte not handled yet. With "1 a\n2 b\n3" two lines are handled, start
    // ends at 8 and "3" is kept.
    for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
        // Leaves the overlong line's newline in partial_, by which the test after the erase knows
        // that the client must be closed. A line of exactly MAX_LINE bytes still passes.
        if (end - start > MAX_LINE)
            break;
        std::string line = partial_.substr(start, end - start);
        start = end + 1;
        if (!line.empty())
            handle_line(line);
        // The handler or a failed send may have closed the connection; partial_ is empty then and
        // start no longer fits it.
        if (is_closed())
            return;
    }
    partial_.erase(0, start);
    if (partial_.find('\n') != std::string::npos || partial_.size() > MAX_LINE) {
        LOG_WARN(TAG, "client %d: a line of more than %zu bytes, closed\n", id_, MAX_LINE);
        close();
    }
}

void ClientConnection::handle_line(const std::string& line)
{
    WebRequest request(this);
    std::vector<std::string> words = words_of(line);
    size_t next = 0;
    // "12 status" gives id 12 and the path "status"; "status" alone keeps the request's default
    // id.
    if (!words.empty() && parse_id(words[0], &request.id))
        next = 1;
    if (next < words.size())
        request.method = words[next++];
    for (; next < words.size(); ++next) {
        // Only the first '=' splits: "a=b=c" gives a the value "b=c". A repeated name keeps its
        // last value.
        size_t equals = words[next].find('=');
        if (equals == std::string::npos)
            request.parameters[words[next]] = "";
        else
            request.parameters[words[next].substr(0, equals)] = words[next].substr(equals + 1);
    }
    const ApiEndpointRegistry::Handler* found = registry_.find_endpoint(request.method);
    if (found == nullptr) {
        request.set_error("unknown path: " + request.method);
    } else {
        // A copy: the handler may replace its own registration.
        ApiEndpointRegistry::Handler handler = *found;
        try {
            handler(&request);
        } catch (const std::exception& error) {
            request.set_error(error.what());
        }
    }
    if (is_closed())
        return;
    std::vector<std::string> parts = request.build_response();
    std::string reply = parts[0] + (request.is_error() ? " error" : " result");
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string text = parts[i];
        // A line break inside the text would end the answer early, and the client would read the
        // rest as another answer.
        for (char& c : text)
            if (c == '\n' || c == '\r')
                c = ' ';
        if (!text.empty())
            reply += " " + text;
    }
    send(reply + "\n");
}

void ClientConnection::send(const std::string& text)
{
    send_text_ += text;
    flush_send_buffer();
}

void ClientConnection::flush_send_buffer()
{
    // A flush waiting in its retry runs timers; one of them may queue more
    // text, which the running flush sends.
    if (sending_)
        return;
    // Each send that takes bytes shortens the queue and restores the full number of retries, so a
    // slow client that keeps reading is not cut off.
    sending_ = true;
    int retries = SEND_RETRIES;
    while (!send_text_.empty() && !is_closed()) {
        // No SIGPIPE for a client gone away (it would end the printer), and
        // never a wait on a full socket on the host thread.
        ssize_t sent = server_.send_function()(fd_, send_text_.data(), send_text_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            send_text_.erase(0, static_cast<size_t>(sent));
            retries = SEND_RETRIES;
            continue;
        }
        // Saved at once, because the code run by yield_until() may change errno.
        int error = errno;
        // Closes at once when the peer or the descriptor is gone, otherwise at the eleventh
        // failure in a row (ten retries used up).
        if (sent == 0 || error == EBADF || error == EPIPE || error == ECONNRESET || retries == 0) {
            close();
            break;
        }
        --retries;
        server_.reactor().yield_until(monotonic_seconds() + 0.001);
        // The loop's test stops a flush whose connection was closed meanwhile.
        if (is_closed())
            break;
        // A full socket gets at most 1 ms to take more: ten retries hold the
        // host thread 10 ms at worst.
        if (would_block(error)) {
            pollfd writable = {fd_, POLLOUT, 0};
            (void)::poll(&writable, 1, 1);
        }
    }
    sending_ = false;
}

// The handler leaves the reactor before the descriptor is closed, so the reactor does not watch a
// number that may be reused. remove_client() only moves the object to closed_, which lets the
// callers up the stack test is_closed() afterwards.
void ClientConnection::close()
{
    if (handler_ == nullptr)
        return;
    server_.reactor().remove_fd(handler_);
    handler_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    send_text_.clear();
    partial_.clear();
    server_.remove_client(id_);
}

// A failure is logged and leaves fd_ at -1: listening() is then false, and no handler, timer or
// event is set up.
ServerSocket::ServerSocket(Printer& printer, ApiEndpointRegistry& registry, const ApiServerOptions& options)
    : printer_(printer), registry_(registry), options_(options),
      send_([](int fd, const void* data, size_t length, int flags) { return ::send(fd, data, length, flags); })
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    if (inet_pton(AF_INET, options.bind.c_str(), &address.sin_addr) != 1) {
        LOG_ERROR(TAG, "bind address %s is no IPv4 address\n", options.bind.c_str());
        return;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        LOG_ERROR(TAG, "socket: %s\n", std::strerror(errno));
        return;
    }
    // Lets a restarted program bind while old connections on the port are still in TIME_WAIT.
    int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    // getsockname() writes the real port back into address, which is needed when port 0 let the
    // system choose.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 5) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        LOG_ERROR(TAG, "cannot listen on %s:%d: %s\n", options.bind.c_str(), options.port, std::strerror(errno));
        ::close(fd);
        return;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
    handler_ = reactor().add_fd(fd_, [this](double eventtime) { on_accept(eventtime); });
    greeting_timer_ =
        reactor().add_timer([this](double eventtime) { return close_silent_newcomers(eventtime); }, "api_server");
    printer.on_event(event_key("close", MODULE_API_SERVER), [this] { handle_close(); });
    LOG_INFO(TAG, "listening on %s:%d\n", options.bind.c_str(), port_);
}

ServerSocket::~ServerSocket()
{
    // Clients go first: their destructors still reach the reactor through this server.
    clients_.clear();
    closed_.clear();
    if (greeting_timer_ != nullptr)
        reactor().remove_timer(&greeting_timer_);
    if (handler_ != nullptr)
        reactor().remove_fd(handler_);
    if (fd_ >= 0)
        ::close(fd_);
}

Reactor& ServerSocket::reactor() const
{
    return *printer_.reactor();
}

void ServerSocket::on_accept(double eventtime)
{
    // Connections closed since the last accept (none of their code runs now).
    closed_.clear();
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return;
    if (!make_room(eventtime)) {
        LOG_WARN(TAG, "%zu clients already: a new one is refused\n", clients_.size());
        ::close(fd);
        return;
    }
    auto connection = std::make_unique<ClientConnection>(*this, fd, eventtime);
    int id = connection->id();
    clients_[id] = std::move(connection);
    double deadline = eventtime + GREETING_TIMEOUT_S;
    // One timer serves all newcomers, so it is only moved earlier here; later deadlines follow
    // from what close_silent_newcomers() returns.
    if (deadline < greeting_timer_->waketime)
        reactor().set_timer(greeting_timer_, deadline);
}

// With four places taken by clients last heard at 100, 130, 140 and 150, a newcomer at 165
// replaces the first (65 s silent), while one at 155 is refused (55 s).
bool ServerSocket::make_room(double eventtime)
{
    if (clients_.size() < static_cast<size_t>(options_.max_clients))
        return true;
    ClientConnection* quietest = nullptr;
    for (auto& entry : clients_)
        if (quietest == nullptr || entry.second->last_heard() < quietest->last_heard())
            quietest = entry.second.get();
    if (quietest == nullptr || eventtime - quietest->last_heard() < IDLE_TIMEOUT_S)
        return false;
    LOG_INFO(TAG, "client %d silent for %.0f s: closed for a new one\n", quietest->id(),
             eventtime - quietest->last_heard());
    quietest->close();
    return true;
}

double ServerSocket::close_silent_newcomers(double eventtime)
{
    double next = Reactor::NEVER;
    // Collected first, because close() erases the client from clients_ and would invalidate the
    // loop's iterator. handle_close() does the same.
    std::vector<ClientConnection*> late;
    for (auto& entry : clients_) {
        ClientConnection* connection = entry.second.get();
        if (connection->greeted())
            continue;
        double deadline = connection->accepted_at() + GREETING_TIMEOUT_S;
        if (deadline <= eventtime)
            late.push_back(connection);
        else if (deadline < next)
            next = deadline;
    }
    for (ClientConnection* connection : late) {
        LOG_INFO(TAG, "client %d sent nothing within %.0f s: closed\n", connection->id(), GREETING_TIMEOUT_S);
        connection->close();
    }
    // Clients accepted at 10 and 12 and still silent at 15: the first is closed and 17 is returned
    // as the next wake time.
    return next;
}

void ServerSocket::handle_close()
{
    std::vector<ClientConnection*> open;
    for (auto& entry : clients_)
        open.push_back(entry.second.get());
    for (ClientConnection* connection : open)
        connection->close();
}

void ServerSocket::remove_client(int id)
{
    auto found = clients_.find(id);
    if (found == clients_.end())
        return;
    // Moved out before the erase, which would otherwise delete a connection whose close() is still
    // running.
    closed_.push_back(std::move(found->second));
    clients_.erase(found);
}

ClientConnection* ServerSocket::client(int id) const
{
    auto found = clients_.find(id);
    return found == clients_.end() ? nullptr : found->second.get();
}

ServerSocket* make_api_server(Printer& printer, const std::string& section)
{
    ConfigFile& config = *printer.configfile();
    ApiServerOptions options;
    options.bind = config.read_string(section, "bind", options.bind);
    in_addr parsed;
    // Checked here so that a bad address raises an error naming the option; the constructor would
    // only log it.
    if (inet_pton(AF_INET, options.bind.c_str(), &parsed) != 1)
        throw ConfigError(section, "bind", config_error_text(section, "bind", "must be an IPv4 address"));
    options.port = config.read_int(section, "port", options.port, 0, 65535);
    options.max_clients = config.read_int(section, "max_clients", options.max_clients, 1, 64);
    return printer.make<ServerSocket>(printer, api_endpoint_registry(printer), options);
}

void GCodeHelper::subscribe_output()
{
    // Keeps a second call from adding the callback twice. The callback holds this, so the helper
    // must outlive its use by the dispatcher.
    if (subscribed_)
        return;
    subscribed_ = true;
    printer_.gcode()->add_output_callback([this](const std::string& text) { on_output(text); });
}

void GCodeHelper::on_output(const std::string& /*text*/) {}

// The request paths of the API socket server and the request a handler
// receives. They live here, below every module, so that any module can offer
// a path; the server itself (dormant/api_server.h) is built only when asked
// for, and a path registered without a server is simply never reached.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

class ClientConnection;
class Printer;

class WebRequest {
public:
    explicit WebRequest(ClientConnection* connection) : connection_(connection) {}

    // The connection the request came from; null for a request made in
    // process.
    ClientConnection* get_connection() const { return connection_; }
    int id = -1;
    std::string method;
    std::map<std::string, std::string> parameters;

    // A name not given is added with an empty text and gives the default;
    // otherwise the leading number of the text ("stoi"/"stof" errors when
    // there is none, or it is out of range).
    int get_int(const std::string& name, int default_value);
    double get_float(const std::string& name, double default_value);
    std::string get_str(const std::string& name);
    std::string get_str(const std::string& name, const std::string& default_value);

    void send(const std::string& text) { response_ = text; }
    void set_error(const std::string& text)
    {
        error_ = true;
        response_ = text;
    }
    bool is_error() const { return error_; }
    const std::string& response() const { return response_; }
    // ["-1"] for a request without id, else the id and the response text.
    std::vector<std::string> build_response() const;

private:
    ClientConnection* connection_;
    std::string response_;
    bool error_ = false;
};

// The request paths and their handlers; owned by the Printer (as the module
// "api_endpoints"), made by the first server or module that asks for it.
class ApiEndpointRegistry {
public:
    using Handler = std::function<void(WebRequest*)>;

    void add_endpoint(const std::string& path, Handler handler);
    // The handler under the path; null when none is registered (nothing is added).
    const Handler* find_endpoint(const std::string& path) const;
    int next_client_id() { return next_client_id_++; }

private:
    std::map<std::string, Handler> endpoints_;
    int next_client_id_ = 0;
};

// The registry of the printer, made when it does not exist yet.
ApiEndpointRegistry& api_endpoint_registry(Printer& printer);

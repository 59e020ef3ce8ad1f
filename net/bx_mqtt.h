// The cloud client's MQTT 5 link over TLS, on libmosquitto: one broker
// connection at a time, driven from the routine's thread only (connect,
// publish, subscribe and the passes all run there), reporting what happens
// through the handler as the routine's events: created, TCP up, error, login
// answered, message, closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct mosquitto;

enum class MqttEventKind {
    Open,  // a connection object exists
    Connect,  // the connection is on its way (TLS and login follow)
    Error,  // text and class below; a Close follows
    MqttOpen,  // the broker answered the login: code 0 accepted, else its reason
    Message,  // an inbound PUBLISH
    Close,  // the connection is gone; the link holds none any more
};

enum class MqttErrorClass {
    Other,
    Tls,  // handshake, certificates or keys
    Resolver,  // the broker's name could not be resolved
};

struct MqttEvent {
    MqttEventKind kind;
    int code;
    MqttErrorClass error_class;
    const char* text;  // error text
    const char* topic;
    const void* payload;
    int payload_length;
};

struct MqttLoginOptions {
    const char* user;
    const char* password;
    const char* client_id;
    const char* will_topic;
    const char* will_message;
    int keepalive_s;
    // Device paths of the TLS material; used when the URL's scheme is mqtts.
    const char* ca_path;
    const char* cert_path;
    const char* key_path;
};

using MqttHandler = void (*)(const MqttEvent& event, void* arg);

class MqttLink {
public:
    MqttLink(MqttHandler handler, void* arg);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    // Starts a connection to "mqtt://host:port" or "mqtts://host:port". For
    // mqtts the CA certificate, the client certificate and its key must all
    // be present and parse, or no connection is attempted (a Tls error). The
    // broker must present a certificate for the URL's host that chains to the
    // CA, over TLS 1.2 or later. Events Open and Connect, or Error and Close,
    // are reported before it returns. 0 when a connection is on its way.
    int connect(const std::string& url, const MqttLoginOptions& options);
    bool exists() const { return mosq_ != nullptr; }
    // Sends DISCONNECT; the Close follows in a later pass. Before the login
    // is answered it drops the connection at the next pass instead.
    void disconnect();
    // Drops the connection without DISCONNECT at the next pass (the broker
    // then sends the last will).
    void mark_closing() { closing_ = true; }
    bool closing() const { return closing_; }
    int publish(const char* topic, const char* text);
    int subscribe(const char* topic);

    // One pass: waits up to timeout_ms for the socket or the wake descriptor
    // (may be -1), then reads, writes and keeps the session alive, reporting
    // events. Without a connection it only waits.
    void pass(int timeout_ms, int wake_fd);

private:
    friend struct MqttCallbacks;
    // Events the library raises from inside its own calls wait until the
    // call has returned: the library holds its own locks there, and the
    // callers of publish, subscribe and disconnect hold the cloud lock, which
    // the handler takes. Messages are copied for the wait.
    struct Deferred {
        MqttEventKind kind;
        int code;
        MqttErrorClass error_class;
        std::string text;
        std::string topic;
        std::string payload;
    };
    struct DeferScope {
        explicit DeferScope(MqttLink& link) : link_(link) { link_.deferring_ = true; }
        ~DeferScope() { link_.deferring_ = false; }
        MqttLink& link_;
    };
    void deliver_deferred();
    void emit(MqttEventKind kind, int code = 0, MqttErrorClass error_class = MqttErrorClass::Other,
              const char* text = nullptr);
    void fail(int rc);
    void close_now();

    MqttHandler handler_;
    void* arg_;
    struct mosquitto* mosq_ = nullptr;
    bool closing_ = false;
    bool login_answered_ = false;
    bool closed_reported_ = false;
    // When the connection was started: an attempt whose login is not
    // answered in time is given up, so the connect timer can try again.
    std::chrono::steady_clock::time_point connect_started_{};
    bool tls_trouble_ = false;  // the TLS layer logged an error on this connection
    std::string tls_text_;
    bool deferring_ = false;
    std::vector<Deferred> deferred_;
};

// Checks that the three PEM files parse (a CA certificate, a client
// certificate, a private key): "" when they do, else what is wrong.
std::string mqtt_check_tls_material(const char* ca_path, const char* cert_path, const char* key_path);

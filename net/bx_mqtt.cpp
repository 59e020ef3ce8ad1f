/*
 * Drives one MQTT 5 client over libmosquitto and turns what the library reports into calls to a
 * single handler. connect() creates the client and starts the attempt, after which the owner must
 * keep calling pass(): it waits for traffic, delivers queued events, runs the library's loop and
 * frees the client once Close is reported. Incoming messages, and events raised while deferring_
 * is set, collect in deferred_ so that the handler runs outside the library's callbacks. A
 * non-null mosq_ marks the link as in use, and closed_reported_ limits an attempt to one Close.
 */
#include "net/bx_mqtt.h"

#include "platform/device_path.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

std::once_flag library_once;

// Gives the class from the return code alone; fail() may still turn Other into Tls from what the
// log said.
MqttErrorClass classify(int rc)
{
    switch (rc) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
    case MOSQ_ERR_OCSP:
        return MqttErrorClass::Tls;
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return MqttErrorClass::Resolver;
    default:
        return MqttErrorClass::Other;
    }
}

// The outputs may already be written when this returns false. With scheme mqtts, "broker:9000"
// gives tls true and port 9000, while plain "broker" gets 8883.
bool parse_url(const std::string& url, bool* tls, std::string* host, int* port)
{
    size_t scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return false;
    std::string scheme = url.substr(0, scheme_end);
    if (scheme != "mqtt" && scheme != "mqtts")
        return false;
    *tls = scheme == "mqtts";
    std::string rest = url.substr(scheme_end + 3);
    size_t colon = rest.rfind(':');
    *port = *tls ? 8883 : 1883;
    if (colon != std::string::npos) {
        *host = rest.substr(0, colon);
        *port = std::atoi(rest.c_str() + colon + 1);
    } else {
        *host = rest;
    }
    // atoi yields 0 for text that is not a number, so "broker:" and "broker:x" are refused here
    // along with port 65536.
    return !host->empty() && *port > 0 && *port < 65536;
}

// T appears only in the body, so callers must name it. The parsed object is freed at once: this
// proves that the file decodes, not that the certificate is current or that the key matches it.
template <typename T, typename Read, typename Free>
bool pem_parses(const char* device, Read read, Free free_it)
{
    std::string path = device_path(device);
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    T* item = read(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (item == nullptr)
        return false;
    free_it(item);
    return true;
}

} // namespace

// Longer than a TLS handshake and login take on a slow link; short enough
// that a broker back after an outage is found within a few timer periods.
constexpr std::chrono::seconds LOGIN_ANSWER_TIMEOUT{10};

struct MqttCallbacks {
    static void on_connect(struct mosquitto*, void* arg, int rc, int, const mosquitto_property*)
    {
        // The library hands back the pointer given to mosquitto_new. A refused login also counts
        // as an answer and is emitted as MqttOpen, so the handler must look at the code.
        MqttLink* link = static_cast<MqttLink*>(arg);
        link->login_answered_ = true;
        link->emit(MqttEventKind::MqttOpen, rc);
    }

    static void on_disconnect(struct mosquitto*, void* arg, int rc, const mosquitto_property*)
    {
        MqttLink* link = static_cast<MqttLink*>(arg);
        // A non-zero reason is an unexpected loss: Error goes out ahead of Close. After a
        // requested disconnect only Close follows.
        if (rc != MOSQ_ERR_SUCCESS)
            link->fail(rc);
        link->close_now();
    }

    static void on_message(struct mosquitto*, void* arg, const struct mosquitto_message* message,
                           const mosquitto_property*)
    {
        MqttLink* link = static_cast<MqttLink*>(arg);
        // Topic and payload are copied because the library frees the message after the callback
        // returns.
        MqttLink::Deferred deferred{MqttEventKind::Message, 0, MqttErrorClass::Other, "", "", ""};
        if (message->topic != nullptr)
            deferred.topic = message->topic;
        if (message->payload != nullptr && message->payloadlen > 0)
            deferred.payload.assign(static_cast<const char*>(message->payload),
                                    static_cast<size_t>(message->payloadlen));
        link->deferred_.push_back(std::move(deferred));
    }

    // The library reports some handshake failures only as a lost connection;
    // its log names the TLS layer ("OpenSSL Error"), which is how the failure
    // is still counted as one of TLS.
    static void on_log(struct mosquitto*, void* arg, int level, const char* text)
    {
        MqttLink* link = static_cast<MqttLink*>(arg);
        if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr && std::strstr(text, "OpenSSL") != nullptr &&
            !link->login_answered_) {
            // Only the first such line is kept as the text; fail() uses it for a return code that
            // says nothing of TLS.
            link->tls_trouble_ = true;
            if (link->tls_text_.empty())
                link->tls_text_ = text;
        }
    }
};

// Returns the text for the first file that fails, or an empty string when all three parse. Takes
// device paths; pem_parses maps them to host paths.
std::string mqtt_check_tls_material(const char* ca_path, const char* cert_path, const char* key_path)
{
    if (!pem_parses<X509>(ca_path, PEM_read_X509, X509_free))
        return "tls: CA certificate missing or unreadable";
    if (!pem_parses<X509>(cert_path, PEM_read_X509, X509_free))
        return "tls: client certificate missing or unreadable";
    if (!pem_parses<EVP_PKEY>(key_path, PEM_read_PrivateKey, EVP_PKEY_free))
        return "tls: client key missing or unreadable";
    return "";
}

MqttLink::MqttLink(MqttHandler handler, void* arg) : handler_(handler), arg_(arg)
{
    // The library must be initialised before the first mosquitto_new, and once only, even if links
    // are built on several threads.
    std::call_once(library_once, [] { mosquitto_lib_init(); });
}

MqttLink::~MqttLink()
{
    if (mosq_ != nullptr)
        mosquitto_destroy(mosq_);
}

void MqttLink::emit(MqttEventKind kind, int code, MqttErrorClass error_class, const char* text)
{
    // The text is copied since the caller's buffer may be gone by delivery. A null text therefore
    // reaches the handler as "" when queued, but as null when emitted directly.
    if (deferring_) {
        deferred_.push_back({kind, code, error_class, text == nullptr ? "" : text, "", ""});
        return;
    }
    MqttEvent event{};
    event.kind = kind;
    event.code = code;
    event.error_class = error_class;
    event.text = text;
    handler_(event, arg_);
}

void MqttLink::fail(int rc)
{
    MqttErrorClass error_class = classify(rc);
    std::string text = mosquitto_strerror(rc);
    if (error_class == MqttErrorClass::Other && tls_trouble_) {
        error_class = MqttErrorClass::Tls;
        text = "tls: " + tls_text_;
    }
    emit(MqttEventKind::Error, rc, error_class, text.c_str());
}

void MqttLink::deliver_deferred()
{
    std::vector<Deferred> events;
    // The handler may publish or subscribe and so queue more events; swapping first keeps this
    // loop's vector unchanged, and the new events wait for the next delivery.
    events.swap(deferred_);
    for (const Deferred& deferred : events) {
        if (deferred.kind != MqttEventKind::Message) {
            emit(deferred.kind, deferred.code, deferred.error_class, deferred.text.c_str());
            continue;
        }
        // Built here because emit() carries no topic or payload. The pointers are valid only
        // during the handler call.
        MqttEvent event{};
        event.kind = MqttEventKind::Message;
        event.topic = deferred.topic.c_str();
        event.payload = deferred.payload.data();
        event.payload_length = static_cast<int>(deferred.payload.size());
        handler_(event, arg_);
    }
}

// Reports the end without freeing the client, as this can run inside a library callback. Repeated
// calls do nothing.
void MqttLink::close_now()
{
    if (mosq_ == nullptr || closed_reported_)
        return;
    closed_reported_ = true;
    emit(MqttEventKind::Close);
}

int MqttLink::connect(const std::string& url, const MqttLoginOptions& options)
{
    // A link still in use is refused without any event, so a -1 from here is not followed by Error
    // or Close.
    if (mosq_ != nullptr)
        return -1;
    bool tls = false;
    std::string host;
    int port = 0;
    // Reset before Open is emitted, so a disconnect() made from the Open handler stays in force
    // and the next pass() drops the attempt.
    closing_ = false;
    login_answered_ = false;
    closed_reported_ = false;
    connect_started_ = std::chrono::steady_clock::now();
    tls_trouble_ = false;
    tls_text_.clear();
    mosq_ = mosquitto_new(options.client_id, true, this);
    if (mosq_ == nullptr)
        return -1;
    emit(MqttEventKind::Open);
    auto give_up = [this](int code, MqttErrorClass error_class, const char* text) {
        emit(MqttEventKind::Error, code, error_class, text);
        // Close is emitted while mosq_ is still set: a connect() from that handler returns -1
        // instead of creating a client that the next line would destroy.
        close_now();
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
        return -1;
    };
    if (!parse_url(url, &tls, &host, &port))
        return give_up(MOSQ_ERR_INVAL, MqttErrorClass::Other, "bad broker url");
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq_, MqttCallbacks::on_connect);
    mosquitto_disconnect_v5_callback_set(mosq_, MqttCallbacks::on_disconnect);
    mosquitto_message_v5_callback_set(mosq_, MqttCallbacks::on_message);
    mosquitto_log_callback_set(mosq_, MqttCallbacks::on_log);
    mosquitto_username_pw_set(mosq_, options.user, options.password);
    if (options.will_topic != nullptr && options.will_message != nullptr)
        mosquitto_will_set_v5(mosq_, options.will_topic, static_cast<int>(std::strlen(options.will_message)),
                              options.will_message, 0, false, nullptr);
    if (tls) {
        // Fail closed: without all three files, parsed, no attempt at all
        // (an empty trust store would accept any broker in some libraries).
        std::string missing = mqtt_check_tls_material(options.ca_path, options.cert_path, options.key_path);
        if (!missing.empty())
            return give_up(MOSQ_ERR_TLS, MqttErrorClass::Tls, missing.c_str());
        std::string ca = device_path(options.ca_path);
        std::string cert = device_path(options.cert_path);
        std::string key = device_path(options.key_path);
        int rc = mosquitto_tls_set(mosq_, ca.c_str(), nullptr, cert.c_str(), key.c_str(), nullptr);
        // The 1 demands a verified broker certificate, and the call after it keeps the host name
        // check on. The first failing step decides the reported code.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, 1, "tlsv1.2", nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(mosq_, false);
        if (rc != MOSQ_ERR_SUCCESS)
            return give_up(rc, MqttErrorClass::Tls, "tls: material refused");
    }
    int rc = mosquitto_connect_async(mosq_, host.c_str(), port, options.keepalive_s);
    if (rc != MOSQ_ERR_SUCCESS) {
        MqttErrorClass error_class = classify(rc);
        return give_up(rc, error_class, mosquitto_strerror(rc));
    }
    // Connect means only that the attempt has started; the broker's answer arrives later as
    // MqttOpen.
    emit(MqttEventKind::Connect);
    return 0;
}

void MqttLink::disconnect()
{
    // Before the broker answered the login there is no session to end, and a
    // DISCONNECT queued behind an unfinished TCP or TLS handshake may never be
    // sent nor the connection closed: drop it at the next pass instead.
    if (mosq_ != nullptr && !login_answered_) {
        closing_ = true;
        return;
    }
    DeferScope scope(*this);
    // If the library cannot send the DISCONNECT, closing_ makes the next pass() report Close and
    // free the client anyway.
    if (mosq_ != nullptr && mosquitto_disconnect_v5(mosq_, 0, nullptr) != MOSQ_ERR_SUCCESS)
        closing_ = true;
}

// Sent at QoS 0 and not retained: 0 means the library took the message, not that the broker
// received it.
int MqttLink::publish(const char* topic, const char* text)
{
    if (mosq_ == nullptr)
        return -1;
    DeferScope scope(*this);
    int rc = mosquitto_publish_v5(mosq_, nullptr, topic, static_cast<int>(std::strlen(text)), text, 0, false, nullptr);
    return rc == MOSQ_ERR_SUCCESS ? 0 : -1;
}

int MqttLink::subscribe(const char* topic)
{
    if (mosq_ == nullptr)
        return -1;
    DeferScope scope(*this);
    return mosquitto_subscribe_v5(mosq_, nullptr, topic, 0, 0, nullptr) == MOSQ_ERR_SUCCESS ? 0 : -1;
}

void MqttLink::pass(int timeout_ms, int wake_fd)
{
    struct pollfd fds[2];
    int count = 0;
    int sock = mosq_ != nullptr && !closing_ ? mosquitto_socket(mosq_) : -1;
    // wake_fd is only watched, never read here; the caller must drain it or later waits end at
    // once.
    if (wake_fd >= 0)
        fds[count++] = {wake_fd, POLLIN, 0};
    // POLLOUT is asked for only with output pending, since a socket is nearly always writable and
    // poll would otherwise not wait.
    if (sock >= 0)
        fds[count++] = {sock, static_cast<short>(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
    // Work is already due, so do not sleep on it.
    if (mosq_ != nullptr && (closing_ || closed_reported_ || !deferred_.empty()))
        timeout_ms = 0;
    if (count > 0)
        ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    else if (timeout_ms > 0)
        ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
    // Runs before the loop so that a disconnect() from the handler takes effect in this same pass.
    deliver_deferred();
    if (mosq_ == nullptr)
        return;
    if (!closing_ && !closed_reported_) {
        {
            DeferScope scope(*this);
            // Timeout 0, because the poll above has already done the waiting.
            int rc = mosquitto_loop(mosq_, 0, 1);
            // If on_disconnect ran inside the loop it has already reported the failure, and
            // closed_reported_ prevents a second Error.
            if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN && !closed_reported_)
                fail(rc);
            if (rc != MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) < 0)
                close_now();
            // The library can leave a refused TLS connection pending for
            // good (its loop reports success and never fails the socket):
            // without a login answer in time, the attempt is given up.
            if (!login_answered_ && !closed_reported_ &&
                std::chrono::steady_clock::now() - connect_started_ > LOGIN_ANSWER_TIMEOUT) {
                emit(MqttEventKind::Error, MOSQ_ERR_CONN_LOST, MqttErrorClass::Other, "no answer to the login in time");
                close_now();
            }
        }
        deliver_deferred();
    } else {
        close_now();
    }
    // Freed only here, outside the library's callbacks and after Close was delivered. The link can
    // connect again once this pass is over, not from the Close handler.
    if (closed_reported_) {
        mosquitto_destroy(mosq_);
        mosq_ = nullptr;
    }
}

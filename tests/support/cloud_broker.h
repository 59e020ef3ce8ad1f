// The cloud's stand-in for tests: a test CA with the certificates it signs
// (generated with the openssl tool into a temporary folder), a real MQTT
// broker (Debian's mosquitto) on loopback that requires client certificates,
// and a test client that records what is published and sends commands.
// Nothing leaves the machine: the broker listens on "localhost" only.
#pragma once

#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#ifndef MOSQUITTO_BROKER_PATH
#define MOSQUITTO_BROKER_PATH "/usr/sbin/mosquitto"
#endif

// The broker's name the test build's certificates are made for.
constexpr const char* TEST_BROKER_HOST = "localhost";

inline std::string read_text_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A CA and the certificates it signs, in a folder removed afterwards.
class TestPki {
public:
    TestPki()
    {
        char pattern[] = "/tmp/cloud-pki-XXXXXX";
        folder_ = mkdtemp(pattern);
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 30 -subj /CN=test-ca "
            "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        issue("server", TEST_BROKER_HOST);
        issue("other", "other-host.invalid");
        issue("client", "printer-device");
        issue("recorder", "test-recorder");
    }
    ~TestPki() { remove_tree(folder_); }
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    std::string text(const std::string& name) const { return read_text_file(path(name)); }

    // Decrypts a Base64 RSA PKCS#1 v1.5 text with the CA's key.
    std::string decrypt_with_ca(const std::string& base64) const
    {
        std::ofstream(path("secret.b64")) << base64;
        run("openssl base64 -d -in secret.b64 -out secret.bin && "
            "openssl pkeyutl -decrypt -inkey ca.key -pkeyopt rsa_padding_mode:pkcs1 -in secret.bin -out secret.txt");
        return text("secret.txt");
    }

private:
    void issue(const std::string& name, const std::string& host) const
    {
        std::ofstream(path(name + ".ext")) << "subjectAltName=DNS:" << host
                                           << "\nbasicConstraints=CA:FALSE\n";
        run("openssl req -newkey rsa:2048 -nodes -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + host +
            " && openssl x509 -req -in " + name + ".csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -out " +
            name + ".crt -extfile " + name + ".ext");
    }
    void run(const std::string& command) const
    {
        std::string full = "cd '" + folder_ + "' && (" + command + ") >/dev/null 2>&1";
        if (std::system(full.c_str()) != 0)
            std::fprintf(stderr, "pki command failed: %s\n", command.c_str());
    }

    std::string folder_;
};

inline int free_loopback_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The broker: TLS only, client certificates required, any user name and
// password taken (the test reads them from the broker's log and the client).
class TestBroker {
public:
    // server_cert: "server" (for localhost) or "other" (another host's);
    // refuse_logins: every MQTT login is answered "not authorised" (the TLS
    // session itself is accepted).
    // port: 0 for a free one; a stopped broker's port to bring it back.
    explicit TestBroker(const TestPki& pki, const std::string& server_cert = "server", bool refuse_logins = false,
                        int port = 0)
        : port_(port != 0 ? port : free_loopback_port())
    {
        std::string conf = pki.path("mosquitto-" + std::to_string(port_) + ".conf");
        std::ofstream out(conf);
        if (::geteuid() == 0)
            out << "user root\n";
        if (refuse_logins)
            std::ofstream(pki.path("empty.passwd")).close();
        out << "per_listener_settings false\npersistence false\n"
            << (refuse_logins ? "allow_anonymous false\npassword_file " + pki.path("empty.passwd") + "\n"
                              : std::string("allow_anonymous true\n"))
            << "log_dest stderr\nlog_type all\nconnection_messages true\n"
            << "listener " << port_ << " " << TEST_BROKER_HOST << "\n"
            << "cafile " << pki.path("ca.crt") << "\ncertfile " << pki.path(server_cert + ".crt") << "\nkeyfile "
            << pki.path(server_cert + ".key") << "\nrequire_certificate true\ntls_version tlsv1.2\n";
        out.close();
        process_ = std::make_unique<SimProcess>(MOSQUITTO_BROKER_PATH, std::vector<std::string>{"-c", conf}, "running");
    }

    bool ready() const { return process_->ready(); }
    int port() const { return port_; }
    std::string url() const { return std::string("mqtts://") + TEST_BROKER_HOST + ":" + std::to_string(port_); }
    std::string log() { return process_->output(); }
    bool wait_for_log(const std::string& text, double seconds = 10.0)
    {
        return process_->wait_for_output(text, seconds);
    }

private:
    int port_;
    std::unique_ptr<SimProcess> process_;
};

struct RecordedMessage {
    std::string topic;
    std::string payload;
};

// A client of the broker with the recorder's certificate: subscribes to every
// topic under "brindlex/" and keeps what arrives.
class TestCloudClient {
public:
    // check_host false: the broker's certificate may name another host (the
    // recorder still checks that the CA signed it).
    TestCloudClient(const TestPki& pki, const TestBroker& broker, bool check_host = true)
    {
        mosquitto_lib_init();
        mosq_ = mosquitto_new("test-recorder", true, this);
        mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_tls_set(mosq_, pki.path("ca.crt").c_str(), nullptr, pki.path("recorder.crt").c_str(),
                          pki.path("recorder.key").c_str(), nullptr);
        mosquitto_tls_insecure_set(mosq_, !check_host);
        mosquitto_connect_v5_callback_set(mosq_, [](mosquitto* mosq, void* self, int rc, int, const mosquitto_property*) {
            if (rc == 0)
                mosquitto_subscribe_v5(mosq, nullptr, "brindlex/#", 0, 0, nullptr);
            static_cast<TestCloudClient*>(self)->connected_ = rc == 0;
        });
        mosquitto_subscribe_v5_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*,
                                                      const mosquitto_property*) {
            static_cast<TestCloudClient*>(self)->subscribed_ = true;
        });
        mosquitto_message_v5_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* message,
                                                    const mosquitto_property*) {
            auto* client = static_cast<TestCloudClient*>(self);
            RecordedMessage recorded{message->topic, std::string(static_cast<const char*>(message->payload),
                                                                 static_cast<size_t>(message->payloadlen))};
            {
                std::lock_guard<std::mutex> guard(client->lock_);
                client->messages_.push_back(recorded);
            }
            std::lock_guard<std::mutex> guard(client->listener_lock_);
            if (client->listener_)
                client->listener_(recorded);
        });
        mosquitto_connect(mosq_, TEST_BROKER_HOST, broker.port(), 60);
        mosquitto_loop_start(mosq_);
    }
    ~TestCloudClient()
    {
        // The loop thread ends on its own after the DISCONNECT; forcing it
        // would cancel it while it may hold the library's locks.
        if (mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS)
            mosquitto_loop_stop(mosq_, false);
        else
            mosquitto_loop_stop(mosq_, true);
        mosquitto_destroy(mosq_);
    }
    TestCloudClient(const TestCloudClient&) = delete;
    TestCloudClient& operator=(const TestCloudClient&) = delete;

    bool wait_subscribed(double seconds = 10.0)
    {
        return wait_until([this] { return subscribed_.load(); }, seconds);
    }
    std::vector<RecordedMessage> messages()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock_);
        messages_.clear();
    }
    // Messages whose topic ends with the suffix.
    std::vector<RecordedMessage> on(const std::string& suffix)
    {
        std::vector<RecordedMessage> found;
        for (const RecordedMessage& message : messages())
            if (message.topic.size() >= suffix.size() &&
                message.topic.compare(message.topic.size() - suffix.size(), suffix.size(), suffix) == 0)
                found.push_back(message);
        return found;
    }
    bool wait_for(const std::string& suffix, const std::string& text, double seconds = 10.0)
    {
        return wait_until(
            [&] {
                for (const RecordedMessage& message : on(suffix))
                    if (message.payload.find(text) != std::string::npos)
                        return true;
                return false;
            },
            seconds);
    }
    // Called on the client's network thread with each message as it arrives
    // (an empty function: none). Once this returns, the previous one no longer runs.
    void set_listener(std::function<void(const RecordedMessage&)> listener)
    {
        std::lock_guard<std::mutex> guard(listener_lock_);
        listener_ = std::move(listener);
    }
    void publish(const std::string& topic, const std::string& payload)
    {
        mosquitto_publish_v5(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, false,
                             nullptr);
    }

private:
    mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> subscribed_{false};
    std::mutex lock_;
    std::vector<RecordedMessage> messages_;
    std::mutex listener_lock_;
    std::function<void(const RecordedMessage&)> listener_;
};

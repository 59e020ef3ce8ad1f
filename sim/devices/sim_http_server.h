// The simulated internet of the network checks: a small HTTP server on the
// loopback interface. By default it answers "/generate_204" with 204 and
// every other path with 200, as the connectivity-check services do; it can
// instead answer every request with one status (301, 404, ...) or accept
// requests and never answer.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class SimHttpServer {
public:
    SimHttpServer() = default;
    ~SimHttpServer();
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    // Listens on 127.0.0.1 at a free port; true when it runs (also already).
    bool start();
    void stop();
    // 0 before start.
    int port() const { return port_.load(); }

    // 0 restores the answers by path; -1 accepts requests and stays silent.
    void set_status(int status) { status_.store(status); }
    int status() const { return status_.load(); }
    // Requests answered or held so far, and their paths.
    int requests() const { return requests_.load(); }
    std::vector<std::string> paths();

private:
    void serve();
    void answer(int client);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> port_{0};
    std::atomic<int> status_{0};
    std::atomic<int> requests_{0};
    int listener_ = -1;
    std::mutex mutex_;
    std::vector<std::string> paths_;
    std::vector<int> held_;  // silent connections, closed at stop
};

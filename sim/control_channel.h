// The simulator's control channel: a UNIX stream socket under the device root
// ("/run/mcu-sim.sock") through which tests and a person poke the simulated
// machine while it runs. One command a line, one answer line each. Served by
// the simulator's loop; commands run between the firmware's ticks.
#pragma once

#include "sim/poll_client.h"

#include <functional>
#include <string>
#include <vector>

constexpr const char* SIM_CONTROL_SOCKET = "/run/mcu-sim.sock";

class ControlChannel : public PollClient {
public:
    // Answers one command line at host time `now`.
    using Handler = std::function<std::string(const std::string& line, double now)>;

    explicit ControlChannel(Handler handler) : handler_(std::move(handler)) {}
    ~ControlChannel() override;
    ControlChannel(const ControlChannel&) = delete;
    ControlChannel& operator=(const ControlChannel&) = delete;

    // Makes the socket; false with *error when it cannot.
    bool open(std::string* error);

    void collect_poll(std::vector<struct pollfd>* fds) override;
    void on_poll(const std::vector<struct pollfd>& fds, double now) override;
    void on_tick(double now) override { (void)now; }

private:
    struct Client {
        int fd;
        std::string pending;
    };

    void serve(Client& client, double now);

    Handler handler_;
    int listen_fd_ = -1;
    std::string path_;
    std::vector<Client> clients_;
};

// Client side: sends one command to the simulator under the current device
// root and returns its answer ("" when there is none within the timeout).
std::string sim_control_request(const std::string& command, int timeout_ms = 5000);

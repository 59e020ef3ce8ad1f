// The TMC UART wire over an MCU link: each transfer is one "41" (sent once,
// never repeated: a read lasts longer on the wire than the link's resend
// interval, and a repeated write would move the driver's IFCNT twice),
// answered by the firmware's "86" for the UART's object. One transfer is in
// flight at a time; an "86" that arrives while none waits answers nothing and
// is dropped; a transfer unanswered within the bound fails, so a silent
// driver never holds the printer host thread for long.
//
// Each answer is taken only by its own transfer. The "86" names no transfer,
// but the firmware answers them in turn: after a transfer that failed its
// bound, the next one first waits (up to LATE_BOUND from the failed one) for
// the answer still owed and drops it, so a late answer is never taken for
// the next transfer's. An answer the MCU sent before it had the waiting
// transfer's request (its block acknowledges only earlier ones) is not that
// transfer's either, however late it comes.
#pragma once

#include "drivers/tmc_uart_wire.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class SerialLink;
struct commandqueue;
struct ParseResult;

class TMCUartLinkWire : public TMCUartWire {
public:
    static constexpr double DEFAULT_BOUND = 0.1;  // seconds a transfer waits for its "86"
    // Seconds from a failed transfer's request that its late answer is
    // waited for before the next transfer goes (a silent driver sends none).
    static constexpr double LATE_BOUND = 0.5;

    // `select_oids`: the object ids of the bus's select pins, in order.
    TMCUartLinkWire(SerialLink& link, int oid, commandqueue* queue, std::vector<int> select_oids,
                    double bound = DEFAULT_BOUND);
    ~TMCUartLinkWire() override;
    TMCUartLinkWire(const TMCUartLinkWire&) = delete;
    TMCUartLinkWire& operator=(const TMCUartLinkWire&) = delete;

    std::optional<std::string> transfer(const std::string& request, int receive, uint64_t clock) override;
    void set_select(size_t index, int level) override;

    void set_bound(double seconds) { bound_ = seconds; }
    // Seconds from now until the MCU reaches a clock (0 when passed): a
    // transfer timed for a later clock leaves the link only then, and its
    // bound starts there. Without it every transfer is taken as at once.
    void set_clock_wait(std::function<double(uint64_t clock)> seconds_until) { seconds_until_ = std::move(seconds_until); }

    // "86" answers that came while no transfer waited, or that were sent
    // before the waiting one's request.
    uint64_t dropped() const;
    uint64_t timeouts() const;
    // Answers that came after their transfer had failed its bound.
    uint64_t late() const;

private:
    void on_answer(const ParseResult& answer);

    SerialLink& link_;
    int oid_;
    commandqueue* queue_;
    std::vector<int> select_oids_;
    double bound_;
    std::function<double(uint64_t clock)> seconds_until_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    bool waiting_ = false;
    double request_time_ = 0.0;  // monotonic seconds just before the waiting transfer's "41"
    double owed_since_ = -1.0;   // when the failed transfer whose answer is still owed went out; -1: none
    std::optional<std::string> answer_;
    uint64_t dropped_ = 0;
    uint64_t timeouts_ = 0;
    uint64_t late_ = 0;
};

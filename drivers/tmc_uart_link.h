// The TMC UART wire over an MCU link: each transfer is one "41" (sent once,
// never repeated: a read lasts longer on the wire than the link's resend
// interval, and a repeated write would move the driver's IFCNT twice),
// answered by the firmware's "86" for the UART's object. One transfer is in
// flight at a time; an "86" that arrives while none waits answers nothing and
// is dropped.
//
// The "86" names no transfer, but the firmware answers every "41" in turn, so
// the answer that comes while a transfer waits is that transfer's. Its block's
// times say nothing about it: a block may carry the time of an earlier block
// it acknowledges, from before the request was sent. The bound of a transfer
// counts from the moment the MCU acknowledged the block carrying the request:
// until then the link is still delivering it (a lost block is sent again),
// and the answer cannot have been sent. A driver that does not reply is
// answered at once by the firmware with an empty "86"; a transfer unanswered
// within the bound fails, so a silent MCU never holds the printer host thread
// for long.
//
// After a transfer that failed its bound, the next one first waits (up to
// LATE_BOUND from the failure) for the answer still owed and drops it, so a
// late answer is never taken for the next transfer's.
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
    // Seconds a transfer waits in all for the MCU to acknowledge its request
    // (the link retransmits within it; a link that stopped never does),
    // besides the time until a timed request's clock.
    static constexpr double LINK_BOUND = 15.0;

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

    // "86" answers that came while no transfer waited.
    uint64_t dropped() const;
    uint64_t timeouts() const;
    // Answers that came after their transfer had failed its bound.
    uint64_t late() const;

private:
    void on_answer(const ParseResult& answer);
    void on_acknowledged(uint64_t transfer);

    SerialLink& link_;
    int oid_;
    commandqueue* queue_;
    std::vector<int> select_oids_;
    double bound_;
    std::function<double(uint64_t clock)> seconds_until_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    bool waiting_ = false;
    uint64_t transfer_ = 0;        // counts the transfers; the waiting one's number
    double acknowledged_at_ = -1.0;  // when the MCU acknowledged the waiting request; -1: not yet
    double owed_since_ = -1.0;   // when the failed transfer whose answer is still owed went out; -1: none
    std::optional<std::string> answer_;
    uint64_t dropped_ = 0;
    uint64_t timeouts_ = 0;
    uint64_t late_ = 0;
};

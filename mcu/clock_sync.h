// Clock synchronisation of one MCU: asks the MCU for its clock about once a
// second, fits a decaying linear regression of MCU clock against host send
// time, hands the result to the link queue (which releases queued messages
// by it) and converts between print time, MCU clock and host time.
//
// ClockSyncMain serves the main MCU, whose print time is its clock over its
// nominal frequency; SecondarySync maps a further MCU's clock onto the main
// MCU's print time and is recalibrated periodically.
//
// Threads: open, the conversions and recalibration run on the printer host
// thread; on_clock_reply on the link's dispatch thread; the clock-query
// thread sends "40" and counts it. The estimate is published under a lock as
// one unit; the unanswered count is atomic.
#pragma once

#include "mcu/parse_result.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class SerialLink;

// The clock the MCU had at a host time, and its rate.
struct ClockEstimate {
    double time = 0.0;  // host time, monotonic_seconds scale
    uint64_t clock = 0;
    double freq = 0.0;  // Hz
};

// The regression behind the estimate (a copy, for status and tests).
struct ClockRegression {
    uint64_t newest_clock = 0;
    double min_half_rtt = 999999999.9;
    double min_half_rtt_time = 0.0;
    double mean_send_time = 0.0;
    double send_time_variance = 0.0;
    double mean_clock = 0.0;
    double time_clock_covariance = 0.0;
    double expected_sq_error = 0.0;  // ticks^2
    double last_accepted_time = 0.0;
    int dropped_ahead = 0;  // samples dropped as late replies since the last one used
};

class ClockSync {
public:
    static constexpr double QUERY_PERIOD = 0.9839;   // seconds between clock queries
    static constexpr int MAX_UNANSWERED = 4;         // queries that may go unanswered
    static constexpr int OPEN_SAMPLES = 8;           // clock queries answered during open

    ClockSync() = default;
    virtual ~ClockSync();
    ClockSync(const ClockSync&) = delete;
    ClockSync& operator=(const ClockSync&) = delete;

    // Seeds the estimate from the MCU ("12" -> "70", then eight "40" -> "71")
    // and registers the reply handlers. The link must be open. Throws
    // McuProtocolError for a reply that lacks a parameter and SerialLinkError
    // when the MCU does not answer.
    virtual void open(SerialLink& link) = 0;
    // Back to the nominal frequency, estimate at time 0 and clock 0.
    virtual void reset_frequency() = 0;
    virtual std::string debug_text() const = 0;
    virtual std::string status_text() const = 0;
    virtual uint64_t clock_at_print_time(double print_time) const = 0;
    virtual double print_time_at_clock(uint64_t clock) const = 0;
    // A new (offset, frequency) for the step compression at this print time and host time.
    virtual std::pair<double, double> recalibrate(double print_time, double host_time) = 0;

    // Starts the clock-query thread on the opened link (a stopped earlier one is joined first).
    void start_query_thread();
    // Ends this MCU's query thread and joins it (the main MCU's ends every MCU's).
    virtual void stop_query_threads();

    uint64_t clock_at_host_time(double host_time) const;
    double print_time_at_host_time(double host_time) const;
    // For clocks at or after the estimate's clock.
    double host_time_at_clock(uint64_t clock) const;
    // The 64-bit clock nearest the newest clock with these low 32 bits (a
    // distance of exactly 2^31 counts as ahead).
    uint64_t extend_clock32(uint32_t clock32) const;
    // True while at most MAX_UNANSWERED clock queries are unanswered.
    bool is_responsive() const { return unanswered_.load() <= MAX_UNANSWERED; }

    // Handler of "71": one clock sample. Throws McuProtocolError without parameter "1".
    void on_clock_reply(const ParseResult& reply);
    // Handler of "pong" (no message of the dictionary has that name).
    void on_pong(const ParseResult& reply);
    // The query as a reactor timer: sends "40", counts it, next in QUERY_PERIOD.
    double query_clock_timer(double eventtime);

    // Step 2 of open: the estimate from the "70" reply. Throws McuProtocolError
    // when it lacks parameter "1" or "2".
    void start_from_clock_reply(const ParseResult& reply);

    ClockEstimate estimate() const;
    ClockRegression regression() const;
    double nominal_frequency() const;
    int unanswered_queries() const { return unanswered_.load(); }
    // The MCU's name in error texts ("mcu" until set).
    void set_mcu_name(const std::string& name) { mcu_name_ = name; }
    const std::string& mcu_name() const { return mcu_name_; }

    // For tests: the nominal frequency without a link, and the query thread's
    // wait (given the period; returns true when the thread is to stop).
    void set_nominal_frequency(double freq);
    void set_query_wait(std::function<bool(double)> wait) { query_wait_ = std::move(wait); }
    // The query thread's loop, run on the calling thread.
    void run_query_loop();

protected:
    // The part of open that both kinds share (steps 1 to 4).
    void open_base(SerialLink& link);
    // Sets or clears this MCU's stop flag and wakes its query thread.
    void set_stop(bool stop);
    bool stop_requested() const { return stop_.load(); }

    SerialLink* link_ = nullptr;
    mutable std::mutex state_lock_;  // guards everything below
    double nominal_freq_ = 1.0;
    ClockRegression regression_;
    ClockEstimate estimate_;

private:
    void send_query();
    // Notes that a clock query goes out now (before it is handed to the link).
    void note_query();
    // The host time a clock reply is paired with (`first`: the reply the
    // regression starts from).
    double paired_send_time(double block_time, bool first);
    bool wait_query_period();
    // Hands the link the regression's estimate, held back to the clock of
    // the reply just read, which came back at host time `received`.
    void publish_to_link(const ClockRegression& regression, double freq, uint64_t newest, double received);
    // Hands the link the newest clock of a reply the regression passes over.
    void publish_newest_clock(uint64_t newest, double received);

    std::string mcu_name_ = "mcu";
    // Under state_lock_: when the newest query went out, and the queries
    // sent since the last reply.
    double query_sent_at_ = 0.0;
    int queries_outstanding_ = 0;
    std::atomic<int> unanswered_{0};
    std::atomic<bool> stop_{false};
    std::mutex wait_lock_;
    std::condition_variable wait_cv_;
    std::thread query_thread_;
    std::function<bool(double)> query_wait_;
};

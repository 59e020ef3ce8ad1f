#include "mcu/clock_sync.h"

#include "mcu/clock_ticks.h"
#include "mcu/link/link_thread_priority.h"
#include "mcu/serial_link.h"
#include "mcu/mcu_protocol_error.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// The regression decays by 1/30 per sample; these are 1/30 and 29/30.
constexpr double DECAY = 0.03333333333333333;
constexpr double KEEP = 0.9666666666666667;
// The smallest half round trip ages by 10 microseconds per hour.
constexpr double MIN_RTT_AGEING = 0.00001 / 3600.0;
// A sample more than 5 standard errors (and 0.5 ms) off its prediction is suspect.
constexpr double OUTLIER_FACTOR = 25.0;
constexpr double OUTLIER_FLOOR_SECONDS = 0.0005;
// The prediction error assumed after open or a rejected-but-used sample.
constexpr double RESET_ERROR_SECONDS = 0.001;
// A sample ahead of its prediction is dropped within this time of the last accepted one.
constexpr double OUTLIER_HOLD = 10.0;
// Samples ahead of their predictions in a row of which the last is used all the same.
constexpr int AHEAD_IN_A_ROW = 3;

}  // namespace

ClockSync::~ClockSync()
{
    set_stop(true);
    if (query_thread_.joinable())
        query_thread_.join();
}

void ClockSync::open_base(SerialLink& link)
{
    link_ = &link;
    if (link.transport() != nullptr)
        set_nominal_frequency(link.transport()->clock_freq);
    note_query();
    start_from_clock_reply(link.send_and_wait("12", "70"));
    for (int i = 0; i < OPEN_SAMPLES; ++i) {
        note_query();
        on_clock_reply(link.send_and_wait("40", "71"));
    }
    link.set_response_handler([this](const ParseResult& reply) { on_clock_reply(reply); }, "71", 0);
    link.set_response_handler([this](const ParseResult& reply) { on_pong(reply); }, "pong", 0);
    // Closing the link ends the clock queries that go out on it.
    link.set_close_hook([this] { stop_query_threads(); });
}

void ClockSync::start_from_clock_reply(const ParseResult& reply)
{
    required_int_param(reply, "1", mcu_name_);
    uint32_t clock = static_cast<uint32_t>(required_int_param(reply, "2", mcu_name_));
    const double sent_time = paired_send_time(reply.sent_time, true);
    std::lock_guard<std::mutex> lock(state_lock_);
    regression_ = ClockRegression();
    regression_.newest_clock = clock;
    regression_.mean_clock = clock;
    regression_.mean_send_time = sent_time;
    regression_.expected_sq_error = std::pow(RESET_ERROR_SECONDS * nominal_freq_, 2);
    estimate_.time = sent_time;
    estimate_.clock = clock;
    estimate_.freq = nominal_freq_;
}

void ClockSync::on_clock_reply(const ParseResult& reply)
{
    unanswered_.store(0);
    uint32_t low = static_cast<uint32_t>(required_int_param(reply, "1", mcu_name_));
    const double sent_time = paired_send_time(reply.sent_time, false);

    std::unique_lock<std::mutex> lock(state_lock_);
    ClockRegression& r = regression_;
    // The MCU clock only moves forwards: a smaller low word has wrapped.
    uint64_t clock = (r.newest_clock & ~0xFFFFFFFFull) | low;
    if (low < static_cast<uint32_t>(r.newest_clock))
        clock += 1ull << 32;
    r.newest_clock = clock;
    if (!(sent_time > 1e-15)) {
        // No send time (a retransmitted query): only the newest clock is kept.
        lock.unlock();
        publish_newest_clock(clock, reply.receive_time);
        return;
    }

    double half_rtt = (reply.receive_time - sent_time) * 0.5;
    if (half_rtt < r.min_half_rtt + (sent_time - r.min_half_rtt_time) * MIN_RTT_AGEING) {
        r.min_half_rtt = half_rtt;
        r.min_half_rtt_time = sent_time;
    }

    const double sample = static_cast<double>(clock);
    double time_diff = sent_time - r.mean_send_time;
    double predicted = r.mean_clock + time_diff * estimate_.freq;
    auto is_outlier = [&](double error) {
        double sq = error * error;
        return sq > OUTLIER_FACTOR * r.expected_sq_error && sq > std::pow(OUTLIER_FLOOR_SECONDS * nominal_freq_, 2);
    };
    double sq_error = (sample - predicted) * (sample - predicted);
    if (is_outlier(sample - predicted)) {
        // Ahead of the prediction: most likely a delayed reply. But delays
        // come one at a time: samples ahead again and again mean the
        // prediction's rate is off (the slope of the quick replies of open
        // can be, by percents), and dropping them for the whole hold would let
        // the estimate drift by as much; the third in a row is used.
        // Only a sample that its own round trip cannot explain counts: the
        // MCU read its clock before the reply came back, so at the send it
        // was at least the sample less the round trip. On a starved machine
        // replies come back late many times in a row, and using them would
        // set the estimate ahead by their delay (tens of milliseconds), and
        // step commands would go out before the MCU had room for them.
        if (predicted < sample && sent_time < r.last_accepted_time + OUTLIER_HOLD) {
            double round_trip_ticks = (reply.receive_time - sent_time) * nominal_freq_;
            double least_at_send = sample - std::max(round_trip_ticks, 0.0);
            bool rate_off = least_at_send > predicted && is_outlier(least_at_send - predicted);
            if (!rate_off || r.dropped_ahead + 1 < AHEAD_IN_A_ROW) {
                if (rate_off)
                    ++r.dropped_ahead;
                lock.unlock();
                publish_newest_clock(clock, reply.receive_time);
                return;
            }
        }
        r.expected_sq_error = std::pow(RESET_ERROR_SECONDS * nominal_freq_, 2);
    } else {
        r.last_accepted_time = sent_time;
        r.expected_sq_error = (sq_error * DECAY + r.expected_sq_error) * KEEP;
    }

    r.dropped_ahead = 0;
    r.mean_send_time += time_diff * DECAY;
    r.send_time_variance = (time_diff * time_diff * DECAY + r.send_time_variance) * KEEP;
    double clock_diff = sample - r.mean_clock;
    clock_diff = clock_diff > 0 ? std::trunc(clock_diff) : 0.0;
    r.mean_clock += clock_diff * DECAY;
    r.time_clock_covariance = (time_diff * clock_diff * DECAY + r.time_clock_covariance) * KEEP;
    // With every sample at one send time there is no slope yet: keep the rate.
    double freq = r.send_time_variance > 0 ? r.time_clock_covariance / r.send_time_variance : estimate_.freq;

    estimate_.time = r.mean_send_time + r.min_half_rtt;
    estimate_.clock = static_cast<uint64_t>(r.mean_clock);
    estimate_.freq = freq;
    ClockRegression published = r;
    lock.unlock();
    publish_to_link(published, freq, clock, reply.receive_time);
}

void ClockSync::publish_to_link(const ClockRegression& r, double freq, uint64_t newest, double received)
{
    linkqueue* queue = link_ != nullptr ? link_->link_queue() : nullptr;
    if (queue == nullptr)
        return;
    // The link releases messages against a clock a little behind the
    // estimate (three standard errors), so that nothing goes out early.
    // It releases each step command once that clock reaches the clock its
    // move slot frees. The regression learns from replies a starved machine
    // held back, and can then run ahead of the MCU by their delay, tens of
    // milliseconds: step commands would go out before the MCU had room for
    // them. A reply's clock had passed when the reply came back, and bounds
    // the MCU's clock from below (to within the rate's error until the next
    // reply): the line never runs ahead of it.
    clock_est line = {};
    line.freq = freq;
    line.ref_time = r.mean_send_time + 0.001;
    line.ref_clock = static_cast<uint64_t>(static_cast<int64_t>(r.mean_clock - 3.0 * std::sqrt(r.expected_sq_error)));
    clock_est_hold_back(&line, newest, received);
    linkqueue_set_clock_est(queue, line.freq, line.ref_time, line.ref_clock, r.newest_clock);
}

void ClockSync::publish_newest_clock(uint64_t newest, double received)
{
    // The link extends every 32-bit clock it reads (the trigger reports among
    // them) around its latest clock: one left behind by more than 2^31 ticks
    // (about 10 s at 200 MHz) while samples are passed over would place those
    // clocks a whole wrap early, and a deadline worked out from one would hold
    // its queue for ever. So the latest clock follows every reply.
    linkqueue* queue = link_ != nullptr ? link_->link_queue() : nullptr;
    if (queue == nullptr)
        return;
    clock_est current;
    linkqueue_get_clock_est(queue, &current);
    clock_est_hold_back(&current, newest, received);
    linkqueue_set_clock_est(queue, current.freq, current.ref_time, current.ref_clock, newest);
}

void ClockSync::on_pong(const ParseResult& reply)
{
    auto data = reply.string_params.find("data");
    size_t length = data != reply.string_params.end() ? data->second.size() : 0;
    std::printf("data_count: %zu data: \n:data\n", length);
}

uint64_t ClockSync::clock_at_host_time(double host_time) const
{
    ClockEstimate est = estimate();
    return ticks_toward_zero((host_time - est.time) * est.freq + static_cast<double>(est.clock));
}

double ClockSync::print_time_at_host_time(double host_time) const
{
    return print_time_at_clock(clock_at_host_time(host_time));
}

double ClockSync::host_time_at_clock(uint64_t clock) const
{
    ClockEstimate est = estimate();
    return static_cast<double>(static_cast<int64_t>(clock - est.clock)) / est.freq + est.time;
}

uint64_t ClockSync::extend_clock32(uint32_t clock32) const
{
    uint64_t newest;
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        newest = regression_.newest_clock;
    }
    uint32_t ahead = clock32 - static_cast<uint32_t>(newest);
    if (ahead <= 0x80000000u)
        return newest + ahead;
    return newest - (0x100000000ull - ahead);
}

ClockEstimate ClockSync::estimate() const
{
    std::lock_guard<std::mutex> lock(state_lock_);
    return estimate_;
}

ClockRegression ClockSync::regression() const
{
    std::lock_guard<std::mutex> lock(state_lock_);
    return regression_;
}

double ClockSync::nominal_frequency() const
{
    std::lock_guard<std::mutex> lock(state_lock_);
    return nominal_freq_;
}

void ClockSync::set_nominal_frequency(double freq)
{
    std::lock_guard<std::mutex> lock(state_lock_);
    nominal_freq_ = freq;
}

double ClockSync::query_clock_timer(double eventtime)
{
    send_query();
    return eventtime + QUERY_PERIOD;
}

void ClockSync::note_query()
{
    std::lock_guard<std::mutex> lock(state_lock_);
    query_sent_at_ = monotonic_seconds();
    ++queries_outstanding_;
}

// A reply's block carries the send time of the newest host block it
// acknowledges. A firmware that acknowledges a block only once its commands
// have run answers the query in a block that acknowledges the blocks before
// it, sent perhaps a second earlier, and on a line with no modelled byte time
// the query's own block may carry a time from just before the query was
// handed over. Either would pair the MCU's clock with a host time before the
// query existed. With one query outstanding the reply is that query's, and
// the clock was read after the query went out: the later of the two times is
// the sounder one. With several outstanding (a reply lost) it is not known
// which one is answered, and the block's time stands alone.
//
// A block without a time (none acknowledged yet, or a retransmission) gives
// a sample no time; only the first reply, which the regression starts from
// with a millisecond's error allowed, takes its query's.
double ClockSync::paired_send_time(double block_time, bool first)
{
    std::lock_guard<std::mutex> lock(state_lock_);
    const bool one_outstanding = queries_outstanding_ == 1;
    queries_outstanding_ = 0;
    if (!one_outstanding)
        return block_time;
    if (!(block_time > 1e-15))
        return first ? query_sent_at_ : block_time;
    return std::max(block_time, query_sent_at_);
}

void ClockSync::send_query()
{
    note_query();
    if (link_ != nullptr)
        link_->send("40", 0, 0);
    unanswered_.fetch_add(1);
}

void ClockSync::set_stop(bool stop)
{
    {
        std::lock_guard<std::mutex> lock(wait_lock_);
        stop_.store(stop);
    }
    wait_cv_.notify_all();
}

bool ClockSync::wait_query_period()
{
    if (query_wait_)
        return query_wait_(QUERY_PERIOD);
    std::unique_lock<std::mutex> lock(wait_lock_);
    return wait_cv_.wait_for(lock, std::chrono::duration<double>(QUERY_PERIOD), [this] { return stop_.load(); });
}

void ClockSync::run_query_loop()
{
    link_thread_take_realtime();
    while (!stop_requested()) {
        send_query();
        if (wait_query_period())
            break;
    }
}

void ClockSync::start_query_thread()
{
    if (query_thread_.joinable()) {
        if (!stop_requested())
            return;  // still running
        query_thread_.join();
    }
    query_thread_ = std::thread(&ClockSync::run_query_loop, this);
}

void ClockSync::stop_query_threads()
{
    set_stop(true);
    if (query_thread_.joinable() && query_thread_.get_id() != std::this_thread::get_id())
        query_thread_.join();
}

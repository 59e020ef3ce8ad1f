#include "drivers/tmc_uart_link.h"

#include "mcu/mcu_command.h"
#include "mcu/serial_link.h"
#include "platform/clock.h"

#include <algorithm>
#include <chrono>

TMCUartLinkWire::TMCUartLinkWire(SerialLink& link, int oid, commandqueue* queue, std::vector<int> select_oids,
                                 double bound)
    : link_(link), oid_(oid), queue_(queue), select_oids_(std::move(select_oids)), bound_(bound)
{
    link_.set_response_handler([this](const ParseResult& answer) { on_answer(answer); }, "86", oid_);
}

TMCUartLinkWire::~TMCUartLinkWire()
{
    link_.remove_response_handler("86", oid_);
}

void TMCUartLinkWire::on_answer(const ParseResult& answer)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (owed_since_ >= 0.0) {
        // The firmware answers in turn: this is the failed transfer's.
        owed_since_ = -1.0;
        ++late_;
        answered_.notify_all();
        return;
    }
    if (!waiting_ || (answer.sent_time > 0.0 && answer.sent_time < request_time_)) {
        ++dropped_;
        return;
    }
    auto data = answer.string_params.find("2");
    answer_ = data == answer.string_params.end() ? std::string() : data->second;
    waiting_ = false;
    answered_.notify_all();
}

std::optional<std::string> TMCUartLinkWire::transfer(const std::string& request, int receive, uint64_t clock)
{
    std::unique_lock<std::mutex> guard(lock_);
    if (owed_since_ >= 0.0) {
        const double left = owed_since_ + LATE_BOUND - monotonic_seconds();
        if (left > 0.0)
            answered_.wait_for(guard, std::chrono::duration<double>(left), [this] { return owed_since_ < 0.0; });
        // Not come: none will (a silent driver); one later still is told
        // apart by the time it was sent.
        owed_since_ = -1.0;
    }
    waiting_ = true;
    answer_.reset();
    request_time_ = monotonic_seconds();
    guard.unlock();
    // Sent outside the lock: the dispatch thread may answer at once.
    send_mcu_command(link_,
                     McuCommand("41 id=" + std::to_string(oid_) + " 3=" + std::to_string(receive), {request}),
                     clock, clock, queue_);
    double delay = 0.0;
    if (clock != 0 && seconds_until_)
        delay = std::max(0.0, seconds_until_(clock));
    guard.lock();
    const bool done =
        answered_.wait_for(guard, std::chrono::duration<double>(bound_ + delay), [this] { return !waiting_; });
    if (!done) {
        waiting_ = false;
        ++timeouts_;
        owed_since_ = request_time_ + delay;
        return std::nullopt;
    }
    return answer_;
}

void TMCUartLinkWire::set_select(size_t index, int level)
{
    if (index >= select_oids_.size())
        return;
    link_.send("62 id=" + std::to_string(select_oids_[index]) + " 2=" + std::to_string(level), 0, 0, queue_);
}

uint64_t TMCUartLinkWire::dropped() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

uint64_t TMCUartLinkWire::timeouts() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return timeouts_;
}

uint64_t TMCUartLinkWire::late() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return late_;
}

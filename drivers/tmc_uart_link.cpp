#include "drivers/tmc_uart_link.h"

#include "mcu/mcu_command.h"
#include "mcu/serial_link.h"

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
    if (!waiting_) {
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
    waiting_ = true;
    answer_.reset();
    guard.unlock();
    // Sent outside the lock: the dispatch thread may answer at once.
    send_mcu_command(link_,
                     McuCommand("41 id=" + std::to_string(oid_) + " 3=" + std::to_string(receive), {request}),
                     clock, clock, queue_);
    double wait = bound_;
    if (clock != 0 && seconds_until_)
        wait += std::max(0.0, seconds_until_(clock));
    guard.lock();
    const bool done = answered_.wait_for(guard, std::chrono::duration<double>(wait), [this] { return !waiting_; });
    if (!done) {
        waiting_ = false;
        ++timeouts_;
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

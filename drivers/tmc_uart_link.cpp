/*
 * Carries one request at a time to the firmware and blocks the calling thread until its answer or
 * a deadline. The caller runs transfer(), while the link's callbacks on_answer() and
 * on_acknowledged() fill in the shared state under lock_ and wake it through answered_. A failed
 * transfer can leave a debt in owed_since_, which the next answer or the next transfer settles.
 * Calls to transfer() must not overlap, since waiting_, answer_ and transfer_ describe a single
 * request.
 */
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
    // The handler holds this object's address, so the destructor has to unregister it under the
    // same name and oid.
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
    if (!waiting_) {
        ++dropped_;
        return;
    }
    auto data = answer.string_params.find("2");
    // An answer lacking "2" becomes an empty string, which transfer() returns as a value, distinct
    // from the nullopt of a failure.
    answer_ = data == answer.string_params.end() ? std::string() : data->second;
    waiting_ = false;
    answered_.notify_all();
}

void TMCUartLinkWire::on_acknowledged(uint64_t transfer)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A late notice for transfer 7 must not start the bound of transfer 8, and a second notice for
    // 8 must not push its start later.
    if (transfer != transfer_ || acknowledged_at_ >= 0.0)
        return;
    acknowledged_at_ = monotonic_seconds();
    answered_.notify_all();
}

std::optional<std::string> TMCUartLinkWire::transfer(const std::string& request, int receive, uint64_t clock)
{
    if (!link_.is_open())
        return std::nullopt;
    const EncodedCommand encoded = encode_mcu_command(
        link_.dictionary(), McuCommand("41 id=" + std::to_string(oid_) + " 3=" + std::to_string(receive), {request}));
    if (!encoded.ok())
        throw McuCommandError(encoded.error_text() + " (\"41\" of TMC UART " + std::to_string(oid_) + ")");
    std::unique_lock<std::mutex> guard(lock_);
    if (owed_since_ >= 0.0) {
        // A failure at 10.0 s and a new transfer at 10.2 s leave at most 0.3 s to wait here.
        const double left = owed_since_ + LATE_BOUND - monotonic_seconds();
        if (left > 0.0)
            answered_.wait_for(guard, std::chrono::duration<double>(left), [this] { return owed_since_ < 0.0; });
        // Not come: none will (an MCU that answers nothing).
        owed_since_ = -1.0;
    }
    waiting_ = true;
    answer_.reset();
    acknowledged_at_ = -1.0;
    const uint64_t number = ++transfer_;
    const double sent_at = monotonic_seconds();
    guard.unlock();
    // Sent outside the lock: the dispatch thread may answer at once.
    const uint64_t token = link_.send_raw_watched(encoded.bytes.data(), static_cast<int>(encoded.bytes.size()), clock,
                                                  clock, queue_, [this, number] { on_acknowledged(number); });
    double delay = 0.0;
    if (clock != 0 && seconds_until_)
        delay = std::max(0.0, seconds_until_(clock));
    guard.lock();
    // First the link delivers the request (its bound covers retransmissions),
    // then the firmware has the bound (and the time until a timed request's
    // clock) to answer.
    if (token != 0) {
        // An answer can be handled before the acknowledgement notice, so either one ends this
        // wait.
        const double left = sent_at + LINK_BOUND + delay - monotonic_seconds();
        answered_.wait_for(guard, std::chrono::duration<double>(std::max(0.0, left)),
                           [this] { return !waiting_ || acknowledged_at_ >= 0.0; });
    }
    bool done = !waiting_;
    if (!done && acknowledged_at_ >= 0.0) {
        // With a bound of 0.1 s and no delay, an acknowledgement 0.3 s after sending allows the
        // answer until 0.4 s.
        const double left = acknowledged_at_ + bound_ + delay - monotonic_seconds();
        done = answered_.wait_for(guard, std::chrono::duration<double>(std::max(0.0, left)),
                                  [this] { return !waiting_; });
    }
    if (!done) {
        waiting_ = false;
        ++timeouts_;
        // Token 0 skipped the first wait and leaves no debt, so the next transfer need not pause
        // for it.
        if (token != 0)
            owed_since_ = monotonic_seconds();  // its answer may still come
        guard.unlock();
        link_.forget_watch(token);
        return std::nullopt;
    }
    std::optional<std::string> answer = answer_;
    guard.unlock();
    link_.forget_watch(token);
    return answer;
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

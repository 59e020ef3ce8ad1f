/*
 * Collects link reports and plays the MCU's end of a socket pair by hand. The queue owns the
 * traffic on fds_[0], while the peer reads and writes fds_[1], so writes(), blocks() and reply()
 * see exactly what crosses the transport. No event runs by itself: a test queues messages or
 * replies, then calls an event, deliver() or turn() with a time of its choosing.
 */
#include "tests/mcu/link_test_support.h"

#include "mcu/link/link_report.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The sink is a plain function without a context argument, so its reports land in file-level state
// shared by all captures. The lock is needed because a queue's thread may report while the test
// reads.
std::mutex report_lock;
std::vector<std::string> collected;

void collect_report(const char* text)
{
    std::lock_guard<std::mutex> guard(report_lock);
    collected.emplace_back(text);
}

}  // namespace

ReportCapture::ReportCapture()
{
    // Cleared before the sink is installed, so a capture starts without the reports of an earlier
    // one.
    std::lock_guard<std::mutex> guard(report_lock);
    collected.clear();
    linkqueue_set_report_sink(collect_report);
}

ReportCapture::~ReportCapture()
{
    linkqueue_set_report_sink(nullptr);
}

std::vector<std::string> ReportCapture::reports() const
{
    std::lock_guard<std::mutex> guard(report_lock);
    return collected;
}

bool ReportCapture::contains(const std::string& text) const
{
    std::lock_guard<std::mutex> guard(report_lock);
    return std::any_of(collected.begin(), collected.end(),
                       [&](const std::string& report) { return report.find(text) != std::string::npos; });
}

ScriptedPeer::ScriptedPeer()
{
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_) != 0)
        return;
    queue_ = linkqueue_create(fds_[0], 'u', false);
    sender_ = commandqueue_alloc();
}

ScriptedPeer::~ScriptedPeer()
{
    linkqueue_free(queue_);
    commandqueue_free(sender_);
    for (int fd : fds_) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::vector<Bytes> ScriptedPeer::writes()
{
    std::vector<Bytes> result;
    for (;;) {
        uint8_t buffer[8192];
        // Each recv() takes one whole write, because the socket keeps message boundaries.
        // MSG_DONTWAIT turns an empty socket into an error, which ends the loop instead of
        // blocking.
        ssize_t n = ::recv(fds_[1], buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n <= 0)
            break;
        result.emplace_back(buffer, buffer + n);
    }
    return result;
}

std::vector<Bytes> ScriptedPeer::blocks()
{
    std::vector<Bytes> result;
    // This drains the socket, so a writes() call right after blocks() finds nothing.
    for (const Bytes& write : writes()) {
        size_t pos = 0;
        int resync = 0;
        while (pos < write.size()) {
            // A positive length is a complete block, a negative one the number of bytes to skip,
            // such as a leading sync byte, and zero means the rest is incomplete.
            int length = linkmsg_check_block(&resync, write.data() + pos, write.size() - pos);
            if (length == 0)
                break;
            if (length > 0)
                result.emplace_back(write.begin() + static_cast<long>(pos),
                                    write.begin() + static_cast<long>(pos) + length);
            pos += static_cast<size_t>(length > 0 ? length : -length);
        }
    }
    return result;
}

void ScriptedPeer::reply(const Bytes& bytes)
{
    ssize_t n = ::send(fds_[1], bytes.data(), bytes.size(), 0);
    (void)n;
}

void ScriptedPeer::reply_block(uint64_t sequence, const Bytes& payload)
{
    reply(framed_block(payload, sequence));
}

void ScriptedPeer::send(const Bytes& message, uint64_t earliest_clock, uint64_t required_clock,
                        uint64_t notify_token, commandqueue* sender)
{
    linkqueue_send(queue_, sender != nullptr ? sender : sender_, message.data(), static_cast<int>(message.size()),
                   earliest_clock, required_clock, notify_token);
}

void ScriptedPeer::deliver(double now)
{
    // One input event need not take all replies, as each is a separate socket message, so it
    // repeats until poll finds none.
    while (input_waiting())
        input(now);
}

bool ScriptedPeer::input_waiting() const
{
    struct pollfd poll_fd = {fds_[0], POLLIN, 0};
    return ::poll(&poll_fd, 1, 0) > 0 && (poll_fd.revents & POLLIN);
}

void ScriptedPeer::turn(double now)
{
    // Timers run first, so what they write or reschedule is settled before the descriptors are
    // served. The zero timeout keeps the call from waiting.
    pollloop_run_timers(queue_->loop, now);
    pollloop_poll_once(queue_->loop, now, 0);
}

Bytes message_of(uint8_t id, size_t length)
{
    // `length` must be at least 1, since the id overwrites the first filler byte.
    Bytes message(length, 0x22);
    message[0] = id;
    return message;
}

Bytes block_payload(const Bytes& block)
{
    if (block.size() < BLOCK_MIN)
        return Bytes();
    // Two bytes of header and three of trailer surround the payload, so a 64-byte block yields 59.
    return Bytes(block.begin() + 2, block.end() - 3);
}

Bytes framed_block(const Bytes& payload, uint64_t sequence)
{
    Bytes block(payload.size() + BLOCK_MIN);
    // The payload has to be in place before frame_block(), which receives no payload of its own
    // and completes the block around it.
    std::copy(payload.begin(), payload.end(), block.begin() + 2);
    frame_block(block.data(), payload.size(), sequence);
    return block;
}

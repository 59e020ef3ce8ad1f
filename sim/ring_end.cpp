/*
 * Moves bytes between a consumer and two rings in memory shared with the host, one for each
 * direction. on_tick attaches to the host's pages or lets them go, and on_poll takes the host's
 * connection and its doorbells. A doorbell updates the host's indices, hands waiting bytes to the
 * consumer, writes queued chunks that now fit and is answered when an index moved. The page
 * pointers are set only between try_attach and detach, so running() is checked before a page is
 * touched.
 */
#include "sim/ring_end.h"

#include "mcu/ring/msgbox.h"
#include "mcu/ring/page_words.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

RingEnd::~RingEnd()
{
    if (connection_fd_ >= 0)
        ::close(connection_fd_);
}

bool RingEnd::open(std::string* error)
{
    return devices_.publish(error);
}

void RingEnd::collect_poll(std::vector<struct pollfd>* fds)
{
    fds->push_back({devices_.listen_fd(), POLLIN, 0});
    if (connection_fd_ >= 0)
        fds->push_back({connection_fd_, POLLIN, 0});
}

void RingEnd::on_poll(const std::vector<struct pollfd>& fds, double now)
{
    for (const struct pollfd& entry : fds) {
        if (entry.revents == 0)
            continue;
        // accept_host opens the new socket before it closes the old one, so the two numbers differ
        // and an entry left for the old connection matches neither branch.
        if (entry.fd == devices_.listen_fd())
            accept_host();
        else if (entry.fd == connection_fd_)
            read_doorbells(now);
    }
}

void RingEnd::on_tick(double now)
{
    if (!running())
        try_attach();
    else if (page_word_load(dsp_page_, WORD_STATE) != 1)
        detach("the host created a fresh buffer");
    if (running() && !queue_.empty() && write_queued())
        ring_doorbell();
    if (consumer_ != nullptr && running())
        consumer_->tick(*this, now);
}

void RingEnd::send(const uint8_t* bytes, size_t length)
{
    // The upper limit matters because write_queued never skips the front chunk: one that could not
    // fit would hold back all behind it.
    if (length == 0 || length > RING_MAX_PENDING)
        return;
    queue_.emplace_back(bytes, bytes + length);
    queued_bytes_ += length;
    if (running() && write_queued())
        ring_doorbell();
}

size_t RingEnd::send_room() const
{
    if (!running())
        return 0;
    // One byte stays free, as in write_queued: with 100 free and 30 queued the room is 69.
    size_t free_now = ring_free() - 1;
    return free_now > queued_bytes_ ? free_now - queued_bytes_ : 0;
}

// The host is ready for the DSP when its ARM window names both pages and its
// own page carries the words it writes while waiting (12, 12, state 1).
void RingEnd::try_attach()
{
    const uint8_t* window = devices_.arm_window();
    if (window == nullptr)
        return;
    uint32_t state = page_word_load(window, WORD_STATE);
    uint32_t to_dsp = page_word_load(window, WORD_WRITE_INDEX);
    uint32_t to_host = page_word_load(window, WORD_READ_INDEX);
    if ((state != 1 && state != 2) || to_dsp == 0 || to_host == 0)
        return;
    uint32_t base = 0;
    uint32_t length = 0;
    uint8_t* buffer = devices_.map_buffer(to_dsp, &base, &length);
    if (buffer == nullptr)
        return;
    if (to_dsp - base > length - PAGE_SIZE_BYTES || to_host < base || to_host - base > length - PAGE_SIZE_BYTES)
        return;
    uint8_t* arm_page = buffer + (to_dsp - base);
    if (page_word_load(arm_page, WORD_STATE) != 1 || page_word_load(arm_page, WORD_WRITE_INDEX) != RING_FIRST)
        return;
    arm_page_ = arm_page;
    dsp_page_ = buffer + (to_host - base);
    read_index_ = write_index_ = host_read_ = host_write_ = RING_FIRST;
    // Chunks queued before the host was ready are dropped here, so the stream starts with what is
    // sent from now on.
    queue_.clear();
    queued_bytes_ = 0;
    page_word_store(dsp_page_, WORD_READ_INDEX, RING_FIRST);
    page_word_store(dsp_page_, WORD_WRITE_INDEX, RING_FIRST);
    // The state goes last, so that both indices are set before the host can read 1.
    page_word_store(dsp_page_, WORD_STATE, 1);
    if (consumer_ != nullptr)
        consumer_->reset();
    std::printf("ring: ready\n");
    std::fflush(stdout);
}

void RingEnd::detach(const char* why)
{
    std::printf("ring: %s, waiting for the host\n", why);
    std::fflush(stdout);
    // The host's connection stays open; only the pages and the queue are given up, and on_tick
    // tries to attach again.
    arm_page_ = nullptr;
    dsp_page_ = nullptr;
    queue_.clear();
    queued_bytes_ = 0;
}

void RingEnd::accept_host()
{
    int fd = ::accept4(devices_.listen_fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (connection_fd_ >= 0)
        ::close(connection_fd_);
    connection_fd_ = fd;
}

void RingEnd::read_doorbells(double now)
{
    for (;;) {
        uint8_t message[16];
        ssize_t n = ::recv(connection_fd_, message, sizeof(message), MSG_DONTWAIT);
        // Nothing is left to read, or a signal cut in; in either case the next poll reports
        // whatever remains.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n <= 0) {
            ::close(connection_fd_);
            connection_fd_ = -1;
            return;
        }
        // The buffer is larger than a doorbell so that a longer receive shows as a length other
        // than 4 instead of being cut to fit.
        if (n != 4) {
            ++protocol_errors_;
            continue;
        }
        uint16_t host_read = 0;
        uint16_t host_write = 0;
        doorbell_unpack(message, &host_read, &host_write);
        on_host_doorbell(host_read, host_write, time_read(now));
    }
}

void RingEnd::on_host_doorbell(uint16_t host_read, uint16_t host_write, double now)
{
    if (!running())
        return;
    // The host's read index may only move over bytes the DSP wrote, and both
    // indices must lie in the ring.
    if (!ring_index_valid(host_read) || !ring_index_valid(host_write)
        || ring_distance(host_read_, host_read) > ring_distance(host_read_, write_index_)) {
        ++protocol_errors_;
        std::printf("ring: host doorbell with bad indices %u/%u\n", host_read, host_write);
        std::fflush(stdout);
        return;
    }
    host_read_ = host_read;
    host_write_ = host_write;
    uint32_t before_read = read_index_;
    uint32_t before_write = write_index_;
    consume_host_bytes(now);
    write_queued();
    // A doorbell that moved nothing gets no answer, so the exchange can come to rest.
    if (read_index_ != before_read || write_index_ != before_write)
        ring_doorbell();
}

void RingEnd::consume_host_bytes(double now)
{
    uint32_t pending = ring_distance(read_index_, host_write_);
    if (pending == 0 || consumer_ == nullptr)
        return;
    uint8_t bytes[RING_SIZE];
    // With 30 bytes pending and 10 left before the ring's end, 10 are copied from here and 20 from
    // RING_FIRST, giving the consumer one unbroken run.
    uint32_t first = std::min(pending, RING_END - read_index_);
    std::memcpy(bytes, arm_page_ + read_index_, first);
    std::memcpy(bytes + first, arm_page_ + RING_FIRST, pending - first);
    size_t taken = consumer_->consume(*this, bytes, pending, now);
    // Bytes not taken stay in the ring and are offered again at the next doorbell.
    taken = std::min<size_t>(taken, pending);
    read_index_ = ring_advance(read_index_, static_cast<uint32_t>(taken));
    bytes_consumed_ += taken;
    page_word_store(dsp_page_, WORD_READ_INDEX, read_index_);
}

uint32_t RingEnd::ring_free() const
{
    // Equal indices mean that the whole ring is free. With host read 12 and write 100 the unsigned
    // difference wraps, and adding RING_SIZE brings it back to RING_SIZE - 88.
    return host_read_ > write_index_ ? host_read_ - write_index_ : host_read_ - write_index_ + RING_SIZE;
}

// Writes the queued chunks that fit, whole, and then publishes the new write
// index. True when something was written.
bool RingEnd::write_queued()
{
    bool wrote = false;
    // Strictly less keeps one byte free, because a full ring would have equal indices and look
    // empty.
    while (!queue_.empty() && queue_.front().size() < ring_free()) {
        const std::vector<uint8_t>& chunk = queue_.front();
        uint32_t length = static_cast<uint32_t>(chunk.size());
        uint32_t first = std::min(length, RING_END - write_index_);
        std::memcpy(dsp_page_ + write_index_, chunk.data(), first);
        std::memcpy(dsp_page_ + RING_FIRST, chunk.data() + first, length - first);
        write_index_ = ring_advance(write_index_, length);
        bytes_written_ += length;
        queued_bytes_ -= length;
        queue_.pop_front();
        wrote = true;
    }
    if (wrote)
        page_word_store(dsp_page_, WORD_WRITE_INDEX, write_index_);
    return wrote;
}

void RingEnd::ring_doorbell()
{
    if (connection_fd_ < 0)
        return;
    uint8_t message[4];
    doorbell_pack(message, static_cast<uint16_t>(read_index_), static_cast<uint16_t>(write_index_));
    ::send(connection_fd_, message, sizeof(message), MSG_DONTWAIT | MSG_NOSIGNAL);
}

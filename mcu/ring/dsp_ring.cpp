/*
 * Moves bytes between host and DSP through two one-way rings in shared pages: the host writes its
 * data and indices into arm_page and reads those of the DSP from dsp_page. dsp_ring_setup must
 * come first, then dsp_ring_wait_ready, before data flows. A write waits for room, copies, then
 * publishes the new index. A read only notes how far it got, and dsp_ring_commit_read or
 * dsp_ring_consume makes that final. All functions share one state without a lock of their own,
 * and errors end in its error text.
 */
#include "mcu/ring/dsp_ring.h"

#include "platform/clock.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/page_words.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// index_mirror holds, in order, the host's write index, the host's read position (possibly not yet
// committed), the DSP's write index and the DSP's read index.
DspRingState ring;

void flush(const void* address, size_t length)
{
    if (ring.flush != nullptr && length > 0)
        ring.flush(address, length);
}

void write_host_words()
{
    // The 12 bytes are the three words read index, write index and state. The flush after the
    // stores is what brings them to the DSP when the page is cached.
    flush(ring.arm_page + WORD_READ_INDEX, 12);
    page_word_store(ring.arm_page, WORD_READ_INDEX, ring.rd_index);
    page_word_store(ring.arm_page, WORD_WRITE_INDEX, ring.wr_index);
    page_word_store(ring.arm_page, WORD_STATE, ring.state);
    flush(ring.arm_page + WORD_READ_INDEX, 12);
}

void read_dsp_words()
{
    // Flushed before loading, so that the words come from shared memory and not from an old cached
    // copy.
    flush(ring.dsp_page + WORD_READ_INDEX, 12);
    ring.dsp_words[0] = page_word_load(ring.dsp_page, WORD_READ_INDEX);
    ring.dsp_words[1] = page_word_load(ring.dsp_page, WORD_WRITE_INDEX);
    ring.dsp_words[2] = page_word_load(ring.dsp_page, WORD_STATE);
}

// The DSP's read index in the host's ring: from its last doorbell, or as it
// reported it when it became ready.
uint32_t dsp_read_index()
{
    return ring.doorbell_received ? ring.doorbell_in[0] : ring.index_mirror[3];
}

// A DSP read index must stay in the ring and may only move forward over bytes
// the host has written.
int check_dsp_read_index(uint32_t index)
{
    if (!ring_index_valid(index))
        return dsp_ring_fail("DSP read index %u outside the ring (12..4083)", index);
    uint32_t previous = ring.index_mirror[3];
    // Distances are taken around the ring. With previous 100 and the host's write index 300, an
    // index of 250 passes (150 of 200 bytes), 350 is refused, and so is 50, which counts as nearly
    // a full turn.
    if (ring_index_valid(previous) && ring_distance(previous, index) > ring_distance(previous, ring.wr_index))
        return dsp_ring_fail("DSP read index %u passes the host's write index %u", index, ring.wr_index);
    return 0;
}

uint32_t free_bytes(uint32_t dsp_read)
{
    // Equal indices mean an empty ring, so the whole RING_SIZE is free then.
    return dsp_read > ring.wr_index ? dsp_read - ring.wr_index : dsp_read - ring.wr_index + RING_SIZE;
}

}  // namespace

DspRingState& dsp_ring_state()
{
    return ring;
}

// Returns -1 in every case, so callers can report and return in one statement. The text is cut to
// the size of the error buffer.
int dsp_ring_fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(ring.error, sizeof(ring.error), format, args);
    va_end(args);
    std::printf("dsp link error: %s\n", ring.error);
    return -1;
}

void dsp_ring_setup(uint8_t* arm_page, uint8_t* dsp_page)
{
    ring.arm_page = arm_page;
    ring.dsp_page = dsp_page;
    ring.rd_index = RING_FIRST;
    ring.wr_index = RING_FIRST;
    ring.state = 1;
    ring.error[0] = '\0';
    write_host_words();
    // With all mirrors at the same index the ring counts as empty, and dsp_ring_has_unread gives
    // false.
    for (uint16_t& value : ring.index_mirror)
        value = RING_FIRST;
    ring.doorbell_out[0] = RING_FIRST;
    ring.doorbell_out[1] = RING_FIRST;
}

void dsp_ring_set_flush_callback(void (*routine)(const void* address, size_t length))
{
    ring.flush = routine;
}

int dsp_ring_wait_ready()
{
    ring.rd_index = RING_FIRST;
    ring.wr_index = RING_FIRST;
    ring.state = 1;
    double deadline = monotonic_seconds() + ring.ready_timeout;
    for (;;) {
        ::msync(ring.dsp_page, PAGE_SIZE_BYTES, MS_INVALIDATE);
        read_dsp_words();
        // Written again on each pass, so the host's words stand even if the page was changed
        // during the wait.
        write_host_words();
        if (ring.dsp_words[2] == 1)
            break;
        // Tested after the state word, so the DSP's page is looked at once even with a timeout of
        // zero.
        if (monotonic_seconds() >= deadline)
            return dsp_ring_fail("the DSP did not report ready within %.0f s", ring.ready_timeout);
        ::usleep(10000);
    }
    if (!ring_index_valid(ring.dsp_words[0]) || !ring_index_valid(ring.dsp_words[1]))
        return dsp_ring_fail("the DSP reported ready with ring indices %u/%u outside 12..4083", ring.dsp_words[0],
                             ring.dsp_words[1]);
    // Both indices were checked above, so narrowing them to 16 bits loses nothing.
    ring.index_mirror[2] = static_cast<uint16_t>(ring.dsp_words[1]);
    ring.index_mirror[3] = static_cast<uint16_t>(ring.dsp_words[0]);
    return 0;
}

int dsp_ring_write(const uint8_t* bytes, uint32_t length)
{
    // Nothing is written for an oversized block; the unchanged write index is returned.
    if (length > 4000)
        return static_cast<int>(ring.wr_index);
    double deadline = monotonic_seconds() + ring.room_timeout;
    for (;;) {
        // Read and checked anew on each pass, since the DSP's index may have moved during the
        // wait.
        uint32_t dsp_read = dsp_read_index();
        if (check_dsp_read_index(dsp_read) != 0)
            return -1;
        // Strictly less: a write that used the last free byte would make both indices equal, and
        // the full ring would look empty.
        if (length < free_bytes(dsp_read))
            break;
        double left = deadline - monotonic_seconds();
        if (left <= 0)
            return dsp_ring_fail("no room for %u bytes in the DSP's ring within %.0f s", length, ring.room_timeout);
        int waited = msgbox_wait(left);
        if (waited < 0)
            return -1;
    }
    uint32_t dsp_read = dsp_read_index();
    ring.dsp_words[0] = dsp_read;
    ring.index_mirror[3] = static_cast<uint16_t>(dsp_read);

    // Split at the end of the ring: from index 4000, 100 bytes go as 84 up to 4083 and 16 from 12
    // on, and the write index becomes 28.
    uint32_t first = std::min(length, RING_END - ring.wr_index);
    std::memcpy(ring.arm_page + ring.wr_index, bytes, first);
    flush(ring.arm_page + ring.wr_index, first);
    if (first < length) {
        std::memcpy(ring.arm_page + RING_FIRST, bytes + first, length - first);
        flush(ring.arm_page + RING_FIRST, length - first);
    }
    ring.wr_index = ring_advance(ring.wr_index, length);
    ring.state = 1;
    // Published only after the data has been copied and flushed; earlier, the DSP could read bytes
    // that are not there yet.
    write_host_words();
    ring.index_mirror[0] = static_cast<uint16_t>(ring.wr_index);
    return static_cast<int>(ring.wr_index);
}

int dsp_ring_read(uint8_t* buffer, uint32_t room)
{
    read_dsp_words();
    uint32_t write_index = ring.dsp_words[1];
    if (!ring_index_valid(write_index))
        return dsp_ring_fail("DSP write index %u outside the ring (12..4083)", write_index);
    // Equal indices mean nothing new; the read position falls back to the committed one.
    if (write_index == ring.rd_index) {
        ring.index_mirror[1] = static_cast<uint16_t>(ring.rd_index);
        return 0;
    }
    // A small buffer takes only part of the data. For a read index of 4080 and a write index of 20
    // the distance is 12: 4 bytes up to the end, then 8 from the start.
    uint32_t count = std::min(ring_distance(ring.rd_index, write_index), room);
    uint32_t first = std::min(count, RING_END - ring.rd_index);
    flush(ring.dsp_page + ring.rd_index, first);
    std::memcpy(buffer, ring.dsp_page + ring.rd_index, first);
    if (first < count) {
        flush(ring.dsp_page + RING_FIRST, count - first);
        std::memcpy(buffer + first, ring.dsp_page + RING_FIRST, count - first);
    }
    ring.index_mirror[2] = static_cast<uint16_t>(write_index);
    // rd_index itself stays put, so another read before a commit delivers the same bytes again.
    ring.index_mirror[1] = static_cast<uint16_t>(ring_advance(ring.rd_index, count));
    return static_cast<int>(count);
}

void dsp_ring_commit_read(int flag)
{
    // Nonzero accepts what the last read delivered; zero drops it, and the next read starts over
    // from rd_index.
    if (flag != 0)
        ring.rd_index = ring.index_mirror[1];
    else
        ring.index_mirror[1] = static_cast<uint16_t>(ring.rd_index);
}

void dsp_ring_consume(uint32_t count)
{
    // Counts from the committed index, not from the end of the last read, so a caller can take
    // only the part it has handled. The count must not exceed what was read.
    ring.rd_index = ring_advance(ring.rd_index, count);
    ring.index_mirror[1] = static_cast<uint16_t>(ring.rd_index);
}

bool dsp_ring_has_unread()
{
    // Compares the noted indices only and does not look at the page.
    return ring.dsp_page != nullptr && ring.index_mirror[2] != ring.index_mirror[1];
}

uint32_t dsp_ring_write_room()
{
    uint32_t dsp_read = dsp_read_index();
    if (!ring_index_valid(dsp_read))
        return 0;
    // One byte less than is free, matching the strict test in dsp_ring_write, and capped at the
    // largest block it accepts.
    return std::min<uint32_t>(free_bytes(dsp_read) - 1, 4000);
}

const char* dsp_ring_error()
{
    return ring.error;
}

void dsp_ring_release()
{
    msgbox_close();
    // The timeouts are settings rather than link state, so they are carried over the reset.
    double ready_timeout = ring.ready_timeout;
    double room_timeout = ring.room_timeout;
    ring = DspRingState();
    ring.ready_timeout = ready_timeout;
    ring.room_timeout = room_timeout;
}

// The raw sample store the accelerometers fill and the record of a finished
// measurement.
//
// Raw blocks are runs of 6-byte samples (three signed 16-bit little-endian
// counts: chip axis 0, 1, 2) laid end to end in one buffer allocated at the
// start of a measurement for its whole length, so appending a block is one
// copy. There is one store per process: only one accelerometer measures at a
// time, and the store knows which (its owner) so that a block of any other
// chip, or one that comes after its measurement ended, is never written.
//
// Threads: the owner's start, stop and decode run on the printer host
// thread; blocks are appended by the MCU link's dispatch thread (MCU mode)
// or by the sampler thread (host mode). Every access to the buffer and its
// counters holds the store's lock; the block count may also be read without
// it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Error flag bits.
constexpr int ACCEL_HOST_SECOND_SHORT = 1;   // a second short batch (host mode), dropped
constexpr int ACCEL_HOST_FULL = 2;           // a host batch did not fit, dropped
constexpr int ACCEL_HOST_OVERFLOW = 4;       // the ADXL345's FIFO overflowed (host mode)
constexpr int ACCEL_MCU_SECOND_SHORT = 0x100;
constexpr int ACCEL_MCU_FULL = 0x200;

constexpr int ACCEL_BYTES_PER_SAMPLE = 6;
constexpr int ACCEL_HOST_BLOCK_SIZE = 48;
// How far a recording's measured rate may lie from the chip's before it
// counts as lost samples (or a chip off its rate): a spectrum computed from it
// would place every resonance about that far off.
constexpr double ACCEL_RATE_TOLERANCE = 0.05;

// A 16-bit sequence number extended to 32 bits against the last extended one:
// its high half with the new low half, one wrap more when that goes back.
uint32_t extend_accel_sequence(uint32_t last, uint16_t sequence);

struct AccelRawStore {
    AccelRawStore() = default;
    ~AccelRawStore() { release_locked(); }
    AccelRawStore(const AccelRawStore&) = delete;
    AccelRawStore& operator=(const AccelRawStore&) = delete;

    std::mutex lock;
    uint8_t* data = nullptr;  // malloc'd; null once released
    int capacity = 0;         // bytes of data; 0 whenever data is null
    std::atomic<int> block_count{0};
    int block_size = 0;
    int short_block_size = 0;
    int error_flags = 0;
    int refused_full = 0;  // blocks refused for want of room: all come after the last stored one
    std::vector<uint32_t> sequences;  // host mode: extended sequence of each stored batch
    uint32_t last_sequence = 0;       // host mode
    // The measurement whose blocks the store takes (an ADXL345), null when none.
    const void* owner = nullptr;
    bool accepting = false;

    // Replaces the buffer with one of `bytes` and empties the counters; false
    // (capacity 0, no buffer) when it cannot be had. Holds the lock.
    bool reset(int bytes, int new_block_size, const void* new_owner);
    // Releases the buffer (the counters stay). Caller holds the lock.
    void release_locked();

    // Appends one block for `who` (MCU mode: the first block sets the block
    // size; host mode: it is set at the start). Returns false when the block
    // was not stored: another owner, after the end, a second short block or
    // no room (the flags tell which). `sequence` is the block's extended
    // number (MCU mode), or its 16-bit number that the store extends against
    // its last one (host mode). Each stored block's number is listed.
    bool append(const void* who, const uint8_t* bytes, int length, uint32_t sequence, bool host_mode);
    // Sets error flag bits for the owner.
    void mark(const void* who, int bits);
};

// The process's store; never destroyed, since the sampler thread may still
// run while the process ends.
AccelRawStore& accel_raw_store();

// One finished measurement, as the stop hands it to its caller.
struct AccelSamples {
    std::vector<double> x, y, z;                // mm/s², filled by decode
    std::vector<std::pair<int, double>> axes;   // (chip axis, scale) of output x, y, z
    AccelRawStore* raw = nullptr;               // null: an empty record
    std::vector<uint32_t> sequences;
    int decoded_count = 0;
    int limit_count = 0;
    double span = 0.0;
    double start2_time = 0.0;
    double start_range = 0.0;
    double end_range = 0.0;
    int total_count = 0;
    double time_per_sample = 0.0;
    double time_per_block = 0.0;
    int drops = 0;
    int cut_off = 0;    // of the drops, the samples after a full store: the recording ends there
    int chip_rate = 0;  // samples a second the chip was set to give; 0 when unknown

    // The timing fields from the store's counters, the end sequence and the
    // start and end times; prints its two lines. Caller holds the store's lock.
    void log_stats(int end_sequence, double start1, double start2, double end1, double end2, int limit);
    // The figures of log_stats in one line for a person: "<n> samples over
    // <s> s (<rate> Hz), <d> lost", or "no samples".
    std::string summary() const;
    // Turns the raw blocks into x, y, z and releases the raw buffer (nothing
    // when there is no store, no block or the buffer is gone). The memory
    // relief commands go through the command runner before and after.
    void decode();
    // Releases the arrays and lists.
    void free();
    // True when every axis reads one value over two samples or more: a chip
    // that measures at all sees at least its own noise.
    bool flat() const;
    // What the recording lost, empty when it is whole (or holds nothing):
    // samples missing from its numbering (not those past the end of a full
    // store: the recording is whole up to there), or a measured rate more than
    // ACCEL_RATE_TOLERANCE from the chip's. A FIFO that ran over leaves no
    // gap in the numbering (the host numbers its batches as it makes them),
    // only fewer samples than the time allows; a FIFO that ran full without
    // losing any leaves the rate whole.
    std::string loss() const;
};

// The memory-relief shell commands the decode runs before and after.
extern const char* const ACCEL_COMPACT_MEMORY_COMMAND;
extern const char* const ACCEL_DROP_CACHES_COMMAND;

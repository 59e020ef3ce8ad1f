// The host-mode reader of an accelerometer on a Linux spidev bus: the spidev
// device (opened and driven through the device seam), and the one sampler
// thread that polls the chip's FIFO, packs samples into 48-byte batches and
// appends them to the raw store in the form of the MCU's blocks.
//
// The thread serves one sampler at a time. A start makes its sampler
// pending; the thread adopts it, starts the chip and reads until a stop.
// A stop withdraws a start the thread has not adopted yet; otherwise it asks
// the thread to stop the chip, drain its FIFO and flush, and waits for that
// within a bound. Adoption and withdrawal hold one lock, so a start is
// either withdrawn or adopted, never both.
//
// Threads: open, start and stop on the printer host thread; the sampler
// thread reads. Every transfer holds the transfer lock.
#pragma once

#include "resonance/adxl345_chip.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

struct AccelRawStore;

// "/dev/spidev1.0" for bus 1, "/dev/spidev0.0" for any other.
std::string spidev_path(int bus);
// Opens and configures the spidev device of the bus (mode 3, the speed as
// its maximum); the descriptor, or a negative value when it cannot be opened.
int spidev_open_device(int bus, int speed);
// One full-duplex transfer of `length` bytes (the buffers may be the same);
// 0, or -1 with the bytes printed when the device did not move them all.
int spidev_transfer(int fd, int speed, const uint8_t* send, uint8_t* receive, int length);

class AccelSampler {
public:
    // Flag bits.
    static constexpr int START = 1;
    static constexpr int RUNNING = 2;
    static constexpr int ARMED = 4;
    static constexpr int STOP = 8;
    static constexpr int BATCH_SIZE = 48;
    static constexpr int MAX_DRAIN = 33;

    AccelSampler() = default;
    ~AccelSampler();
    AccelSampler(const AccelSampler&) = delete;
    AccelSampler& operator=(const AccelSampler&) = delete;

    // Configuration (host thread, before any start).
    void configure(AccelChipType chip, int bus, int speed, AccelRawStore* store, const void* owner);
    // Opens the device of the bus and speed; the descriptor (negative: failed).
    int open();
    int fd() const { return fd_; }
    int speed() const { return speed_; }

    // Starts sampling at `rate` samples per second (the period 1000000 /
    // rate us).
    void start(int rate);
    // Stops sampling: a start not yet adopted is withdrawn at once (true,
    // nothing sampled); an adopted one is stopped, drained and flushed. False
    // when the thread did not finish within `bound` seconds; it finishes
    // later by itself and stores nothing after the owner's stop.
    bool stop(double bound);
    // True while a start or stop is pending or the thread runs this sampler.
    bool busy() const { return flags_.load() != 0; }

    // What a stop leaves.
    double start1_time() const { return start1_time_; }
    double start2_time() const { return start2_time_; }
    double end1_time() const { return end1_time_; }
    double end2_time() const { return end2_time_; }
    uint16_t end_sequence() const { return sequence_; }
    uint16_t overruns() const { return overruns_; }
    // Transfers that failed while sampling (their bytes are not stored).
    uint64_t failed_reads() const { return failed_reads_.load(); }
    void reset_counters()
    {
        sequence_ = 0;
        overruns_ = 0;
    }

    // One pass of the sampler thread's work on this sampler (the thread's
    // body; tests drive it directly).
    void step();
    int flags() const { return flags_.load(); }
    int period_us() const { return period_us_.load(); }

private:
    friend void accel_sample_thread_body();
    bool read_adxl345();
    bool read_lis2dw12();
    void append_sample(const uint8_t* sample);
    void flush_batch();
    int fifo_entries();
    bool transfer(const uint8_t* send, uint8_t* receive, int length);
    void sleep_period() const;

    AccelChipType chip_ = ACCEL_ADXL345;
    int bus_ = 0;
    int speed_ = 2000000;
    int fd_ = -1;
    AccelRawStore* store_ = nullptr;
    const void* owner_ = nullptr;

    std::atomic<int> period_us_{0};
    std::atomic<int> active_{0};
    std::atomic<int> flags_{0};
    double start1_time_ = 0.0, start2_time_ = 0.0, end1_time_ = 0.0, end2_time_ = 0.0;
    uint16_t sequence_ = 0;
    uint16_t overruns_ = 0;
    std::atomic<uint64_t> failed_reads_{0};
    uint8_t batch_len_ = 0;
    uint8_t batch_[BATCH_SIZE] = {};
};

// The one sampler thread of the process: started once (further calls do
// nothing), stopped and joined by the process end or a test.
void start_accel_sample_thread();
void stop_accel_sample_thread();
bool accel_sample_thread_running();

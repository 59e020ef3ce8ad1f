/*
 * Samples an accelerometer over SPI from one background thread and hands the data in batches to a
 * store. A caller configures and opens a sampler, then start() leaves it in pending; the thread
 * adopts it as current and calls step() again and again. The atomic flags carry the requests:
 * step() starts the chip, reads samples while running, and on a stop drains the chip, flushes the
 * rest and clears the flags, which stop() waits for. Adoption happens once the former sampler is
 * no longer active, so one sampler is served at a time.
 */
#include "resonance/accel_sampler.h"

#include "platform/clock.h"
#include "platform/device_io.h"
#include "resonance/accel_store.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <thread>

namespace {

// Lets one transfer run at a time, whatever its descriptor, and guards bits_per_word, which
// spidev_transfer puts into each message.
std::mutex transfer_lock;
uint8_t bits_per_word = 8;

// The samplers the thread serves: the one it runs and the one a start left
// for it. Adoption and withdrawal hold registry_lock; the thread holds
// work_lock while it works on its sampler, so a sampler that goes away first
// takes it.
std::mutex registry_lock;
AccelSampler* current = nullptr;
AccelSampler* pending = nullptr;
std::mutex work_lock;

std::mutex thread_lock;
// Never destroyed while it runs: the process may end with the thread still
// sampling, and a joinable std::thread destroyed at exit would abort it.
std::thread* sample_thread = nullptr;
std::atomic<bool> quit{false};

void sleep_seconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

std::string spidev_path(int bus)
{
    // Bus 1 selects the second device; any other number falls to the first.
    return bus == 1 ? "/dev/spidev1.0" : "/dev/spidev0.0";
}

int spidev_open_device(int bus, int speed)
{
    uint8_t mode = SPI_MODE_3;
    const int fd = device_io().open(spidev_path(bus).c_str(), O_RDWR);
    if (fd < 0)
        return fd;
    uint8_t bits = 0;
    if (device_io().ioctl(fd, SPI_IOC_WR_MODE, &mode) < 0 || device_io().ioctl(fd, SPI_IOC_RD_MODE, &mode) < 0 ||
        device_io().ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, &bits) < 0)
        return fd;
    {
        std::lock_guard<std::mutex> guard(transfer_lock);
        bits_per_word = bits;
    }
    std::printf("set speed: %d Hz (%d KHz)\n", speed, speed / 1000);
    uint32_t max_speed = static_cast<uint32_t>(speed);
    if (device_io().ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &max_speed) >= 0 &&
        device_io().ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, &max_speed) >= 0) {
        std::printf("spi mode: %d\n", mode);
        std::printf("bits per word: %d\n", bits);
        std::printf("max speed: %d Hz (%d KHz)\n", static_cast<int>(max_speed), static_cast<int>(max_speed) / 1000);
    }
    std::fflush(stdout);
    return fd;
}

// SPI receives a byte for each byte it sends, so the answer is as long as the request and both may
// share one buffer, as the read methods do. The ioctl returns the number of bytes moved; any other
// result than length is printed and reported as -1.
int spidev_transfer(int fd, int speed, const uint8_t* send, uint8_t* receive, int length)
{
    std::lock_guard<std::mutex> guard(transfer_lock);
    spi_ioc_transfer transfer{};
    transfer.tx_buf = reinterpret_cast<uintptr_t>(send);
    transfer.rx_buf = reinterpret_cast<uintptr_t>(receive);
    transfer.len = static_cast<uint32_t>(length);
    transfer.speed_hz = static_cast<uint32_t>(speed);
    transfer.bits_per_word = bits_per_word;
    const int result = device_io().ioctl(fd, SPI_IOC_MESSAGE(1), &transfer);
    if (result != length) {
        std::printf("rx len: %x len:%d", length, result);
        for (int i = 0; i < length; ++i)
            std::printf("  %x ", receive[i]);
        std::printf("\n");
        std::fflush(stdout);
        return -1;
    }
    return 0;
}

AccelSampler::~AccelSampler()
{
    if (busy())
        stop(5.0);
    {
        // This lock is released before work_lock is taken below. The thread takes work_lock first
        // and registry_lock inside it, so holding both here in the opposite order could deadlock.
        std::lock_guard<std::mutex> guard(registry_lock);
        if (pending == this)
            pending = nullptr;
        if (current == this)
            current = nullptr;
    }
    // Whatever the thread was doing with this sampler ends before it goes.
    std::lock_guard<std::mutex> guard(work_lock);
    if (fd_ >= 0)
        device_io().close(fd_);
}

void AccelSampler::configure(AccelChipType chip, int bus, int speed, AccelRawStore* store, const void* owner)
{
    chip_ = chip;
    bus_ = bus;
    speed_ = speed;
    store_ = store;
    owner_ = owner;
}

int AccelSampler::open()
{
    fd_ = spidev_open_device(bus_, speed_);
    return fd_;
}

void AccelSampler::start(int rate)
{
    // The pause in whole microseconds: a rate of 3200 gives 312. A rate of 0 or less gives 0,
    // which means no pause.
    period_us_.store(rate > 0 ? 1000000 / rate : 0);
    std::lock_guard<std::mutex> guard(registry_lock);
    // The thread passes over a sampler without ARMED, so the request is written first and armed
    // second.
    flags_.store(START);
    flags_.fetch_or(ARMED);
    active_.store(1);
    pending = this;
}

bool AccelSampler::stop(double bound)
{
    {
        std::lock_guard<std::mutex> guard(registry_lock);
        if (current != this) {
            // Never adopted: withdraw the start, or it would run for ever.
            if (pending == this)
                pending = nullptr;
            flags_.store(0);
            active_.store(0);
            period_us_.store(0);
            return true;
        }
        // With the period at 0, sleep_period returns at once and the remaining reads are not
        // slowed down.
        period_us_.store(0);
        flags_.store(STOP);
        flags_.fetch_or(ARMED);
        active_.store(1);
    }
    const double deadline = monotonic_seconds() + bound;
    // step() clears the flags as its last act, so a 0 here means that the last batch is flushed
    // and the end times are set. When the bound runs out the request stays in place and the thread
    // may still complete it.
    while (flags_.load() != 0) {
        if (monotonic_seconds() > deadline)
            return false;
        sleep_seconds(100e-6);
    }
    std::lock_guard<std::mutex> guard(registry_lock);
    // A start given while the sampler was still current also left it in pending, although the
    // thread served it through current. The leftover goes, so that it is not adopted again after
    // the stop.
    if (pending == this)
        pending = nullptr;
    return true;
}

void AccelSampler::sleep_period() const
{
    const int period = period_us_.load();
    if (period > 0)
        sleep_seconds(period * 1e-6);
}

bool AccelSampler::transfer(const uint8_t* send, uint8_t* receive, int length)
{
    return spidev_transfer(fd_, speed_, send, receive, length) == 0;
}

void AccelSampler::append_sample(const uint8_t* sample)
{
    for (int i = 0; i < ACCEL_BYTES_PER_SAMPLE; ++i)
        batch_[batch_len_ + i] = sample[i];
    batch_len_ = static_cast<uint8_t>(batch_len_ + ACCEL_BYTES_PER_SAMPLE);
    // The batch goes out as soon as another sample would not fit, so the copy above starts with
    // enough room. It carries the number before the increment; the first batch is 0.
    if (batch_len_ > BATCH_SIZE - ACCEL_BYTES_PER_SAMPLE) {
        flush_batch();
        ++sequence_;
        batch_len_ = 0;
    }
}

void AccelSampler::flush_batch()
{
    if (store_ != nullptr)
        store_->append(owner_, batch_, batch_len_, sequence_, true);
}

bool AccelSampler::read_adxl345()
{
    uint8_t buffer[9] = {0xF2, 0, 0, 0, 0, 0, 0, 0, 0};
    if (!transfer(buffer, buffer, 9)) {
        // A failed transfer moved nothing worth storing.
        failed_reads_.fetch_add(1);
        sleep_period();
        return false;
    }
    const unsigned entries = buffer[8] & 0x7F;
    append_sample(buffer + 1);
    // The count of overruns stops at 65535 instead of wrapping to 0.
    if (entries > 30 && overruns_ != 65535) {
        ++overruns_;
        if (store_ != nullptr)
            store_->mark(owner_, ACCEL_HOST_OVERFLOW);
    }
    // The subtraction is unsigned, so 0 or 1 entries wrap to a huge number and cause a pause,
    // while 2 to 32 entries give 0 to 30 and the next read follows at once. During a stop RUNNING
    // is not set, so draining does not pause.
    if (entries - 2u > 30u && (flags_.load() & RUNNING) != 0 && period_us_.load() != 0)
        sleep_period();
    return true;
}

bool AccelSampler::read_lis2dw12()
{
    uint8_t buffer[7] = {0xA8, 0, 0, 0, 0, 0, 0};
    if (!transfer(buffer, buffer, 7)) {
        failed_reads_.fetch_add(1);
        sleep_period();
        return false;
    }
    append_sample(buffer + 1);
    // Here the fill level takes a transfer of its own. A failed one gives -1, which becomes ~0u:
    // it is not counted as an overrun, but it does lead to the pause below.
    const unsigned entries = static_cast<unsigned>(fifo_entries());
    if (entries > 30 && entries != ~0u && overruns_ != 65535)
        ++overruns_;
    if (entries - 2u > 30u && (flags_.load() & RUNNING) != 0)
        sleep_period();
    return true;
}

int AccelSampler::fifo_entries()
{
    uint8_t buffer[2] = {static_cast<uint8_t>(chip_ == ACCEL_LIS2DW12 ? 0xAF : 0xB9), 0};
    if (!transfer(buffer, buffer, 2))
        return -1;
    return buffer[1] & 0x3F;
}

void AccelSampler::step()
{
    const int flags = flags_.load();
    if ((flags & ARMED) == 0)
        return;
    if ((flags & START) != 0) {
        int expected = flags;
        // A stop that came meanwhile wins: the chip was not started.
        if (!flags_.compare_exchange_strong(expected, RUNNING))
            return;
        // The exchange above also dropped ARMED, and the counters restart here, so each run
        // numbers its batches from 0.
        batch_len_ = 0;
        sequence_ = 0;
        overruns_ = 0;
        const uint8_t start_bytes[2] = {static_cast<uint8_t>(chip_ == ACCEL_LIS2DW12 ? LIS2DW12_CTRL1 : ADXL345_POWER_CTL),
                                        static_cast<uint8_t>(chip_ == ACCEL_LIS2DW12 ? 0x94 : 0x08)};
        uint8_t answer[2];
        // The two times bracket the transfer that starts the chip, so the true start lies between
        // them; the stop below is timed the same way.
        const double t1 = monotonic_seconds();
        transfer(start_bytes, answer, 2);
        const double t2 = monotonic_seconds();
        sleep_period();
        start1_time_ = t1;
        start2_time_ = t2;
        // Adds the bit instead of storing a whole value, so a STOP written since the exchange is
        // kept and handled by the next step.
        flags_.fetch_or(ARMED);
        return;
    }
    if ((flags & STOP) == 0) {
        if (chip_ == ACCEL_LIS2DW12)
            read_lis2dw12();
        else
            read_adxl345();
        return;
    }
    const uint8_t stop_bytes[2] = {static_cast<uint8_t>(chip_ == ACCEL_LIS2DW12 ? LIS2DW12_CTRL1 : ADXL345_POWER_CTL), 0};
    uint8_t answer[2];
    const double t1 = monotonic_seconds();
    transfer(stop_bytes, answer, 2);
    const double t2 = monotonic_seconds();
    // Reads what the chip still holds. The loop ends when the chip is empty or its count cannot be
    // read, and MAX_DRAIN bounds it if the count never falls to 0.
    for (int i = 0; i < MAX_DRAIN; ++i) {
        if (fifo_entries() <= 0)
            break;
        if (chip_ == ACCEL_LIS2DW12)
            read_lis2dw12();
        else
            read_adxl345();
    }
    if (batch_len_ > 0) {
        flush_batch();
        ++sequence_;
        batch_len_ = 0;
    }
    end1_time_ = t1;
    end2_time_ = t2;
    // Cleared before the flags: once they are 0, stop() returns and a new start may set active_ to
    // 1, which a later clearing would wipe out.
    active_.store(0);
    flags_.store(0);
}

void accel_sample_thread_body()
{
    while (!quit.load()) {
        // Held from the choice of the sampler to the end of its step, so a destructor waiting for
        // this lock cannot free a sampler in use.
        std::unique_lock<std::mutex> work(work_lock);
        AccelSampler* sampler = nullptr;
        {
            std::lock_guard<std::mutex> guard(registry_lock);
            if (current == nullptr || current->active_.load() != 1) {
                // An adopted sampler is first worked on in the next round, after the short sleep
                // below. With nothing pending, current becomes null and the thread idles.
                current = pending;
                pending = nullptr;
            } else {
                sampler = current;
            }
        }
        if (sampler == nullptr) {
            work.unlock();
            sleep_seconds(0.001);
            continue;
        }
        if ((sampler->flags_.load() & AccelSampler::ARMED) == 0) {
            work.unlock();
            std::this_thread::yield();
            continue;
        }
        sampler->step();
    }
}

void start_accel_sample_thread()
{
    std::lock_guard<std::mutex> guard(thread_lock);
    if (sample_thread != nullptr)
        return;
    quit.store(false);
    sample_thread = new std::thread(accel_sample_thread_body);
}

void stop_accel_sample_thread()
{
    std::lock_guard<std::mutex> guard(thread_lock);
    if (sample_thread == nullptr)
        return;
    quit.store(true);
    // The thread checks quit between steps and never takes thread_lock, so joining it with that
    // lock held cannot deadlock.
    sample_thread->join();
    delete sample_thread;
    sample_thread = nullptr;
}

bool accel_sample_thread_running()
{
    std::lock_guard<std::mutex> guard(thread_lock);
    return sample_thread != nullptr;
}

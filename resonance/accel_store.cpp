/*
 * Collects an accelerometer's raw blocks in one buffer and turns them into three axis arrays with
 * timing and loss figures. A measurement begins with reset(), which allocates the buffer and names
 * the owner; append() then copies blocks in under the store's lock. After the stop, log_stats()
 * derives the timing from the counters, and decode() needs those figures for its span, so it runs
 * second. decode() also gives the buffer back, so a recording can be decoded once.
 */
#include "resonance/accel_store.h"

#include "platform/command_runner.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Both are Linux kernel switches that need root: the first joins free memory into larger runs, the
// second drops page cache, dentries and inodes.
const char* const ACCEL_COMPACT_MEMORY_COMMAND = "echo 1 > /proc/sys/vm/compact_memory";
const char* const ACCEL_DROP_CACHES_COMMAND = "echo 3 > /proc/sys/vm/drop_caches";

// After 0x0001FFFE the number 0x0003 first gives 0x00010003, which is lower, so it becomes
// 0x00020003. Numbers must come in order: a late 5 after 6 would become 65541.
uint32_t extend_accel_sequence(uint32_t last, uint16_t sequence)
{
    uint32_t extended = (last & 0xFFFF0000u) | sequence;
    if (extended < last)
        extended += 0x10000u;
    return extended;
}

// The owner is set even when no buffer can be had; append() then refuses every block because data
// is null.
bool AccelRawStore::reset(int bytes, int new_block_size, const void* new_owner)
{
    std::lock_guard<std::mutex> guard(lock);
    release_locked();
    block_count.store(0);
    block_size = new_block_size;
    short_block_size = 0;
    error_flags = 0;
    refused_full = 0;
    sequences.clear();
    last_sequence = 0;
    owner = new_owner;
    accepting = true;
    if (bytes <= 0)
        return false;
    data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (data == nullptr)
        return false;
    capacity = bytes;
    // Every block is numbered; a whole capture of the smallest blocks (one
    // sample each) fits, so appending never allocates.
    sequences.reserve(static_cast<size_t>(bytes / ACCEL_BYTES_PER_SAMPLE) + 1);
    return true;
}

void AccelRawStore::release_locked()
{
    std::free(data);
    data = nullptr;
    capacity = 0;
}

bool AccelRawStore::append(const void* who, const uint8_t* bytes, int length, uint32_t sequence, bool host_mode)
{
    std::lock_guard<std::mutex> guard(lock);
    if (who != owner || !accepting || data == nullptr || length <= 0)
        return false;
    if (host_mode) {
        // The number advances before the checks below, so a refused block still counts and the
        // next wrap is recognised.
        sequence = extend_accel_sequence(last_sequence, static_cast<uint16_t>(sequence));
        last_sequence = sequence;
    }
    if (block_size == 0)
        block_size = length;
    const bool short_block = length != block_size;
    if (short_block && short_block_size != 0) {
        error_flags |= host_mode ? ACCEL_HOST_SECOND_SHORT : ACCEL_MCU_SECOND_SHORT;
        return false;
    }
    // Blocks lie at multiples of block_size, so a short one still needs a full slot. With 192000
    // bytes and 48-byte blocks, block 4000 ends exactly at the capacity and the next is refused.
    const int count = block_count.load();
    // A block longer than the others must not write past the buffer either.
    const long end = static_cast<long>(count) * block_size + std::max(length, block_size);
    if (end > capacity) {
        error_flags |= host_mode ? ACCEL_HOST_FULL : ACCEL_MCU_FULL;
        ++refused_full;
        return false;
    }
    if (short_block)
        short_block_size = length;
    std::memcpy(data + static_cast<size_t>(count) * static_cast<size_t>(block_size), bytes,
                static_cast<size_t>(length));
    if (sequences.size() < sequences.capacity())
        sequences.push_back(sequence);
    // The count goes up last, so a reader without the lock never sees a block whose bytes are not
    // yet copied.
    block_count.store(count + 1);
    return true;
}

void AccelRawStore::mark(const void* who, int bits)
{
    std::lock_guard<std::mutex> guard(lock);
    if (who == owner && accepting)
        error_flags |= bits;
}

AccelRawStore& accel_raw_store()
{
    static AccelRawStore* store = new AccelRawStore;
    return *store;
}

// Needs an end sequence of at least 1, since end - 1 is unsigned. With 48-byte blocks, a 30-byte
// last one and end sequence 101, the total is 4800 / 6 + 5 = 805 samples; with 99 blocks stored,
// 98 * 8 + 5 = 789 are there and 16 are lost.
void AccelSamples::log_stats(int end_sequence, double start1, double start2, double end1, double end2, int limit)
{
    AccelRawStore& store = *raw;
    const unsigned block = static_cast<unsigned>(store.block_size);
    const unsigned last = static_cast<unsigned>(store.short_block_size != 0 ? store.short_block_size : store.block_size);
    const unsigned end = static_cast<unsigned>(end_sequence);
    const int count = store.block_count.load();
    limit_count = limit;
    start2_time = start2;
    start_range = start2 - start1;
    end_range = end2 - end1;
    total_count = static_cast<int>((block * (end - 1u)) / 6u + last / 6u);
    time_per_sample = total_count != 0 ? (end2 - start2) / total_count : 0.0;
    time_per_block = block * time_per_sample / 6.0;
    const int actual = static_cast<int>(static_cast<double>(block) * (count - 1) / 6.0 + last / 6u);
    drops = total_count - actual;
    // Blocks refused for want of room are part of the drops, so two refused 48-byte blocks explain
    // up to 16 of them; loss() reports the rest as missing.
    cut_off = std::min(drops, static_cast<int>(store.refused_full * block / 6u));
    std::printf("start2_time=%f end2_time=%f end_sequence=%d samples size=%d samples error=%d\n", start2, end2,
                end_sequence, count, store.error_flags);
    std::printf("sample_hz=%f total_time=%f m_total_count=%d actual_count=%d\n",
                end2 > start2 ? total_count / (end2 - start2) : 0.0, end2 - start2, total_count, actual);
    std::fflush(stdout);
}

std::string AccelSamples::summary() const
{
    if (total_count <= 0 || time_per_sample <= 0.0)
        return "no samples";
    char text[128];
    std::snprintf(text, sizeof text, "%d samples over %.1f s (%.0f Hz), %d lost", total_count,
                  total_count * time_per_sample, 1.0 / time_per_sample, drops);
    return text;
}

void AccelSamples::decode()
{
    if (raw == nullptr || raw->block_count.load() == 0)
        return;
    // Held to the end of the function, including while the shell commands are issued, so no append
    // can touch the buffer being read.
    std::lock_guard<std::mutex> guard(raw->lock);
    if (raw->data == nullptr || raw->block_size <= 0 || axes.size() < 3)
        return;
    command_runner_exec(ACCEL_COMPACT_MEMORY_COMMAND);
    command_runner_exec(ACCEL_DROP_CACHES_COMMAND);
    const int blocks = raw->block_count.load();
    const int block_size = raw->block_size;
    decoded_count = 0;
    // Counts bytes, not samples, so it exceeds what blocks of block_size can fill; the resize
    // after the loop cuts the arrays to decoded_count.
    const size_t room = static_cast<size_t>(blocks) * static_cast<size_t>(block_size);
    x.assign(room, 0.0);
    y.assign(room, 0.0);
    z.assign(room, 0.0);
    double low[3] = {10000000.0, 10000000.0, 10000000.0};
    double high[3] = {-10000000.0, -10000000.0, -10000000.0};
    std::vector<double>* out[3] = {&x, &y, &z};
    int last_samples = 0;
    int last_block = 0;
    for (int i = 0; i < blocks; ++i) {
        int bytes = block_size;
        if (i == blocks - 1 && raw->short_block_size != 0) {
            bytes = raw->short_block_size;
            // A last block longer than the others could hold more samples than there is room for:
            // two blocks at a block size of 6 give 12 places, while a 480-byte block holds 80
            // samples.
            if (bytes > block_size)
                continue;
        }
        const uint8_t* block = raw->data + static_cast<size_t>(i) * static_cast<size_t>(block_size);
        const int samples = bytes / ACCEL_BYTES_PER_SAMPLE;
        for (int k = 0; k < samples; ++k) {
            for (int j = 0; j < 3; ++j) {
                // Sample 2 on chip axis 1 starts at byte 12 + 2 = 14; bytes FE FF there make
                // 0xFFFE, which the signed cast turns into -2.
                const int at = k * ACCEL_BYTES_PER_SAMPLE + axes[static_cast<size_t>(j)].first * 2;
                const int16_t count = static_cast<int16_t>(block[at] | (block[at + 1] << 8));
                const double value = axes[static_cast<size_t>(j)].second * count;
                (*out[j])[static_cast<size_t>(decoded_count + k)] = value;
                low[j] = std::min(low[j], value);
                high[j] = std::max(high[j], value);
            }
        }
        decoded_count += samples;
        last_samples = samples;
        last_block = i;
    }
    // Time from the first decoded sample to the last: at 3200 Hz with 8-sample blocks, block index
    // 99 holding 5 samples gives 4 * 0.0003125 + 99 * 0.0025 = 0.24875 s.
    span = (last_samples - 1) * time_per_sample + last_block * time_per_block;
    for (std::vector<double>* axis : out)
        axis->resize(static_cast<size_t>(decoded_count));
    raw->release_locked();
    command_runner_exec(ACCEL_COMPACT_MEMORY_COMMAND);
    command_runner_exec(ACCEL_DROP_CACHES_COMMAND);
    std::printf("x_min= %f y_min= %f z_min= %f\n", low[0], low[1], low[2]);
    std::printf("x_max= %f y_max= %f z_max= %f\n", high[0], high[1], high[2]);
    std::fflush(stdout);
}

// Swapping with an empty vector returns the memory, which clear() would keep. The figures and the
// raw pointer stay, so summary() and loss() still answer.
void AccelSamples::free()
{
    std::vector<double>().swap(x);
    std::vector<double>().swap(y);
    std::vector<double>().swap(z);
    std::vector<std::pair<int, double>>().swap(axes);
    std::vector<uint32_t>().swap(sequences);
}

// Must be asked before free(): that leaves decoded_count as it was, and emptied arrays would pass
// as flat.
bool AccelSamples::flat() const
{
    if (decoded_count < 2)
        return false;
    for (const std::vector<double>* axis : {&x, &y, &z}) {
        if (std::any_of(axis->begin(), axis->end(), [axis](double v) { return v != axis->front(); }))
            return false;
    }
    return true;
}

std::string AccelSamples::loss() const
{
    if (raw == nullptr || total_count <= 0)
        return "";
    std::string text;
    const int missing = drops - cut_off;
    if (missing > 0)
        text = std::to_string(missing) + " of " + std::to_string(total_count) + " samples missing";
    if (chip_rate > 0 && time_per_sample > 0.0) {
        const double measured = 1.0 / time_per_sample;
        // At a chip rate of 3200 the tolerance is 160, so a measured 3000 is reported and 3100 is
        // not.
        if (std::fabs(measured - chip_rate) > chip_rate * ACCEL_RATE_TOLERANCE) {
            char rate[96];
            std::snprintf(rate, sizeof rate, "%.0f samples a second where the chip gives %d", measured, chip_rate);
            text += (text.empty() ? "" : ", ") + std::string(rate);
        }
    }
    if (!text.empty() && limit_count > 0)
        text += ", its FIFO ran full " + std::to_string(limit_count) + " times";
    return text;
}

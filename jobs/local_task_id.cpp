/*
 * Draws 128 bits from one generator shared by all callers under a lock, then overwrites the UUID
 * version and variant bits.
 */
#include "jobs/local_task_id.h"

#include <cstdio>
#include <mutex>
#include <random>

std::string new_local_task_id()
{
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    unsigned long long high, low;
    {
        std::lock_guard<std::mutex> lock(mutex);
        high = generator();
        low = generator();
    }
    // Version 4 (random), variant 1.
    high = (high & ~0xF000ULL) | 0x4000ULL;
    // Only the top two bits change, so the fourth group starts with 8, 9, a or b.
    low = (low & ~(0xC000ULL << 48)) | (0x8000ULL << 48);
    char text[37];
    std::snprintf(text, sizeof(text), "%08llx-%04llx-%04llx-%04llx-%012llx", high >> 32, (high >> 16) & 0xFFFF,
                  high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFULL);
    return text;
}

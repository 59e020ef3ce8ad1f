/*
 * Keeps the saved networks in one ring database behind a single handle, guarded by a read-write
 * lock. Lookups share the lock; opening, closing and every change take it alone. The helpers at
 * the top expect their caller to hold the lock and to have found the handle non-null. Changes
 * flush the ring before the lock is let go. While the database is closed, lookups and removals act
 * as if it were empty and an append returns -1.
 */
#include "platform/qm_wlan_db.h"

#include "platform/log.h"
#include "platform/qm_ring_db.h"

#include <cstring>
#include <pthread.h>
#include <vector>

namespace {

// Initialised statically, so it works before the first open and after a close.
pthread_rwlock_t db_lock = PTHREAD_RWLOCK_INITIALIZER;
qm_ringbuffer_db_t* db = nullptr;

qm_ringbuffer_t* ring()
{
    return qm_ringbuffer_db_get_ringbuffer(db);
}

// The index of the newest entry of the name, or -1. Under db_lock.
int newest_index(const char* ssid, wlan_connection_entry_t* entry)
{
    // Zero-filled and cut to 64 bytes, because the whole 65-byte field is compared. A stored name
    // with stray bytes after its terminator would not match, so entries must be zero-padded.
    char wanted[65] = {};
    std::strncpy(wanted, ssid, sizeof wanted - 1);
    wlan_connection_entry_t stored;
    // The count is cast before the subtraction: an empty ring gives -1 and skips the loop, where
    // unsigned arithmetic would wrap.
    for (int i = static_cast<int>(qm_ringbuffer_count(ring())) - 1; i >= 0; --i) {
        qm_ringbuffer_get(ring(), static_cast<uint32_t>(i), &stored);
        if (std::memcmp(stored.ssid, wanted, sizeof wanted) == 0) {
            if (entry != nullptr)
                *entry = stored;
            return i;
        }
    }
    return -1;
}

// Removes every entry of the name: the number removed. Under db_lock.
int remove_all_of(const char* ssid)
{
    int removed = 0;
    // Searches again after each removal, so no index is carried across a change of the ring.
    for (int index = newest_index(ssid, nullptr); index >= 0; index = newest_index(ssid, nullptr)) {
        qm_ringbuffer_remove(ring(), static_cast<uint32_t>(index));
        ++removed;
    }
    return removed;
}

// Bounded at 65 bytes, so a name field without a terminator is not read past its end.
std::string safe_text(const char* ssid)
{
    return log_safe_text(std::string(ssid, strnlen(ssid, 65)));
}

} // namespace

int wlan_db_open(const char* path)
{
    pthread_rwlock_wrlock(&db_lock);
    int result = 0;
    // Opening again while open returns 0 and ignores the new path.
    if (db == nullptr)
        result = qm_ringbuffer_db_open(path, &db, sizeof(wlan_connection_entry_t), WLAN_ENTRY_FILE_MAX_NUM);
    pthread_rwlock_unlock(&db_lock);
    return result;
}

void wlan_db_close(void)
{
    pthread_rwlock_wrlock(&db_lock);
    if (db != nullptr)
        qm_ringbuffer_db_close(&db);
    pthread_rwlock_unlock(&db_lock);
}

int wlan_db_find(const char* ssid, wlan_connection_entry_t* entry)
{
    if (ssid == nullptr)
        return -1;
    pthread_rwlock_rdlock(&db_lock);
    int index = db != nullptr ? newest_index(ssid, entry) : -1;
    pthread_rwlock_unlock(&db_lock);
    return index >= 0 ? 0 : -1;
}

int wlan_db_append_entry(const wlan_connection_entry_t* entry)
{
    if (entry == nullptr)
        return -1;
    LOG_INFO("qm_wlan", "wlan_db_append_entry %s\n", safe_text(entry->ssid).c_str());
    pthread_rwlock_wrlock(&db_lock);
    if (db == nullptr) {
        pthread_rwlock_unlock(&db_lock);
        return -1;
    }
    // One record a name: a pass phrase the router no longer takes (or
    // another key management) goes with the older record, not beside it.
    remove_all_of(entry->ssid);
    // Pushing after the removal moves a known name to the newest place: A, B, C with A stored
    // again becomes B, C, A. It also means a full ring loses no other network to an update.
    qm_ringbuffer_push(ring(), entry);
    int result = qm_ringbuffer_db_flush(db);
    pthread_rwlock_unlock(&db_lock);
    return result;
}

int wlan_db_remove_entry(const char* ssid)
{
    if (ssid == nullptr)
        return -1;
    LOG_INFO("qm_wlan", "wlan_db_remove_entry %s\n", safe_text(ssid).c_str());
    pthread_rwlock_wrlock(&db_lock);
    int removed = db != nullptr ? remove_all_of(ssid) : 0;
    if (removed > 0)
        qm_ringbuffer_db_flush(db);
    pthread_rwlock_unlock(&db_lock);
    if (removed == 0) {
        LOG_INFO("qm_wlan", "no find %s\n", safe_text(ssid).c_str());
        return -1;
    }
    LOG_INFO("qm_wlan", "is find %s\n", safe_text(ssid).c_str());
    return 0;
}

void wlan_db_clear_entries(void)
{
    pthread_rwlock_wrlock(&db_lock);
    if (db != nullptr) {
        // From the top down, so a gap closed by a removal cannot shift entries still to be
        // visited.
        for (int i = static_cast<int>(qm_ringbuffer_count(ring())) - 1; i >= 0; --i) {
            LOG_INFO("qm_wlan", "db_clear_callback del index %d\n", i);
            qm_ringbuffer_remove(ring(), static_cast<uint32_t>(i));
        }
        qm_ringbuffer_db_flush(db);
    }
    pthread_rwlock_unlock(&db_lock);
}

int wlan_db_count(void)
{
    pthread_rwlock_rdlock(&db_lock);
    int count = db != nullptr ? static_cast<int>(qm_ringbuffer_count(ring())) : 0;
    pthread_rwlock_unlock(&db_lock);
    return count;
}

void wlan_db_each_newest_first(const std::function<void(const wlan_connection_entry_t&, int index)>& each)
{
    // Copied out first: the caller talks to the radio, which must not run
    // under the database's lock.
    std::vector<wlan_connection_entry_t> entries;
    pthread_rwlock_rdlock(&db_lock);
    if (db != nullptr) {
        entries.resize(qm_ringbuffer_count(ring()));
        for (size_t i = 0; i < entries.size(); ++i)
            qm_ringbuffer_get(ring(), static_cast<uint32_t>(i), &entries[i]);
    }
    pthread_rwlock_unlock(&db_lock);
    // The index is the position when the copy was made; it can be stale once the callback or
    // another thread changes the database.
    for (int i = static_cast<int>(entries.size()) - 1; i >= 0; --i)
        each(entries[static_cast<size_t>(i)], i);
}

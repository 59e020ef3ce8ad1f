// The saved Wi-Fi networks: up to 50 records in the ring database
// "/user/wlan_entry", oldest first, each change flushed to the file. Every
// call takes the database's own lock; none logs a pass phrase.
#pragma once

#include "platform/qm_wlan_types.h"

#include <functional>

// Opens (or starts) the database at a device path: 0 or -1.
int wlan_db_open(const char* path);
// Closes it (tests and a module torn down).
void wlan_db_close(void);
// The entry of that name (compared over 65 bytes): 0, or -1 when none.
int wlan_db_find(const char* ssid, wlan_connection_entry_t* entry);
// Stores the entry as the newest; any older entry of the name is removed
// first (a name has one entry: its last pass phrase), the oldest is
// overwritten when the database is full.
int wlan_db_append_entry(const wlan_connection_entry_t* entry);
// Removes every entry of that name: 0, or -1 when there is none.
int wlan_db_remove_entry(const char* ssid);
// Removes every entry, newest first.
void wlan_db_clear_entries(void);
int wlan_db_count(void);
// Calls the function with each entry (a copy) and its index, newest first.
void wlan_db_each_newest_first(const std::function<void(const wlan_connection_entry_t&, int index)>& each);

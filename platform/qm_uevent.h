// The hot-plug listener: reads the kernel's device events from its uevent
// socket (through the device seam), turns each into a fixed record and hands
// it to every registered observer on the listener's pool task. Only datagrams
// the kernel itself sent to its own group are taken: a user process may send
// to the same family, and what it forges must never reach the disk or dongle
// code.
#pragma once

#include "platform/device_io.h"
#include "platform/qm_callback.h"

#include <cstddef>

constexpr size_t QM_UEVENT_FIELD_SIZE = 64;

// One device event; each value is cut to fit its field, absent keys leave
// their field empty.
typedef struct qm_uevent {
    char action[QM_UEVENT_FIELD_SIZE];      // ACTION=
    char devname[QM_UEVENT_FIELD_SIZE];     // DEVNAME=
    char devtype[QM_UEVENT_FIELD_SIZE];     // DEVTYPE=
    char product[QM_UEVENT_FIELD_SIZE];     // PRODUCT=
    char interface[QM_UEVENT_FIELD_SIZE];   // INTERFACE=
    char unused[QM_UEVENT_FIELD_SIZE];      // always empty
    char rfkill_name[QM_UEVENT_FIELD_SIZE]; // RFKILL_NAME=
    char rfkill_type[QM_UEVENT_FIELD_SIZE]; // RFKILL_TYPE=
} qm_uevent_t;

// Opens the socket, creates the observer list and starts the pool task
// `netlink_uevent_thread`, returning once it runs. Failures are fatal.
void qm_uevent_init(void);
// Stops the task and frees the list, so a test can start afresh.
void qm_uevent_deinit(void);

// Observers receive a qm_uevent_t* on the listener's task.
int qm_uevent_register(qm_callback_fn function, void* user);
void qm_uevent_unregister(qm_callback_fn function, void* user);

// Fills the record from one datagram: NUL-separated strings, the leading
// "action@devpath" and keys other than the eight skipped.
void qm_uevent_parse(const char* message, size_t length, qm_uevent_t* event);
// True when the datagram came from the kernel (port 0) to its own group.
bool qm_uevent_from_kernel(const UeventSender& sender);

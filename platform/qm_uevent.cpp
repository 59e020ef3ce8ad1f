/*
 * Listens on the kernel's uevent socket from a pool task and passes each event to the registered
 * callbacks. The task polls, receives a datagram, checks its sender, parses it into a record and
 * notifies the observers, one event at a time. The pool must be running before init, which makes
 * the socket and the callback list before the task that uses them. Deinit ends the task first and
 * then frees both.
 */
#include "platform/qm_uevent.h"

#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_tpool.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace {

const char* const TAG = "qm_uevent";
constexpr size_t DATAGRAM_SIZE = 4096;
// The listener wakes this often to learn of a stop request (tests only).
constexpr int POLL_MS = 100;

qm_callback_t* callback = nullptr;
thread_t* listener = nullptr;
int socket_fd = -1;

struct Key {
    const char* prefix;
    size_t offset;
};

// The parser copies up to QM_UEVENT_FIELD_SIZE bytes to the offset, so each field named here must
// have that size.
const Key KEYS[] = {
    {"ACTION=", offsetof(qm_uevent_t, action)},
    {"DEVNAME=", offsetof(qm_uevent_t, devname)},
    {"DEVTYPE=", offsetof(qm_uevent_t, devtype)},
    {"PRODUCT=", offsetof(qm_uevent_t, product)},
    {"INTERFACE=", offsetof(qm_uevent_t, interface)},
    {"RFKILL_NAME=", offsetof(qm_uevent_t, rfkill_name)},
    {"RFKILL_TYPE=", offsetof(qm_uevent_t, rfkill_type)},
};

void netlink_uevent_thread(thread_t* thread, void* /*arg*/)
{
    char buffer[DATAGRAM_SIZE];
    for (;;) {
        if (qm_tpool_thread_cancelled(thread))
            return;
        struct pollfd pfd = {socket_fd, POLLIN, 0};
        int ready = ::poll(&pfd, 1, POLL_MS);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            LOG_ERROR(TAG, "poll failed: %s\n", std::strerror(errno));
            return;
        }
        if (ready == 0)
            continue;
        UeventSender sender{};
        ssize_t n = device_io().uevent_receive(socket_fd, buffer, sizeof buffer, &sender);
        // This also keeps a failed receive from the cast below, where -1 would become a huge
        // length.
        if (n <= 0)
            continue;
        if (!qm_uevent_from_kernel(sender)) {
            LOG_ERROR(TAG, "uevent from port %u groups 0x%x dropped\n", sender.port, sender.groups);
            continue;
        }
        // The record lives only for this pass of the loop, so an observer must copy what it wants
        // to keep.
        qm_uevent_t event;
        qm_uevent_parse(buffer, static_cast<size_t>(n), &event);
        qm_callback_notify(callback, &event);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

void qm_uevent_parse(const char* message, size_t length, qm_uevent_t* event)
{
    std::memset(event, 0, sizeof *event);
    size_t pos = 0;
    while (pos < length) {
        const char* text = message + pos;
        // The last string may lack its NUL, so the search stops at the end of the datagram.
        size_t text_length = strnlen(text, length - pos);
        for (const Key& key : KEYS) {
            size_t prefix_length = std::strlen(key.prefix);
            // The length is tested first so that memcmp does not read past the string.
            if (text_length >= prefix_length && std::memcmp(text, key.prefix, prefix_length) == 0) {
                char* field = reinterpret_cast<char*>(event) + key.offset;
                // One byte is kept for the NUL: a 70-character value is cut to 63.
                size_t value_length = std::min(text_length - prefix_length, QM_UEVENT_FIELD_SIZE - 1);
                std::memcpy(field, text + prefix_length, value_length);
                field[value_length] = '\0';
                break;
            }
        }
        // Steps over the string and its NUL: "ACTION=add" at 0 has 10 characters, so the next
        // string starts at 11.
        pos += text_length + 1;
    }
}

bool qm_uevent_from_kernel(const UeventSender& sender)
{
    return sender.port == 0 && sender.groups == UEVENT_KERNEL_GROUP;
}

void qm_uevent_init(void)
{
    // The socket is opened here, before anyone can ask the kernel to repeat
    // its add events, so none of them is sent before the listener hears.
    if ((socket_fd = device_io().uevent_open()) == -1)
        qm_assert_fail(__FILE__, __LINE__, "(pfd.fd = socket(PF_NETLINK, SOCK_RAW, NETLINK_KOBJECT_UEVENT)) != -1");
    QM_ASSERT(qm_callback_create(&callback) == 0);
    // The task has no message queues: events leave through the callbacks and the stop request
    // comes as a cancel.
    QM_ASSERT(qm_tpool_create_thread(&listener, netlink_uevent_thread, NULL, 0, 0, 0, 0) == 0);
    QM_ASSERT(qm_tpool_wait_started(listener, 0) == 1);
}

void qm_uevent_deinit(void)
{
    if (listener != nullptr) {
        // The pool must still exist here, as cancelling and destroying a task assert it.
        qm_tpool_cancel_thread(listener);
        qm_tpool_wait_finished(listener, 0);
        qm_tpool_destroy_thread(&listener);
    }
    if (callback != nullptr)
        qm_callback_destroy(&callback);
    if (socket_fd >= 0)
        device_io().close(socket_fd);
    socket_fd = -1;
}

int qm_uevent_register(qm_callback_fn function, void* user)
{
    QM_ASSERT(callback != nullptr);
    return qm_callback_register(callback, function, user);
}

void qm_uevent_unregister(qm_callback_fn function, void* user)
{
    // Unlike registering, this does nothing when there is no callback list.
    if (callback != nullptr)
        qm_callback_unregister(callback, function, user);
}

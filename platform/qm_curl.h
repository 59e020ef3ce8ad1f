// HTTP transfers over libcurl: a POST into the caller's buffer, the size of a
// remote file, and a download into a file on a pool task that the caller
// polls and may cancel. Every transfer verifies the server's certificate and
// host name against the CA bundle (a setting), runs without signals and
// takes only the URL schemes it is given, redirects included.
#pragma once

#include <cstddef>
#include <cstdint>

// The download's states.
enum {
    QM_CURL_DOWNLOAD_RUNNING = 0,
    QM_CURL_DOWNLOAD_DONE = 1,
    QM_CURL_DOWNLOAD_FAILED = 2,
};

// Where the trusted certificates lie (a device path); the system's bundle
// unless set. The text is copied.
void qm_curl_set_ca_bundle(const char* device_path);
// A transfer that moves fewer than bytes_per_second for seconds on end ends
// as failed (a stalled server would otherwise hold it for ever). 1 byte/s
// for 30 s unless set.
void qm_curl_set_stall_limit(long bytes_per_second, long seconds);
// Whether the internet can be reached; qm_net_is_wan_connected unless set
// (a test without the network status sets its own). Null restores it.
typedef int (*qm_curl_wan_check_t)(void);
void qm_curl_set_wan_check(qm_curl_wan_check_t check);

// POSTs the body and stores the answer in the buffer (not terminated): 0
// when the transfer ended well and the answer fitted the capacity, -1
// otherwise. Only "https".
int qm_curl_post(const char* url, const char* body, size_t body_length, char* response, size_t capacity,
                 long timeout_seconds);

// The remote file's announced length (a HEAD request; redirects within the
// schemes are followed). 0 when the answer had a success status, -1 on any
// failure or another status. schemes: libcurl's list, e.g. "https" or
// "http,https".
int qm_curl_get_download_file_size(const char* url, uint64_t* size, const char* schemes = "https");

typedef struct qm_curl_download_task qm_curl_download_task_t;

// What a create refused before the first byte of the file was asked for.
enum {
    QM_CURL_REFUSED_SIZE = -2,   // the server announced more than the caller's limit
    QM_CURL_REFUSED_SPACE = -3,  // the server announced more than its folder has free
};

// Creates the file (truncated; a link of that name is refused, never
// followed) and starts its download on a pool task once
// the size query gave a non-zero length. 0, or -1 with nothing left running
// (the file stays, empty). The announced length bounds the download: a
// server that sends more fails it, and the file never holds more. A length
// above limit (the size the caller was told the file has) or above the
// space free in the file's folder is refused with its reason in the log
// (QM_CURL_REFUSED_SIZE or QM_CURL_REFUSED_SPACE), and nothing is fetched.
int qm_curl_download_task_create(qm_curl_download_task_t** ctx, const char* url, const char* filepath,
                                 const char* schemes = "https", uint64_t limit = UINT64_MAX);
// The state; bytes written and the announced size through the outs.
int qm_curl_download_task_get_state(qm_curl_download_task_t* ctx, uint64_t* downloaded, uint64_t* total);
// Asks a running download to stop: its state then becomes failed.
void qm_curl_download_task_cancel(qm_curl_download_task_t* ctx);
// Cancels a running download, waits for its task, frees everything and sets
// the context to null.
void qm_curl_download_task_destory(qm_curl_download_task_t** ctx);

// The kernel's free-memory reserve ("/proc/sys/vm/min_free_kbytes" of the
// device root) as text, cut at the first line end. 0, or -1 unreadable.
int qm_get_min_free_kbytes(char* buffer, size_t length);

/*
 * Runs HTTP transfers through libcurl: a blocking POST, a blocking size query and a download that
 * fills a file on its own pool task. common_options gives their handles the same TLS, redirect and
 * stall rules, from a copy of the settings taken under a lock. A download is set up in a fixed
 * order: open the file, ask for the size, check it against the limit and the free space, start the
 * task. The task moves the transfer in short steps, so it notices a cancel or a lost network, and
 * publishes progress and state through atomics that the caller polls. Destroying it waits for the
 * task before anything is freed.
 */
#include "platform/qm_curl.h"

#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_net.h"
#include "platform/qm_system.h"
#include "platform/qm_tpool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* TAG = "qm_net_tool";
constexpr const char* RESERVE_FILE = "/proc/sys/vm/min_free_kbytes";
constexpr long CONNECT_TIMEOUT_S = 15;
// Upper bound in milliseconds of one curl_multi_poll wait, so that the loops look at the network,
// and the download also at its cancel flag, about ten times a second while a transfer is idle.
constexpr int WAIT_MS = 100;

// Guards the three settings below. wan_check stands apart as an atomic, so the transfer loops read
// it without taking this lock.
std::mutex settings_mutex;
std::string ca_bundle = "/etc/ssl/certs/ca-certificates.crt";
long stall_bytes_per_second = 1;
long stall_seconds = 30;
std::atomic<qm_curl_wan_check_t> wan_check{nullptr};

struct Settings {
    std::string ca_file;
    long stall_rate;
    long stall_time;
};

// Copies the settings in one go under the lock, so the stall rate and time belong together. A
// setter called later affects later transfers, not one already set up.
Settings current_settings()
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    return Settings{device_path(ca_bundle), stall_bytes_per_second, stall_seconds};
}

int wan_connected()
{
    // Loaded once into a local, so the null test and the call use the same pointer even when
    // another thread replaces the hook in between.
    qm_curl_wan_check_t check = wan_check.load();
    return check != nullptr ? check() : qm_net_is_wan_connected();
}

void global_init()
{
    // The global set-up must be complete before a handle is made. Threads that arrive together
    // wait in call_once until the first has finished it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The options every transfer shares. The CA file must outlive the handle's
// transfers: libcurl copies option strings, so a temporary is fine.
void common_options(CURL* easy, const char* url, const char* schemes, const Settings& settings)
{
    curl_easy_setopt(easy, CURLOPT_URL, url);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_CAINFO, settings.ca_file.c_str());
    // Turns the certificate directory off, so a default directory built into libcurl adds no trust
    // beyond the CA file.
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, schemes);
    // Redirects are held to the same list: with "https", an answer that points to an http URL ends
    // the transfer with an error.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, schemes);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // Without this libcurl may use SIGALRM to time out name lookups, which does not work reliably
    // in a process with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Lets the clean-up return without waiting for a name lookup still going on in libcurl's
    // resolver thread.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, CONNECT_TIMEOUT_S);
    // No total time is set here: a slow transfer that keeps moving may go on, and it fails once
    // its speed stays below stall_rate for stall_time seconds. qm_curl_post adds a total limit of
    // its own.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, settings.stall_rate);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, settings.stall_time);
}

// True for a 2xx status. To libcurl a 404 with a complete body is a successful transfer, so the
// status needs this separate test.
bool success_status(CURL* easy)
{
    long code = 0;
    if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        return false;
    return code >= 200 && code <= 299;
}

// The free-memory reserve is doubled while any download runs: the first to
// start saves and doubles it, the last to end puts the saved value back, so
// overlapping downloads never save each other's doubled value.
std::mutex reserve_mutex;
int reserve_users = 0;
// False when the value could not be read or was not a positive number; the last release then
// writes nothing back.
bool reserve_saved = false;
char reserve_original[32];

bool write_reserve(const char* text)
{
    int fd = ::open(device_path(RESERVE_FILE).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = std::strlen(text);
    bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length);
    ::close(fd);
    return ok;
}

// With "4096" in the file, the first download saves that text and writes "8192"; a second one
// raises reserve_users to 2 and touches nothing. The count goes up even when the read fails, so
// each call needs one matching reserve_release.
void reserve_take()
{
    std::lock_guard<std::mutex> lock(reserve_mutex);
    if (reserve_users++ > 0)
        return;
    char value[32] = {};
    reserve_saved = false;
    if (qm_get_min_free_kbytes(value, sizeof value) != 0)
        return;
    LOG_INFO(TAG, "min_free_kbytes %s\n", value);
    long kbytes = std::strtol(value, nullptr, 10);
    if (kbytes <= 0)
        return;
    // value was zero-filled and has the size of reserve_original, so copying the whole array
    // brings the terminator along.
    std::memcpy(reserve_original, value, sizeof reserve_original);
    reserve_saved = true;
    std::string doubled = std::to_string(kbytes * 2);
    if (write_reserve(doubled.c_str()))
        LOG_INFO(TAG, "change min_free_kbytes %ld\n", kbytes * 2);
    else
        LOG_ERROR(TAG, "cannot write min_free_kbytes: %s\n", std::strerror(errno));
}

void reserve_release()
{
    std::lock_guard<std::mutex> lock(reserve_mutex);
    // Returns while another download still holds the reserve, and also when no take is
    // outstanding, which keeps the count from falling below zero.
    if (reserve_users == 0 || --reserve_users > 0)
        return;
    if (!reserve_saved)
        return;
    reserve_saved = false;
    LOG_INFO(TAG, "restore min_free_kbytes %s\n", reserve_original);
    if (!write_reserve(reserve_original))
        LOG_ERROR(TAG, "cannot restore min_free_kbytes: %s\n", std::strerror(errno));
}

struct PostBuffer {
    char* data;
    size_t stored;
    size_t capacity;
};

// Fills the caller's buffer up to its capacity. With capacity 10 and 8 bytes stored, a chunk of 5
// finds room for 2: those are copied, 2 is returned instead of 5, and qm_curl_post ends with -1
// although the first 10 bytes are in the buffer.
size_t post_write(char* data, size_t size, size_t count, void* user)
{
    PostBuffer* buffer = static_cast<PostBuffer*>(user);
    size_t bytes = size * count;
    size_t room = buffer->capacity - buffer->stored;
    size_t taken = bytes < room ? bytes : room;
    std::memcpy(buffer->data + buffer->stored, data, taken);
    buffer->stored += taken;
    // Fewer than offered ends the transfer with a write error.
    return taken;
}

// Reports each chunk as consumed. Without a write callback libcurl would send body data to stdout.
size_t discard_body(char*, size_t size, size_t count, void*)
{
    return size * count;
}

} // namespace

// Shared by the caller and the download task. downloaded and state are atomic because the task
// writes them while the caller polls; remote_size is a plain field, since it is set before the
// task starts and does not change afterwards.
struct qm_curl_download_task {
    thread_t* thread;
    FILE* file;
    CURLM* multi;
    CURL* easy;
    std::atomic<uint64_t> downloaded;
    uint64_t remote_size;
    std::atomic<int32_t> state;
    bool oversize;  // the server sent more than it announced (the task's thread only)
};

namespace {

// The announced size bounds the transfer: an answer that goes on past it
// (a server sending without end) is cut before its first byte too many is
// written, so it can never fill the store, and no progress above 100 % is
// ever seen.
size_t download_write(char* data, size_t size, size_t count, void* user)
{
    qm_curl_download_task_t* ctx = static_cast<qm_curl_download_task_t*>(user);
    size_t bytes = size * count;
    uint64_t downloaded = ctx->downloaded.load();
    // A chunk is accepted only when it fits, so downloaded stays at or below remote_size and the
    // unsigned subtraction cannot wrap. With 1000 bytes announced and 900 stored, a chunk of 200
    // exceeds the 100 left and is refused whole.
    if (bytes > ctx->remote_size - downloaded) {
        ctx->oversize = true;
        return 0;  // fewer than offered: libcurl ends the transfer with a write error
    }
    size_t written = std::fwrite(data, 1, bytes, ctx->file);
    // Counts what fwrite took, part of which may still sit in the stdio buffer. A short count, for
    // instance on a full disk, makes libcurl end the transfer.
    ctx->downloaded.fetch_add(written);
    return written;
}

// Drives the transfer until it ends, fails, is cancelled or loses the network, and stores the
// final state as its last step. It does not free ctx: that is left to
// qm_curl_download_task_destory.
void curl_download_routine(thread_t* thread, void* arg)
{
    qm_curl_download_task_t* ctx = static_cast<qm_curl_download_task_t*>(arg);
    reserve_take();

    // Starts at 1, so a cancel seen before the first perform counts as an unfinished transfer and
    // ends as failed.
    int still_running = 1;
    int cancelled = 0;
    bool failed = false;
    for (;;) {
        if (qm_tpool_thread_cancelled(thread)) {
            LOG_INFO(TAG, "curl_download_routine cancelled\n");
            cancelled = 1;
            break;
        }
        CURLMcode mc = curl_multi_perform(ctx->multi, &still_running);
        if (mc == CURLM_OK && still_running)
            mc = curl_multi_poll(ctx->multi, nullptr, 0, WAIT_MS, nullptr);
        if (mc != CURLM_OK) {
            std::fprintf(stderr, "curl_multi_wait() failed, code %d.\n", static_cast<int>(mc));
            failed = true;
            break;
        }
        if (!still_running)
            break;
        // Leaves with still_running set, which makes the outcome a failure; a lost network thus
        // ends the task without waiting for the stall limit.
        if (!wan_connected())
            break;
    }
    int wan = wan_connected();

    // The transfer's own result: a refused certificate, a scheme not
    // allowed, a stall or a broken connection each end it here.
    CURLcode result = CURLE_OK;
    int queued = 0;
    // After an early exit from the loop there may be no DONE message, and result then stays
    // CURLE_OK. That is why the final test looks at still_running as well.
    while (CURLMsg* message = curl_multi_info_read(ctx->multi, &queued))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    bool status_ok = success_status(ctx->easy);

    LOG_INFO(TAG, "mc = %d still_running = %d cancel %d wlan connected %d\n", 0, still_running, cancelled, wan);
    // Buffered bytes are pushed out before the final state is stored, so a caller that sees the
    // download ended does not look at a file still waiting for this flush.
    std::fflush(ctx->file);
    reserve_release();
    uint64_t downloaded = ctx->downloaded.load();
    LOG_INFO(TAG, "download size %lld offset:%lld\n", static_cast<long long>(ctx->remote_size),
             static_cast<long long>(downloaded));
    if (ctx->oversize)
        LOG_ERROR(TAG, "download failed: the server sent more than the %llu bytes it announced\n",
                  static_cast<unsigned long long>(ctx->remote_size));
    else if (result != CURLE_OK)
        LOG_ERROR(TAG, "download failed: %s\n", curl_easy_strerror(result));
    else if (!status_ok && !still_running)
        LOG_ERROR(TAG, "download failed: the server answered no success status\n");
    // One passed test is not enough: 600 bytes of an announced 1000 count as failed even with
    // status 200 and no transfer error, because the lengths differ.
    bool done = !failed && !ctx->oversize && !still_running && result == CURLE_OK && status_ok &&
                ctx->remote_size != 0 && downloaded == ctx->remote_size;
    ctx->state.store(done ? QM_CURL_DOWNLOAD_DONE : QM_CURL_DOWNLOAD_FAILED);
}

} // namespace

void qm_curl_set_ca_bundle(const char* path)
{
    QM_ASSERT(path != NULL);
    std::lock_guard<std::mutex> lock(settings_mutex);
    ca_bundle = path;
}

void qm_curl_set_stall_limit(long bytes_per_second, long seconds)
{
    std::lock_guard<std::mutex> lock(settings_mutex);
    stall_bytes_per_second = bytes_per_second;
    stall_seconds = seconds;
}

void qm_curl_set_wan_check(qm_curl_wan_check_t check)
{
    wan_check.store(check);
}

// Runs the whole request on the calling thread. An HTTP error status still returns 0, since just
// the transfer's own result is checked. With capacity 0, an answer that has a body gives -1.
int qm_curl_post(const char* url, const char* body, size_t body_length, char* response, size_t capacity,
                 long timeout_seconds)
{
    QM_ASSERT(url != NULL);
    QM_ASSERT(response != NULL || capacity == 0);
    global_init();
    CURL* easy = curl_easy_init();
    if (easy == nullptr)
        return -1;
    PostBuffer buffer = {response, 0, capacity};
    common_options(easy, url, "https", current_settings());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, post_write);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &buffer);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying the data, so body must stay valid until
    // curl_easy_perform returns. The explicit size below allows zero bytes within the body.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body != nullptr ? body : "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body != nullptr ? body_length : 0));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, timeout_seconds);
    // The body may carry credentials: only the URL goes into the log.
    LOG_INFO(TAG, "request:%s\n", url);
    CURLcode result = curl_easy_perform(easy);
    curl_easy_cleanup(easy);
    if (result != CURLE_OK) {
        LOG_ERROR(TAG, "qm_curl_post failed: %d\n", static_cast<int>(result));
        return -1;
    }
    return 0;
}

// Blocks the caller until the answer is there. It drives a multi handle in short steps, so that it
// can give up when the network goes away.
int qm_curl_get_download_file_size(const char* url, uint64_t* size, const char* schemes)
{
    QM_ASSERT(url != NULL);
    QM_ASSERT(size != NULL);
    QM_ASSERT(schemes != NULL);
    global_init();
    *size = 0;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (easy == nullptr || multi == nullptr) {
        // Either handle may be null here; libcurl's clean-up calls accept that.
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        return -1;
    }
    common_options(easy, url, schemes, current_settings());
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard_body);
    curl_multi_add_handle(multi, easy);

    int result = 0;
    int still_running = 0;
    for (;;) {
        CURLMcode mc = curl_multi_perform(multi, &still_running);
        if (mc == CURLM_OK && still_running)
            mc = curl_multi_poll(multi, nullptr, 0, WAIT_MS, nullptr);
        if (mc != CURLM_OK) {
            LOG_ERROR(TAG, "curl_multi_wait() failed, code %d.\n", static_cast<int>(mc));
            LOG_ERROR(TAG, "qm_curl_get_download_file_size failed: %d %d\n", still_running, 0);
            result = -1;
            break;
        }
        if (!still_running)
            break;
        if (!wan_connected()) {
            LOG_ERROR(TAG, "qm_curl_get_download_file_size failed: %d %d\n", still_running, 0);
            result = -1;
            break;
        }
    }
    if (result == 0) {
        CURLcode transfer = CURLE_OK;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            if (message->msg == CURLMSG_DONE)
                transfer = message->data.result;
        // An answer without a length leaves -1 here, which comes out as size 0 with a return of 0.
        // A caller therefore has to test the size too, as qm_curl_download_task_create does.
        curl_off_t length = -1;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        if (transfer != CURLE_OK) {
            LOG_ERROR(TAG, "qm_curl_get_download_file_size failed: %s\n", curl_easy_strerror(transfer));
            result = -1;
        } else if (code < 200 || code > 299) {
            LOG_ERROR(TAG, "qm_curl_get_download_file_size failed: status %ld\n", code);
            result = -1;
        } else if (CURLcode info = curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                   info != CURLE_OK) {
            LOG_ERROR(TAG, "qm_curl_get_download_file_size curl_easy_getinfo failed: %d\n", static_cast<int>(info));
            result = -1;
        } else {
            LOG_INFO(TAG, "qm_curl_get_download_file_size cl %f\t%ld\n", static_cast<double>(length), code);
            *size = length > 0 ? static_cast<uint64_t>(length) : 0;
        }
    }
    // The easy handle leaves the multi handle before either of them is cleaned up.
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    return result;
}

namespace {

// Releases whichever parts exist, so it serves a half-finished set-up as well as an ended
// download. It must not run while the task does, which still uses the file and both handles.
void free_download(qm_curl_download_task_t* ctx)
{
    if (ctx->multi != nullptr && ctx->easy != nullptr)
        curl_multi_remove_handle(ctx->multi, ctx->easy);
    if (ctx->easy != nullptr)
        curl_easy_cleanup(ctx->easy);
    if (ctx->multi != nullptr)
        curl_multi_cleanup(ctx->multi);
    if (ctx->file != nullptr)
        std::fclose(ctx->file);
    delete ctx;
}

} // namespace

namespace {

// 0 when a file of the announced size may be fetched into the path, else the
// refusal, logged with its reason.
int announced_size_refusal(const char* filepath, uint64_t size, uint64_t limit)
{
    if (size > limit) {
        LOG_ERROR(TAG, "download refused: the server announces %llu bytes, more than the %llu expected\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
        return QM_CURL_REFUSED_SIZE;
    }
    // The free space is asked for the folder: "/data/a.bin" gives "/data", while "/a.bin" and a
    // name without a slash leave an empty string, asked as "/".
    std::string folder = filepath;
    size_t slash = folder.find_last_of('/');
    folder.erase(slash == std::string::npos ? 0 : slash);
    uint64_t free_bytes = 0;
    // A free-space query that fails refuses the download as well, rather than counting as room
    // enough.
    if (qm_available_bytes(folder.empty() ? "/" : folder.c_str(), &free_bytes) != 0 || size > free_bytes) {
        LOG_ERROR(TAG, "download refused: the server announces %llu bytes, more than the %llu free\n",
                  static_cast<unsigned long long>(size), static_cast<unsigned long long>(free_bytes));
        return QM_CURL_REFUSED_SPACE;
    }
    return 0;
}

} // namespace

// Blocks the caller for the size query, then returns once the task has started. *out is written on
// success alone.
int qm_curl_download_task_create(qm_curl_download_task_t** out, const char* url, const char* filepath,
                                 const char* schemes, uint64_t limit)
{
    QM_ASSERT(out != NULL);
    QM_ASSERT(url != NULL);
    QM_ASSERT(filepath != NULL);
    QM_ASSERT(schemes != NULL);
    global_init();
    qm_curl_download_task_t* ctx = new qm_curl_download_task_t{};
    ctx->state.store(QM_CURL_DOWNLOAD_FAILED);
    // Never through a link: a link of that name would send the bytes to
    // whatever it names.
    int fd = ::open(device_path(filepath).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // A successful fdopen takes the descriptor over and fclose later closes it; the bare
    // descriptor is closed by hand just when fdopen fails.
    ctx->file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (fd >= 0 && ctx->file == nullptr)
        ::close(fd);
    ctx->easy = curl_easy_init();
    ctx->multi = curl_multi_init();
    if (ctx->file == nullptr || ctx->easy == nullptr || ctx->multi == nullptr) {
        LOG_ERROR(TAG, "download set-up failed for %s\n", filepath);
        free_download(ctx);
        return -1;
    }
    common_options(ctx->easy, url, schemes, current_settings());
    curl_easy_setopt(ctx->easy, CURLOPT_WRITEFUNCTION, download_write);
    curl_easy_setopt(ctx->easy, CURLOPT_WRITEDATA, ctx);
    // Adding the handle sends nothing yet: the transfer begins with the task's first
    // curl_multi_perform, after the size checks.
    curl_multi_add_handle(ctx->multi, ctx->easy);

    LOG_INFO(TAG, "ready qm_curl_get_download_file_size\n");
    uint64_t size = 0;
    if (qm_curl_get_download_file_size(url, &size, schemes) != 0 || size == 0) {
        LOG_ERROR(TAG, "no download: the size query failed or gave no length\n");
        free_download(ctx);
        return -1;
    }
    LOG_INFO(TAG, "qm_curl_get_download_file_size done -> %llu\n", static_cast<unsigned long long>(size));
    if (int refusal = announced_size_refusal(filepath, size, limit)) {
        free_download(ctx);
        return refusal;
    }
    ctx->remote_size = size;
    // Set before the task exists. Set afterwards, it could overwrite the final state of a download
    // that ended at once.
    ctx->state.store(QM_CURL_DOWNLOAD_RUNNING);
    LOG_INFO(TAG, "download path %s\n", filepath);
    if (qm_tpool_create_thread(&ctx->thread, curl_download_routine, ctx, 0, 0, 0, 0) != 0) {
        LOG_ERROR(TAG, "curl_download_routine create failed\n");
        free_download(ctx);
        return -1;
    }
    qm_tpool_wait_started(ctx->thread, 0);
    *out = ctx;
    return 0;
}

int qm_curl_download_task_get_state(qm_curl_download_task_t* ctx, uint64_t* downloaded, uint64_t* total)
{
    QM_ASSERT(ctx != NULL);
    if (downloaded != nullptr)
        *downloaded = ctx->downloaded.load();
    if (total != nullptr)
        *total = ctx->remote_size;
    return ctx->state.load();
}

void qm_curl_download_task_cancel(qm_curl_download_task_t* ctx)
{
    QM_ASSERT(ctx != NULL);
    qm_tpool_cancel_thread(ctx->thread);
}

void qm_curl_download_task_destory(qm_curl_download_task_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(*ctx != NULL);
    qm_curl_download_task_t* task = *ctx;
    // The task uses the context until it finishes, so it is cancelled and waited for before
    // anything is freed.
    qm_tpool_cancel_thread(task->thread);
    qm_tpool_wait_finished(task->thread, 0);
    qm_tpool_destroy_thread(&task->thread);
    LOG_INFO(TAG, "qm_curl_download_task_destory ready clean\n");
    free_download(task);
    *ctx = nullptr;
}

int qm_get_min_free_kbytes(char* buffer, size_t length)
{
    QM_ASSERT(buffer != NULL);
    if (length == 0)
        return -1;
    int fd = ::open(device_path(RESERVE_FILE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // One byte is held back for the terminator. A read of "4096\n" ends up as "4096"; a length of
    // 1 reads nothing and gives an empty string with 0.
    ssize_t n = ::read(fd, buffer, length - 1);
    ::close(fd);
    if (n < 0)
        return -1;
    buffer[n] = '\0';
    buffer[std::strcspn(buffer, "\r\n")] = '\0';
    return 0;
}

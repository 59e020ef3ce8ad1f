/*
 * Installs a firmware image through SWUpdate, follows its progress and gives access to the U-Boot
 * environment. ota_swupdate_install reads the current boot partition from the environment, picks
 * the matching slot pair and launches swupdate in the background. A separate task connects to
 * SWUpdate's progress socket and copies each record into a shared buffer under a lock, where
 * ota_progress_read decodes it. A lost connection is turned into a failure status unless the last
 * record already said SWU_DONE.
 */
#include "net/ota_install.h"

#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_system.h"

#include <libuboot.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr const char* TAG = "ota_update";
constexpr const char* IPC_TAG = "progress_ipc";
constexpr const char* ENV_LOCK = "/var/lock/fw_printenv.lock";
constexpr const char* ENV_CONFIG = "/etc/fw_env.config";
constexpr const char* PUBLIC_KEY = "/etc/swupdate_public.pem";

// Assembles a little-endian word byte by byte, so the offset needs no alignment: the bytes 02 01
// 00 00 give 258.
uint32_t word_at(const unsigned char* record, size_t offset)
{
    return static_cast<uint32_t>(record[offset]) | static_cast<uint32_t>(record[offset + 1]) << 8 |
           static_cast<uint32_t>(record[offset + 2]) << 16 | static_cast<uint32_t>(record[offset + 3]) << 24;
}

// The inverse of word_at, with the lowest byte first.
void set_word(unsigned char* record, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        record[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// The environment file names in the configuration are device paths: under a
// simulated root they are mapped into it, through a mapped copy of the
// configuration that the library reads.
std::string mapped_config()
{
    // An empty result means failure to the caller; on a real device the configuration is used in
    // place and no copy is written.
    if (!device_root_is_simulated())
        return ENV_CONFIG;
    std::ifstream in(device_path(ENV_CONFIG));
    if (!in)
        return "";
    std::ostringstream mapped;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string device;
        // Blank lines and comment lines pass through unchanged; the test for a missing word comes
        // first, so device[0] is read only when there is a word.
        if (!(words >> device) || device[0] == '#') {
            mapped << line << '\n';
            continue;
        }
        // The rest keeps its leading space, so only the first word changes: in "/dev/x 0x0 0x2000"
        // just "/dev/x" is mapped and the offsets stay as written.
        std::string rest;
        std::getline(words, rest);
        mapped << device_path(device) << rest << '\n';
    }
    std::string path = device_path("/var/lock/fw_env.config.mapped");
    std::ofstream out(path, std::ios::trunc);
    out << mapped.str();
    return out ? path : "";
}

// The environment opened under the environment tools' lock, released by
// the destructor. The library takes that lock itself, at its fixed device
// path, from open to close; a second flock of the same file here would wait
// on the library's own. Under a simulated root the library's lock is a file
// of this machine, so the root's lock file is taken here in its place.
class LockedEnvironment {
public:
    LockedEnvironment()
    {
        if (device_root_is_simulated()) {
            lock_fd_ = ::open(device_path(ENV_LOCK).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (lock_fd_ < 0 || ::flock(lock_fd_, LOCK_EX) != 0) {
                error_ = std::string("lock ") + std::strerror(errno);
                return;
            }
        }
        std::string config = mapped_config();
        if (config.empty()) {
            error_ = "no configuration";
            return;
        }
        // The pointer is cleared on failure so that the destructor does not release a context that
        // was never made.
        if (libuboot_initialize(&ctx_, nullptr) < 0) {
            ctx_ = nullptr;
            error_ = "no memory";
            return;
        }
        // The library reports errors as negative errno values, hence strerror(-err) below.
        int err = libuboot_read_config(ctx_, config.c_str());
        if (err == 0)
            err = libuboot_open(ctx_);
        if (err < 0) {
            error_ = std::strerror(-err);
            // A failed open keeps the library's lock until its close.
            libuboot_close(ctx_);
            libuboot_exit(ctx_);
            ctx_ = nullptr;
            return;
        }
        // Set only after the whole sequence succeeded; until then ctx() returns null and error()
        // holds the reason.
        open_ = true;
    }
    // Undoes the constructor in reverse, with the lock released last so that nobody else enters
    // while the environment is still open. After a failed constructor it releases just what is
    // still held.
    ~LockedEnvironment()
    {
        if (open_)
            libuboot_close(ctx_);
        if (ctx_ != nullptr)
            libuboot_exit(ctx_);
        if (lock_fd_ >= 0) {
            ::flock(lock_fd_, LOCK_UN);
            ::close(lock_fd_);
        }
    }
    // A copy would close the same context and lock descriptor twice.
    LockedEnvironment(const LockedEnvironment&) = delete;
    LockedEnvironment& operator=(const LockedEnvironment&) = delete;

    uboot_ctx* ctx() const { return open_ ? ctx_ : nullptr; }
    const std::string& error() const { return error_; }

private:
    int lock_fd_ = -1;
    uboot_ctx* ctx_ = nullptr;
    bool open_ = false;
    std::string error_;
};

} // namespace

// Returns null for a null name or an environment that cannot be opened; otherwise the caller owns
// the text and releases it with free.
char* ota_env_get(const char* name)
{
    if (name == nullptr)
        return nullptr;
    LockedEnvironment env;
    if (env.ctx() == nullptr)
        return nullptr;
    // The library's copy is from malloc, as the caller's free expects.
    return libuboot_get_env(env.ctx(), name);
}

int ota_env_set(const char* name, const char* value)
{
    if (name == nullptr)
        return -1;
    LockedEnvironment env;
    if (env.ctx() == nullptr) {
        std::printf("Error: environment not initialized, %s\n", env.error().c_str());
        return -1;
    }
    // This changes only the copy in memory; the store below writes it to the device, so both must
    // succeed.
    if (libuboot_set_env(env.ctx(), name, value) != 0)
        return -1;
    return libuboot_env_store(env.ctx()) == 0 ? 0 : -1;
}

// Only a five-character name other than "bootA", such as "bootB", selects the pair that writes
// slot A. A null name or one of another length falls back to running on A and writing B.
const char* ota_slot_pair(const char* boot_partition)
{
    if (boot_partition != nullptr && std::strcmp(boot_partition, "bootA") != 0 && std::strlen(boot_partition) == 5)
        return "now_B_next_A";
    return "now_A_next_B";
}

int ota_swupdate_install(const char* directory)
{
    QM_ASSERT(directory != NULL);
    char* boot = ota_env_get("boot_partition");
    const char* pair = ota_slot_pair(boot);
    // The pair points to a string literal, not into boot, so boot can be freed before the pair is
    // used.
    std::free(boot);
    // The specific image name wins when both files exist; the general one is the fallback.
    std::string image = std::string(directory) + "/update/update_Pelk.swu";
    if (!device_file_exists(image)) {
        image = std::string(directory) + "/update/update.swu";
        if (!device_file_exists(image)) {
            LOG_ERROR(TAG, "swu file not exist\n");
            return -1;
        }
    }
    char command[1024];
    // The trailing & leaves swupdate running in the background, so a return of 0 means that it was
    // launched, not that the image is installed. The outcome arrives through the progress task.
    std::snprintf(command, sizeof command, "swupdate -i %s -e stable,%s -k %s &", image.c_str(), pair, PUBLIC_KEY);
    LOG_INFO(TAG, "system run: %s start: \n", command);
    if (qm_system("%s", command) != 0) {
        LOG_ERROR(TAG, "system run: %s errer \n", command);
        return -1;
    }
    LOG_INFO(TAG, "system run: %s success \n", command);
    return 0;
}

const char* swu_status_name(uint32_t status)
{
    static const char* const names[] = {"IDLE", "START", "RUN", "SUCCESS", "FAILURE", "DOWNLOAD", "DONE", "SUBPROCESS"};
    // The names are indexed by the status value, so their order must not change; a value of 8 or
    // more gives "UNKNOWN".
    return status < sizeof names / sizeof names[0] ? names[status] : "UNKNOWN";
}

// Spreads the total evenly over the steps, which count from 1, and adds the current step's share.
// Step 2 of 4 at 50 percent gives 25 + 12.5, cut to 37. The zero checks prevent a division by zero
// and the wrap of step - 1.
unsigned ota_progress_percent(uint32_t steps, uint32_t step, uint32_t percent)
{
    if (steps == 0 || step == 0)
        return 0;
    float value = static_cast<float>(step - 1) * 100.0f / static_cast<float>(steps) +
                  static_cast<float>(percent) / static_cast<float>(steps);
    return static_cast<unsigned>(value);
}

ota_progress_info_t swu_record_fields(const unsigned char* record)
{
    return ota_progress_info_t{word_at(record, SWU_STATUS_OFFSET), word_at(record, SWU_STEPS_OFFSET),
                               word_at(record, SWU_STEP_OFFSET), word_at(record, SWU_PERCENT_OFFSET)};
}

// The path is worked out once, on the first call, so later changes to TMPDIR have no effect and
// the returned pointer stays valid.
const char* swu_progress_path(void)
{
    static const std::string path = [] {
        const char* tmpdir = std::getenv("TMPDIR");
        char text[256];
        int n = std::snprintf(text, sizeof text, "%s/%s", tmpdir != nullptr ? tmpdir : "/tmp", "swupdateprog");
        // snprintf returns the length it wanted to write, so a result of 256 or more means the
        // text was cut and the default is used.
        return n > 0 && static_cast<size_t>(n) < sizeof text ? std::string(text) : std::string("/tmp/swupdateprog");
    }();
    return path.c_str();
}

// Returns a connected descriptor that the caller must close, or -1. With retry 0 there is a single
// attempt; otherwise it tries for about two seconds, because the socket may not exist yet while
// swupdate is starting.
int swu_progress_connect(int retry)
{
    LOG_INFO(IPC_TAG, "Trying to connect to SWUpdate...Path:%s\n", swu_progress_path());
    std::string host = device_path(swu_progress_path());
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The comparison with >= leaves room for the terminator that the memcpy below includes.
    if (host.empty() || host.size() >= sizeof address.sun_path) {
        LOG_ERROR(IPC_TAG, "cannot communicate with SWUpdate via %s\n", swu_progress_path());
        return -1;
    }
    std::memcpy(address.sun_path, host.c_str(), host.size() + 1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    for (;;) {
        // Each attempt uses a new socket, since one whose connect failed cannot be relied on for
        // another.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            LOG_INFO(IPC_TAG, "Connected to SWUpdate via %s\n", swu_progress_path());
            return fd;
        }
        if (fd >= 0)
            ::close(fd);
        if (!retry || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    LOG_ERROR(IPC_TAG, "cannot communicate with SWUpdate via %s\n", swu_progress_path());
    return -1;
}

// Returns the record size for a whole record. Any other outcome closes the descriptor, sets it to
// -1 and returns -1, so the caller sees the loss in its own variable.
int swu_progress_receive(int* fd, unsigned char* record)
{
    QM_ASSERT(fd != NULL);
    QM_ASSERT(record != NULL);
    ssize_t got = -1;
    if (*fd >= 0) {
        // MSG_WAITALL waits for the full record. A shorter count, including 0 when the peer
        // closed, is treated as the end, because reading on from the middle of a record would
        // shift all later fields.
        do
            got = ::recv(*fd, record, SWU_RECORD_SIZE, MSG_WAITALL);
        while (got < 0 && errno == EINTR);
    }
    if (got == static_cast<ssize_t>(SWU_RECORD_SIZE))
        return static_cast<int>(SWU_RECORD_SIZE);
    LOG_INFO(IPC_TAG, "Connection closing..\n");
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
    return -1;
}

namespace {

// Connects once and then loops until cancelled. The connect runs before the first cancel check, so
// a destroy call can wait about two seconds when no socket appears.
void ota_progress_routine(thread_t* thread, void* arg)
{
    ota_progress_t* ctx = static_cast<ota_progress_t*>(arg);
    int fd = swu_progress_connect(1);
    // Private to this task and therefore read without the lock. mark_failed does not change it, so
    // it keeps the last status SWUpdate itself sent.
    uint32_t last = SWU_IDLE;
    unsigned char record[SWU_RECORD_SIZE];
    auto mark_failed = [ctx] {
        std::lock_guard<std::mutex> lock(ctx->lock);
        // Only the status word is replaced; the step and percent of the last record stay readable.
        set_word(ctx->msg, SWU_STATUS_OFFSET, SWU_FAILURE);
    };
    while (!qm_tpool_thread_cancelled(thread)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd >= 0) {
            pollfd waiting = {fd, POLLIN, 0};
            // The 10 ms limit lets the loop return to its cancel check when no record arrives; a
            // timeout and an interrupted poll are handled alike.
            if (::poll(&waiting, 1, 10) <= 0)
                continue;
            int result = swu_progress_receive(&fd, record);
            if (result == static_cast<int>(SWU_RECORD_SIZE)) {
                std::lock_guard<std::mutex> lock(ctx->lock);
                std::memcpy(ctx->msg, record, sizeof record);
                last = word_at(record, SWU_STATUS_OFFSET);
                continue;
            }
            LOG_INFO(TAG, "progress ipc stop %d , %s\n", result, swu_status_name(last));
            // SWUpdate closing the connection after SWU_DONE is the normal end, so that record is
            // left as it is.
            if (last != SWU_DONE)
                mark_failed();
        } else if (last != SWU_DONE) {
            LOG_ERROR(TAG, "progress ipc connect fail\n");
            mark_failed();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (fd >= 0)
        ::close(fd);
}

} // namespace

int ota_progress_thread_create(ota_progress_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    ota_progress_t* progress = new ota_progress_t{};
    if (qm_tpool_create_thread(&progress->thread, ota_progress_routine, progress, 0, 0, 0, 0) != 0) {
        delete progress;
        return -1;
    }
    // The caller's pointer is written only after the task was created and its start awaited; on
    // failure it stays unchanged.
    qm_tpool_wait_started(progress->thread, 0);
    *ctx = progress;
    return 0;
}

// Gives the live buffer without taking the lock, and the pointer is valid only until the destroy
// call. ota_progress_read is the way to get fields that all belong to one record.
const unsigned char* ota_progress_get(ota_progress_t* ctx)
{
    return ctx != nullptr ? ctx->msg : nullptr;
}

ota_progress_info_t ota_progress_read(ota_progress_t* ctx)
{
    QM_ASSERT(ctx != NULL);
    std::lock_guard<std::mutex> lock(ctx->lock);
    return swu_record_fields(ctx->msg);
}

void ota_progress_thread_destory(ota_progress_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(*ctx != NULL);
    // The routine locks and writes the context until it returns, so the wait must come before the
    // delete.
    qm_tpool_cancel_thread((*ctx)->thread);
    qm_tpool_wait_finished((*ctx)->thread, 0);
    qm_tpool_destroy_thread(&(*ctx)->thread);
    LOG_INFO(TAG, "ota_progress_thread_destory ready clean\n");
    delete *ctx;
    *ctx = nullptr;
}

/*
 * Unpacks the update/ part of a zip archive into an existing folder on a background thread.
 * qm_unz_task_create opens the archive, adds up the bytes to write and starts unz_routine, which
 * walks the entries twice: first to check them, then, after removing the old update tree, to write
 * them. The archive handle has a single current entry, so one thread at a time may use it: the
 * creator until the thread starts, then the routine, and at last the destroying call once the
 * thread has finished. Progress passes through the atomics done and state, while total is fixed
 * before the thread starts.
 */
#include "net/zip_extract.h"

#include "platform/device_io.h"
#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_utils.h"

#include <minizip/unzip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* TAG = "miniunz";
constexpr size_t NAME_MAX_BYTES = 256;
constexpr size_t BUFFER_BYTES = 8192;

// Replaces ::write for the extracted data while it is not null. It is atomic because it can be set
// while a task runs; write_out loads it for each write, so a change takes effect with the next
// one.
std::atomic<qm_unz_writer_t> writer{nullptr};

ssize_t write_out(int fd, const void* data, size_t length)
{
    qm_unz_writer_t hook = writer.load();
    return hook != nullptr ? hook(fd, data, length) : ::write(fd, data, length);
}

// Skip leaves out one entry and goes on; Refuse makes the whole extraction fail, and does so in
// the checking pass before anything is touched.
enum class EntryKind { Folder, File, Skip, Refuse };

// The path is empty when the entry was turned down before its path was put together. The reason
// points to a string literal and is never freed.
struct Entry {
    EntryKind kind;
    std::string path;  // relative to the target, "/"-separated, no "." or empty parts
    const char* why;   // of a skip or refusal
};

// What the entry may become under the target.
Entry classify(const std::string& raw, const unz_file_info64& info)
{
    // Backslashes become separators first, so that "update\..\x" meets the same tests as its slash
    // form.
    std::string name = raw;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    if (name.empty())
        return {EntryKind::Skip, "", "an empty name"};
    if (name[0] == '/')
        return {EntryKind::Refuse, "", "an absolute name"};
    // Taken from the name before the split, which drops the empty part behind a final slash.
    bool folder = name.back() == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // The end position counts as a start too, which handles the last part and makes the loop
    // finish. "update//./a.swu" gives the parts "update" and "a.swu", joined below to
    // "update/a.swu".
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string part = name.substr(start, end - start);
        // Tested before the entry's place is known, so "docs/../x" is refused although an entry
        // under docs/ would merely be skipped.
        if (part == "..")
            return {EntryKind::Refuse, "", "a \"..\" component"};
        if (!part.empty() && part != ".")
            parts.push_back(part);
        start = end + 1;
    }
    // A Unix-made entry carries its file type in the high half of its
    // attributes: only plain files and folders are written.
    if ((info.version >> 8) == 3) {
        // A mode of 0100644 is a plain file and goes on; 0120777 is a link and is skipped. Type 0
        // means that none was recorded, and the name alone decides. A folder is recognised here
        // even without its final slash.
        mode_t type = static_cast<mode_t>(info.external_fa >> 16) & S_IFMT;
        if (type == S_IFDIR)
            folder = true;
        else if (type != 0 && type != S_IFREG)
            return {EntryKind::Skip, "", S_ISLNK(type) ? "a link" : "not a plain file"};
    }
    std::string path;
    for (const std::string& part : parts)
        path += (path.empty() ? "" : "/") + part;
    // Seven characters cover "update/" with its slash, so "updates/x" does not match. The folder
    // itself has lost its slash in the joining and needs the separate comparison.
    if (path != "update" && path.compare(0, 7, QM_UNZ_UPDATE_DIR) != 0)
        return {EntryKind::Skip, path, "outside update/"};
    if (path == "update" && !folder)
        return {EntryKind::Skip, path, "a file in the place of update/"};
    return {folder ? EntryKind::Folder : EntryKind::File, path, ""};
}

// Reads the current entry's information and name; false (logged) on error.
bool current_entry(unzFile archive, unz_file_info64* info, std::string* name)
{
    // One byte more than the longest accepted name, so a name of 256 bytes still ends with a zero.
    char buffer[NAME_MAX_BYTES + 1] = {};
    int err = unzGetCurrentFileInfo64(archive, info, buffer, sizeof buffer, nullptr, 0, nullptr, 0);
    if (err != UNZ_OK) {
        LOG_ERROR(TAG, "error %d with zipfile in unzGetCurrentFileInfo\n", err);
        return false;
    }
    // The library cuts a longer name to the buffer; going on would write the entry under a wrong
    // path.
    if (info->size_filename > NAME_MAX_BYTES) {
        LOG_ERROR(TAG, "entry name of %lu bytes is too long\n", static_cast<unsigned long>(info->size_filename));
        return false;
    }
    *name = buffer;
    return true;
}

// Walks every entry; calls visit(kind, info, name) for each. False (logged)
// on an archive error or when visit says so.
template <typename Visit> bool walk(unzFile archive, Visit visit)
{
    unz_global_info64 global;
    int err = unzGetGlobalInfo64(archive, &global);
    if (err != UNZ_OK) {
        LOG_ERROR(TAG, "error %d with zipfile in unzGetGlobalInfo \n", err);
        return false;
    }
    // An archive without entries counts as walked successfully, and visit is never called.
    if (global.number_entry == 0)
        return true;
    err = unzGoToFirstFile(archive);
    // The check at the top of each round covers the step to the first entry as well as the later
    // steps. The count ends the walk; an archive that holds fewer entries than it states fails at
    // that check.
    for (ZPOS64_T i = 0; i < global.number_entry; ++i) {
        if (err != UNZ_OK) {
            LOG_ERROR(TAG, "error %d with zipfile in unzGoToNextFile\n", err);
            return false;
        }
        unz_file_info64 info;
        std::string name;
        if (!current_entry(archive, &info, &name))
            return false;
        if (!visit(classify(name, info), info, name))
            return false;
        if (i + 1 < global.number_entry)
            err = unzGoToNextFile(archive);
    }
    return true;
}

// The bytes the entries to be written need; false when one is refused.
bool plan(unzFile archive, uint64_t* total, bool log_skips)
{
    *total = 0;
    // After a refusal the total covers only the entries before it. The sizes are those the archive
    // states, not measured ones.
    return walk(archive, [&](const Entry& entry, const unz_file_info64& info, const std::string& name) {
        if (entry.kind == EntryKind::Refuse) {
            LOG_ERROR(TAG, "entry %s refused: %s\n", name.c_str(), entry.why);
            return false;
        }
        // The creating call passes false, so a skip is logged once, when the task runs.
        if (entry.kind == EntryKind::Skip && log_skips)
            LOG_WARN(TAG, "entry %s skipped: %s\n", name.c_str(), entry.why);
        if (entry.kind == EntryKind::File)
            *total += info.uncompressed_size;
        return true;
    });
}

// Creates each folder of the relative path below the target (the last part
// too when folder_too); a link in the way is an error.
bool make_folders(const std::string& target, const std::string& relative, bool folder_too)
{
    // For "update/a/b.swu" without the last part, end is 8: the rounds make "update" and then
    // "update/a", and position 9 ends the loop. A bare file name has no slash and needs no folder.
    size_t end = folder_too ? relative.size() : relative.rfind('/');
    if (end == std::string::npos)
        return true;
    size_t pos = 0;
    while (pos < end) {
        size_t next = relative.find('/', pos);
        if (next == std::string::npos || next > end)
            next = end;
        std::string path = target + "/" + relative.substr(0, next);
        // An existing entry is no error yet; the check below decides whether it is a real folder.
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            LOG_ERROR(TAG, "couldn't create directory %s\n", path.c_str());
            return false;
        }
        struct stat st;
        // lstat looks at the entry itself. stat would follow a link and accept one that leads to a
        // folder elsewhere.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            LOG_ERROR(TAG, "couldn't create directory %s\n", path.c_str());
            return false;
        }
        pos = next + 1;
    }
    return true;
}

void set_times(const std::string& path, const tm_unz& date)
{
    struct tm when = {};
    when.tm_sec = static_cast<int>(date.tm_sec);
    when.tm_min = static_cast<int>(date.tm_min);
    when.tm_hour = static_cast<int>(date.tm_hour);
    when.tm_mday = static_cast<int>(date.tm_mday);
    when.tm_mon = static_cast<int>(date.tm_mon);
    // The archive library gives the full year while struct tm counts from 1900: 2024 becomes 124.
    // A value up to 1900 is taken as already counted that way.
    when.tm_year = static_cast<int>(date.tm_year > 1900 ? date.tm_year - 1900 : date.tm_year);
    // Lets mktime find out whether summer time applied; the archive's date is read as local time.
    when.tm_isdst = -1;
    time_t seconds = std::mktime(&when);
    // A date that cannot be converted leaves the file's own times in place; the extraction still
    // counts as good.
    if (seconds == static_cast<time_t>(-1))
        return;
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Writes the archive's current entry to its path under the target, using the caller's buffer for
// each chunk. A failure leaves the partly written file behind and ends the walk.
bool extract_file(qm_unz_task_t* ctx, unzFile archive, const Entry& entry, const unz_file_info64& info,
                  std::vector<char>& buffer)
{
    // A null password opens the entry as unencrypted.
    int err = unzOpenCurrentFilePassword(archive, ctx->password);
    if (err != UNZ_OK) {
        LOG_ERROR(TAG, "error %d with zipfile in unzOpenCurrentFilePassword\n", err);
        return false;
    }
    std::string path = ctx->target + "/" + entry.path;
    // O_NOFOLLOW makes the open fail if the last part of the path is a link. O_TRUNC lets a later
    // entry of the same name replace an earlier one.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0644);
    // Archives may list a file without its folders, so these are made when the open reports them
    // missing, and the open is tried once more.
    if (fd < 0 && errno == ENOENT && make_folders(ctx->target, entry.path, false))
        fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        LOG_ERROR(TAG, "error opening %s\n", path.c_str());
        unzCloseCurrentFile(archive);
        return false;
    }
    LOG_INFO(TAG, " extracting: %s\n", path.c_str());
    bool ok = true;
    for (;;) {
        // Returns at most 8192 bytes; 0 is the end of the entry and a negative number an error.
        int got = unzReadCurrentFile(archive, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) {
            LOG_ERROR(TAG, "error %d with zipfile in unzReadCurrentFile\n", got);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        size_t written = 0;
        // A write may take less than it was offered: of 8192 bytes it may accept 5000, and the
        // next round offers the remaining 3192 from there.
        while (written < static_cast<size_t>(got)) {
            ssize_t n = write_out(fd, buffer.data() + written, static_cast<size_t>(got) - written);
            if (n <= 0) {
                ok = false;
                break;
            }
            written += static_cast<size_t>(n);
        }
        if (!ok) {
            LOG_ERROR(TAG, "error in writing extracted file\n");
            break;
        }
        // Counted after the whole chunk is written, and across files, so done can be compared with
        // total.
        ctx->done.fetch_add(static_cast<uint64_t>(got));
    }
    // Asks for the data to reach storage before the file counts as written; without it, success
    // could be reported for data still in the cache.
    if (ok && ::fsync(fd) != 0) {
        LOG_ERROR(TAG, "error in writing extracted file\n");
        ok = false;
    }
    ::close(fd);
    LOG_INFO(TAG, "decompression offset %llu\n", static_cast<unsigned long long>(ctx->done.load()));
    // Done after the last write, since writing would set the modification time anew.
    if (ok)
        set_times(path, info.tmu_date);
    // The checksum is compared when a fully read entry is closed, so damaged data shows only here,
    // after it was written. The result must not be ignored.
    err = unzCloseCurrentFile(archive);
    if (err != UNZ_OK) {
        LOG_ERROR(TAG, "error %d with zipfile in unzCloseCurrentFile\n", err);
        ok = false;
    }
    return ok;
}

bool enough_space(const qm_unz_task_t* ctx, const std::string& device_target)
{
    struct statfs info;
    if (device_io().statfs(device_target, &info) != 0) {
        LOG_ERROR(TAG, "cannot query the free space of %s\n", device_target.c_str());
        return false;
    }
    // Widened before multiplying: 1048576 blocks of 4096 bytes make 4 GiB, which no longer fits
    // into 32 bits. f_bavail leaves out the blocks reserved for the superuser.
    uint64_t available = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_bsize);
    // An exact fit is enough. The old update tree still exists at this point, so the space it will
    // release is not counted.
    if (available < ctx->total) {
        LOG_ERROR(TAG, "archive needs %llu bytes, %llu free\n", static_cast<unsigned long long>(ctx->total),
                  static_cast<unsigned long long>(available));
        return false;
    }
    return true;
}

bool do_extract(qm_unz_task_t* ctx, const std::string& device_target)
{
    unzFile archive = static_cast<unzFile>(ctx->archive);
    uint64_t total = 0;
    // Everything is checked before the first byte is written.
    if (!plan(archive, &total, true) || !enough_space(ctx, device_target))
        return false;
    int target_fd = ::open(ctx->target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (target_fd < 0) {
        LOG_ERROR(TAG, "cannot open the target %s\n", ctx->target.c_str());
        return false;
    }
    struct stat existing;
    // A missing entry is fine, another error of the query is not, and an existing entry is
    // removed. AT_SYMLINK_NOFOLLOW makes a link named "update" count as present even when it leads
    // nowhere.
    bool emptied = ::fstatat(target_fd, "update", &existing, AT_SYMLINK_NOFOLLOW) != 0
                       ? errno == ENOENT
                       : qm_remove_tree_at(target_fd, "update");
    ::close(target_fd);
    if (!emptied) {
        LOG_ERROR(TAG, "cannot empty %s/update\n", ctx->target.c_str());
        return false;
    }
    // One buffer serves the whole second walk. Refused entries cannot turn up there, because the
    // checking pass has already ended the task for them; skipped ones fall through to the final
    // true.
    std::vector<char> buffer(BUFFER_BYTES);
    return walk(archive, [&](const Entry& entry, const unz_file_info64& info, const std::string&) {
        if (entry.kind == EntryKind::Folder) {
            LOG_INFO(TAG, "creating directory: %s\n", entry.path.c_str());
            return make_folders(ctx->target, entry.path, true);
        }
        if (entry.kind == EntryKind::File)
            return extract_file(ctx, archive, entry, info, buffer);
        return true;
    });
}

void unz_routine(thread_t* thread, void* arg)
{
    qm_unz_task_t* ctx = static_cast<qm_unz_task_t*>(arg);
    ctx->state.store(QM_UNZ_RUNNING);
    // Looked at once, before the work begins: an extraction under way runs to its end or to its
    // first error.
    if (qm_tpool_thread_cancelled(thread)) {
        LOG_INFO(TAG, "unz_routine cancelled\n");
        return;
    }
    if (do_extract(ctx, ctx->device_target)) {
        LOG_INFO(TAG, "miniunz_do_extract success\n");
        ctx->state.store(QM_UNZ_SUCCESS);
    } else {
        LOG_ERROR(TAG, "miniunz_do_extract failed\n");
        ctx->state.store(QM_UNZ_FAILED);
    }
}

} // namespace

// Null brings back ::write.
void qm_unz_set_writer(qm_unz_writer_t hook)
{
    writer.store(hook);
}

// Sets *out only on success. The archive and the context belong to this call until the thread
// runs, so each failure after opening must release both.
int qm_unz_task_create(qm_unz_task_t** out, const char* archive_path, const char* target, const char* password)
{
    if (out == nullptr || archive_path == nullptr || target == nullptr)
        return -1;
    std::string host_archive = device_path(archive_path);
    unzFile archive = unzOpen64(host_archive.c_str());
    if (archive == nullptr) {
        LOG_ERROR(TAG, "unzOpen64 failed %s\n", archive_path);
        return -1;
    }
    qm_unz_task_t* ctx = new qm_unz_task_t{};
    ctx->archive = archive;
    uint64_t total = 0;
    // The total counts what will be written; a refused entry shows only
    // when the task runs, so that it ends in the failed state.
    plan(archive, &total, false);
    ctx->total = total;
    LOG_INFO(TAG, "miniunz_update_info success size %llu\n", static_cast<unsigned long long>(total));
    ctx->target = device_path(target);
    struct stat st;
    // The target has to exist already; only folders below it are created.
    if (ctx->target.empty() || ::stat(ctx->target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        LOG_ERROR(TAG, "target %s is no folder\n", target);
        unzClose(archive);
        delete ctx;
        return -1;
    }
    // A private copy, because the thread reads it after this call has returned.
    if (password != nullptr)
        ctx->password = strdup(password);
    // Kept next to the translated path because the free space is queried through device_io, which
    // is given the path in its device form.
    ctx->device_target = target;
    LOG_INFO(TAG, "qm_unz_task_create\n");
    // Must come before the thread starts; stored later, it could overwrite the running or final
    // state set by the routine.
    ctx->state.store(QM_UNZ_CREATED);
    if (qm_tpool_create_thread(&ctx->thread, unz_routine, ctx, 0, 0, 0, 0) != 0) {
        LOG_ERROR(TAG, "unz_routine create failed\n");
        unzClose(archive);
        std::free(ctx->password);
        delete ctx;
        return -1;
    }
    qm_tpool_wait_started(ctx->thread, 0);
    *out = ctx;
    return 0;
}

int qm_unz_task_get_progress(qm_unz_task_t* ctx, uint64_t* done, uint64_t* total)
{
    QM_ASSERT(ctx != NULL);
    // Read before the state, so a caller that sees success may hold a count from just before the
    // end. Either pointer may be null when the value is not wanted.
    if (done != nullptr)
        *done = ctx->done.load();
    if (total != nullptr)
        *total = ctx->total;
    return ctx->state.load();
}

void qm_unz_task_destory(qm_unz_task_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(*ctx != NULL);
    LOG_INFO(TAG, "qm_unz_task_destory\n");
    qm_unz_task_t* task = *ctx;
    // The order matters: the routine uses the password, the archive and the context, so these are
    // released only after it has finished. The wait can last as long as the rest of the
    // extraction.
    qm_tpool_cancel_thread(task->thread);
    qm_tpool_wait_finished(task->thread, 0);
    qm_tpool_destroy_thread(&task->thread);
    std::free(task->password);
    unzClose(static_cast<unzFile>(task->archive));
    delete task;
    *ctx = nullptr;
}

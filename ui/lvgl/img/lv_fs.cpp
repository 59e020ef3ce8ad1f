/*
 * Routes file calls to drives chosen by the letter that starts a path, and supplies one drive, S,
 * built on stdio. Opening or stamping splits "S:/app/x" into the drive and "/app/x"; an open file
 * then carries its drive, and later calls go straight to that drive's callbacks. Drives sit in a
 * table shared by all callers, so one must be registered before its paths can be opened. A missing
 * callback yields LV_FS_RES_NOT_IMP.
 */
#include "ui/lvgl/img/lv_fs.h"

#include "platform/device_path.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace {

constexpr int DRIVES = 26;
// Indexed by letter from A to Z. The table borrows its drivers, so each must live as long as it is
// registered.
lv_fs_drv_t* drives[DRIVES] = {};

// Capitals only: 'S' gives 18, while 's' gives -1 and so names no drive.
int drive_index(char letter)
{
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// The drive of "X:rest" and the rest; null when the path names no registered drive.
lv_fs_drv_t* split(const char* path, const char** rest)
{
    // The test for an empty string comes before path[1] is read, which would lie past its end.
    if (path == nullptr || path[0] == '\0' || path[1] != ':')
        return nullptr;
    lv_fs_drv_t* drv = lv_fs_get_drv(path[0]);
    *rest = path + 2;
    return drv;
}

lv_fs_res_t from_errno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return LV_FS_RES_NOT_EX;
    case EACCES:
    case EPERM:
        return LV_FS_RES_DENIED;
    case ENOMEM:
        return LV_FS_RES_OUT_OF_MEM;
    default:
        return LV_FS_RES_FS_ERR;
    }
}

void* stdio_open(lv_fs_drv_t*, const char* path, lv_fs_mode_t mode)
{
    // "wb" creates or empties the file. Modes other than plain read or plain write open an
    // existing file for both, without emptying it.
    const char* flags = mode == LV_FS_MODE_WR ? "wb" : mode == LV_FS_MODE_RD ? "rb" : "rb+";
    // Only device paths: a relative one would name a file of the process's
    // working folder, outside the device root.
    std::string host = path[0] == '/' ? device_path(path) : std::string();
    if (host.empty()) {
        // Set by hand because fopen was not reached, so that lv_fs_open can report a missing file.
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(host.c_str(), flags);
}

lv_fs_res_t stdio_close(lv_fs_drv_t*, void* file)
{
    return std::fclose(static_cast<FILE*>(file)) == 0 ? LV_FS_RES_OK : LV_FS_RES_FS_ERR;
}

lv_fs_res_t stdio_read(lv_fs_drv_t*, void* file, void* buf, uint32_t btr, uint32_t* br)
{
    size_t got = std::fread(buf, 1, btr, static_cast<FILE*>(file));
    *br = static_cast<uint32_t>(got);
    // A short read at the end of the file is a success; the caller learns of it from br.
    return got < btr && std::ferror(static_cast<FILE*>(file)) ? LV_FS_RES_FS_ERR : LV_FS_RES_OK;
}

lv_fs_res_t stdio_seek(lv_fs_drv_t*, void* file, uint32_t pos, lv_fs_whence_t whence)
{
    int origin = whence == LV_FS_SEEK_END ? SEEK_END : whence == LV_FS_SEEK_CUR ? SEEK_CUR : SEEK_SET;
    return std::fseek(static_cast<FILE*>(file), static_cast<long>(pos), origin) == 0 ? LV_FS_RES_OK
                                                                                      : LV_FS_RES_FS_ERR;
}

lv_fs_res_t stdio_tell(lv_fs_drv_t*, void* file, uint32_t* pos)
{
    long at = std::ftell(static_cast<FILE*>(file));
    if (at < 0)
        return LV_FS_RES_FS_ERR;
    *pos = static_cast<uint32_t>(at);
    return LV_FS_RES_OK;
}

// Reads size, times and inode by path without opening the file. A path that maps to no host file
// is an invalid parameter, and stat's own failures go through from_errno.
lv_fs_res_t stdio_stamp(lv_fs_drv_t*, const char* path, lv_fs_stamp_t* stamp)
{
    std::string host = path[0] == '/' ? device_path(path) : std::string();
    struct stat info;
    if (host.empty() || ::stat(host.c_str(), &info) != 0)
        return host.empty() ? static_cast<lv_fs_res_t>(LV_FS_RES_INV_PARAM) : from_errno(errno);
    stamp->size = static_cast<uint64_t>(info.st_size);
    // Seconds are widened to 64 bits before the multiplication, so the product does not overflow a
    // narrower time type.
    stamp->modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp->changed_ns = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    stamp->inode = static_cast<uint64_t>(info.st_ino);
    return LV_FS_RES_OK;
}

// Static because the drive table keeps a pointer to it.
lv_fs_drv_t stdio_drive;

} // namespace

void lv_fs_drv_init(lv_fs_drv_t* drv)
{
    *drv = lv_fs_drv_t{};
}

// A later driver with the same letter replaces the earlier one; a letter outside A to Z is ignored
// without notice.
void lv_fs_drv_register(lv_fs_drv_t* drv)
{
    int index = drive_index(drv->letter);
    if (index >= 0)
        drives[index] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter)
{
    int index = drive_index(letter);
    return index >= 0 ? drives[index] : nullptr;
}

void lv_fs_stdio_init()
{
    // Clears the driver first, so calling this again just registers the same drive anew.
    lv_fs_drv_init(&stdio_drive);
    stdio_drive.letter = 'S';
    stdio_drive.open_cb = stdio_open;
    stdio_drive.close_cb = stdio_close;
    stdio_drive.read_cb = stdio_read;
    stdio_drive.seek_cb = stdio_seek;
    stdio_drive.tell_cb = stdio_tell;
    stdio_drive.stamp_cb = stdio_stamp;
    lv_fs_drv_register(&stdio_drive);
}

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode)
{
    // Cleared before anything can fail: a null drv marks the file as not open, and the other calls
    // answer LV_FS_RES_INV_PARAM to it.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    const char* rest = nullptr;
    lv_fs_drv_t* drv = split(path, &rest);
    if (drv == nullptr)
        return LV_FS_RES_NOT_EX;
    if (drv->open_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    // A callback reports failure only by returning null, so errno carries the reason. Clearing it
    // keeps an older error from being taken for this one; if it is still 0 the result is
    // LV_FS_RES_UNKNOWN.
    errno = 0;
    void* file = drv->open_cb(drv, rest, mode);
    if (file == nullptr)
        return errno != 0 ? from_errno(errno) : static_cast<lv_fs_res_t>(LV_FS_RES_UNKNOWN);
    file_p->file_d = file;
    file_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb != nullptr ? file_p->drv->close_cb(file_p->drv, file_p->file_d)
                                                        : static_cast<lv_fs_res_t>(LV_FS_RES_NOT_IMP);
    // Forgotten even when closing failed, so a second close returns LV_FS_RES_INV_PARAM instead of
    // reaching the driver with an old handle.
    file_p->file_d = nullptr;
    file_p->drv = nullptr;
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br)
{
    // Gives the driver a place to write the count when the caller passes none. The count starts at
    // 0, so it is also valid when the call stops before reaching the driver.
    uint32_t ignored = 0;
    if (br == nullptr)
        br = &ignored;
    *br = 0;
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->read_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->seek_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->seek_cb(file_p->drv, file_p->file_d, pos, whence);
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos)
{
    if (file_p->drv == nullptr)
        return LV_FS_RES_INV_PARAM;
    if (file_p->drv->tell_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

// Works on a path, so no file has to be open, and the drive is found the same way as in
// lv_fs_open.
lv_fs_res_t lv_fs_stamp(const char* path, lv_fs_stamp_t* stamp)
{
    const char* rest = nullptr;
    lv_fs_drv_t* drv = split(path, &rest);
    if (drv == nullptr)
        return LV_FS_RES_NOT_EX;
    if (drv->stamp_cb == nullptr)
        return LV_FS_RES_NOT_IMP;
    return drv->stamp_cb(drv, rest, stamp);
}

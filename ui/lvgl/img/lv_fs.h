// The file drives of the UI library, as LVGL 8.3 names them: a path starts
// with a drive letter and a colon ("S:/app/resources/images/1.png"). The
// stdio drive `S` reads the device's files through the device root
// (platform/device_path.h), so a local run reads its simulated root.
#pragma once

#include <cstdint>

typedef uint8_t lv_fs_res_t;
enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,
    LV_FS_RES_FS_ERR,
    LV_FS_RES_NOT_EX,
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
};

typedef uint8_t lv_fs_mode_t;
enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
};

typedef uint8_t lv_fs_whence_t;
enum {
    LV_FS_SEEK_SET = 0,
    LV_FS_SEEK_CUR = 1,
    LV_FS_SEEK_END = 2,
};

// What a drive's file looked like when last seen: a file rewritten at the
// same path gives another stamp, which is how the picture cache notices it.
typedef struct {
    uint64_t size;
    int64_t modified_ns;
    int64_t changed_ns;
    uint64_t inode;
} lv_fs_stamp_t;

typedef struct _lv_fs_drv_t {
    char letter;
    void* (*open_cb)(struct _lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(struct _lv_fs_drv_t* drv, void* file_p);
    lv_fs_res_t (*read_cb)(struct _lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*seek_cb)(struct _lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(struct _lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);
    // Not in every drive: the stamp of a path; without it pictures from the
    // drive are decoded again at every use.
    lv_fs_res_t (*stamp_cb)(struct _lv_fs_drv_t* drv, const char* path, lv_fs_stamp_t* stamp);
    void* user_data;
} lv_fs_drv_t;

typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
} lv_fs_file_t;

void lv_fs_drv_init(lv_fs_drv_t* drv);
// Registers a drive; the driver must outlive its use. A second drive with
// the same letter takes the letter over.
void lv_fs_drv_register(lv_fs_drv_t* drv);
lv_fs_drv_t* lv_fs_get_drv(char letter);
// Registers the stdio drive on the letter `S`.
void lv_fs_stdio_init();

lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);
lv_fs_res_t lv_fs_stamp(const char* path, lv_fs_stamp_t* stamp);

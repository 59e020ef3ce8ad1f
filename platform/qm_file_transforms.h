// File transforms of the updater, the file copy and the log export: a
// stepwise copy whose progress can be shown, MD5 digests of a file or its
// tail, quick zip and gzip tests and a stepwise .tar.gz extractor. The file
// cipher is platform/file_cipher.h. Paths are device paths.
#pragma once

#include <cstdint>

typedef struct qm_copy {
    int src_fd;
    int dst_fd;
    uint64_t total;   // source size
    uint64_t copied;  // bytes copied so far, also the read offset
    uint64_t step;    // bytes per step
} qm_copy_t;

// Opens the source read-only and the destination write-only (created 0644
// when missing, never truncated). step = the size below 4096 bytes, else the
// size / 128. 0, or -1 with everything closed.
int qm_copy_create(qm_copy_t** copy, const char* source, const char* destination);
// Copies the next step in the kernel; reports total and copied (either may
// be null). 0, or -1 when the transfer fails. At the end it moves nothing.
int qm_copy_step(qm_copy_t* copy, uint64_t* total, uint64_t* copied);
void qm_copy_destroy(qm_copy_t** copy);

// MD5 of the whole file / of its bytes from the offset to the end, into 16
// bytes (zeroed first). 0, or -1 when the file cannot be read.
int qm_md5(const char* path, unsigned char digest[16]);
int qm_md5_from_offset(const char* path, unsigned char digest[16], uint64_t offset);

// 0 when the four bytes at the offset are the zip local-header magic
// "PK\3\4"; -1 otherwise or when the file cannot be opened.
int qm_file_is_zip(const char* path, uint64_t offset);
// 1 when the file starts with the gzip magic 1F 8B, 0 when not, -1 when it
// cannot be opened.
int qm_file_is_gzip(const char* path);

// The extraction's states.
enum {
    QM_DECOMPRESSION_FAILED = 0,
    QM_DECOMPRESSION_RUNNING = 1,
    QM_DECOMPRESSION_FINISHED = 2,
};

// Called with each member's 512-byte tar header: non-zero extracts the
// member, zero skips it. A member whose name is absolute or holds a ".."
// component, and every member that is not a plain file or folder, is
// skipped whatever the filter says.
typedef int (*qm_decompression_filter_t)(const char* header);

typedef struct qm_decompression qm_decompression_t;

// Opens the .tar.gz archive and creates the target folder when missing.
// 0, or -1 when the archive cannot be opened or the folder not created.
int qm_decompression_create(qm_decompression_t** handle, const char* archive, const char* target,
                            qm_decompression_filter_t filter);
// Extracts the next block of up to 8 KiB of uncompressed data; the state.
int qm_decompression_step(qm_decompression_t* handle);
// The archive's uncompressed size (modulo 2^32, from the gzip trailer), the
// bytes read so far, and the state.
int qm_decompression_progress(qm_decompression_t* handle, uint64_t* total, uint64_t* done);
void qm_decompression_destroy(qm_decompression_t** handle);

// A ring of records kept in a file protected by an MD5 digest, so that it
// survives power loss (the saved Wi-Fi networks). The file: total, count,
// capacity, record size (unsigned 32-bit little-endian), the 16-byte digest,
// then the ring's slot buffer. The digest covers the header with its digest
// field zeroed and every byte after the header.
//
// Each flush writes the new image beside the file and renames it over
// (platform/durable_file.h): a power cut leaves either the old file or the
// new one, never a file the next open would throw away. The file is its
// owner's alone (0600: the records are pass phrases), an older file with a
// wider mode narrowed when it is opened. The path is a device path.
#pragma once

#include "platform/qm_ring.h"

#include <cstdint>

constexpr uint32_t QM_RINGBUFFER_DB_HEADER = 32;

typedef struct qm_ringbuffer_db {
    char* path;  // the device path it was opened with
    qm_ringbuffer_t* ring;
} qm_ringbuffer_db_t;

// Opens a valid file (its record size and capacity as asked, its digest
// right), or starts an empty database and writes it when the file is missing,
// damaged or of other dimensions. 0, or -1 when it cannot be written.
int qm_ringbuffer_db_open(const char* path, qm_ringbuffer_db_t** db, uint32_t size, uint32_t length);
// The ring inside, to read and change with the ring operations.
qm_ringbuffer_t* qm_ringbuffer_db_get_ringbuffer(qm_ringbuffer_db_t* db);
// Writes the ring to the file and verifies it: 0, or -1 (logged) when the
// write or the verification fails; the previous file then stays whole.
int qm_ringbuffer_db_flush(qm_ringbuffer_db_t* db);
// Frees the database; the file is already on storage after every flush.
void qm_ringbuffer_db_close(qm_ringbuffer_db_t** db);

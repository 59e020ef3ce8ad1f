#include "platform/qm_ring_db.h"

#include "platform/device_path.h"
#include "platform/durable_file.h"
#include "platform/log.h"
#include "platform/qm_assert.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

constexpr size_t DIGEST_OFFSET = 16;
constexpr size_t DIGEST_SIZE = 16;
constexpr size_t READ_BLOCK = 1024;
const char* const TAG = "qm_ringbuffer";

void put_u32(unsigned char* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t get_u32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

void print_digest(const char* label, const unsigned char* digest)
{
    std::printf("%s", label);
    for (size_t i = 0; i < DIGEST_SIZE; ++i)
        std::printf("%x ", digest[i]);
    std::printf("\n");
}

// The file image of the ring: header with its digest, then the slot buffer.
std::string build_image(const qm_ringbuffer_t* ring)
{
    const size_t slots = static_cast<size_t>(ring->capacity) * ring->size;
    std::string image(QM_RINGBUFFER_DB_HEADER + slots, '\0');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&image[0]);
    put_u32(bytes, ring->total);
    put_u32(bytes + 4, ring->count);
    put_u32(bytes + 8, ring->capacity);
    put_u32(bytes + 12, ring->size);
    std::memcpy(bytes + QM_RINGBUFFER_DB_HEADER, ring->data, slots);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, image.size(), digest, &length, EVP_md5(), nullptr);
    std::memcpy(bytes + DIGEST_OFFSET, digest, DIGEST_SIZE);
    return image;
}

// 0 when the file holds a full header, the asked dimensions and a digest
// that matches what follows it; -1 otherwise.
int verify_file(const std::string& path, uint32_t size, uint32_t length)
{
    FILE* file = std::fopen(device_path(path).c_str(), "rb");
    if (file == nullptr)
        return -1;
    unsigned char header[QM_RINGBUFFER_DB_HEADER];
    if (std::fread(header, 1, sizeof header, file) != sizeof header) {
        std::fclose(file);
        return -1;
    }
    unsigned char stored[DIGEST_SIZE];
    std::memcpy(stored, header + DIGEST_OFFSET, DIGEST_SIZE);
    print_digest("#1#verify digest:", stored);
    std::memset(header + DIGEST_OFFSET, 0, DIGEST_SIZE);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
              EVP_DigestUpdate(context, header, sizeof header) == 1;
    unsigned char block[READ_BLOCK];
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, file)) > 0)
        ok = EVP_DigestUpdate(context, block, n) == 1;
    ok = ok && !std::ferror(file);
    std::fclose(file);
    unsigned char computed[EVP_MAX_MD_SIZE] = {};
    unsigned int digest_length = 0;
    ok = ok && EVP_DigestFinal_ex(context, computed, &digest_length) == 1;
    EVP_MD_CTX_free(context);
    print_digest("#2#verify digest:", computed);
    if (!ok || get_u32(header + 12) != size || get_u32(header + 8) != length)
        return -1;
    return std::memcmp(stored, computed, DIGEST_SIZE) == 0 ? 0 : -1;
}

// Loads a verified file into the ring; false when it cannot be read whole.
bool load_file(const std::string& path, qm_ringbuffer_t* ring)
{
    FILE* file = std::fopen(device_path(path).c_str(), "rb");
    if (file == nullptr)
        return false;
    unsigned char header[QM_RINGBUFFER_DB_HEADER];
    const size_t slots = static_cast<size_t>(ring->capacity) * ring->size;
    bool ok = std::fread(header, 1, sizeof header, file) == sizeof header &&
              std::fread(ring->data, 1, slots, file) == slots;
    std::fclose(file);
    uint32_t total = get_u32(header);
    uint32_t count = get_u32(header + 4);
    // A matching digest over nonsense counts (written by a faulty program)
    // would send the ring's indexes outside its buffer.
    if (!ok || count > ring->capacity || total < count)
        return false;
    ring->total = total;
    ring->count = count;
    return true;
}

} // namespace

int qm_ringbuffer_db_open(const char* path, qm_ringbuffer_db_t** ringbuffer_db, uint32_t size, uint32_t length)
{
    QM_ASSERT(ringbuffer_db != NULL);
    QM_ASSERT(path != NULL);
    qm_ringbuffer_db_t* d = static_cast<qm_ringbuffer_db_t*>(std::calloc(1, sizeof(qm_ringbuffer_db_t)));
    if (d == nullptr)
        return -1;
    d->path = strdup(path);
    if (d->path == nullptr || qm_ringbuffer_create(&d->ring, size, length) != 0) {
        std::printf("qm_ringbuffer_db_open failed\n");
        std::free(d->path);
        std::free(d);
        return -1;
    }
    if (verify_file(d->path, size, length) == 0 && load_file(d->path, d->ring)) {
        // A file an earlier program left readable to others is the owner's
        // alone from now on.
        std::string host_path = device_resolved_path(d->path);
        if (host_path.empty() || ::chmod(host_path.c_str(), 0600) != 0)
            LOG_ERROR(TAG, "cannot make %s the owner's alone\n", log_safe_text(d->path).c_str());
        *ringbuffer_db = d;
        return 0;
    }
    // Missing, damaged or of other dimensions: an empty database replaces it.
    // It is not forced to storage: should a power cut lose it, the next start
    // finds it missing or damaged and puts an empty one in its place again,
    // while forcing it held the first start up for seconds on a busy storage.
    qm_ringbuffer_reset(d->ring);
    std::memset(d->ring->data, 0, static_cast<size_t>(length) * size);
    if (!replace_file_unforced(d->path, build_image(d->ring), DurableAccess::OwnerOnly)) {
        std::printf("fopen failed: %s\n", std::strerror(errno));
        LOG_ERROR(TAG, "cannot create the ring database %s\n", log_safe_text(d->path).c_str());
        qm_ringbuffer_destroy(&d->ring);
        std::free(d->path);
        std::free(d);
        return -1;
    }
    *ringbuffer_db = d;
    return 0;
}

qm_ringbuffer_t* qm_ringbuffer_db_get_ringbuffer(qm_ringbuffer_db_t* ringbuffer_db)
{
    QM_ASSERT(ringbuffer_db != NULL);
    return ringbuffer_db->ring;
}

int qm_ringbuffer_db_flush(qm_ringbuffer_db_t* ringbuffer_db)
{
    QM_ASSERT(ringbuffer_db != NULL);
    std::string image = build_image(ringbuffer_db->ring);
    print_digest("digest:", reinterpret_cast<const unsigned char*>(image.data()) + DIGEST_OFFSET);
    if (!durable_write_file(ringbuffer_db->path, image, DurableAccess::OwnerOnly)) {
        LOG_ERROR(TAG, "flush of %s failed: the previous records stay\n", log_safe_text(ringbuffer_db->path).c_str());
        return -1;
    }
    if (verify_file(ringbuffer_db->path, ringbuffer_db->ring->size, ringbuffer_db->ring->capacity) != 0) {
        LOG_ERROR(TAG, "flush of %s does not verify\n", log_safe_text(ringbuffer_db->path).c_str());
        return -1;
    }
    return 0;
}

void qm_ringbuffer_db_close(qm_ringbuffer_db_t** ringbuffer_db)
{
    QM_ASSERT(ringbuffer_db != NULL);
    QM_ASSERT(*ringbuffer_db != NULL);
    qm_ringbuffer_destroy(&(*ringbuffer_db)->ring);
    std::free((*ringbuffer_db)->path);
    std::free(*ringbuffer_db);
    *ringbuffer_db = nullptr;
}

/*
 * Turns a downloaded firmware package into a zip archive on a background task.
 * ota_dec_thread_create reads and checks the header on the caller's thread, so a wrong file is
 * refused at once, and the slow digest and decryption run in ota_dec_routine. The two sides meet
 * in the context's atomic state, which the caller polls until it leaves OTA_DEC_RUNNING. The
 * destroy call must come last, as it frees the context the task works on.
 */
#include "net/ota_dec.h"

#include "platform/device_path.h"
#include "platform/file_cipher.h"
#include "platform/log.h"
#include "platform/qm_assert.h"
#include "platform/qm_file_transforms.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* TAG = "ota_update";

// Stores a final state exactly once on each path, as its last access to the context. It does not
// look at its thread argument, so a cancel request is not noticed here and the work runs to its
// end.
void ota_dec_routine(thread_t*, void* arg)
{
    ota_dec_thread_t* ctx = static_cast<ota_dec_thread_t*>(arg);
    unsigned char digest[16];
    // The digest covers the still encrypted bytes after the header, so a damaged download is found
    // before any output is written.
    if (qm_md5_from_offset(ctx->package, digest, OTA_PACKAGE_HEADER_SIZE) != 0 ||
        std::memcmp(digest, ctx->digest, sizeof digest) != 0) {
        LOG_ERROR(TAG, "firmware file md5 error\n");
        ctx->state.store(OTA_DEC_ERROR);
        return;
    }
    // The checked form: a wrong key or a damaged tail is an error, not a
    // zip archive with garbage at its end.
    if (qm_aes_decrypt_file_checked(ctx->package, ctx->output, PRINTER_OTA_KEY, PRINTER_OTA_IV,
                                    OTA_PACKAGE_HEADER_SIZE) != 0) {
        LOG_ERROR(TAG, "firmware file decrypt error\n");
        ctx->state.store(OTA_DEC_ERROR);
        return;
    }
    LOG_INFO(TAG, "firmware file decrypt success\n");
    ctx->state.store(OTA_DEC_SUCCESS);
}

// Refuses a path that does not fit instead of cutting it, since a cut path would name another
// file: 255 characters fit with their terminator, 256 do not.
bool copy_path(char (&field)[256], const char* path)
{
    size_t length = std::strlen(path);
    if (length >= sizeof field)
        return false;
    std::memcpy(field, path, length + 1);
    return true;
}

} // namespace

// Writes *out only on success; every refusal after the allocation deletes the context first.
int ota_dec_thread_create(ota_dec_thread_t** out, const char* package, const char* output)
{
    QM_ASSERT(out != NULL);
    if (package == nullptr || output == nullptr)
        return -1;
    ota_dec_thread_t* ctx = new ota_dec_thread_t{};
    unsigned char header[OTA_PACKAGE_HEADER_SIZE];
    FILE* file = std::fopen(device_path(package).c_str(), "rb");
    size_t got = file != nullptr ? std::fread(header, 1, sizeof header, file) : 0;
    if (file != nullptr)
        std::fclose(file);
    // A file that cannot be opened counts as 0 bytes read and ends here as well.
    if (got != sizeof header) {
        LOG_ERROR(TAG, "read firmware file fail\n");
        delete ctx;
        return -1;
    }
    if (std::memcmp(header, OTA_PACKAGE_MAGIC, sizeof OTA_PACKAGE_MAGIC) != 0) {
        LOG_ERROR(TAG, "firmware file magic error\n");
        delete ctx;
        return -1;
    }
    int target = header[OTA_PACKAGE_TARGET_OFFSET];
    if (target != OTA_PACKAGE_TARGET) {
        LOG_ERROR(TAG, "error cur: %d target: %d\n", OTA_PACKAGE_TARGET, target);
        delete ctx;
        return -1;
    }
    std::memcpy(&ctx->word8, header + 8, 4);
    std::memcpy(&ctx->word12, header + 12, 4);
    std::memcpy(ctx->digest, header + OTA_PACKAGE_DIGEST_OFFSET, sizeof ctx->digest);
    if (!copy_path(ctx->package, package) || !copy_path(ctx->output, output)) {
        LOG_ERROR(TAG, "firmware path too long\n");
        delete ctx;
        return -1;
    }
    // Set before the task exists: stored afterwards, it could overwrite the final state of a task
    // that finished quickly.
    ctx->state.store(OTA_DEC_RUNNING);
    if (qm_tpool_create_thread(&ctx->thread, ota_dec_routine, ctx, 0, 0, 0, 0) != 0) {
        LOG_ERROR(TAG, "ota_dec_routine create faild\n");
        delete ctx;
        return -1;
    }
    qm_tpool_wait_started(ctx->thread, 0);
    *out = ctx;
    return 0;
}

int ota_dec_thread_get_state(ota_dec_thread_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(*ctx != NULL);
    return (*ctx)->state.load();
}

void ota_dec_thread_destory(ota_dec_thread_t** ctx)
{
    QM_ASSERT(ctx != NULL);
    QM_ASSERT(*ctx != NULL);
    // The order matters: the routine uses the context until it returns, so the context may be
    // deleted only after the wait.
    qm_tpool_cancel_thread((*ctx)->thread);
    qm_tpool_wait_finished((*ctx)->thread, 0);
    qm_tpool_destroy_thread(&(*ctx)->thread);
    LOG_INFO(TAG, "ota_dec_thread_destory ready clean\n");
    delete *ctx;
    *ctx = nullptr;
}

// Arbitrary bytes as a firmware package ("update.bin") through the header
// check and the decryption task. When the input has a whole header and the
// lowest bit of its byte 8 (a word the package keeps, uninterpreted) is
// set, the header's digest is made the payload's, so that the search gets
// past the digest to the decryption. Invariants: the package is taken
// exactly when it has a whole header with the magic and target 2; a taken
// package ends the task in success or error; success only when the digest
// is the payload's, the payload is whole 16-byte blocks and the plain text
// lost between 1 and 16 bytes of padding; a digest that does not match
// writes no output.
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_tree.h"
#include "net/ota_dec.h"
#include "platform/device_path.h"
#include "platform/qm_tpool.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr const char* PACKAGE = "/update.bin";
constexpr const char* OUTPUT = "/update_firmware.zip";

std::string md5_of(const std::string& bytes)
{
    unsigned char digest[16];
    if (EVP_Q_digest(nullptr, "MD5", nullptr, bytes.data(), bytes.size(), digest, nullptr) != 1)
        fuzz_fail("no MD5");
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        fuzz_device_root();
        qm_tpool_init(2);
        return true;
    }();
    (void)started;
    std::string package(reinterpret_cast<const char*>(data), size);
    const size_t header = OTA_PACKAGE_HEADER_SIZE;
    if (package.size() >= header && (package[8] & 1) != 0)
        package.replace(OTA_PACKAGE_DIGEST_OFFSET, 16, md5_of(package.substr(header)));
    fuzz_write_file(PACKAGE, package);
    std::error_code ignored;
    std::filesystem::remove(device_path(OUTPUT), ignored);

    const bool well_formed = package.size() >= header &&
                             std::memcmp(package.data(), OTA_PACKAGE_MAGIC, sizeof OTA_PACKAGE_MAGIC) == 0 &&
                             static_cast<uint8_t>(package[OTA_PACKAGE_TARGET_OFFSET]) == OTA_PACKAGE_TARGET;
    ota_dec_thread_t* task = nullptr;
    const int created = ota_dec_thread_create(&task, PACKAGE, OUTPUT);
    FUZZ_CHECK((created == 0) == well_formed, well_formed ? "a well-formed package was refused"
                                                          : "a package without a valid header was taken");
    if (created != 0)
        return 0;
    FUZZ_CHECK(qm_tpool_wait_finished(task->thread, 0) == 1, "the decryption task does not end");
    const int state = ota_dec_thread_get_state(&task);
    ota_dec_thread_destory(&task);
    const std::string payload = package.substr(header);
    const bool digest_matches = package.compare(OTA_PACKAGE_DIGEST_OFFSET, 16, md5_of(payload)) == 0;
    FUZZ_CHECK(state == OTA_DEC_SUCCESS || state == OTA_DEC_ERROR, "the task ended running");
    if (!digest_matches) {
        FUZZ_CHECK(state == OTA_DEC_ERROR, "a payload of another digest was taken");
        FUZZ_CHECK(!std::filesystem::exists(device_path(OUTPUT)), "a payload of another digest was decrypted");
    }
    if (state == OTA_DEC_SUCCESS) {
        std::error_code error;
        const uintmax_t plain = std::filesystem::file_size(device_path(OUTPUT), error);
        FUZZ_CHECK(!error, "a success without its output");
        FUZZ_CHECK(!payload.empty() && payload.size() % 16 == 0, "a payload of broken blocks was taken");
        FUZZ_CHECK(plain < payload.size() && plain + 16 >= payload.size(), "the padding removed is out of range");
    }
    return 0;
}

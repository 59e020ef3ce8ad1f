// Arbitrary bytes as a firmware-update archive through the zip task, which
// may write only the "update/" folder of its target. Invariants: the task
// ends, succeeded or failed; nothing is written, changed or removed outside
// that folder (the rest of the target and what lies beside it included);
// after a success the folder holds only plain files and folders.
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_tree.h"
#include "net/zip_extract.h"
#include "platform/device_path.h"
#include "platform/qm_tpool.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

constexpr const char* ARCHIVE = "/in/update.bin";
constexpr const char* TARGET = "/out/target";
constexpr const char* WRITABLE = "/out/target/update";

namespace fs = std::filesystem;

bool only_files_and_folders(const fs::path& folder)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error))
        if (it->is_symlink() || !(it->is_regular_file() || it->is_directory()))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        fuzz_device_root();
        qm_tpool_init(2);
        fs::create_directories(device_path("/in"));
        fs::create_directories(device_path(TARGET));
        fuzz_write_file("/out/beside.txt", "beside the target");
        fuzz_write_file("/out/target/kept.txt", "in the target, outside update/");
        return true;
    }();
    (void)started;
    fuzz_write_file(ARCHIVE, std::string(reinterpret_cast<const char*>(data), size));
    std::error_code ignored;
    fs::remove_all(device_path(WRITABLE), ignored);
    const auto before = fuzz_tree_outside(WRITABLE);

    qm_unz_task_t* task = nullptr;
    if (qm_unz_task_create(&task, ARCHIVE, TARGET, nullptr) == 0) {
        FUZZ_CHECK(qm_tpool_wait_finished(task->thread, 0) == 1, "the zip task does not end");
        uint64_t done = 0;
        uint64_t total = 0;
        int state = qm_unz_task_get_progress(task, &done, &total);
        qm_unz_task_destory(&task);
        FUZZ_CHECK(state == QM_UNZ_SUCCESS || state == QM_UNZ_FAILED, "the zip task ended in state " +
                                                                         std::to_string(state));
        if (state == QM_UNZ_SUCCESS)
            FUZZ_CHECK(only_files_and_folders(device_path(WRITABLE)), "a link or device was extracted");
    }
    FUZZ_CHECK(fuzz_tree_outside(WRITABLE) == before, "something outside update/ changed");
    return 0;
}

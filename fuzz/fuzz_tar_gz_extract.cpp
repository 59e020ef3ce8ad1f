// Arbitrary bytes through the stepwise .tar.gz extractor. The first byte
// says what the rest is: with its low bit clear a tar stream, compressed
// here (so that the search reaches the tar headers), with it set the
// compressed file itself; with its second bit set the compressed file is
// cut where the next two bytes say. Every member is asked for.
// Invariants: nothing is written, changed or removed outside the target
// folder; the extraction ends; no temporary file of a member is left in the
// target, whether the archive finished or failed (the archive is extracted
// twice, and the second leaves the same names as the first).
#include "fuzz/fuzz_root.h"
#include "fuzz/fuzz_tree.h"
#include "platform/device_path.h"
#include "platform/qm_file_transforms.h"
#include "tests/support/gzip_bytes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* ARCHIVE = "/in/archive.tar.gz";
constexpr const char* TARGET = "/out/target";
constexpr int MAX_STEPS = 1 << 16;

namespace fs = std::filesystem;

// Runs an extraction to its end; its state, or -1 when it did not start.
int extract()
{
    qm_decompression_t* extraction = nullptr;
    if (qm_decompression_create(&extraction, ARCHIVE, TARGET, nullptr) != 0)
        return -1;
    int state = QM_DECOMPRESSION_RUNNING;
    int steps = 0;
    while (state == QM_DECOMPRESSION_RUNNING && steps++ < MAX_STEPS)
        state = qm_decompression_step(extraction);
    FUZZ_CHECK(state != QM_DECOMPRESSION_RUNNING, "the extraction does not end");
    qm_decompression_destroy(&extraction);
    return state;
}

// The names in the target, with their kinds.
std::vector<std::string> target_entries()
{
    std::vector<std::string> names;
    const fs::path target = device_path(TARGET);
    std::error_code error;
    for (fs::recursive_directory_iterator it(target, error), end; it != end; it.increment(error))
        names.push_back(fs::relative(it->path(), target).string() + (it->is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = [] {
        fuzz_device_root();
        fs::create_directories(device_path("/in"));
        fs::create_directories(device_path("/out"));
        // What lies beside the target: the extraction must leave it alone.
        fuzz_write_file("/out/beside.txt", "beside the target");
        fuzz_write_file("/out/target.txt", "a name that begins as the target's");
        return true;
    }();
    (void)started;
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    size_t at = 1;
    size_t cut = std::string::npos;
    if ((mode & 2) != 0 && size >= 3) {
        cut = static_cast<size_t>(data[1]) << 8 | data[2];
        at = 3;
    }
    std::string rest(reinterpret_cast<const char*>(data) + at, size - at);
    std::string archive = (mode & 1) != 0 ? rest : gzip_bytes(rest, (mode >> 4) % 10);
    if (cut < archive.size())
        archive.resize(cut);
    fuzz_write_file(ARCHIVE, archive);
    std::error_code ignored;
    fs::remove_all(device_path(TARGET), ignored);
    const std::map<std::string, std::string> before = fuzz_tree_outside(TARGET);

    // The same archive again over what the first extraction left: a
    // temporary file left behind by either would show as a new name (their
    // names are drawn at random), since everything else comes out the same.
    const int first = extract();
    const std::vector<std::string> after_first = target_entries();
    const int second = extract();
    FUZZ_CHECK(second == first, "the same archive extracted with another outcome");
    FUZZ_CHECK(target_entries() == after_first, "a member's temporary file was left behind");
    FUZZ_CHECK(fuzz_tree_outside(TARGET) == before, "something outside the target folder changed");
    return 0;
}

// The metadata reader over truncated and random files: it never crashes (the
// sanitizer build runs these too), keeps its own invariants, and never asks
// for more memory than its caps allow, whatever a file announces.
#include "jobs/gcode_preview.h"
#include "platform/device_path.h"
#include "tests/support/gcode_fixture.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The largest single allocation while armed, seen by the replaced operator new.
std::atomic<bool> allocation_probe_armed{false};
std::atomic<size_t> largest_allocation{0};

} // namespace

// The replacements pair malloc with free; the compiler cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size)
{
    if (allocation_probe_armed.load(std::memory_order_relaxed)) {
        size_t seen = largest_allocation.load(std::memory_order_relaxed);
        while (size > seen && !largest_allocation.compare_exchange_weak(seen, size))
        {
        }
    }
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// The non-throwing form too: the sanitizer's own would hand out memory that
// the replaced delete below cannot free.
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

using namespace gcode_fixture;

const char* const FUZZ_FILE_PATH = "/mnt/UDISK/fuzz.gcode";

class PreviewRobustness : public ::testing::Test {
protected:
    void SetUp() override { device_make_dirs("/user"); }

    // Parses the content and checks what must hold after any parse.
    void parse_and_check(const std::string& content)
    {
        ::unlink(root.path(GCODE_THUMBNAIL_FILE).c_str());
        root.write_file(FUZZ_FILE_PATH, content);
        int result = gcode_preview_parse(FUZZ_FILE_PATH);
        ASSERT_TRUE(result == 0 || result == 1);
        ASSERT_GE(fileprop.thumbnails_size, 0);
        ASSERT_LE(fileprop.thumbnails_size, GCODE_THUMBNAIL_TEXT_MAX / 4 * 3 + 2);
        struct stat info;
        if (::stat(root.path(GCODE_THUMBNAIL_FILE).c_str(), &info) == 0) {
            ASSERT_GT(fileprop.thumbnails_size, 0);
            ASSERT_EQ(info.st_size, fileprop.thumbnails_size + 1);
        }
    }

    TempDeviceRoot root;
};

std::string full_file()
{
    return file(png_block(png_bytes(500), "32x32"),
                {"; estimated printing time (normal mode) = 1d 2h 3m 4s", "; bed_temperature = 60",
                 "; temperature = 215", "; filament_type = PLA", "; layer_height = 0.2", "; total_layers = 40"});
}

TEST_F(PreviewRobustness, TruncatedFiles)
{
    std::string whole = full_file();
    for (size_t length = 0; length <= whole.size(); length += 7)
        ASSERT_NO_FATAL_FAILURE(parse_and_check(whole.substr(0, length))) << "cut at " << length;
}

TEST_F(PreviewRobustness, RandomFiles)
{
    const std::vector<std::string> pieces = {
        "; thumbnail begin 16x16 ", "; thumbnail end", "; thumbnail_QOI begin 8x8 12", "; thumbnail begin ",
        "x", "-", "2147483648", "99", "0", "=", "; temperature =", "; layer_height = ", "; total_layers = ",
        "; estimated printing time (normal mode) = ", "; filament_type = ", "h", "m", "1e308", "\r", "\n", "\n",
        "\n", " ", ";", "M", "G1 X1", "TWFu", "AAAA", "+/+/", "====", "\x89PNG", std::string(1, '\0'), "\xff"};
    std::mt19937 random(34);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 400);
    for (int file_number = 0; file_number < 300; ++file_number) {
        std::string content = file_number % 3 == 0 ? "; BrindlexSlicer\n" : "; PrusaSlicer\n";
        for (int i = count(random); i > 0; --i)
            content += pieces[pick(random)];
        ASSERT_NO_FATAL_FAILURE(parse_and_check(content)) << "file " << file_number;
    }
}

struct AnnouncementCase {
    std::string name;
    std::string announced;
    size_t base64_lines;  // 78 characters each, the block never ends
    size_t allocation_cap;
};

class Announcement : public PreviewRobustness, public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(Announcement, NothingBeyondTheCapIsReserved)
{
    const AnnouncementCase& c = GetParam();
    std::string content = "; PrusaSlicer\n; thumbnail begin 220x124 " + c.announced + "\n";
    std::string line = "; " + std::string(78, 'Q') + "\n";
    content.reserve(content.size() + c.base64_lines * line.size());
    for (size_t i = 0; i < c.base64_lines; ++i)
        content += line;
    root.write_file(FUZZ_FILE_PATH, content);
    largest_allocation = 0;
    allocation_probe_armed = true;
    int result = gcode_preview_parse(FUZZ_FILE_PATH);
    allocation_probe_armed = false;
    EXPECT_EQ(result, 1);
    EXPECT_EQ(fileprop.thumbnails_size, 0);
    EXPECT_LE(largest_allocation.load(), c.allocation_cap);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Announcement,
    ::testing::Values(AnnouncementCase{"two_billion", "2000000000", 1000, 1 << 20},
                      AnnouncementCase{"negative", "-2000000000", 1000, 1 << 20},
                      AnnouncementCase{"small_but_never_ending", "1000", 20000, 1 << 20},
                      // At the cap the text is held up to its announced length, once.
                      AnnouncementCase{"at_the_cap_never_ending", std::to_string(GCODE_THUMBNAIL_TEXT_MAX), 70000,
                                       3 * static_cast<size_t>(GCODE_THUMBNAIL_TEXT_MAX)}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& info) { return info.param.name; });

} // namespace

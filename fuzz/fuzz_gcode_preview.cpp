// Arbitrary bytes as a G-code file through the metadata reader. Invariants:
// the parse gives 0 or 1; the thumbnail length stays within what the text cap
// decodes to; a written thumbnail file holds exactly that many bytes and the
// one line feed, and without one written the length is 0.
#include "fuzz/fuzz_root.h"
#include "jobs/gcode_preview.h"
#include "platform/device_path.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    device_make_dirs("/user");
    device_make_dirs("/mnt/UDISK");
    {
        // The preview reads files on the storage roots only.
        std::ofstream out(device_path("/mnt/UDISK/input.gcode"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string thumbnail = device_path(GCODE_THUMBNAIL_FILE);
    ::unlink(thumbnail.c_str());
    int result = gcode_preview_parse("/mnt/UDISK/input.gcode");
    FUZZ_CHECK(result == 0 || result == 1, "the parse gave neither 0 nor 1");
    FUZZ_CHECK(fileprop.thumbnails_size >= 0 && fileprop.thumbnails_size <= GCODE_THUMBNAIL_TEXT_MAX / 4 * 3 + 2,
               "thumbnail length out of its range");
    struct stat info;
    if (::stat(thumbnail.c_str(), &info) == 0)
        FUZZ_CHECK(fileprop.thumbnails_size > 0 && info.st_size == fileprop.thumbnails_size + 1,
                   "the thumbnail file does not hold the decoded bytes and one line feed");
    else
        FUZZ_CHECK(fileprop.thumbnails_size == 0,
                   "a thumbnail length without a thumbnail written: the pages would load another file's picture");
    return 0;
}

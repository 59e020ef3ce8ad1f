/*
 * Reads an open file line by line through a stdio stream and keeps the byte offset reached. The
 * factory turns a descriptor into a stream, and the source object owns that stream and closes it
 * when destroyed. A successful read or seek updates the stored position; a failed one leaves it as
 * it was.
 */
#include "jobs/gcode_line_source.h"

#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "print files need 64-bit file offsets (_FILE_OFFSET_BITS=64)");

namespace {

class FileLineSource : public GCodeLineSource {
public:
    FileLineSource(FILE* file, int64_t size) : file_(file), size_(size) {}
    ~FileLineSource() override { std::fclose(file_); }
    FileLineSource(const FileLineSource&) = delete;
    FileLineSource& operator=(const FileLineSource&) = delete;

    Read read_line(std::string& line) override
    {
        line.clear();
        bool line_feed = false;
        for (int c; (c = getc_unlocked(file_)) != EOF;) {
            if (c == '\n') {
                line_feed = true;
                break;
            }
            // Checked before the byte is stored: a line of exactly 65536 bytes passes, and one
            // more byte gives too_long with position_ unchanged.
            if (line.size() >= GCODE_LINE_MAX) {
                line.clear();
                return Read::too_long;
            }
            line.push_back(static_cast<char>(c));
        }
        // The end right after a line feed gives one last, empty line.
        if (!line_feed && std::ferror(file_))
            return Read::failed;
        // ftello gives the offset of the bytes taken from the stream, not of those stdio has read
        // ahead.
        off_t offset = ::ftello(file_);
        if (offset < 0)
            return Read::failed;
        position_ = offset;
        return line_feed ? Read::line : Read::last_line;
    }
    int64_t position() const override { return position_; }
    int64_t size() const override { return size_; }
    bool seek(int64_t offset) override
    {
        // The range is tested first, so an offset outside it never moves the stream. An offset
        // equal to size_ is allowed.
        if (offset < 0 || offset > size_ || ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
            return false;
        position_ = offset;
        return true;
    }

private:
    FILE* file_;
    int64_t size_;
    int64_t position_ = 0;
};

} // namespace

std::unique_ptr<GCodeLineSource> make_file_line_source(int fd)
{
    struct stat info;
    // The descriptor belongs to this function from the start, so the failure paths close it.
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    FILE* file = ::fdopen(fd, "r");
    if (file == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FileLineSource>(file, static_cast<int64_t>(info.st_size));
}

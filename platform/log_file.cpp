#include "platform/log_file.h"

#include "platform/device_path.h"

#include <algorithm>
#include <climits>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The link names its file by the bare file name, so that it resolves inside
// the folder it sits in (also under a simulated device root). Links made
// with the full device path are understood as well.
const char* const FIRST_NAME = "log1";
const char* const SECOND_NAME = "log2";

bool names(const std::string& target, const char* device_file, const char* file_name)
{
    return target == device_file || target == file_name;
}

std::string read_link_target(const std::string& host_link)
{
    char buffer[PATH_MAX];
    ssize_t length = ::readlink(host_link.c_str(), buffer, sizeof buffer - 1);
    return length < 0 ? std::string() : std::string(buffer, static_cast<size_t>(length));
}

void create_empty(const char* device_file)
{
    if (FILE* file = std::fopen(device_path(device_file).c_str(), "wb+"))
        std::fclose(file);
}

} // namespace

bool LogFile::open()
{
    close();
    std::string link = device_path(LINK);
    struct stat st;
    if (::stat(link.c_str(), &st) != 0) {
        device_make_dirs("/mnt/UDISK");
        create_empty(FIRST);
        create_empty(SECOND);
        ::unlink(link.c_str());  // a link whose file is gone
        ::symlink(FIRST_NAME, link.c_str());
    }
    stream_ = std::fopen(link.c_str(), "ab+");
    return stream_ != nullptr;
}

long LogFile::current_length()
{
    std::fflush(stream_);
    struct stat st;
    return ::fstat(fileno(stream_), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

void LogFile::switch_files()
{
    std::fclose(stream_);
    std::string link = device_path(LINK);
    std::string target = read_link_target(link);
    ::unlink(link.c_str());
    if (names(target, FIRST, FIRST_NAME))
        ::symlink(SECOND_NAME, link.c_str());
    else if (names(target, SECOND, SECOND_NAME))
        ::symlink(FIRST_NAME, link.c_str());
    // Otherwise no link is made and the log goes on in a plain file there.
    stream_ = std::fopen(link.c_str(), "wb+");
}

void LogFile::append(const char* data, size_t length)
{
    if (stream_ == nullptr)
        return;
    long position = current_length();
    size_t room = static_cast<size_t>(std::max(0L, SWITCH_SIZE - position));
    if (length < room) {
        std::fwrite(data, 1, length, stream_);
        return;
    }
    std::fwrite(data, 1, room, stream_);
    switch_files();
    if (stream_ != nullptr)
        std::fwrite(data + room, 1, length - room, stream_);
}

void LogFile::sync()
{
    if (stream_ == nullptr)
        return;
    std::fflush(stream_);
    ::fsync(fileno(stream_));
}

void LogFile::close()
{
    if (stream_ != nullptr)
        std::fclose(stream_);
    stream_ = nullptr;
}

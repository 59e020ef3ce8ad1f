/*
 * Small parsing, conversion and file helpers that keep no state between calls. The two USB parsers
 * share one scanner and differ only in the separator; strict hexadecimal decoding goes through the
 * single-digit helper, while the lenient one leaves the work to sscanf. A folder tree is deleted
 * by recursion on open descriptors instead of path strings.
 */
#include "platform/qm_utils.h"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <cstdio>
#include <cstring>

namespace {


// Parses "vvvv<sep>pppp..." as two hexadecimal 16-bit numbers.
int parse_pair(const char* text, char separator, uint16_t* vendor, uint16_t* product)
{
    if (text == nullptr || vendor == nullptr || product == nullptr)
        return -1;
    unsigned v = 0, p = 0;
    // The separator becomes a literal in the scan format: ':' gives "%x:%x", so "abcd:1234" yields
    // 0xabcd and 0x1234. A failed scan leaves the caller's numbers untouched.
    const char format[] = {'%', 'x', separator, '%', 'x', '\0'};
    if (std::sscanf(text, format, &v, &p) != 2)
        return -1;
    *vendor = static_cast<uint16_t>(v);
    *product = static_cast<uint16_t>(p);
    return 0;
}

} // namespace

int qm_read_line(char* buffer, size_t size, const char** cursor)
{
    if (buffer == nullptr || size == 0 || cursor == nullptr || *cursor == nullptr)
        return 0;
    const char* p = *cursor;
    if (*p == '\0')
        return 0;
    size_t n = 0;
    // One byte is kept for the terminator. With size 4, "abcdef" gives "abc" and leaves the cursor
    // on 'd', where the next call goes on.
    while (*p != '\0' && *p != '\n' && n < size - 1)
        buffer[n++] = *p++;
    buffer[n] = '\0';
    if (*p == '\n')
        ++p;
    *cursor = p;
    return 1;
}

int qm_parse_usb_product(const char* text, uint16_t* vendor, uint16_t* product)
{
    return parse_pair(text, '/', vendor, product);
}

int qm_parse_usb_id(const char* text, uint16_t* vendor, uint16_t* product)
{
    return parse_pair(text, ':', vendor, product);
}

int qm_version_compare(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return 0;
    int va[3], vb[3];
    if (std::sscanf(a, "%d.%d.%d", &va[0], &va[1], &va[2]) != 3 ||
        std::sscanf(b, "%d.%d.%d", &vb[0], &vb[1], &vb[2]) != 3)
        return 0;
    // The fields are compared as numbers from the left, the first difference deciding: "1.10.0"
    // beats "1.9.9", which a text comparison would get wrong.
    for (int i = 0; i < 3; ++i) {
        if (va[i] != vb[i])
            return va[i] > vb[i] ? 1 : -1;
    }
    return 0;
}

int qm_version_normalize(const char* text, char* buffer, size_t size)
{
    long fields[3] = {0, 0, 0};
    const char* p = text != nullptr ? text : "";
    for (int i = 0; i < 3 && *p != '\0'; ++i) {
        // Only the first run of digits in a field counts: "V1.2b3.4" gives 1, 2 and 4, the "b3"
        // being passed over on the way to the next dot.
        while (*p != '\0' && *p != '.' && !std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Further digits are dropped once the value has nine, so it cannot overflow a 32-bit
            // long.
            if (value < 100000000)
                value = value * 10 + (*p - '0');
            ++p;
        }
        fields[i] = value;
        while (*p != '\0' && *p != '.')
            ++p;
        if (*p == '.')
            ++p;
    }
    if (buffer == nullptr || size == 0)
        return 0;
    return std::snprintf(buffer, size, "%ld.%ld.%ld", fields[0], fields[1], fields[2]);
}

int qm_hex_to_bytes(const char* text, int count, unsigned char* destination)
{
    if (text == nullptr || destination == nullptr || count <= 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        // The high digit is tested first, so a text ending early stops at its terminator.
        int high = qm_hex_digit(text[2 * i]);
        int low = high < 0 ? -1 : qm_hex_digit(text[2 * i + 1]);
        if (low < 0)
            return -1;
        destination[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return 0;
}

int qm_bytes_to_hex(const unsigned char* bytes, int count, char* destination)
{
    if (bytes == nullptr || destination == nullptr || count <= 0)
        return -1;
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        destination[2 * i] = digits[bytes[i] >> 4];
        destination[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    destination[2 * count] = '\0';
    return 0;
}

int qm_hex_decode(const char* text, unsigned char* destination, int count)
{
    if (text == nullptr || destination == nullptr || count <= 0)
        return -1;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        // Asked for three bytes, "ab" converts one; the next scan starts at the terminator and
        // returns -1, which becomes the result.
        result = std::sscanf(text + 2 * i, "%2hhx", &destination[i]);
        // A short text must not be read beyond its terminator.
        if (result != 1 || text[2 * i + 1] == '\0')
            break;
    }
    return result;
}

const char* qm_path_basename(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : nullptr;
}

int qm_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool qm_remove_tree_at(int folder_fd, const char* name)
{
    struct stat info;
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder_fd, name, 0) == 0;
    int fd = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // From here the stream owns fd: closedir closes it, and a direct close is right only when
    // fdopendir failed.
    DIR* folder = ::fdopendir(fd);
    if (folder == nullptr) {
        ::close(fd);
        return false;
    }
    bool removed = true;
    // The names are collected before anything is deleted, since removing entries while readdir
    // walks the folder may disturb the walk.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    // The recursive call stands before "&& removed", so one failure does not keep the remaining
    // children from being tried.
    for (const std::string& child : names)
        removed = qm_remove_tree_at(fd, child.c_str()) && removed;
    ::closedir(folder);
    return removed && ::unlinkat(folder_fd, name, AT_REMOVEDIR) == 0;
}

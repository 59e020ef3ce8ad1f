/*
 * Copies files, computes MD5 digests, tests files for zip and gzip signatures and unpacks
 * gzip-compressed tar archives. Copying and unpacking are split into steps: create opens the
 * files, the caller repeats step and can read the progress in between, and destroy releases
 * everything at any point. Each unpacking step inflates one block and passes it to walk, which
 * keeps its place in the handle because headers and members may cross block borders. A member goes
 * to a temporary file and takes its final name only when complete.
 */
#include "platform/qm_file_transforms.h"

#include "platform/device_path.h"
#include "platform/log.h"
#include "platform/qm_assert.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t SMALL_FILE = 4096;
constexpr uint64_t COPY_STEPS = 128;
constexpr size_t DIGEST_BLOCK = 4096;
constexpr size_t TAR_BLOCK = 512;
constexpr size_t STEP_BYTES = 8192;
constexpr size_t TARGET_MAX = 1024;
const char* const TAG = "qm_decompression";

// Lets unique_ptr free the digest context however the function ends.
struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Collects short reads until the whole size is there; reaching the end of the file first counts as
// failure. pread leaves the descriptor's position alone.
bool read_exact_at(int fd, unsigned char* buffer, size_t size, off_t offset)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd, buffer + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

int qm_copy_create(qm_copy_t** copy, const char* source, const char* destination)
{
    QM_ASSERT(copy != nullptr);
    QM_ASSERT(source != nullptr && destination != nullptr);
    int src = device_open_resolved(source, O_RDONLY);
    if (src < 0)
        return -1;
    struct stat info;
    if (::fstat(src, &info) != 0) {
        ::close(src);
        return -1;
    }
    // A copied print file is data: never executable.
    int dst = device_open_resolved(destination, O_WRONLY | O_CREAT, 0644);
    if (dst < 0) {
        ::close(src);
        return -1;
    }
    qm_copy_t* context = new (std::nothrow) qm_copy_t{};
    if (context == nullptr) {
        ::close(src);
        ::close(dst);
        return -1;
    }
    context->src_fd = src;
    context->dst_fd = dst;
    // The size is fixed here, so bytes appended to the source later are not copied.
    context->total = static_cast<uint64_t>(info.st_size);
    context->copied = 0;
    // A file under 4096 bytes goes in one step, which also keeps the division from giving a step
    // of 0. For 1000000 bytes the step is 7812; 128 of them cover 999936, and a further step takes
    // the last 64.
    context->step = context->total < SMALL_FILE ? context->total : context->total / COPY_STEPS;
    *copy = context;
    return 0;
}

// With nothing left to copy, the call moves no data and returns 0, so the caller recognises the
// end by copied being equal to total. For an empty file that holds from the start.
int qm_copy_step(qm_copy_t* copy, uint64_t* total, uint64_t* copied)
{
    QM_ASSERT(copy != nullptr);
    uint64_t chunk = std::min(copy->total - copy->copied, copy->step);
    int result = 0;
    if (chunk > 0) {
        // sendfile reads from this offset and writes at the destination's own position, so both
        // advance together. It may send less than asked; the next step continues from what was
        // really sent.
        off_t offset = static_cast<off_t>(copy->copied);
        ssize_t sent;
        do {
            sent = ::sendfile(copy->dst_fd, copy->src_fd, &offset, static_cast<size_t>(chunk));
        } while (sent < 0 && errno == EINTR);
        // Nothing moved before the end means the source shrank: the copy
        // could never finish, so it fails.
        if (sent <= 0)
            result = -1;
        else
            copy->copied += static_cast<uint64_t>(sent);
    }
    if (total != nullptr)
        *total = copy->total;
    if (copied != nullptr)
        *copied = copy->copied;
    return result;
}

// A copy stopped midway leaves the destination in place with the bytes written so far.
void qm_copy_destroy(qm_copy_t** copy)
{
    QM_ASSERT(copy != nullptr);
    if (*copy == nullptr)
        return;
    ::close((*copy)->src_fd);
    ::close((*copy)->dst_fd);
    delete *copy;
    *copy = nullptr;
}

int qm_md5_from_offset(const char* path, unsigned char digest[16], uint64_t offset)
{
    QM_ASSERT(digest != nullptr);
    // The digest is cleared first, and again if a later step fails, so a caller never sees a
    // partial result.
    std::memset(digest, 0, 16);
    if (path == nullptr)
        return -1;
    int fd = device_open_resolved(path, O_RDONLY);
    if (fd < 0)
        return -1;
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    // An offset past the end of a regular file is no error: the first read returns 0 and the
    // result is the MD5 of empty input.
    if (ok && offset != 0)
        ok = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
    unsigned char block[DIGEST_BLOCK];
    while (ok) {
        ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = EVP_DigestUpdate(context.get(), block, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned int length = 0;
    if (ok)
        ok = EVP_DigestFinal_ex(context.get(), digest, &length) == 1 && length == 16;
    if (!ok)
        std::memset(digest, 0, 16);
    return ok ? 0 : -1;
}

int qm_md5(const char* path, unsigned char digest[16])
{
    return qm_md5_from_offset(path, digest, 0);
}

// Returns 0 for a match and -1 for everything else, including a file with fewer than four bytes
// after the offset. qm_file_is_gzip uses a different convention.
int qm_file_is_zip(const char* path, uint64_t offset)
{
    if (path == nullptr)
        return -1;
    int fd = device_open_resolved(path, O_RDONLY);
    if (fd < 0)
        return -1;
    unsigned char magic[4];
    bool ok = read_exact_at(fd, magic, sizeof magic, static_cast<off_t>(offset));
    ::close(fd);
    // This is the signature of a local file header, so an archive without entries, which starts
    // with another one, does not match.
    static const unsigned char zip_magic[4] = {0x50, 0x4B, 0x03, 0x04};
    return ok && std::memcmp(magic, zip_magic, sizeof magic) == 0 ? 0 : -1;
}

// Returns 1 for a match, 0 for other content or a file shorter than two bytes, and -1 when the
// file cannot be opened.
int qm_file_is_gzip(const char* path)
{
    if (path == nullptr)
        return -1;
    int fd = device_open_resolved(path, O_RDONLY);
    if (fd < 0)
        return -1;
    unsigned char magic[2];
    bool ok = read_exact_at(fd, magic, sizeof magic, 0);
    ::close(fd);
    return ok && magic[0] == 0x1F && magic[1] == 0x8B ? 1 : 0;
}

// ---- .tar.gz extraction ----

struct qm_decompression {
    gzFile stream = nullptr;
    // Taken from the gzip trailer and used only for progress; the end of the data is found by
    // reading.
    uint64_t total = 0;
    uint64_t done = 0;
    int state = QM_DECOMPRESSION_FAILED;
    // Kept between steps because a header can begin in one block and end in the next.
    char header[TAR_BLOCK] = {};
    size_t header_fill = 0;      // bytes of the current header gathered
    uint64_t member_size = 0;    // data bytes of the current member
    uint64_t member_done = 0;    // data and padding bytes of it consumed
    bool in_member = false;      // past the header, in data or padding
    bool ended = false;          // the end-of-archive block was seen
    std::string target;          // device path of the target folder
    // Null for folders and skipped members; walk then consumes their data without writing it.
    FILE* output = nullptr;      // the member's temporary file
    std::string output_temp;     // its host path
    std::string output_path;     // the host path the member gets once whole
    qm_decompression_filter_t filter = nullptr;
    bool skip = false;
};

namespace {

// A tar text field may fill its full width without a terminating zero, so the search is bounded by
// the field size.
std::string field_text(const char* field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

// Spaces are passed over, and a zero byte or any other character ends the number: "00000001750"
// gives 1000. Twelve octal digits stay below 2^36, so neither the value nor its later rounding
// overflows.
uint64_t octal_value(const char* field, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
        if (field[i] == ' ')
            continue;
        if (field[i] < '0' || field[i] > '7')
            break;
        value = value * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    return value;
}

// The member's name: the ustar prefix, when there is one, before the name.
std::string member_name(const char* header)
{
    // The prefix "a/b" with the name "c.txt" gives "a/b/c.txt"; without the ustar mark the bytes
    // at 345 are not taken as a prefix.
    std::string name = field_text(header, 100);
    if (std::memcmp(header + 257, "ustar", 5) == 0) {
        std::string prefix = field_text(header + 345, 155);
        if (!prefix.empty())
            name = prefix + "/" + name;
    }
    return name;
}

// A name that stays inside the target folder: relative, no ".." component.
bool name_is_safe(const std::string& name)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Whole components are compared, so "a/../b" is refused while "a..b" passes. The loop runs
        // up to and including name.size() so that an empty last component, as in "dir/", also ends
        // it properly.
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Drops the member being written: its temporary file goes, and a file of
// the same name stays as it was.
void discard_member(qm_decompression_t* d)
{
    // With no open member this does nothing, so the end, error and destroy paths can all call it.
    if (d->output == nullptr)
        return;
    std::fclose(d->output);
    d->output = nullptr;
    ::unlink(d->output_temp.c_str());
}

// The member is whole: its temporary file takes its name.
void finish_member(qm_decompression_t* d)
{
    d->in_member = false;
    if (d->output == nullptr)
        return;
    // fclose flushes the buffered data, so a full disk may show only here; its result therefore
    // decides whether the rename takes place. A failure is logged and costs this member, and the
    // extraction goes on.
    bool written = std::fclose(d->output) == 0;
    d->output = nullptr;
    if (!written || ::rename(d->output_temp.c_str(), d->output_path.c_str()) != 0) {
        LOG_ERROR(TAG, "gunzip open file failed: %s\n", log_safe_text(d->output_path).c_str());
        ::unlink(d->output_temp.c_str());
    }
}

// A member is written to a new file beside its place (created exclusively,
// so never through a link) and renamed over it once whole: a cut archive
// leaves no half-written file, and an existing file of the name stays
// until the member replaces it.
FILE* open_member_output(qm_decompression_t* d, const std::string& device)
{
    d->output_path = device_path(device);
    d->output_temp = d->output_path + ".part-XXXXXX";
    // mkstemp replaces the X characters in the string itself, so output_temp afterwards holds the
    // real name for the rename or unlink. Being in the same folder, the rename stays within one
    // file system.
    int fd = ::mkstemp(&d->output_temp[0]);
    if (fd < 0)
        return nullptr;
    // mkstemp creates the file readable by its owner only. The fixed mode is set instead of the
    // one in the tar header, so an archive cannot make a file executable.
    FILE* file = ::fchmod(fd, 0644) == 0 ? ::fdopen(fd, "wb+") : nullptr;
    // Only a successful fdopen takes over the descriptor, so it is closed by hand here.
    if (file == nullptr) {
        ::close(fd);
        ::unlink(d->output_temp.c_str());
    }
    return file;
}

// Starts the member whose header is complete.
void begin_member(qm_decompression_t* d)
{
    const char* header = d->header;
    if (header[0] == '\0') {
        // A zero block ends the archive; what follows is padding.
        d->ended = true;
        return;
    }
    std::string name = member_name(header);
    std::string size_text = field_text(header + 124, 12);
    d->member_size = octal_value(header + 124, 12);
    d->member_done = 0;
    // Set for skipped members too: their data must still be consumed, or it would be read as the
    // next header.
    d->in_member = true;
    const char type = header[156];
    // Both '0' and a zero byte mark a regular file. Links, devices and other types are skipped, so
    // the archive creates none of them.
    const bool plain_file = type == '0' || type == '\0';
    const bool folder = type == '5';
    // The filter gets the raw header, so the name at its start lacks any ustar prefix. A non-zero
    // result accepts the member.
    bool wanted = d->filter == nullptr || d->filter(header) != 0;
    d->skip = !wanted || !name_is_safe(name) || !(plain_file || folder);
    LOG_INFO(TAG, "tar name %s size %s skip %d--- %llu\n", log_safe_text(name).c_str(),
             log_safe_text(size_text).c_str(), d->skip ? 1 : 0, static_cast<unsigned long long>(d->done));
    if (!d->skip) {
        std::string path = d->target + "/" + name;
        size_t slash = path.find_last_of('/');
        // Parent folders are made from the path itself, since an archive may list a file without
        // an entry for its folder.
        device_make_dirs(folder ? path : path.substr(0, slash));
        if (!folder) {
            d->output = open_member_output(d, path);
            if (d->output == nullptr) {
                LOG_ERROR(TAG, "gunzip open file failed: %s\n", log_safe_text(path).c_str());
                d->skip = true;
            }
        }
    }
    // A member without data is whole with its header.
    if (d->member_size == 0)
        finish_member(d);
}

// Walks the tar stream through a block of uncompressed data.
bool walk(qm_decompression_t* d, const unsigned char* data, size_t size)
{
    size_t pos = 0;
    while (pos < size && !d->ended) {
        if (!d->in_member) {
            // Takes only what the header still lacks. If a block ends after 200 header bytes, the
            // next one supplies the other 312 before begin_member runs.
            size_t take = std::min(size - pos, TAR_BLOCK - d->header_fill);
            std::memcpy(d->header + d->header_fill, data + pos, take);
            d->header_fill += take;
            pos += take;
            if (d->header_fill == TAR_BLOCK) {
                d->header_fill = 0;
                begin_member(d);
            }
            continue;
        }
        // Data, then padding to the next 512-byte boundary.
        uint64_t padded = (d->member_size + TAR_BLOCK - 1) / TAR_BLOCK * TAR_BLOCK;
        // A member of 700 bytes is padded to 1024. With 1000 bytes left in the block, take is 1000
        // but only 700 are written; the remaining 24 bytes of padding come from the next block.
        size_t take = static_cast<size_t>(std::min<uint64_t>(size - pos, padded - d->member_done));
        if (d->output != nullptr && d->member_done < d->member_size) {
            size_t data_bytes = static_cast<size_t>(std::min<uint64_t>(take, d->member_size - d->member_done));
            if (std::fwrite(data + pos, 1, data_bytes, d->output) != data_bytes) {
                // The temporary file is removed at once, and the false result puts the whole
                // extraction in the failed state.
                discard_member(d);
                return false;
            }
        }
        d->member_done += take;
        pos += take;
        if (d->member_done == padded)
            finish_member(d);
    }
    return true;
}

} // namespace

int qm_decompression_create(qm_decompression_t** handle, const char* archive, const char* target,
                            qm_decompression_filter_t filter)
{
    QM_ASSERT(handle != nullptr);
    if (archive == nullptr || target == nullptr || std::strlen(target) >= TARGET_MAX)
        return -1;
    int fd = device_open_resolved(archive, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat info;
    unsigned char trailer[4] = {};
    // The last four bytes are the gzip length field, so a shorter file is refused before the
    // target folder is made.
    bool ok = ::fstat(fd, &info) == 0 && info.st_size >= 4 &&
              read_exact_at(fd, trailer, sizeof trailer, info.st_size - 4);
    if (!ok || !device_make_dirs(target)) {
        ::close(fd);
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    // On success the stream owns the descriptor and gzclose closes it, so later failures must not
    // close fd themselves.
    gzFile stream = gzdopen(fd, "rb");
    if (stream == nullptr) {
        ::close(fd);
        return -1;
    }
    auto* d = new (std::nothrow) qm_decompression_t();
    if (d == nullptr) {
        gzclose(stream);
        return -1;
    }
    d->stream = stream;
    // The length is stored low byte first: 00 10 00 00 gives 4096. gzip keeps it modulo 2^32, so
    // for larger contents done can pass total.
    d->total = static_cast<uint64_t>(trailer[0]) | static_cast<uint64_t>(trailer[1]) << 8 |
               static_cast<uint64_t>(trailer[2]) << 16 | static_cast<uint64_t>(trailer[3]) << 24;
    d->target = target;
    d->filter = filter;
    d->state = QM_DECOMPRESSION_RUNNING;
    *handle = d;
    return 0;
}

int qm_decompression_step(qm_decompression_t* d)
{
    QM_ASSERT(d != nullptr);
    // Finished and failed are final: further calls return the same state without reading.
    if (d->state != QM_DECOMPRESSION_RUNNING)
        return d->state;
    unsigned char block[STEP_BYTES];
    // A step yields at most 8192 uncompressed bytes, which bounds the work of one call.
    int n = gzread(d->stream, block, sizeof block);
    if (n < 0) {
        discard_member(d);
        d->state = QM_DECOMPRESSION_FAILED;
        return d->state;
    }
    if (n == 0) {
        // The end of the data: a compressed stream cut short, or a tar
        // stream that stops inside a header or a member, is no archive.
        int error = Z_OK;
        gzerror(d->stream, &error);
        // Data that stops exactly between two members is accepted even without the closing zero
        // block. gzerror is needed because gzread can return 0 for a truncated stream as well.
        bool cut = error != Z_OK || (!d->ended && (d->in_member || d->header_fill > 0));
        discard_member(d);
        if (cut) {
            LOG_ERROR(TAG, "tar cut short\n");
            d->state = QM_DECOMPRESSION_FAILED;
            return d->state;
        }
        LOG_INFO(TAG, "tar done\n");
        d->state = QM_DECOMPRESSION_FINISHED;
        return d->state;
    }
    d->done += static_cast<uint64_t>(n);
    // After the end-of-archive block walk ignores its input, but the steps go on to the end of the
    // stream, so damage found there still fails the extraction.
    if (!walk(d, block, static_cast<size_t>(n)))
        d->state = QM_DECOMPRESSION_FAILED;
    return d->state;
}

int qm_decompression_progress(qm_decompression_t* d, uint64_t* total, uint64_t* done)
{
    QM_ASSERT(d != nullptr);
    if (total != nullptr)
        *total = d->total;
    if (done != nullptr)
        *done = d->done;
    return d->state;
}

void qm_decompression_destroy(qm_decompression_t** handle)
{
    QM_ASSERT(handle != nullptr);
    if (*handle == nullptr)
        return;
    // Destroying midway removes the unfinished member's temporary file; members already completed
    // stay in the target folder.
    discard_member(*handle);
    if ((*handle)->stream != nullptr)
        gzclose((*handle)->stream);
    delete *handle;
    *handle = nullptr;
}

// Runs a fuzz target without libFuzzer, so that the ordinary test build can
// fuzz every parser for a few seconds: each file of the seed corpus first,
// then random mutations of them (bytes changed, inserted, removed, repeated,
// pieces of two inputs spliced) until the time is up. There is no coverage
// guidance; scripts/fuzz.sh runs the same targets under libFuzzer to search
// deeper. The generator is seeded, so a run can be repeated; the input that
// broke an invariant or crashed is written to the file named by -crash, as
// libFuzzer writes its artifacts.
//
// usage: <target> CORPUS_DIR SECONDS [-seed=N] [-crash=FILE]
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr size_t MAX_INPUT = 64 * 1024;

// The input being run and where to keep it if the run dies; written from the
// signal handler with async-signal-safe calls only.
std::string current_input;
int crash_fd = -1;

void keep_current_input(int signal_number)
{
    if (crash_fd >= 0) {
        const char* data = current_input.data();
        size_t left = current_input.size();
        while (left > 0) {
            ssize_t written = ::write(crash_fd, data, left);
            if (written <= 0)
                break;
            data += written;
            left -= static_cast<size_t>(written);
        }
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void run(const std::string& input)
{
    current_input = input;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(current_input.data()), current_input.size());
}

std::string mutate(std::string input, const std::vector<std::string>& corpus, std::mt19937_64& random)
{
    auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(random() % n); };
    static const char* const interesting[] = {"\n", " ", ";", "=", "-", ".", "0", "1e308", "-1", "nan", "inf",
                                              "\"", "*", "\r\n", "\x7f", "\xff", "18446744073709551616"};
    int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
        switch (random() % 7) {
        case 0:  // change one byte
            if (!input.empty())
                input[pick(input.size())] = static_cast<char>(random());
            break;
        case 1:  // insert a random byte
            input.insert(pick(input.size() + 1), 1, static_cast<char>(random()));
            break;
        case 2:  // remove a run
            if (!input.empty()) {
                size_t at = pick(input.size());
                input.erase(at, 1 + pick(std::min<size_t>(16, input.size() - at)));
            }
            break;
        case 3: {  // repeat a run
            if (input.empty())
                break;
            size_t at = pick(input.size());
            std::string run_of = input.substr(at, 1 + pick(32));
            input.insert(pick(input.size() + 1), run_of);
            break;
        }
        case 4:  // a token parsers care about
            input.insert(pick(input.size() + 1), interesting[pick(sizeof(interesting) / sizeof(*interesting))]);
            break;
        case 5: {  // splice with another input
            const std::string& other = corpus[pick(corpus.size())];
            size_t cut = pick(input.size() + 1);
            size_t from = pick(other.size() + 1);
            input = input.substr(0, cut) + other.substr(from);
            break;
        }
        default:  // flip one bit
            if (!input.empty())
                input[pick(input.size())] ^= static_cast<char>(1 << (random() % 8));
            break;
        }
    }
    if (input.size() > MAX_INPUT)
        input.resize(MAX_INPUT);
    return input;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR SECONDS [-seed=N] [-crash=FILE]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const double seconds = std::atof(argv[2]);
    uint64_t seed = 1;
    std::string crash_path;
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        if (option.rfind("-seed=", 0) == 0)
            seed = std::strtoull(option.c_str() + 6, nullptr, 10);
        else if (option.rfind("-crash=", 0) == 0)
            crash_path = option.substr(7);
    }

    std::vector<std::string> corpus;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        corpus.push_back(text.str());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "no seed inputs in %s\n", folder.c_str());
        return 2;
    }

    if (!crash_path.empty()) {
        crash_fd = ::open(crash_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int signal_number : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
            std::signal(signal_number, keep_current_input);
    }

    for (const std::string& input : corpus)
        run(input);
    run("");

    std::mt19937_64 random(seed);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    uint64_t runs = corpus.size() + 1;
    std::vector<std::string> pool = corpus;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 64; ++i, ++runs) {
            std::string input = mutate(pool[static_cast<size_t>(random() % pool.size())], corpus, random);
            run(input);
            // Keep some mutants, so that changes build on each other.
            if (random() % 16 == 0) {
                if (pool.size() < 256)
                    pool.push_back(std::move(input));
                else
                    pool[static_cast<size_t>(random() % pool.size())] = std::move(input);
            }
        }
    }
    if (crash_fd >= 0) {
        ::close(crash_fd);
        ::unlink(crash_path.c_str());
    }
    std::printf("%llu inputs run (seed %llu)\n", static_cast<unsigned long long>(runs),
                static_cast<unsigned long long>(seed));
    return 0;
}

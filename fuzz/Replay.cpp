// The fuzz targets without libFuzzer: runs a target's LLVMFuzzerTestOneInput once on each file named and
// on each file of each folder named, in the order of their names, so that the targets build with any
// compiler and their seed corpora are checked by every build. With `--mutate N` each file is also run in N
// variants made from it by a fixed sequence of pseudo-random edits (bytes changed, inserted, removed or
// repeated, the end cut), the same on every run. A target reports a failure by aborting (or a sanitizer
// by ending the process); the input it failed on is then written to replay-failure.bin in the current
// folder, which the target (or the libFuzzer build of it) runs again alone.
//
//   kestrune_fuzz_replay_<target> [--mutate N] FILE_OR_FOLDER...
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present when the program is built with a sanitizer: what it calls before it ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

// The input being run, for the failure report.
const std::vector<std::uint8_t>* current = nullptr;

// Only calls that are safe in a signal handler.
void keepFailingInput() {
    if (!current) return;
    const int fd = ::open("replay-failure.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        const std::uint8_t* at = current->data();
        std::size_t left = current->size();
        while (left > 0) {
            const ssize_t n = ::write(fd, at, left);
            if (n <= 0) break;
            at += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    static const char note[] = "the failing input is in replay-failure.bin\n";
    [[maybe_unused]] const ssize_t n = ::write(2, note, sizeof note - 1);
    current = nullptr;
}

void onAbort(int) {
    keepFailingInput();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

std::vector<std::uint8_t> mutated(std::vector<std::uint8_t> bytes, std::mt19937& random) {
    auto below = [&random](std::size_t n) {
        return n ? std::uniform_int_distribution<std::size_t>(0, n - 1)(random) : 0;
    };
    const int edits = 1 + static_cast<int>(below(4));
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = below(bytes.size() + 1);
        switch (below(5)) {
        case 0:
            if (at < bytes.size()) bytes[at] = static_cast<std::uint8_t>(random());
            break;
        case 1:
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         static_cast<std::uint8_t>(random()));
            break;
        case 2:
            if (at < bytes.size()) bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        case 3:
            if (at < bytes.size()) {
                const std::size_t n = 1 + below(std::min<std::size_t>(8, bytes.size() - at));
                const std::vector<std::uint8_t> run(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                                    bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
            }
            break;
        default:
            if (bytes.size() > 1) bytes.resize(1 + below(bytes.size() - 1));
            break;
        }
    }
    return bytes;
}

void run(const std::vector<std::uint8_t>& bytes) {
    // libFuzzer never hands over a null pointer, even for no bytes.
    static const std::uint8_t none = 0;
    current = &bytes;
    LLVMFuzzerTestOneInput(bytes.empty() ? &none : bytes.data(), bytes.size());
    current = nullptr;
}

} // namespace

int main(int argc, char** argv) {
    long mutations = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--mutate" && i + 1 < argc) {
            char* end = nullptr;
            mutations = std::strtol(argv[++i], &end, 10);
            if (*end || mutations < 0) {
                std::fprintf(stderr, "--mutate takes a count of 0 or more, not %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: %s [--mutate N] FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    std::signal(SIGABRT, onAbort);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(keepFailingInput);
    std::mt19937 random(20240601);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        run(bytes);
        for (long m = 0; m < mutations; ++m) {
            const std::vector<std::uint8_t> variant = mutated(bytes, random);
            run(variant);
        }
    }
    std::printf("ran %zu inputs and %ld variants of each\n", files.size(), mutations);
    return 0;
}

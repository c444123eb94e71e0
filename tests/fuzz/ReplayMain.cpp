// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the fuzz target without libFuzzer, with any compiler and in every
// build (sanitized, cross): over the saved inputs, then over seeded random
// word sequences.
//
//   fuzz_frames_replay [FILE|FOLDER]... [--random COUNT SEED]
//
// Each input is named before it runs, so a failure shows which one broke.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

bool runFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "input %s (%zu bytes)\n", path.c_str(), data.size());
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return true;
}

bool runPath(const std::string& path, unsigned& count)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        std::fprintf(stderr, "no such input: %s\n", path.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        ++count;
        return runFile(path);
    }
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    for (dirent* e; (e = readdir(dir)) != nullptr;) {
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (!runPath(path + "/" + name, count)) {
            return false;
        }
    }
    return true;
}

// Word sequences of every length up to 64 words, each byte drawn so that
// high bytes, known commands and real channels all come up often.
void runRandom(unsigned long count, unsigned long seed)
{
    std::fprintf(stderr, "random inputs: %lu, seed %lu\n", count, seed);
    std::mt19937_64 gen(seed);
    std::vector<uint8_t> data;
    for (unsigned long i = 0; i < count; ++i) {
        data.resize(gen() % 257);
        for (size_t k = 0; k < data.size(); ++k) {
            const uint64_t r = gen();
            switch (k % 4) {
            case 3: // bits 31-24: mostly clear
                data[k] = r % 8 == 0 ? static_cast<uint8_t>(r >> 8) : 0;
                break;
            case 2: // command and address: mostly known commands
                data[k] = r % 4 == 0 ? static_cast<uint8_t>(r >> 8)
                                     : static_cast<uint8_t>((r >> 8) % 5 << 4 | (r >> 16) % 16);
                break;
            default:
                data[k] = static_cast<uint8_t>(r >> 8);
            }
        }
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
}

} // namespace

int main(int argc, char* argv[])
{
    unsigned files = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--random") == 0 && i + 2 < argc) {
            runRandom(std::strtoul(argv[i + 1], nullptr, 10), std::strtoul(argv[i + 2], nullptr, 10));
            i += 2;
        } else if (!runPath(argv[i], files)) {
            return 1;
        }
    }
    std::fprintf(stderr, "done: %u saved inputs\n", files);
    return 0;
}

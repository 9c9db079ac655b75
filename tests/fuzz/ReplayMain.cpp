// Replays kept fuzz inputs through the fuzz target without libFuzzer. Fails when a folder cannot be read
// or nothing was replayed: a moved or emptied folder must not pass as a clean run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::directory_iterator entries(argv[i], ec);
        if (ec) {
            std::fprintf(stderr, "cannot read %s: %s\n", argv[i], ec.message().c_str());
            return 1;
        }
        for (const auto& entry : entries) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "cannot open %s\n", entry.path().c_str());
                return 1;
            }
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %d kept inputs\n", replayed);
    if (replayed == 0) {
        std::fprintf(stderr, "no kept inputs to replay\n");
        return 1;
    }
    return 0;
}

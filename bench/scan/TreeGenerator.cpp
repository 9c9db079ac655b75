// Makes the benchmark's trees: "tree" holds 200,000 files in 20,000 album folders under 200 artist
// folders, half of them MP3, a quarter WAV, the rest other files; "flat" the same mix of 100,000 files in
// one folder; "million" 1,000,000 files in 100,000 album folders under 1,000 artist folders, four in five
// of them tracks (800,000 listed). Extensions come in mixed case.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* const kExtensions[] = {".mp3", ".MP3", ".wav", ".jpg"};
const char* const kMillionExtensions[] = {".mp3", ".MP3", ".wav", ".Mp3", ".txt"};

bool makeFiles(int dir, int count, int seed, bool million = false) {
    char name[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "%02d Track number %d%s", i % 100, seed + i,
                      million ? kMillionExtensions[(seed + i) % 5] : kExtensions[(seed + i) % 4]);
        const int fd = ::openat(dir, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
    }
    return true;
}

int openDir(int parent, const char* name) {
    if (::mkdirat(parent, name, 0755) != 0) return -1;
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

int main(int argc, char** argv) {
    const bool million = argc == 3 && std::strcmp(argv[1], "million") == 0;
    if (argc != 3 || (std::strcmp(argv[1], "tree") != 0 && std::strcmp(argv[1], "flat") != 0 && !million)) {
        std::fprintf(stderr, "usage: %s tree|flat|million NEW_FOLDER\n", argv[0]);
        return 2;
    }
    const int top = openDir(AT_FDCWD, argv[2]);
    if (top < 0) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = true;
    if (std::strcmp(argv[1], "flat") == 0) {
        ok = makeFiles(top, 100000, 0);
    } else {
        char name[64];
        const int artists = million ? 1000 : 200;
        for (int artist = 0; artist < artists && ok; ++artist) {
            std::snprintf(name, sizeof name, "Artist %03d", artist);
            const int a = openDir(top, name);
            ok = a >= 0;
            for (int album = 0; album < 100 && ok; ++album) {
                std::snprintf(name, sizeof name, "Album %02d (%d)", album, 1970 + album % 50);
                const int b = openDir(a, name);
                ok = b >= 0 && makeFiles(b, 10, artist * 1000 + album * 10, million);
                if (b >= 0) ::close(b);
            }
            if (a >= 0) ::close(a);
        }
    }
    ::close(top);
    if (!ok) std::perror("generating");
    return ok ? 0 : 1;
}

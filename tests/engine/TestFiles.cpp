/*
 * Moves whole files between disk and strings for the engine tests, and makes their MP3s by running
 * lame through the shell.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quillfen::engine::test {

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty string, just as an empty one does.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

void encodeMp3(const std::string& wav, const std::string& mp3, const std::string& options) {
    // Options stay unquoted so the shell splits "-t -V 2" into separate arguments. A failed
    // assertion returns only from this helper; the calling test goes on.
    ASSERT_TRUE(run("lame --quiet " + options + " '" + wav + "' '" + mp3 + "'")) << "lame failed on " << wav;
}

}  // namespace quillfen::engine::test

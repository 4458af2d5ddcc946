// A folder of the test's own holding a hard link to a program with its crash reporter on (a copy
// where no link can be made): the report file the program saves beside itself ("bugreport.mbr")
// is this test's alone. The folder goes with the object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace txdv::test {

class TProgramCopy {
public:
    explicit TProgramCopy(const std::filesystem::path& program) {
        char dir[] = "/tmp/txdv-crash-XXXXXX";
        if (::mkdtemp(dir) == nullptr) return;
        Dir = dir;
        Program = Dir / program.filename();
        std::error_code error;
        std::filesystem::create_hard_link(program, Program, error);
        if (error) std::filesystem::copy_file(program, Program, error);
    }
    ~TProgramCopy() {
        std::error_code ignored;
        if (!Dir.empty()) std::filesystem::remove_all(Dir, ignored);
    }
    TProgramCopy(const TProgramCopy&) = delete;
    TProgramCopy& operator=(const TProgramCopy&) = delete;

    std::filesystem::path Report() const { return Dir / "bugreport.mbr"; }

    std::filesystem::path Dir, Program;
};

} // namespace txdv::test

// vel_debuginfo PROGRAM [OBJCOPY]: reads PROGRAM's symbols and line tables and embeds them in the
// compact format as the note "VEL"/"EXCEPT" (section .note.txdv.debug), replacing an older one.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "crashreport/foundation/debuginfo/debug_compact.h"
#include "crashreport/foundation/debuginfo/mapfile.h"
#include "crashreport/foundation/text/texts.h"

namespace {

// Runs OBJCOPY with args in a forked child and returns its exit status, or -1 when fork or waitpid
// fails or the child ends by a signal.
int RunObjcopy(const std::string& objcopy, const std::vector<std::string>& args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        // execvp searches PATH when the name has no slash, so the default "objcopy" needs no full
        // path.
        argv.push_back(const_cast<char*>(objcopy.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A negative pid means fork failed and there is no child to wait for.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace txdv::vel;
    // Exit code 2 is kept for usage errors, 1 for every other failure.
    if (argc < 2) {
        std::fprintf(stderr, "usage: vel_debuginfo PROGRAM [OBJCOPY]\n");
        return 2;
    }
    const std::string program = argv[1];
    const std::string objcopy = argc > 2 ? argv[2] : "objcopy";
    const auto mf = TMapFile::Create(true, false, true, 0, Utf8ToWide(program));
    if (!mf->Valid) {
        std::fprintf(stderr, "vel_debuginfo: %s has no symbols or line tables to embed\n", program.c_str());
        return 1;
    }
    const AnsiString note = MakeNoteResource("VEL", "EXCEPT", MakeBinaryDebugInfo(*mf, 3, false));
    const std::string notePath = program + ".velnote";
    {
        std::ofstream out(notePath, std::ios::binary | std::ios::trunc);
        out.write(note.data(), static_cast<std::streamsize>(note.size()));
        // One check after the write catches both a failed open and a failed write.
        if (!out) {
            std::fprintf(stderr, "vel_debuginfo: cannot write %s\n", notePath.c_str());
            return 1;
        }
    }
    // The old section is removed first so the add step does not meet an existing one.
    const int removed = RunObjcopy(objcopy, {"--remove-section", ".note.txdv.debug", program});
    // The add runs only if removal returned 0; otherwise the removal status is carried into added,
    // so both failures reach the same error.
    const int added = removed == 0 ? RunObjcopy(objcopy, {"--add-section", ".note.txdv.debug=" + notePath, program}) : removed;
    std::error_code ec;
    // The temporary note file is deleted whatever objcopy returned, and the error_code overload
    // keeps a failed delete from throwing.
    std::filesystem::remove(notePath, ec);
    if (added != 0) {
        std::fprintf(stderr, "vel_debuginfo: objcopy failed on %s\n", program.c_str());
        return 1;
    }
    std::printf("vel_debuginfo: %zu segments, %zu publics, %zu lines embedded in %s (%zu bytes)\n", mf->Segments.size(),
                mf->Publics.size(), mf->Lines.size(), program.c_str(), note.size());
    return 0;
}

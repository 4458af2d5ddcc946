// The program block of TXD Vostrane. Command-line jobs run here without any window.
#include <cstdio>
#include <string>
#include <vector>

#include "editor/core/command_line_jobs.h"
#include "editor/core/console_ui_port.h"
#include "editor/core/editor_state.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    txdv::editor::EditorState state;
    txdv::editor::ConsoleUiPort ui;
    const int code = txdv::editor::RunCommandLineJob(state, ui, args);
    if (code >= 0) return code;
    std::fprintf(stderr, "TXD Vostrane: no job given (this build runs /settovc <txd>, /settosa <txd>, /compress <in> <out>, "
                 "/decompress <in> <out>, /extract <txd> and /build <model>)\n");
    return 1;
}

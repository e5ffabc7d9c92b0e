// Build-time generator of the shell completion scripts: writes vexamoor.bash,
// vexamoor.zsh and vexamoor.fish into the directory given, for embedding.
#include <cstdio>
#include <fstream>
#include <string>

#include "command/completion.h"
#include "errs/error.h"

// Writes the bash, zsh and fish scripts from completion_script into OUTPUT_DIR as vexamoor.bash,
// vexamoor.zsh and vexamoor.fish, in that order, each opened in binary mode and truncated so the
// bytes land as generated. A wrong argument count exits 2 with a usage line. A generation error or
// a failed flush exits 1 at once, leaving the later shells unwritten. Success exits 0.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: completion_gen OUTPUT_DIR\n");
        return 2;
    }
    for (const char* shell : {"bash", "zsh", "fish"}) {
        auto script = vexamoor::command::completion_script(shell);
        if (!script.ok()) {
            std::fprintf(stderr, "completion_gen: %s\n", vexamoor::errs::text(script.error()).c_str());
            return 1;
        }
        const std::string path = std::string(argv[1]) + "/vexamoor." + shell;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << *script;
        if (!out.flush()) {
            std::fprintf(stderr, "completion_gen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

// Static shell completion: the whole command tree of both grammars as literal
// data inside a bash, zsh or fish script. Completing never runs vexamoor, reads
// no credential and makes no network call. The scripts are generated once at
// build time (completion_gen_main.cpp) and embedded in the executable.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "errs/result.h"

namespace vexamoor::command {

// Keys "grammar|kind|route|word" (kinds t, c, f, a, v) to their values, for
// both grammars, in byte order.
std::map<std::string, std::string> completion_data();

// The script for "bash", "zsh" or "fish".
errs::Result<std::string> completion_script(std::string_view shell);

}  // namespace vexamoor::command

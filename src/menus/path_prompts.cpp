// SPDX-License-Identifier: MIT
#include "menus/path_prompts.h"

#include "screen/prompt_input.h"
#include "state/program.h"

namespace rm {

namespace {

// The answer is written into the configuration through the reference, so the command line built
// next reads it and a later call does not ask again. An empty answer leaves the question open for
// the next call.
void askIfEmpty(Program& program, std::string& field) {
  if (!field.empty()) return;
  field = promptInput(program.host, "Pathname");
}

}  // namespace

void askDownloadPath(Program& program) { askIfEmpty(program, program.config.downloadPath); }

void askDszDownloadPath(Program& program) { askIfEmpty(program, program.config.dszDownloadPath); }

}  // namespace rm

#pragma once
// Runs a flow script against the headless game, one command a line:
//
//   load PlayerScene
//   tap 540 960
//   wait 1.5
//   press Canvas/GameOver/SpinAgain
//   expect-text Canvas/Time "19."
//
// Every command is echoed with its line number. A failed command stops the run
// and names the line; with keepGoing a failed expectation (an expect-* line) is
// reported and the run goes on. The commands are the table in app/ScriptCommands.h, and
// docs/TESTING.md lists them with their usages.
#include <filesystem>
#include <iosfwd>
#include <string>

#include "app/Harness.h"

namespace tw {

struct ScriptOptions {
    bool keepGoing = false;  // report every failed expectation, then exit 1 at the end
    // Where `screenshot FILE` puts a relative FILE (the current folder when empty).
    std::filesystem::path shotDir;
};

// Returns 0 when every line passed, 1 on a failure, 2 when the script cannot be read.
int RunScript(std::istream& script, const std::string& scriptName, std::ostream& out, HarnessOptions options = {},
              ScriptOptions scriptOptions = {});
int RunScriptFile(const std::string& path, std::ostream& out, HarnessOptions options = {},
                  ScriptOptions scriptOptions = {});

}  // namespace tw

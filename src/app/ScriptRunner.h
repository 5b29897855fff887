#pragma once
// Runs a flow script against the headless game, one command a line:
//
//   load PlayerScene
//   tap 540 960
//   wait 1.5
//   press Canvas/GameOver/SpinAgain
//   expect-text Canvas/Time "19."
//
// Every command is echoed with its line number. A failed command or
// expectation stops the run and names the line. docs/TESTING.md lists them all.
#include <iosfwd>
#include <string>

#include "app/Harness.h"

namespace tw {

// Returns 0 when every line passed, 1 on a failure, 2 when the script cannot be read.
int RunScript(std::istream& script, const std::string& scriptName, std::ostream& out, HarnessOptions options = {});
int RunScriptFile(const std::string& path, std::ostream& out, HarnessOptions options = {});

} // namespace tw

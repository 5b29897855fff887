#pragma once
// The flow script's commands, one row each: its name, its usage, how many arguments it
// takes and the function that runs it. RunScriptCommand checks the count against the row
// and fails with the usage, so a handler only reads its arguments. docs/TESTING.md lists
// the same usages, and tests/app/test_script_commands.cpp holds the two together.
#include <cstddef>
#include <iosfwd>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class Harness;
struct ScriptOptions;

// A script line's words, the command's name first.
using ScriptArgs = std::vector<std::string>;

// What the commands work on: the game, where they print, and the run's own state.
struct ScriptContext {
    ScriptContext(Harness& harness, std::ostream& out, const ScriptOptions& options);

    Harness& h;
    std::ostream& out;
    const ScriptOptions& options;
    // Error lines that expect-no-error has not looked at yet: from this index of this launch's log.
    size_t errorMark = 0;
    int markLaunch = 0;
};

struct ScriptCommand {
    static constexpr size_t kAny = std::numeric_limits<size_t>::max();

    const char* name;
    const char* usage;        // what a wrong count prints after "usage: "
    size_t minArgs, maxArgs;  // arguments after the name; kAny: no upper bound
    void (*run)(ScriptContext&, const ScriptArgs&);
    // The last argument is the rest of the line as it stands, quotes included (db-put's JSON).
    bool restAsIs = false;
    // Commands named by the first argument, each with its own row (`ads rewarded …`); their
    // ScriptArgs start at that argument.
    std::span<const ScriptCommand> sub = {};
};

// Every command a script can use.
std::span<const ScriptCommand> ScriptCommands();

// The command of that name in `table`, or null.
const ScriptCommand* FindScriptCommand(std::span<const ScriptCommand> table, std::string_view name);

// Runs `command` on `args` (its name first) once their count fits; throws HarnessError
// with the usage when it does not, and whatever the command throws.
void RunScriptCommand(const ScriptCommand& command, ScriptContext& context, const ScriptArgs& args);

// "1 line", "3 lines".
std::string CountOf(size_t n, const char* what);

}  // namespace tw

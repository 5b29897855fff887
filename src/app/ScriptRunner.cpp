/*
 * Runs a flow script against one headless game, line by line, and turns the outcome into an exit
 * code: 0 when no command failed, 1 when one did, 2 when the game could not start or the script
 * could not be read. Each line is trimmed, split into words, looked up in the command table,
 * echoed and run. The same Harness and ScriptContext serve the whole script, so a command works on
 * the state that earlier lines left. Failures arrive as exceptions and are printed with the
 * script's name and line number.
 */
#include "app/ScriptRunner.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <ostream>
#include <vector>

#include "app/ScriptCommands.h"

namespace tw {

namespace {

// A quote is special only at the start of a word: `a"b` keeps its quote, while `"a"b` gives two
// words, a and b. Inside quotes, \n becomes a newline and a backslash before another character
// yields that character; `""` gives an empty word.
std::vector<std::string> Tokenize(const std::string& line, int lineNo) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::string tok;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    char n = line[i++];
                    tok += n == 'n' ? '\n' : n;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    tok += c;
                }
            }
            if (!closed) throw HarnessError("line " + std::to_string(lineNo) + ": unterminated quote");
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) tok += line[i++];
        }
        out.push_back(tok);
    }
    return out;
}

// A line of a command whose last argument is the rest of the line as it stands (db-put's
// JSON, quotes included): its first `words` words, then that rest.
std::vector<std::string> SplitLastAsIs(const std::string& line, size_t words) {
    std::vector<std::string> out;
    size_t i = 0;
    for (size_t word = 0; word < words; ++word) {
        i = line.find_first_not_of(" \t", i);
        if (i == std::string::npos) return out;
        const size_t end = std::min(line.find_first_of(" \t", i), line.size());
        out.push_back(line.substr(i, end - i));
        i = end;
    }
    i = line.find_first_not_of(" \t", i);
    if (i != std::string::npos) out.push_back(line.substr(i));
    return out;
}

// The line's words, the command's name first.
ScriptArgs Split(const std::string& line, int lineNo) {
    const ScriptCommand* command = FindScriptCommand(ScriptCommands(), line.substr(0, line.find_first_of(" \t")));
    // maxArgs leaves out the name, so it equals the words before the rest: with maxArgs 2, `cmd k
    // {"a": 1}` splits into cmd, k and {"a": 1}. Such a row needs a finite maxArgs.
    return command && command->restAsIs ? SplitLastAsIs(line, command->maxArgs) : Tokenize(line, lineNo);
}

}  // namespace

int RunScript(std::istream& script, const std::string& name, std::ostream& out, HarnessOptions options,
              ScriptOptions scriptOptions) {
    std::unique_ptr<Harness> h;
    try {
        h = std::make_unique<Harness>(std::move(options));
    } catch (const std::exception& e) {
        out << name << ": cannot start the headless game: " << e.what() << "\n";
        return 2;
    }
    ScriptContext context(*h, out, scriptOptions);
    std::string line;
    int lineNo = 0;
    size_t passed = 0, failed = 0;
    int stoppedAt = 0;
    while (std::getline(script, line)) {
        ++lineNo;
        std::string trimmed = line;
        // On a blank line the search returns npos, so this erases everything; below, npos + 1
        // wraps to 0, which is harmless on an empty string.
        trimmed.erase(0, trimmed.find_first_not_of(" \t\r"));
        trimmed.erase(trimmed.find_last_not_of(" \t\r") + 1);
        if (trimmed.empty() || trimmed[0] == '#') continue;
        // Stays false until the command is known, so a bad quote or an unknown command ends the
        // run even with keepGoing.
        bool expectation = false;
        try {
            const ScriptArgs args = Split(trimmed, lineNo);
            const ScriptCommand* command = FindScriptCommand(ScriptCommands(), args[0]);
            if (!command) throw HarnessError("unknown command '" + args[0] + "'");
            out << name << ":" << lineNo << ": " << trimmed << "\n";
            expectation = args[0].starts_with("expect-");
            RunScriptCommand(*command, context, args);
            ++passed;
        } catch (const std::exception& e) {
            out << name << ":" << lineNo << ": FAILED: " << e.what() << "\n";
            ++failed;
            // A failed action leaves the game somewhere the next lines do not expect.
            if (!scriptOptions.keepGoing || !expectation) {
                stoppedAt = lineNo;
                break;
            }
        }
    }
    if (failed == 0) {
        out << name << ": all " << CountOf(passed, "command") << " passed\n";
        return 0;
    }
    out << name << ": " << CountOf(passed, "command") << " passed, " << failed << " failed";
    // Lines count from 1, so 0 means the script ran to its end despite failures.
    if (stoppedAt) out << " (stopped at line " << stoppedAt << ")";
    out << "\n";
    return 1;
}

int RunScriptFile(const std::string& path, std::ostream& out, HarnessOptions options, ScriptOptions scriptOptions) {
    std::ifstream in(path);
    if (!in) {
        out << path << ": cannot read the script\n";
        return 2;
    }
    return RunScript(in, path, out, std::move(options), scriptOptions);
}

}  // namespace tw

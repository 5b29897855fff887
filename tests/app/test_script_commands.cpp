// The script runner's command table, and the list of the same commands in docs/TESTING.md:
// every command is there with the usage a wrong line prints, and nothing else is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/ScriptCommands.h"

#ifndef TW_SRC_DIR
#error "TW_SRC_DIR must name the source tree (tests/CMakeLists.txt defines it)"
#endif

namespace tw {
namespace {

const std::filesystem::path kDoc = std::filesystem::path(TW_SRC_DIR).parent_path() / "docs" / "TESTING.md";

std::string ReadDoc() {
    std::ifstream in(kDoc);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every usage by what a line starts with: the name, or "ads rewarded" for a command's own
// sub-command.
std::map<std::string, std::string> TableUsages() {
    std::map<std::string, std::string> usages;
    for (const ScriptCommand& c : ScriptCommands()) {
        if (c.sub.empty()) usages[c.name] = c.usage;
        for (const ScriptCommand& s : c.sub) usages[std::string(c.name) + " " + s.name] = s.usage;
    }
    return usages;
}

// The code spans in the first column of the tables of the section "## The script runner",
// with `\|` (a pipe inside a table cell) read as `|`.
std::vector<std::string> DocUsages(const std::string& markdown) {
    std::vector<std::string> usages;
    std::istringstream in(markdown);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) inSection = line == "## The script runner";
        if (!inSection || !line.starts_with("|")) continue;
        std::string cell;
        for (size_t i = 1; i < line.size() && line[i] != '|'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') ++i;
            cell += line[i];
        }
        for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
            const size_t close = cell.find('`', open + 1);
            if (close == std::string::npos) break;
            usages.push_back(cell.substr(open + 1, close - open - 1));
            open = close + 1;
        }
    }
    return usages;
}

// What the doc gets wrong, a line a command.
std::vector<std::string> DocProblems(const std::string& markdown) {
    const std::map<std::string, std::string> table = TableUsages();
    std::vector<std::string> problems;
    std::set<std::string> listed;
    for (const std::string& usage : DocUsages(markdown)) {
        std::string key = usage.substr(0, usage.find(' '));
        if (const ScriptCommand* c = FindScriptCommand(ScriptCommands(), key); c && !c->sub.empty()) {
            const size_t end = usage.find(' ', key.size() + 1);
            key = usage.substr(0, end);
        }
        auto it = table.find(key);
        if (it == table.end())
            problems.push_back("`" + key + "`: docs/TESTING.md lists it, the script runner has no such command");
        else if (!listed.insert(key).second) problems.push_back("`" + key + "`: docs/TESTING.md lists it twice");
        else if (usage != it->second)
            problems.push_back("`" + key + "`: docs/TESTING.md shows `" + usage + "`, its usage is `" + it->second +
                               "`");
    }
    for (const auto& [key, usage] : table)
        if (!listed.contains(key))
            problems.push_back("`" + key + "`: missing from docs/TESTING.md (usage `" + usage + "`)");
    return problems;
}

TEST(ScriptCommandTable, EveryRowIsFoundByItsNameAndItsCountsFit) {
    std::set<std::string> names;
    for (const ScriptCommand& c : ScriptCommands()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(names.insert(c.name).second) << "a second row of that name is never reached";
        EXPECT_EQ(FindScriptCommand(ScriptCommands(), c.name), &c);
        EXPECT_LE(c.minArgs, c.maxArgs);
        const std::string usage = c.usage;
        EXPECT_TRUE(usage == c.name || usage.starts_with(std::string(c.name) + " ")) << "usage: " << usage;
        EXPECT_TRUE(c.run != nullptr);
        // The rest as it stands comes after a known number of words.
        if (c.restAsIs) {
            EXPECT_NE(c.maxArgs, ScriptCommand::kAny);
        }
        for (const ScriptCommand& s : c.sub) {
            EXPECT_TRUE(std::string(s.usage).starts_with(std::string(c.name) + " " + s.name)) << s.usage;
            EXPECT_TRUE(s.run != nullptr) << s.name;
            // The sub-command's name and arguments fit in what the command allows.
            EXPECT_LE(s.maxArgs + 1, c.maxArgs) << s.name;
            EXPECT_GE(s.minArgs + 1, c.minArgs) << s.name;
        }
    }
    EXPECT_EQ(FindScriptCommand(ScriptCommands(), "frobnicate"), nullptr);
    EXPECT_EQ(FindScriptCommand(ScriptCommands(), "Load"), nullptr);
}

TEST(ScriptCommandTable, DocsTestingListsEveryCommandWithItsUsage) {
    const std::string doc = ReadDoc();
    ASSERT_FALSE(doc.empty()) << "cannot read " << kDoc;
    for (const std::string& p : DocProblems(doc)) ADD_FAILURE() << p;
}

// The check above names what is wrong, whichever way the doc and the table part.
TEST(ScriptCommandTable, TheDocCheckNamesTheCommandThatDiffers) {
    const std::string doc = ReadDoc();
    ASSERT_FALSE(doc.empty()) << "cannot read " << kDoc;
    const struct {
        const char* was;
        const char* becomes;
        const char* problem;
    } cases[] = {
        {"| `load SCENE` | load a scene now |\n", "", "`load`: missing from docs/TESTING.md (usage `load SCENE`)"},
        {"`expect-visible PATH yes\\|no`", "`expect-visible PATH yes/no`",
         "`expect-visible`: docs/TESTING.md shows `expect-visible PATH yes/no`, its usage is `expect-visible PATH "
         "yes|no`"},
        {"`ads close-interstitial`", "`ads close-interstitial NOW`",
         "`ads close-interstitial`: docs/TESTING.md shows `ads close-interstitial NOW`, its usage is `ads "
         "close-interstitial`"},
        {"| `relaunch` |", "| `relaunch`, `frobnicate X` |",
         "`frobnicate`: docs/TESTING.md lists it, the script runner has no such command"},
        {"`show PATH`, `hide PATH`", "`show PATH`, `hide PATH`, `show PATH`", "`show`: docs/TESTING.md lists it twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.was);
        std::string changed = doc;
        const size_t at = changed.find(c.was);
        ASSERT_NE(at, std::string::npos);
        changed.replace(at, std::string(c.was).size(), c.becomes);
        EXPECT_EQ(DocProblems(changed), std::vector<std::string>{c.problem});
    }
    // A table outside the section is no list of commands.
    EXPECT_EQ(DocProblems(doc + "\n## Later\n\n| `frobnicate` | x |\n"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tw

// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "command_words.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace kestrane {

// Checks a command line against the options and subcommands of a CLI11 tree and words the answer
// to the first word that does not fit. unknown_word walks argv from left to right, descends into
// each subcommand it meets and counts down the positionals that command takes. Options are looked
// up in the current command and then in those above it, subcommands only in the current one. When
// an option or command is unknown, nearest picks a suggestion by edit distance, and the finished
// line is returned for the caller to print.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

namespace {

// Edits (insert, delete, substitute, swap two neighbours) between two words.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i letters of a and the first j of b, so column 0
    // holds pure deletions and row 0 pure insertions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap counts as one edit: hots and host share their first two letters, and the last
            // two cost d[2][2] + 1 = 1 instead of two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string strip_dashes(const std::string& word) {
    // For a word of dashes alone the search gives npos, which substr would answer with an
    // exception; the minimum turns that into an empty result.
    return word.substr(std::min(word.find_first_not_of('-'), word.size()));
}

// The long names ("--host") of the options a command and the commands above it take.
std::vector<std::string> option_names(const CLI::App* app) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent())
        for (const CLI::Option* option : app->get_options())
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    return names;
}

const CLI::Option* option_named(const CLI::App* app, const std::string& word) {
    for (; app != nullptr; app = app->get_parent())
        if (const CLI::Option* option = app->get_option_no_throw(word)) return option;
    return nullptr;
}

const CLI::App* subcommand_named(const CLI::App* app, const std::string& word) {
    // The empty filter makes CLI11 list the subcommands defined, not just those already parsed.
    for (const CLI::App* command : app->get_subcommands({}))
        if (command->check_name(word)) return command;
    return nullptr;
}

std::vector<std::string> command_names(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app->get_subcommands({})) names.push_back(command->get_name());
    return names;
}

// "unknown option --hots (did you mean --host?)", "unknown command lst (did you
// mean list? trust commands: import, list, forget)".
std::string with_suggestion(const std::string& line, const std::string& word,
                            const std::vector<std::string>& known, const std::string& list = {}) {
    const auto near = nearest(word, known);
    if (!near && list.empty()) return line;
    return line + " (" + (near ? "did you mean " + *near + "?" : "") +
           (near && !list.empty() ? " " : "") + list + ")";
}

// "upload takes one FILE", "trust list takes no argument".
std::string arguments_of(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::Option* option : app->get_options())
        if (option->get_positional()) names.push_back(option->get_name());
    std::string command = app->get_name();
    // Stops below the root, whose own name is left out: list under trust gives "trust list".
    for (const CLI::App* above = app->get_parent(); above && above->get_parent();
         above = above->get_parent())
        command = above->get_name() + " " + command;
    return command + " takes " + (names.empty() ? "no argument" : "one " + joined(names));
}

std::string command_list(const CLI::App* app, const std::vector<std::string>& commands) {
    return (app->get_parent() == nullptr ? std::string("the commands are ")
                                         : app->get_name() + " commands: ") +
           joined(commands);
}

} // namespace

// Leading dashes are ignored on both sides, and among equally distant candidates the earliest
// stays. The limit grows with the word: hots has 4 letters, so (4 + 2) / 3 = 2 edits are allowed
// and host, at 1, is returned; from 7 letters on the limit is 3.
std::optional<std::string> nearest(const std::string& word, const std::vector<std::string>& known) {
    const std::string bare = strip_dashes(word);
    std::optional<std::string> best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : known) {
        const std::size_t distance = edit_distance(bare, strip_dashes(candidate));
        if (!best || distance < best_distance) best = candidate, best_distance = distance;
    }
    // Near enough: a third of the word wrong at most, and never more than three edits.
    if (!best || best_distance == 0 ||
        best_distance > std::min<std::size_t>(3, (bare.size() + 2) / 3))
        return std::nullopt;
    return best;
}

std::string unknown_word(const CLI::App& root, int argc, const char* const* argv) {
    const CLI::App* app = &root;
    std::size_t positionals_left = 0; // of the command being read
    const auto enter = [&](const CLI::App* command) {
        app = command;
        positionals_left = 0;
        for (const CLI::Option* option : app->get_options())
            if (option->get_positional()) ++positionals_left;
    };
    enter(&root);
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Words after a bare -- are not checked, and neither is a missing command.
        if (word == "--") return {};
        // A lone dash and words such as -5 are not taken for options; they go on to the command
        // and positional checks.
        if (word.size() > 1 && word[0] == '-' &&
            !std::isdigit(static_cast<unsigned char>(word[1]))) {
            const std::string name = word.substr(0, word.find('='));
            const CLI::Option* option = option_named(app, name);
            if (option == nullptr)
                return with_suggestion("unknown option " + name, name, option_names(app));
            if (option->get_items_expected_max() == 0 && name != word)
                return name + " takes no value (give " + name + " alone)";
            // In --host=x the value is part of the word; otherwise the next word is skipped
            // unread, even when it looks like an option or a command.
            if (option->get_items_expected_max() > 0 && name == word) {
                if (i + 1 == argc) return name + " needs a value";
                ++i; // its value
            }
            continue;
        }
        // Commands are tried before positionals, so a word that names a subcommand is never
        // counted as an argument.
        if (const CLI::App* command = subcommand_named(app, word)) {
            enter(command);
            continue;
        }
        if (positionals_left > 0) {
            --positionals_left;
            continue;
        }
        const std::vector<std::string> commands = command_names(app);
        if (commands.empty()) return "unexpected argument " + word + " (" + arguments_of(app) + ")";
        return with_suggestion("unknown command " + word, word, commands,
                               command_list(app, commands));
    }
    // Each word fitted, but the last command entered may still require one below it; the message
    // then names that command and lists its choices.
    const std::vector<std::string> commands = command_names(app);
    const bool asked_for_help = std::any_of(argv + 1, argv + argc, [](const char* word) {
        return std::strcmp(word, "-h") == 0 || std::strcmp(word, "--help") == 0 ||
               std::strcmp(word, "--version") == 0;
    });
    if (app->get_require_subcommand_min() > 0 && !commands.empty() && !asked_for_help)
        return (app->get_parent() == nullptr ? std::string("a command is missing")
                                             : app->get_name() + " needs a command") +
               " (" + command_list(app, commands) + ")";
    return {};
}

} // namespace kestrane

// A tool's command line on CLI11, with the conventions every tool shares:
// a bad option is one line on standard error and exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zvcli {

// A tool's parser: descriptions from `column` on (the help's layout), the
// last of a repeated option wins, -h/--help prints the help.
void Configure(CLI::App& app, size_t column);

// Parses argv. Nothing when the tool should go on; otherwise its exit
// status: 0 after --help (printed on stdout), 2 after a bad option, with
// "TOOL: WHAT IS WRONG (try --help)" on stderr. Call after every option is
// added: a value that is itself an option ("--out --json") is refused.
std::optional<int> Parse(CLI::App& app, int argc, char** argv);

// A bad command line found after Parse (a missing argument, options that do
// not go together): the same one line as Parse's; returns 2.
int UsageError(const CLI::App& app, const std::string& message);

// The error a value check throws: "bad OPTION 'VALUE': expected EXPECTED".
CLI::ValidationError Bad(const std::string& option, const std::string& value,
                         const std::string& expected);

// Whole text as a number, or nothing (a finite one for Real).
std::optional<int> Int(const std::string& text);
std::optional<double> Real(const std::string& text);

// An integer option from low to high, refused with "bad OPTION 'V':
// expected LOW to HIGH" (or `expected` when given).
CLI::Option* AddInt(CLI::App& app, const std::string& name, int& into, int low, int high,
                    const std::string& description, const std::string& expected = "");
// An option that takes one of `words` (shown as "a|b|c"); `take` gets the
// word, anything else is refused with "bad OPTION 'V': expected a, b or c".
CLI::Option* AddChoice(CLI::App& app, const std::string& name,
                       const std::vector<std::string>& words,
                       std::function<void(const std::string&)> take,
                       const std::string& description);
// --size WxH, each from `low` to 16384.
CLI::Option* AddSize(CLI::App& app, int& width, int& height, const std::string& description,
                     int low = 2);
// y or z (the model's up axis, passed to the converter).
CLI::Option* AddUp(CLI::App& app, std::string& into, const std::string& description);
// A file name, refused when empty ("OPTION needs a file name").
CLI::Option* AddFile(CLI::App& app, const std::string& name, const std::string& typeName,
                     std::string& into, const std::string& description,
                     const std::string& what = "a file name");

} // namespace zvcli

/*
 * Sets up a tool's CLI11 parser and turns a bad command line into one line on standard error and
 * status 2. Configure comes first, then the Add functions, then Parse, which hooks its own check
 * onto the options present at that moment. The Add functions take an option's text as a string and
 * convert it themselves; a bad value is thrown as a ValidationError, which Parse catches and hands
 * to Refuse. Results go through references held by the callbacks, so the variables must outlive
 * the parse.
 */
#include "tools/cli/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zvcli {

namespace {

// Levenshtein distance in a single row: after round i, row[j] is the number of edits between the
// first i characters of a and the first j of b. A swap costs two, so "--siez" is 2 away from
// "--size".
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, kept aside because row[j - 1] has already been overwritten
        // for this round when row[j] needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The option a misspelt one most likely meant, or "".
std::string Closest(const CLI::App& app, const std::string& unknown) {
    // An attached value must not count as edits: "--widht=800" is compared as "--widht".
    const std::string name = unknown.substr(0, unknown.find('='));
    std::string best;
    // One above the largest distance accepted, as the test below is strict. The dashes count in
    // the length: up to 11 characters allow 2 edits, 12 allow 3. On a tie the option met first
    // stays.
    size_t bestDistance = std::max<size_t>(2, name.size() / 4) + 1;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& longName : option->get_lnames()) {
            const std::string candidate = "--" + longName;
            const size_t d = EditDistance(name, candidate);
            if (d < bestDistance) {
                bestDistance = d;
                best = candidate;
            }
        }
    }
    return best;
}

int Refuse(const CLI::App& app, std::string message, bool hint = true) {
    // CLI11's messages may span lines; the error must stay on one.
    std::replace(message.begin(), message.end(), '\n', ' ');
    std::fprintf(stderr, "%s: %s%s\n", app.get_name().c_str(), message.c_str(),
                 hint ? " (try --help)" : "");
    return 2;
}

} // namespace

void Configure(CLI::App& app, size_t column) {
    // Options copy these defaults when they are created, so Configure has to run before the first
    // option is added.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Unknown arguments are named by Parse, with a suggestion.
    app.allow_extras();
    app.get_formatter()->column_width(column);
    app.set_help_flag("-h,--help", "this text");
    // A blank line between the description and the usage line.
    if (!app.get_description().empty()) app.description(app.get_description() + "\n");
}

std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
    // CLI11 takes the argument after an option as its value whatever it is;
    // one that is itself an option is most likely a forgotten value.
    for (CLI::Option* option : app.get_options()) {
        // Flags expect no value, so there is none to mistake for an option; positionals are left
        // out as well.
        if (option->get_positional() || option->get_items_expected_min() == 0) continue;
        option->check(CLI::Validator(
            [](std::string& value) {
                // An empty result accepts the value. Only a leading "--" is refused, so a negative
                // number such as "-5" still reaches the option's own range check.
                if (value == "--") return std::string("needs a value");
                return value.rfind("--", 0) == 0 ? "needs a value, not the option '" + value + "'"
                                                 : std::string();
            },
            "", "not an option"));
    }
    // CallForHelp and ArgumentMismatch both derive from ParseError, so their handlers have to
    // stand before the general one.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::ArgumentMismatch& e) {
        // "--size: 1 required WxH missing" and the like.
        const std::string what = e.what();
        // Only the option's name is kept from CLI11's text, giving "--size needs a value".
        if (what.find("missing") != std::string::npos)
            return Refuse(app, what.substr(0, what.find(':')) + " needs a value");
        return Refuse(app, what);
    } catch (const CLI::ParseError& e) {
        // The check above says "--fit: needs a value" when "--" came next.
        std::string what = e.what();
        // 15 is the length of ": needs a value", so the colon goes only when the message ends
        // there: "--fit needs a value". In "--out: needs a value, not the option '--json'" it
        // stays.
        const size_t colon = what.find(": needs a value");
        if (colon != std::string::npos && colon + 15 == what.size()) what.erase(colon, 1);
        return Refuse(app, what);
    }
    // The option callbacks have run by now, so the tool's variables may be changed even when an
    // extra argument makes this return 2.
    std::vector<std::string> extra = app.remaining();
    // CLI11 lists the "--" that ends the options among them.
    extra.erase(std::remove(extra.begin(), extra.end(), "--"), extra.end());
    if (extra.empty()) return std::nullopt;
    // One line is printed, so only the first extra argument is reported. A lone "-" counts as an
    // unexpected argument, not as an option.
    const std::string& first = extra.front();
    if (first.size() > 1 && first[0] == '-') {
        const std::string closest = Closest(app, first);
        if (!closest.empty())
            return Refuse(app, "unknown option '" + first + "' (did you mean " + closest + "?)",
                          false);
        return Refuse(app, "unknown option '" + first + "'");
    }
    return Refuse(app, "unexpected argument '" + first + "'");
}

int UsageError(const CLI::App& app, const std::string& message) {
    return Refuse(app, message);
}

CLI::ValidationError Bad(const std::string& option, const std::string& value,
                         const std::string& expected) {
    return CLI::ValidationError("bad " + option + " '" + value + "': expected " + expected);
}

// from_chars skips no spaces and takes no plus sign, and the end test refuses trailing text: "-3"
// gives -3, while " 3", "+3", "3px" and a number too large for int give nothing.
std::optional<int> Int(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || ptr == text.data()) return std::nullopt;
    return value;
}

// from_chars also reads "inf" and "nan", which the finite test turns away; "1e3" gives 1000.
std::optional<double> Real(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || ptr == text.data() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

CLI::Option* AddInt(CLI::App& app, const std::string& name, int& into, int low, int high,
                    const std::string& description, const std::string& expected) {
    // Built now and copied into the callback, which runs later, during the parse. An option that
    // is not given leaves its variable as it was.
    const std::string range =
        expected.empty() ? std::to_string(low) + " to " + std::to_string(high) : expected;
    return app
        .add_option_function<std::string>(
            name,
            [&into, name, low, high, range](const std::string& text) {
                const std::optional<int> value = Int(text);
                if (!value || *value < low || *value > high) throw Bad(name, text, range);
                into = *value;
            },
            description)
        ->type_name("N");
}

CLI::Option* AddChoice(CLI::App& app, const std::string& name,
                       const std::vector<std::string>& words,
                       std::function<void(const std::string&)> take,
                       const std::string& description) {
    std::string shown, expected;
    // The words a, b, c become "a|b|c" for the help and "a, b or c" for the error; two words give
    // "y or z".
    for (size_t i = 0; i < words.size(); ++i) {
        shown += (i ? "|" : "") + words[i];
        expected += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    }
    return app
        .add_option_function<std::string>(
            name,
            [name, words, expected, take = std::move(take)](const std::string& text) {
                if (std::find(words.begin(), words.end(), text) == words.end())
                    throw Bad(name, text, expected);
                take(text);
            },
            description)
        ->type_name(shown);
}

CLI::Option* AddSize(CLI::App& app, int& width, int& height, const std::string& description,
                     int low) {
    return app
        .add_option_function<std::string>(
            "--size",
            [&width, &height, low](const std::string& text) {
                // Split at the first 'x': "1920x1080" gives 1920 and 1080, and "1x2x3" fails
                // because "2x3" is no number. A height is only read after a good width, so testing
                // h covers both before *w is used.
                const size_t x = text.find('x');
                const std::optional<int> w =
                    x == std::string::npos ? std::nullopt : Int(text.substr(0, x));
                const std::optional<int> h = w ? Int(text.substr(x + 1)) : std::nullopt;
                if (!h || *w < low || *h < low || *w > 16384 || *h > 16384)
                    throw Bad("--size", text, "WxH, " + std::to_string(low) + " to 16384 each");
                // Written after both numbers have passed, so a refused size changes neither.
                width = *w;
                height = *h;
            },
            description)
        ->type_name("WxH");
}

CLI::Option* AddUp(CLI::App& app, std::string& into, const std::string& description) {
    return AddChoice(
        app, "--up", {"y", "z"}, [&into](const std::string& up) { into = up; }, description);
}

CLI::Option* AddFile(CLI::App& app, const std::string& name, const std::string& typeName,
                     std::string& into, const std::string& description, const std::string& what) {
    return app
        .add_option_function<std::string>(
            name,
            [&into, name, what](const std::string& text) {
                if (text.empty()) throw CLI::ValidationError(name + " needs " + what);
                into = text;
            },
            description)
        ->type_name(typeName);
}

} // namespace zvcli

/*
 * Turns the evaluated rules into one JSON log. SarifLog walks the rules in order, lists each under
 * the tool's driver, and groups the breaches of a broken case by subset before writing a result
 * per group. Messages and names pass through ReportText, while file locations pass through
 * UriPath, because a URI needs percent-encoding. Fingerprints are hashed from the raw names, so a
 * change to ReportText does not alter them.
 */
#include "tools/zivivev-study/report_sarif.h"

#include "tools/zivivev-study/report_text.h"
#include "tools/zivivev-study/study_inputs.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace zvstudy {

namespace {

// RFC 3986: all but the unreserved characters and '/' percent-encoded.
std::string UriPath(const std::string& path) {
    std::string out;
    // The byte must be unsigned: a negative char would widen to FFFFFFC3 in the format below and
    // be cut off by the buffer, where 0xC3 has to give "%C3".
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Hex(uint64_t value) {
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string SarifLog(const std::vector<RuleResult>& rules, const std::string& sourceRoot) {
    std::string root = sourceRoot;
    // The closing slash makes the prefix test below match whole folder names: "/src/app/" does not
    // claim "/src/application/a".
    if (!root.ends_with("/")) root += "/";
    // Explicit arrays, so that a log without rules or results holds [] and not null.
    ojson driverRules = ojson::array();
    ojson results = ojson::array();
    for (size_t i = 0; i < rules.size(); ++i) {
        const RuleResult& r = rules[i];
        // Rules that held are listed too, which keeps ruleIndex i below equal to the rule's
        // position here.
        driverRules.push_back(
            {{"id", ReportText(r.Name)},
             {"shortDescription", {{"text", ReportText(r.Name + ": " + r.Description)}}},
             {"fullDescription", {{"text", ReportText(r.Description)}}},
             {"defaultConfiguration", {{"level", "error"}}}});
        for (const RuleCase& c : r.Cases) {
            if (c.State != CaseState::Broken) continue;
            // One result per model and per subset, each with all its numbers.
            std::map<std::string, std::string> messages;
            // Breaches of one subset are joined with "; ". An empty subset is a key of its own and
            // yields a result without a logical location.
            for (const Breach& b : c.Breaches)
                messages[b.Subset] += (messages[b.Subset].empty() ? "" : "; ") + b.Message;
            const std::string& path = Cell(c.Model->After.Row, "path");
            const bool inside = path.starts_with(root);
            const std::string relative = inside ? path.substr(root.size()) : path;
            for (const auto& [subset, message] : messages) {
                ojson artifact = {{"uri", inside ? UriPath(relative) : "file://" + UriPath(path)}};
                if (inside) artifact["uriBaseId"] = "SRCROOT";
                ojson location = {{"physicalLocation", {{"artifactLocation", artifact}}}};
                if (!subset.empty())
                    location["logicalLocations"] =
                        ojson::array({{{"name", ReportText(subset)}, {"kind", "object"}}});
                // The problem's identity: the rule, the file and the subset,
                // never the numbers, which move from run to run.
                const std::string identity = r.Name + '\0' + relative + '\0' + subset;
                results.push_back(
                    {{"ruleId", ReportText(r.Name)},
                     {"ruleIndex", i},
                     {"level", "error"},
                     {"message",
                      {{"text",
                        ReportText(c.Model->Key + (subset.empty() ? "" : " (" + subset + ")") +
                                   ": " + message)}}},
                     {"locations", ojson::array({location})},
                     {"partialFingerprints",
                      {{"zivivevBudget/v1", Hex(Fnv1a(identity.data(), identity.size()))}}}});
            }
        }
    }
    ojson run = {
        {"tool",
         {{"driver", {{"name", "zivivev-study"}, {"rules", driverRules}}}}},
        {"originalUriBaseIds", {{"SRCROOT", {{"uri", "file://" + UriPath(root)}}}}},
        {"results", results}};
    ojson log = {{"$schema", "https://json.schemastore.org/sarif-2.1.0.json"},
                 {"version", "2.1.0"},
                 {"runs", ojson::array({run})}};
    // The replace handler writes U+FFFD for invalid UTF-8, where the default one would throw and
    // lose the whole log.
    return log.dump(1, ' ', false, ojson::error_handler_t::replace) + "\n";
}

} // namespace zvstudy

/*
 * Writes the rule results as one JUnit XML string, in two passes over the rules. The first adds up
 * the totals that the root element carries, the second writes a suite per rule and a case per
 * model. Text taken from rules and models goes through Xml before it enters the output.
 */
#include "tools/zivivev-study/report_junit.h"

#include "tools/zivivev-study/report_page.h"
#include "tools/zivivev-study/report_text.h"

namespace zvstudy {

namespace {

// XML's five entities (as HTML's), and line ends kept inside attributes.
std::string Xml(const std::string& text) {
    std::string out;
    // Line ends are replaced after HtmlEscape, since the other order would turn the & of "&#10;"
    // into "&amp;". A raw newline in an attribute would be read back by an XML parser as a space.
    for (char c : HtmlEscape(ReportText(text))) {
        if (c == '\n')
            out += "&#10;";
        else if (c == '\r')
            out += "&#13;";
        else
            out += c;
    }
    return out;
}

size_t Skipped(const RuleResult& r) {
    size_t n = 0;
    for (const RuleCase& c : r.Cases)
        n += c.State == CaseState::Skipped;
    return n;
}

} // namespace

std::string JunitXml(const std::vector<RuleResult>& rules) {
    size_t tests = 0, failures = 0, skipped = 0;
    for (const RuleResult& r : rules) {
        tests += r.Cases.size();
        failures += r.Broken();
        skipped += Skipped(r);
    }
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"zivivev-study\" tests=\"" +
        std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
        "\" errors=\"0\" skipped=\"" + std::to_string(skipped) + "\">\n";
    for (const RuleResult& r : rules) {
        out += "  <testsuite name=\"" + Xml(r.Name) + "\" tests=\"" +
               std::to_string(r.Cases.size()) + "\" failures=\"" + std::to_string(r.Broken()) +
               "\" errors=\"0\" skipped=\"" + std::to_string(Skipped(r)) + "\">\n";
        out += "    <properties>\n      <property name=\"rule\" value=\"" + Xml(r.Description) +
               "\"/>\n    </properties>\n";
        for (const RuleCase& c : r.Cases) {
            out += "    <testcase name=\"" + Xml(c.Model->Key) + "\" classname=\"zivivev-study." +
                   Xml(r.Name) + "\"";
            // A held case with a note does not stop here, as its note still has to be written as
            // system-out below.
            if (c.State == CaseState::Held && c.Note.empty()) {
                out += "/>\n";
                continue;
            }
            out += ">\n";
            if (c.State == CaseState::Broken) {
                std::string text;
                for (const Breach& b : c.Breaches)
                    text += b.Message + "\n";
                // The first breach gives the attributes and the body lists them all. front()
                // requires a Broken case to hold at least one breach.
                out += "      <failure message=\"" + Xml(c.Breaches.front().Message) +
                       "\" type=\"" + Xml(c.Breaches.front().Limit) + "\">" + Xml(text) +
                       "</failure>\n";
            } else if (c.State == CaseState::Skipped) {
                out += "      <skipped message=\"" + Xml(c.Note) + "\"/>\n";
            }
            // A skipped case already carries its note as the skipped element's message.
            if (!c.Note.empty() && c.State != CaseState::Skipped)
                out += "      <system-out>" + Xml(c.Note) + "</system-out>\n";
            out += "    </testcase>\n";
        }
        out += "  </testsuite>\n";
    }
    return out + "</testsuites>\n";
}

} // namespace zvstudy

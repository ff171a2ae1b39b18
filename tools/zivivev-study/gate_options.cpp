#include "tools/zivivev-study/gate_options.h"

namespace zvstudy {

bool IsGateOption(const std::string& option) {
    for (const char* name : {"--baseline", "--budget", "--junit", "--sarif", "--summary",
                             "--metrics", "--source-root"})
        if (option == name) return true;
    return false;
}

bool SetGateOption(GateOptions& gate, const std::string& option, const std::string& value,
                   std::string& error) {
    if (value.empty()) {
        error = option + " needs a " +
                (option == "--baseline" || option == "--source-root" ? "folder" : "file");
        return false;
    }
    if (option == "--baseline")
        gate.Baselines.push_back(value);
    else if (option == "--budget")
        gate.BudgetFile = value;
    else if (option == "--junit")
        gate.JunitFile = value;
    else if (option == "--sarif")
        gate.SarifFile = value;
    else if (option == "--summary")
        gate.SummaryFile = value;
    else if (option == "--metrics")
        gate.MetricsFile = value;
    else
        gate.SourceRoot = value;
    return true;
}

} // namespace zvstudy

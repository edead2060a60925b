#pragma once
// The Markdown troubleshooting report: the test rows since the last save,
// the system information and an excerpt of the in-memory log, written into
// <data dir>/diagnostics.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "diagnostics/system_check.hpp"
#include "diagnostics/test_rows.hpp"
#include "logger/app_log.hpp"

namespace orvel::diagnostics {

inline constexpr std::string_view kSavedReportSummary =
    "Saved from Orvel Settings → Advanced → Diagnostics. Includes structured test rows from this "
    "session (since last save) and a log excerpt.";
inline constexpr std::string_view kGeneratedReportSummary =
    "Run tests under Settings → Advanced → Diagnostics, then save a report to attach structured "
    "rows and a log excerpt.";

struct DiagnosticReport {
    std::string timestamp;  // local RFC 3339
    SystemInfo system_info;
    std::vector<TestResult> tests;
    std::string summary;
};
void to_json(nlohmann::ordered_json& out, const DiagnosticReport& r);

DiagnosticReport build_report(const platform::DesktopSession& session,
                              std::vector<TestResult> tests, std::string summary);

// The file's whole text.
std::string report_markdown(const DiagnosticReport& report,
                            const std::vector<app_log::LogEntry>& log);

// Writes the file; gives its path with the home directory as "~".
Result<std::string> save_report_markdown(const DiagnosticReport& report,
                                         const std::vector<app_log::LogEntry>& log);

// Drains the rows, raises logging while it gathers, writes the report.
Result<std::string> save_diagnostics_report(const platform::DesktopSession& session);

}  // namespace orvel::diagnostics

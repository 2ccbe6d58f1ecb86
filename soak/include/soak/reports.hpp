// A soak run's results as files: JUnit XML for CI (Jenkins, GitLab), one
// self-contained HTML page for people (inline CSS and SVG, no script, no
// network), and JSON for scripts. Each is a pure function of the results;
// write_atomically puts one in place whole or not at all.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <files/atomic_write.hpp>
#include <soak/judge.hpp>

namespace vorl::soak {

// One <testsuite> for the run, named by the run's suite and host, one
// <testcase> per unit and criterion (class name "<suite>.<serial>"), plus
// the run's own case "duration" (class name "<suite>"; failed when the run
// was interrupted or found no unit), which alone carries the run's time. A
// failure's message names the value and the time of the first violation;
// the unit's identity and summary are the <system-out> of its first failing
// case, or of its first case.
std::string junit_xml(const RunResult& run);
std::string json_report(const RunResult& run);
std::string html_report(const RunResult& run);

// The unit's identity and its summary, as lines of text (JUnit's system-out).
std::string unit_text(const RunResult& run, const UnitResult& unit);
// "+3 at 00:00:12 (2026-12-15T01:02:03.456Z)": a violation and its time.
std::string violation_text(const RunResult& run, const Violation& violation);
// Why a run that did not pass failed, in a line: the first failure, an
// interruption or no unit at all.
std::string failure_text(const RunResult& run);
// RFC 3339 in UTC with milliseconds.
std::string utc_text(WallTime time);

// Text from a device or the command line made safe for XML and HTML: bytes
// that are not UTF-8 become U+FFFD, control characters a visible "\xHH",
// and & < > " ' their entities.
std::string markup_escaped(std::string_view text);
// A quoted JSON string; the same replacements, controls as "\u00XX".
std::string json_quoted(std::string_view text);

// Writes `text` to a temporary file beside `file`, then renames it over
// `file` (tried again for a moment where Windows refuses to replace a file
// another process has open). A link at its name is replaced, never written
// through; a FIFO or a folder there is refused. The previous file, if any,
// stays on a failure.
std::expected<void, files::WriteFailure> write_atomically(const std::filesystem::path& file, std::string_view text);

}  // namespace vorl::soak

// The report as one HTML page: no script, no external file; charts are
// inline SVG, styles inline CSS that reflows on a phone and prints plainly.
#include <soak/reports.hpp>

#include "charts.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace vorl::soak {

namespace {

constexpr std::string_view style = R"(
:root{--ok:#1a7f37;--bad:#cf222e;--ink:#1f2328;--mute:#656d76;--line:#d0d7de;--band:#dafbe1}
*{box-sizing:border-box}
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:var(--ink);margin:0;background:#f6f8fa}
main{max-width:980px;margin:0 auto;padding:16px}
h1{font-size:1.5em;margin:.2em 0}h2{font-size:1.2em;margin:0 0 .4em}h3{font-size:1em;margin:.8em 0 .2em}
section,header{background:#fff;border:1px solid var(--line);border-radius:8px;padding:14px;margin:0 0 14px}
.verdict{display:inline-block;padding:.1em .6em;border-radius:1em;color:#fff;font-weight:600}
.pass{background:var(--ok)}.fail{background:var(--bad)}
table{border-collapse:collapse;width:100%;margin:.3em 0}
td,th{text-align:left;padding:.25em .5em;border-bottom:1px solid var(--line);vertical-align:top;overflow-wrap:anywhere}
th{color:var(--mute);font-weight:500;width:34%}
td.bad{color:var(--bad);font-weight:600}td.ok{color:var(--ok)}
code{font:13px ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;overflow-wrap:anywhere}
.grid{display:grid;grid-template-columns:1fr 1fr;gap:0 16px}
svg{width:100%;height:auto;display:block}
svg text{font:11px system-ui,sans-serif;fill:var(--mute)}
.axis{stroke:var(--line);stroke-width:1}
.bandr{fill:var(--band)}.lim{stroke:var(--ok);stroke-dasharray:4 3;fill:none}
.fill{stroke:#0969da;stroke-width:1.6}.ppm{stroke:#8250df;stroke-width:1.6}
.c0{stroke:#bf3989;fill:none;stroke-width:1.6}.c1{stroke:#9a6700;fill:none;stroke-width:1.6}
.c2{stroke:#0a3069;fill:none;stroke-width:1.6}
.mark{fill:var(--bad)}.gone{fill:#eaeef2}
.key span{display:inline-block;margin-right:1em;color:var(--mute);font-size:.9em}
.key i{display:inline-block;width:1.4em;height:.25em;vertical-align:middle;margin-right:.3em}
.muted{color:var(--mute)}
@media (max-width:640px){main{padding:8px}svg text{font-size:19px}.grid{grid-template-columns:1fr}th{width:40%}body{font-size:14px}}
.overview td,.overview th{width:auto}.overview a{color:inherit}.overview td:nth-child(2){white-space:nowrap}
@media (min-width:641px){.overview td:not(:nth-child(3)),.overview th{white-space:nowrap;overflow-wrap:normal}}
@media print{*{-webkit-print-color-adjust:exact;print-color-adjust:exact}
body{background:#fff;font-size:10pt}main{max-width:none;padding:0}
section,header{border:none;border-top:1px solid #999;border-radius:0;padding:6px 0;margin:0 0 8px}
section{break-inside:avoid}h2,h3{break-after:avoid;margin-top:.4em}tr,.key{break-inside:avoid}
.grid{grid-template-columns:1fr 1fr}td,th{padding:.1em .4em}
svg{max-height:28mm}}
)";

std::string row(std::string_view head, std::string_view value, std::string_view cls = "") {
    return fmt::format("<tr><th>{}</th><td{}>{}</td></tr>", head,
                       cls.empty() ? std::string() : fmt::format(" class=\"{}\"", cls), value);
}

std::string escaped_serial(const UnitResult& unit) {
    return markup_escaped(unit.identity.serial.empty() ? unit.identity.key : unit.identity.serial);
}

// The units as the page shows them: failing units first, the earliest
// failure first, then the passing ones in the order they appeared. Each
// keeps its place in the run (its card's anchor, "unit-N").
std::vector<std::size_t> shown_order(const RunResult& run) {
    std::vector<std::size_t> order(run.units.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto failed_at = [&](std::size_t i) {
        const CriterionResult* first = run.units[i].first_failure();
        return first ? std::optional(first->first->at) : std::nullopt;
    };
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
        const auto fa = failed_at(a), fb = failed_at(b);
        if (fa.has_value() != fb.has_value()) return fa.has_value();
        return fa && *fa < *fb;
    });
    return order;
}

// One line per unit at the top, linking to its card.
std::string overview(const RunResult& run, const std::vector<std::size_t>& order) {
    std::string html =
        R"(<h3>Units</h3><table class="overview"><tr><th>Unit</th><th>Verdict</th><th>First failure</th>)"
        R"(<th>Reports</th></tr>)";
    for (const std::size_t i : order) {
        const UnitResult& unit = run.units[i];
        const CriterionResult* first = unit.first_failure();
        html += fmt::format(
            R"(<tr><td><a href="#unit-{}"><code>{}</code></a></td><td class="{}">{}</td><td>{}</td>)"
            R"(<td>{} ({} lost)</td></tr>)",
            i + 1, escaped_serial(unit), first ? "bad" : "ok", first ? "FAIL" : "PASS",
            first ? fmt::format("{} {}", name(first->criterion), markup_escaped(violation_text(run, *first->first)))
                  : std::string("-"),
            unit.summary.reports, unit.summary.lost);
    }
    return html + "</table>";
}

std::string unit_section(const RunResult& run, std::size_t index, double t_end) {
    const UnitResult& unit = run.units[index];
    const Identity& id = unit.identity;
    const Summary& s = unit.summary;
    const bool passed = unit.passed();
    std::string html = fmt::format(R"(<section id="unit-{}">)", index + 1);
    html += fmt::format(R"(<h2><span class="verdict {}">{}</span> <code>{}</code></h2>)", passed ? "pass" : "fail",
                        passed ? "PASS" : "FAIL", escaped_serial(unit));
    if (const CriterionResult* first = unit.first_failure()) {
        html += fmt::format("<p>First failure: <b>{}</b> {}</p>", name(first->criterion),
                            markup_escaped(violation_text(run, *first->first)));
    }
    html += R"(<div class="grid"><div><h3>Identity</h3><table>)";
    html += row("Product", markup_escaped(id.product));
    if (!id.manufacturer.empty()) html += row("Manufacturer", markup_escaped(id.manufacturer));
    html += row("Device ID", markup_escaped(id.device_id));
    html +=
        row("Firmware", id.firmware.empty() ? "<span class=\"muted\">not read</span>" : markup_escaped(id.firmware));
    html += row("Location", fmt::format("<code>{}</code>", markup_escaped(id.location.empty() ? "-" : id.location)));
    html += row("Judged", fmt::format("from {} for {}{}", clock_text(unit.joined), duration_text(unit.observed),
                                      unit.present_at_end ? "" : ", gone at the end"));
    html += R"(</table></div><div><h3>Summary</h3><table>)";
    html += row("Reports", fmt::format("{} ({} lost, {} did not decode)", s.reports, s.lost, s.unusable));
    if (s.fill_seen)
        html +=
            row("Buffer fill", fmt::format("min {:.0f}, mean {:.1f}, max {:.0f}", s.fill_min, s.fill_mean, s.fill_max));
    html += row("Increases", fmt::format("DAC underflow +{}, USB underflow +{}, DAC overflow +{}", s.increases[0],
                                         s.increases[1], s.increases[2]));
    if (s.ppm_seen) {
        html += row("Rate deviation",
                    fmt::format("min {:+.1f}, mean {:+.1f}, max {:+.1f} ppm", s.ppm_min, s.ppm_mean, s.ppm_max));
    }
    html += row("Restarts", fmt::format("{}", s.restarts));
    html += "</table></div></div><h3>Criteria</h3><table>";
    for (const CriterionResult& c : unit.criteria) {
        std::string value = markup_escaped(c.observed);
        if (c.first)
            value +=
                fmt::format("; first {} ({} violations)", markup_escaped(violation_text(run, *c.first)), c.violations);
        html += fmt::format(R"(<tr><th>{} <span class="muted">({})</span></th><td class="{}">{}: {}</td></tr>)",
                            name(c.criterion), markup_escaped(limit_text(run.criteria, c.criterion)),
                            c.passed() ? "ok" : "bad", c.passed() ? "pass" : "FAIL", value);
    }
    html += "</table>";
    html += "<h3>Buffer fill</h3>" + fill_chart(run, unit, t_end);
    html += "<h3>Rate deviation (ppm)</h3>" + ppm_chart(run, unit, t_end);
    html += "<h3>Counter increases</h3>" + counter_chart(unit, t_end);
    html +=
        R"(<p class="key"><span><i style="background:#bf3989"></i>DAC underflow</span><span><i style="background:#9a6700"></i>USB underflow</span><span><i style="background:#0a3069"></i>DAC overflow</span><span><i style="background:#cf222e"></i>violation</span><span><i style="background:#eaeef2"></i>unit away</span></p>)";
    return html + "</section>\n";
}

}  // namespace

std::string html_report(const RunResult& run) {
    const bool passed = run.passed();
    const double t_end = std::max(seconds_of(run.elapsed), 0.001);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">";
    html += R"(<meta name="viewport" content="width=device-width,initial-scale=1">)";
    html += fmt::format("<title>Soak test {}: {}</title>", markup_escaped(run.selection), passed ? "passed" : "failed");
    html += fmt::format("<style>{}</style></head><body><main>\n", style);
    html += fmt::format(R"(<header><h1><span class="verdict {}">{}</span> Soak test of {}</h1>)",
                        passed ? "pass" : "fail", passed ? "PASSED" : "FAILED", markup_escaped(run.selection));
    std::string outcome;
    switch (run.ending) {
    case Ending::Completed: outcome = fmt::format("ran its full {}", duration_text(run.criteria.duration)); break;
    case Ending::Interrupted:
        outcome =
            fmt::format("interrupted after {} of {}", duration_text(run.elapsed), duration_text(run.criteria.duration));
        break;
    case Ending::Recording: outcome = fmt::format("the recording ended after {}", duration_text(run.elapsed)); break;
    case Ending::NoUnit: outcome = "no unit was present"; break;
    }
    html += "<table>";
    html += row("Outcome", fmt::format("{}; {} of {} units failed", outcome, run.failed_units(), run.units.size()),
                passed ? "ok" : "bad");
    if (const auto first = run.first_failure()) {
        const UnitResult& u = *first->unit;
        html += row("First failure",
                    fmt::format("<code>{}</code> {} {}",
                                markup_escaped(u.identity.serial.empty() ? u.identity.key : u.identity.serial),
                                name(first->criterion->criterion),
                                markup_escaped(violation_text(run, *first->criterion->first))),
                    "bad");
    }
    html += row("Started", run.started ? utc_text(*run.started) : std::string("replay (times are the recording's)"));
    html += row("Command line", fmt::format("<code>{}</code>", markup_escaped(run.command_line)));
    html += row("Version", markup_escaped(run.version));
    html += "</table><h3>Criteria</h3><table>";
    html += row("duration", duration_text(run.criteria.duration));
    for (const Criterion c : all_criteria) {
        if (judged(run.criteria, c)) html += row(name(c), markup_escaped(limit_text(run.criteria, c)));
    }
    html += "</table>";
    const std::vector<std::size_t> order = shown_order(run);
    if (!order.empty()) html += overview(run, order);
    html += "</header>\n";
    for (const std::size_t i : order) html += unit_section(run, i, t_end);
    html += "</main></body></html>\n";
    return html;
}

}  // namespace vorl::soak

// The findings of `doctor`: a line per check for people, one JSON object for
// a support ticket.
#pragma once

#include <cli/render/output.hpp>
#include <units/diagnosis.hpp>

namespace vorl::cli {

// "[ OK ] device present: 1 unit under 1209:7c4f", then for each unit a
// heading and its checks, a failed one followed by an indented "fix: ..."
// line; last, how many checks failed.
void print_diagnosis(Output& out, const units::Diagnosis& diagnosis);
// {"device":"1209:7c4f","passed":true,"failed":0,"checks":[...],"units":[
// {"serial":...,"id":...,"location":...,"checks":[...]}]}, each check
// {"check":"present","title":"device present","result":"passed",
// "finding":"...","fix":null}.
void print_diagnosis_json(Output& out, const units::Diagnosis& diagnosis);

// "2 of 9 checks failed"; "all 5 checks passed".
std::string diagnosis_summary(const units::Diagnosis& diagnosis);

}  // namespace vorl::cli

// The output formats a subcommand can be asked for.
#pragma once

namespace vorl::cli {

// Telemetry (`monitor`, `status`): a debug line, CSV, one JSON array, or JSON Lines.
enum class Format { Debug = 0, Csv = 1, Json = 2, JsonLines = 3 };
// How `show` and `hardware` print their result: the text listing, or one
// JSON object.
enum class RecordFormat { Text = 0, Json = 1 };
// How `list` prints the units: a table, a JSON array, or CSV.
enum class ListFormat { Table = 0, Json = 1, Csv = 2 };

}  // namespace vorl::cli

// The textfile side of `export`: the exposition written to vorl-cli.prom in
// a directory that a textfile collector reads, replaced atomically (a new
// temporary file of an unpredictable name in the same directory, then a
// rename), so that a reader sees the previous complete file or the new one,
// never a part. The directory may be shared: a link at either name is never
// written through, and a FIFO there is refused without waiting on it.
#pragma once

#include <filesystem>
#include <string_view>

#include <hid/device_error.hpp>

namespace vorl::cli {

// The file's name unless --textfile-name gives another, so that several
// exporters can share one folder.
inline constexpr std::string_view textfile_name = "vorl-cli.prom";

// Fails with "cannot write DIR/NAME: ..." (or "cannot replace ...") and
// leaves the previous file as it was; the temporary file is removed.
DeviceResult<void> write_textfile(const std::filesystem::path& directory, std::string_view text,
                                  std::string_view name = textfile_name);
// Whether the file could be written there, found without writing it: a
// temporary file is made beside it and removed.
DeviceResult<void> check_textfile(const std::filesystem::path& directory, std::string_view name = textfile_name);
// Removes the file when the exporter stops, so that a collector serves no
// metrics of an exporter that is not running (a link there is removed, not
// what it names).
void remove_textfile(const std::filesystem::path& directory, std::string_view name = textfile_name);

}  // namespace vorl::cli

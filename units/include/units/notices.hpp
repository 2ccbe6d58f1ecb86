// What an operation that goes on tells its caller along the way, as values:
// it took one of several matching units, it gave a unit a serial another
// unit has. The front end words a notice (with its own means of choosing)
// as it comes, so that it stands among the log lines where it happened.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include <units/unit_choice.hpp>

namespace vorl::units {

// A search took the first of `count` units that match `selector`: the one
// at `path`, whose serial number is `serial` ("" for none).
struct SeveralMatch {
    UnitSelector selector;
    std::size_t count = 0;
    std::string path;
    std::string serial;
};

// A configuration gives a unit `serial`, which the unit at `other_path` has too.
struct SerialShared {
    std::string serial;
    std::string other_path;
};

using Notice = std::variant<SeveralMatch, SerialShared>;
using NoticeHandler = std::function<void(const Notice&)>;

// Where notices go; without a handler they go nowhere. Set it once before
// any operation runs: it is called from whichever thread runs one.
void set_notice_handler(NoticeHandler handler);
void notify(const Notice& notice);

}  // namespace vorl::units

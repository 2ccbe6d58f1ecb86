// The error value of every device-facing operation and of every flow.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vorl {

class DeviceError {
public:
    enum class Kind {
        Disconnected,  // the device went away during an operation
        NotConnected,  // it was not there to begin with
        Message,       // a failure the tool itself detected
        Other,         // a failure of the HID access layer, with its own text
    };

    static DeviceError disconnected() { return DeviceError(Kind::Disconnected, {}); }
    static DeviceError not_connected() { return DeviceError(Kind::NotConnected, {}); }
    static DeviceError message(std::string text) { return DeviceError(Kind::Message, std::move(text)); }
    static DeviceError other(std::string text) { return DeviceError(Kind::Other, std::move(text)); }
    // An Other failure to open an interface that this user may not open (a
    // device node without permission for them, Windows' access denied): it
    // shows as any Other does, and `doctor` tells the user what to do.
    static DeviceError denied(std::string text) {
        DeviceError error(Kind::Other, std::move(text));
        error.denied_ = true;
        return error;
    }

    // A Message failure of a source that cannot do what was asked (a replay
    // asked to change a unit): it shows as any Message does.
    static DeviceError refused(std::string text) {
        DeviceError error(Kind::Message, std::move(text));
        error.refused_ = true;
        return error;
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    bool is_denied() const { return denied_; }
    bool is_refused() const { return refused_; }

    // What a wrapping message puts after its own prefix: the text for Message
    // and Other, "device disconnected" / "device not connected" otherwise.
    std::string display() const;
    // The form of the final error line: Disconnected, NotConnected,
    // Message("...") with quoted-debug escaping, Other(HidError("...")).
    std::string debug() const;

    friend bool operator==(const DeviceError&, const DeviceError&) = default;

private:
    DeviceError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
    bool denied_ = false;
    bool refused_ = false;
};

template <class T>
using DeviceResult = std::expected<T, DeviceError>;

// Text in double quotes with backslash escapes for '"', '\\' and control
// characters (C0, DEL, C1), and characters that show nothing of their own
// (bidirectional controls, zero-width characters) as "\u{202e}".
std::string quoted_debug(std::string_view text);

}  // namespace vorl

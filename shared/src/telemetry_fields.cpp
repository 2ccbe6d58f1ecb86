#include <shared/telemetry_fields.hpp>

#include <charconv>

namespace shared {

void append_value(std::string& out, const TelemetryField& field, const AudioTelemetrySnapshot& snapshot) {
    switch (field.value) {
    case ValueKind::State: out += name(snapshot.state); return;
    case ValueKind::Integer: {
        char digits[10];  // 4294967295
        const auto end = std::to_chars(digits, digits + sizeof digits, field.integer(snapshot)).ptr;
        out.append(digits, end);
        return;
    }
    case ValueKind::Real: append_float_text(out, field.real(snapshot)); return;
    }
}

}  // namespace shared

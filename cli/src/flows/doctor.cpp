#include <cli/failure_words.hpp>
#include <cli/fix_words.hpp>
#include <cli/flows/doctor.hpp>

#include <cli/render/diagnosis_text.hpp>
#include <log/log.hpp>

namespace vorl::cli {

DeviceResult<void> doctor(Context& ctx, const units::UnitSelector& selector, RecordFormat format,
                          units::DiagnosisTimes times) {
    // A replay's fixes are about the recording, not about the unit.
    const units::DeviceSource source =
        ctx.replayed ? units::DeviceSource{units::Replay{ctx.replayed->string()}} : units::SystemDevices{};
    auto diagnosis = units::diagnose(ctx.hid, selector, doctor_words(), times, source);
    if (!diagnosis) return failed(diagnosis.error());
    if (format == RecordFormat::Json) {
        print_diagnosis_json(ctx.out, *diagnosis);
    } else {
        print_diagnosis(ctx.out, *diagnosis);
    }
    if (diagnosis->failed() > 0) return std::unexpected(DeviceError::message(diagnosis_summary(*diagnosis)));
    return {};
}

}  // namespace vorl::cli

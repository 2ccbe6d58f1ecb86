#include <cli/option_tree.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include <cli/render/json.hpp>

namespace vorl::cli {

namespace {

bool shown(const CLI::Option* option) { return !option->get_group().empty(); }
bool shown(const CLI::App* app) { return !app->get_group().empty(); }

// CLI11 keeps an option's validators without handing out their number.
std::vector<CLI::Validator*> validators_of(CLI::Option& option) {
    std::vector<CLI::Validator*> found;
    try {
        for (int index = 0;; ++index) found.push_back(option.get_validator(index));
    } catch (const CLI::OptionNotFound&) {}
    return found;
}

// Help shows the value name followed by ":" and each validator's description.
std::string value_name_of(CLI::Option& option) {
    std::string name = option.get_type_name();
    for (const CLI::Validator* validator : validators_of(option)) {
        const std::string suffix = ":" + validator->get_description();
        if (suffix.size() > 1 && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    }
    return name;
}

// "{a,b,c}" -> a, b, c.
std::vector<std::string> choices_of(CLI::Option& option) {
    std::vector<std::string> choices;
    for (const CLI::Validator* validator : validators_of(option)) {
        if (validator->get_name() != choices_validator) continue;
        std::string text = validator->get_description();
        if (text.size() < 2 || text.front() != '{' || text.back() != '}') continue;
        text = text.substr(1, text.size() - 2);
        for (std::size_t start = 0; start <= text.size();) {
            const std::size_t comma = std::min(text.find(',', start), text.size());
            choices.push_back(text.substr(start, comma - start));
            start = comma + 1;
        }
    }
    return choices;
}

void append_string_or_null(std::string& out, const std::string& text) {
    if (text.empty())
        out += "null";
    else
        append_json_string(out, text);
}

void append_strings(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, texts[i]);
    }
    out += ']';
}

void append_member(std::string& out, std::string_view key) {
    if (out.back() != '{') out += ',';
    append_json_string(out, key);
    out += ':';
}

// The options `option` excludes, in the order they were declared (CLI11's
// own set follows their addresses).
std::vector<std::string> excluded_by(const CLI::Option& option, const CLI::App& level) {
    const auto excluded = option.get_excludes();
    std::vector<std::string> names;
    for (const CLI::Option* other : level.get_options()) {
        if (excluded.contains(const_cast<CLI::Option*>(other)) && shown(other)) names.push_back(other->get_name());
    }
    return names;
}

std::vector<std::string> dashed(const std::vector<std::string>& names, std::string_view dashes) {
    std::vector<std::string> result;
    for (const auto& name : names) result.push_back(std::string(dashes) + name);
    return result;
}

void append_option(std::string& out, CLI::Option& option, const CLI::App& level) {
    // A flag expects no value.
    const bool takes_value = option.get_expected_max() > 0;
    out += '{';
    append_member(out, "short");
    append_strings(out, dashed(option.get_snames(), "-"));
    append_member(out, "long");
    append_strings(out, dashed(option.get_lnames(), "--"));
    append_member(out, "takes_value");
    out += takes_value ? "true" : "false";
    append_member(out, "value_name");
    append_string_or_null(out, takes_value ? value_name_of(option) : "");
    append_member(out, "choices");
    append_strings(out, choices_of(option));
    append_member(out, "default");
    append_string_or_null(out, option.get_default_str());
    append_member(out, "help");
    append_json_string(out, option.get_description());
    append_member(out, "repeatable");
    out += option.get_multi_option_policy() == CLI::MultiOptionPolicy::Throw ? "false" : "true";
    append_member(out, "excludes");
    append_strings(out, excluded_by(option, level));
    out += '}';
}

void append_positional(std::string& out, CLI::Option& option) {
    out += '{';
    append_member(out, "name");
    append_json_string(out, option.get_name(true));
    append_member(out, "value_name");
    append_string_or_null(out, value_name_of(option));
    append_member(out, "choices");
    append_strings(out, choices_of(option));
    append_member(out, "help");
    append_json_string(out, option.get_description());
    out += '}';
}

void append_subcommand(std::string& out, CLI::App& app);

// The members every level has, after its name.
void append_level(std::string& out, CLI::App& app) {
    append_member(out, "about");
    append_json_string(out, app.get_description());
    std::string options = "[";
    std::string positionals = "[";
    for (CLI::Option* option : app.get_options()) {
        if (!shown(option)) continue;
        const bool positional = option->get_lnames().empty() && option->get_snames().empty();
        std::string& list = positional ? positionals : options;
        if (list.size() > 1) list += ',';
        if (positional)
            append_positional(list, *option);
        else
            append_option(list, *option, app);
    }
    append_member(out, "options");
    out += options + "]";
    append_member(out, "positionals");
    out += positionals + "]";
    append_member(out, "subcommands");
    out += '[';
    bool first = true;
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
        if (!shown(sub)) continue;
        if (!first) out += ',';
        first = false;
        append_subcommand(out, *sub);
    }
    out += ']';
}

void append_subcommand(std::string& out, CLI::App& app) {
    out += '{';
    append_member(out, "name");
    append_json_string(out, app.get_name());
    append_level(out, app);
    out += '}';
}

}  // namespace

std::string option_tree_json(CLI::App& app, std::string_view version) {
    std::string out = "{";
    append_member(out, "program");
    append_json_string(out, app.get_name());
    append_member(out, "version");
    append_json_string(out, version);
    append_level(out, app);
    out += "}\n";
    return out;
}

}  // namespace vorl::cli

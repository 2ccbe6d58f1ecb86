// A small JSON reader for tests that check JSON the tool writes: strict
// enough that malformed output fails the test, no more. Numbers are kept as
// their text; \u escapes outside ASCII are kept escaped.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vorl::test {

struct Json;
using JsonArray = std::vector<Json>;
using JsonObject = std::map<std::string, Json, std::less<>>;

struct Json {
    struct Number {
        std::string text;
    };
    std::variant<std::nullptr_t, bool, Number, std::string, JsonArray, std::shared_ptr<JsonObject>> value;

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
    const std::string* string() const { return std::get_if<std::string>(&value); }
    const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
    const JsonObject* object() const {
        const auto* p = std::get_if<std::shared_ptr<JsonObject>>(&value);
        return p ? p->get() : nullptr;
    }
    const bool* boolean() const { return std::get_if<bool>(&value); }
    // The member `key` of an object; null when this is no object or has no such member.
    const Json& operator[](std::string_view key) const {
        static const Json none{nullptr};
        const JsonObject* members = object();
        if (!members) return none;
        const auto found = members->find(key);
        return found == members->end() ? none : found->second;
    }
};

class JsonReader {
public:
    // One JSON value followed by nothing but whitespace; nothing when the text is not that.
    static std::optional<Json> read(std::string_view text) {
        JsonReader reader(text);
        auto value = reader.value();
        reader.skip_space();
        if (!value || reader.at_ != text.size()) return std::nullopt;
        return value;
    }

private:
    explicit JsonReader(std::string_view text) : text_(text) {}

    void skip_space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }
    bool take(char c) {
        skip_space();
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool take_word(std::string_view word) {
        if (text_.substr(at_).starts_with(word)) {
            at_ += word.size();
            return true;
        }
        return false;
    }

    std::optional<Json> value() {
        skip_space();
        if (at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        if (c == '{') return object();
        if (c == '[') return array();
        if (c == '"') {
            auto text = string();
            if (!text) return std::nullopt;
            return Json{*std::move(text)};
        }
        if (take_word("null")) return Json{nullptr};
        if (take_word("true")) return Json{true};
        if (take_word("false")) return Json{false};
        return number();
    }

    std::optional<Json> number() {
        const std::size_t start = at_;
        while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) != std::string_view::npos)
            ++at_;
        if (at_ == start) return std::nullopt;
        return Json{Json::Number{std::string(text_.substr(start, at_ - start))}};
    }

    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) return std::nullopt;
            const char e = text_[at_++];
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const auto i = simple.find(e); i != std::string_view::npos) {
                out += meant[i];
            } else if (e == 'u' && at_ + 4 <= text_.size()) {
                const std::string hex(text_.substr(at_, 4));
                at_ += 4;
                if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
                const unsigned long code = std::stoul(hex, nullptr, 16);
                if (code < 0x80)
                    out += static_cast<char>(code);
                else
                    out += "\\u" + hex;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::optional<Json> array() {
        take('[');
        JsonArray items;
        if (take(']')) return Json{std::move(items)};
        do {
            auto item = value();
            if (!item) return std::nullopt;
            items.push_back(*std::move(item));
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return Json{std::move(items)};
    }

    std::optional<Json> object() {
        take('{');
        auto members = std::make_shared<JsonObject>();
        if (take('}')) return Json{members};
        do {
            skip_space();
            auto key = string();
            if (!key || !take(':')) return std::nullopt;
            auto item = value();
            if (!item || !members->emplace(*std::move(key), *std::move(item)).second) return std::nullopt;
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return Json{members};
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace vorl::test

/*
 * Holds every text in both languages in one constant table indexed by TextKey and fills in its
 * placeholders on request. tr picks the English or Vietnamese template by the process-wide
 * language byte. fill then copies that template, replacing each "{name}" that placeholder_value
 * resolves. load_lang reads the setting through config and stores it with set_language, and
 * current_language reads it back.
 */
#include "text_table/text_table.hpp"

#include <array>
#include <atomic>
#include <optional>

#include "config/settings.hpp"

namespace text_table {
namespace {

struct Texts {
    std::string_view english;
    std::string_view vietnamese;
};

// Row i must stay at index i of TextKey, because tr indexes this array by the key's number; a new
// key needs both a row here and a larger TEXT_COUNT.
constexpr std::array<Texts, TEXT_COUNT> TEXTS = {{
    // clang-format off
    {"About {app}",
     "Giới thiệu {app}"},  // 0
    {"Connect an AI app",
     "Kết nối ứng dụng AI"},  // 1
    {"Settings…",
     "Cài đặt…"},  // 2
    {"Hide {app}",
     "Ẩn {app}"},  // 3
    {"Hide Others",
     "Ẩn các ứng dụng khác"},  // 4
    {"Show All",
     "Hiện tất cả"},  // 5
    {"Quit {app}",
     "Thoát {app}"},  // 6
    {"File",
     "Tệp"},  // 7
    {"Join live session…",
     "Tham gia phiên trực tiếp…"},  // 8
    {"Edit",
     "Chỉnh sửa"},  // 9
    {"Undo",
     "Hoàn tác"},  // 10
    {"Redo",
     "Làm lại"},  // 11
    {"Cut",
     "Cắt"},  // 12
    {"Copy",
     "Sao chép"},  // 13
    {"Paste",
     "Dán"},  // 14
    {"Select All",
     "Chọn tất cả"},  // 15
    {"Window",
     "Cửa sổ"},  // 16
    {"Minimize",
     "Thu nhỏ"},  // 17
    {"Close Window",
     "Đóng cửa sổ"},  // 18
    {"Help",
     "Trợ giúp"},  // 19
    {"Check this computer…",
     "Kiểm tra máy này…"},  // 20
    {"{app} {version}\n\nYour designs are kept in:\n{path}\n\nAI apps connect through {app} > {menu}.",
     "{app} {version}\n\nCác thiết kế của bạn được lưu tại:\n{path}\n\nỨng dụng AI kết nối qua {app} > {menu}."},  // 21
    {"{app} cannot create its data folder {path}: {error}",
     "{app} không tạo được thư mục dữ liệu {path}: {error}"},  // 22
    {"{app} cannot open its window: {error}",
     "{app} không mở được cửa sổ: {error}"},  // 23
    {"{app} cannot open its editor view: {error}",
     "{app} không mở được khung soạn thảo: {error}"},  // 24
    {"{name} was not found on this computer.",
     "Không tìm thấy {name} trên máy này."},  // 25
    {"{name} is connected to {app}.\n\nRestart {name} to see {app}'s tools. {app} runs in the background when {name} needs it.",
     "{name} đã được kết nối với {app}.\n\nHãy khởi động lại {name} để thấy các công cụ của {app}. {app} chạy nền khi {name} cần."},  // 26
    {"Could not connect {name}.\n\n{error}",
     "Không kết nối được {name}.\n\n{error}"},  // 27
    {"The {app} engine is missing: {path} was not found.",
     "Thiếu bộ máy của {app}: không tìm thấy {path}."},  // 28
    {"The {app} engine stopped while starting ({status}).\n\n{tail}",
     "Bộ máy của {app} đã dừng khi đang khởi động ({status}).\n\n{tail}"},  // 29
    {"The {app} engine did not start within {seconds} s.\n\n{tail}",
     "Bộ máy của {app} không khởi động được trong {seconds} giây.\n\n{tail}"},  // 30
    {"Cannot create {path}: {error}",
     "Không tạo được {path}: {error}"},  // 31
    // clang-format on
}};

constexpr std::string_view APP_NAME = "Tovra";

// A single byte read and written without a lock: readers see the old or the
// new language, never anything else.
std::atomic<std::uint8_t> language_byte{static_cast<std::uint8_t>(Language::English)};

// "app" is checked before the arguments, so an argument named "app" never replaces the application
// name; among the arguments, the first with a matching name is used.
std::optional<std::string_view> placeholder_value(std::string_view name, std::initializer_list<TextArg> args) {
    if (name == "app") return APP_NAME;
    for (const TextArg& arg : args) {
        if (arg.name == name) return arg.value;
    }
    return std::nullopt;
}

// One pass over the template, so an inserted value is never searched again:
// a path or error text that happens to hold "{error}" stays as it is.
std::string fill(std::string_view pattern, std::initializer_list<TextArg> args) {
    std::string text;
    text.reserve(pattern.size());
    while (!pattern.empty()) {
        const std::size_t open = pattern.find('{');
        text.append(pattern.substr(0, open));
        // With npos as the length, the substr above copies the rest, so the last stretch is
        // appended before the loop ends.
        if (open == std::string_view::npos) break;
        pattern.remove_prefix(open);
        const std::size_t close = pattern.find('}');
        // Example: "{a{app}" finds no value for the name "a{app", so only "{" is copied and the
        // scan resumes at "a"; "{app}" is then replaced. An unclosed "{" is copied the same way.
        const auto value =
            close == std::string_view::npos ? std::nullopt : placeholder_value(pattern.substr(1, close - 1), args);
        if (value) {
            text.append(*value);
            pattern.remove_prefix(close + 1);
        } else {
            text.push_back('{');
            pattern.remove_prefix(1);
        }
    }
    return text;
}

// config is the one reader of settings.json.
Language language_in_settings(const std::filesystem::path& data_dir) {
    return config::read_lang_setting(data_dir) == "vi" ? Language::Vietnamese : Language::English;
}

}  // namespace

std::string tr(TextKey key, std::initializer_list<TextArg> args) {
    const auto index = static_cast<std::size_t>(key);
    // A key cast from an out-of-range number gives an empty string rather than indexing past the
    // array.
    if (index >= TEXTS.size()) return {};
    const Texts& texts = TEXTS[index];
    return fill(current_language() == Language::Vietnamese ? texts.vietnamese : texts.english, args);
}

bool load_lang(const std::filesystem::path& data_dir) {
    const Language before = current_language();
    const Language after = language_in_settings(data_dir);
    // Stored even when unchanged; the result only compares it with the language read just before.
    set_language(after);
    return after != before;
}

// Relaxed order is enough because the byte carries no other data with it.
Language current_language() { return static_cast<Language>(language_byte.load(std::memory_order_relaxed)); }

void set_language(Language language) {
    language_byte.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

}  // namespace text_table

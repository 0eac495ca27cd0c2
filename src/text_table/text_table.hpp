#pragma once
// The texts the window shows, in English or Vietnamese, and the process-wide
// language that picks between them.

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace text_table {

enum class Language : std::uint8_t { English = 0, Vietnamese = 1 };

// One of the 32 numbered texts.
enum class TextKey : std::uint8_t {
    AboutApp = 0,
    ConnectAiApp = 1,
    Settings = 2,
    HideApp = 3,
    HideOthers = 4,
    ShowAll = 5,
    QuitApp = 6,
    FileMenu = 7,
    JoinLiveSession = 8,
    EditMenu = 9,
    Undo = 10,
    Redo = 11,
    Cut = 12,
    Copy = 13,
    Paste = 14,
    SelectAll = 15,
    WindowMenu = 16,
    Minimize = 17,
    CloseWindow = 18,
    HelpMenu = 19,
    CheckComputer = 20,
    AboutText = 21,           // {version}, {path}, {menu}
    DataFolderFailed = 22,    // {path}, {error}
    WindowFailed = 23,        // {error}
    EditorViewFailed = 24,    // {error}
    AiAppNotFound = 25,       // {name}
    AiAppConnected = 26,      // {name}
    AiAppConnectFailed = 27,  // {name}, {error}
    EngineMissing = 28,       // {path}
    EngineStopped = 29,       // {status}, {tail}
    EngineTimedOut = 30,      // {seconds}, {tail}
    CreateFailed = 31,        // {path}, {error}
};

inline constexpr std::size_t TEXT_COUNT = 32;

// A value for the placeholder "{name}".
struct TextArg {
    std::string_view name;
    std::string_view value;
};

// The text for key in the current language. "{app}" becomes "Tovra" and each
// "{name}" that an argument names becomes its value (the first such argument
// wins); other placeholders stay. Values are inserted as they are, never
// searched for placeholders. A key outside the table gives the empty text.
// Any thread.
[[nodiscard]] std::string tr(TextKey key, std::initializer_list<TextArg> args = {});

// Sets the language from "lang" in settings.json inside data_dir (Vietnamese
// only for exactly "vi", English in every other case, unreadable files
// included) and returns whether it changed. Any thread.
bool load_lang(const std::filesystem::path& data_dir);

// The process-wide language; English until changed. Any thread.
[[nodiscard]] Language current_language();

// Sets the process-wide language directly (tests start from a known one).
void set_language(Language language);

}  // namespace text_table

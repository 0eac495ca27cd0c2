/*
 * Checks the menu tree built by window_policy by flattening it into indented text lines and
 * comparing them in English and in Vietnamese, and checks that the predefined Edit entries carry
 * the web view commands that match their text keys. The language is global state held by
 * text_table, so each test that depends on it sets it first and TearDown resets English for
 * whatever runs next.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "text_table/text_table.hpp"
#include "window_policy/menu_model.hpp"

namespace {

using text_table::Language;
using text_table::TextKey;
using window_policy::Accelerator;
using window_policy::EditCommand;
using window_policy::MenuNode;
using Type = MenuNode::Type;

// One line per node, indented by depth: what a reader of the menu sees.
void describe(const MenuNode& node, int depth, std::vector<std::string>& lines) {
    // Two spaces per level of depth, so the items of a nested submenu start with four spaces.
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    switch (node.type) {
    case Type::Submenu: line += "submenu " + window_policy::menu_label(node); break;
    case Type::Item: line += "item " + node.id + " " + window_policy::menu_label(node); break;
    case Type::Predefined: line += "predefined " + window_policy::menu_label(node); break;
    case Type::Separator: line += "---"; break;
    }
    // The item's own shortcut is printed in square brackets; a shortcut that is only displayed
    // goes in parentheses, with Shift+ when flagged. In the expected tree, brackets appear only on
    // items and parentheses only on predefined entries.
    if (node.accelerator) line += std::string(" [Ctrl+") + node.accelerator->key + "]";
    if (node.shown_accelerator)
        line += std::string(" (Ctrl+") + (node.shown_accelerator->shift ? "Shift+" : "") + node.shown_accelerator->key +
                ")";
    lines.push_back(line);
    // Children are walked depth-first, so each submenu's entries follow it directly in the output.
    for (const auto& child : node.children) describe(child, depth + 1, lines);
}

std::vector<std::string> describe_menu() {
    std::vector<std::string> lines;
    // Each top-level node is a submenu printed at depth zero.
    for (const auto& submenu : window_policy::menu_tree()) describe(submenu, 0, lines);
    return lines;
}

class MenuModel : public testing::Test {
protected:
    // Tests may run in any order, so the language is put back to prevent one test's setting
    // leaking into another.
    void TearDown() override { text_table::set_language(Language::English); }
};

// The full list pins the order of the submenus and their entries, where the separators sit, which
// entries have shortcuts, and the ellipsis character on entries that open further UI.
TEST_F(MenuModel, HasTheFourSubmenusWithTheirItemsInOrder) {
    text_table::set_language(Language::English);
    EXPECT_EQ(describe_menu(), (std::vector<std::string>{
                                   "submenu Tovra",
                                   "  item about About Tovra",
                                   "  ---",
                                   "  submenu Connect an AI app",
                                   "    item connect:claude_desktop Claude Desktop",
                                   "    item connect:chatgpt ChatGPT (Codex mode)",
                                   "    item connect:cursor Cursor",
                                   "    item connect:claude_code Claude Code",
                                   "    item connect:codex Codex",
                                   "    item connect:opencode OpenCode",
                                   "  ---",
                                   "  item quit Quit Tovra [Ctrl+q]",
                                   "submenu File",
                                   "  item join-live Join live session\u2026",
                                   "submenu Edit",
                                   "  predefined Undo (Ctrl+z)",
                                   "  predefined Redo (Ctrl+Shift+z)",
                                   "  ---",
                                   "  predefined Cut (Ctrl+x)",
                                   "  predefined Copy (Ctrl+c)",
                                   "  predefined Paste (Ctrl+v)",
                                   "  predefined Select All (Ctrl+a)",
                                   "  ---",
                                   "  item settings Settings\u2026 [Ctrl+,]",
                                   "submenu Help",
                                   "  item welcome Check this computer\u2026",
                               }));
}

// Only the presence of each line is checked, not its position. The app's name and the names of the
// AI apps stay untranslated.
TEST_F(MenuModel, ReadsInVietnameseExceptForTheAppTitleAndTheAiApps) {
    text_table::set_language(Language::Vietnamese);
    const auto lines = describe_menu();
    for (const char* expected :
         {"submenu Tovra", "  item about Giới thiệu Tovra", "  submenu Kết nối ứng dụng AI",
          "    item connect:chatgpt ChatGPT (Codex mode)", "  item quit Thoát Tovra [Ctrl+q]", "submenu Tệp",
          "submenu Chỉnh sửa", "  predefined Chọn tất cả (Ctrl+a)", "  item settings Cài đặt… [Ctrl+,]",
          "submenu Trợ giúp", "  item welcome Kiểm tra máy này…"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

// bar[2] is the third top-level submenu, Edit in the order fixed by the first test. Separators and
// the settings item are not predefined, so they are skipped.
TEST_F(MenuModel, EditItemsCarryTheirWebViewCommands) {
    const auto bar = window_policy::menu_tree();
    std::vector<std::pair<TextKey, EditCommand>> commands;
    for (const auto& node : bar[2].children)
        if (node.type == Type::Predefined) commands.emplace_back(*node.key, *node.command);
    EXPECT_EQ(commands, (std::vector<std::pair<TextKey, EditCommand>>{{TextKey::Undo, EditCommand::Undo},
                                                                      {TextKey::Redo, EditCommand::Redo},
                                                                      {TextKey::Cut, EditCommand::Cut},
                                                                      {TextKey::Copy, EditCommand::Copy},
                                                                      {TextKey::Paste, EditCommand::Paste},
                                                                      {TextKey::SelectAll, EditCommand::SelectAll}}));
}

}  // namespace

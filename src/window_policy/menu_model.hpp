#pragma once
// The window's menu bar as data: which submenus and items it has, in which
// order, with which ids, texts and shortcuts. The GTK side (menu.hpp) builds
// widgets from it; keeping it free of GTK lets it be checked without a display.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text_table/text_table.hpp"

namespace window_policy {

// The editing commands behind the predefined Edit items.
enum class EditCommand : std::uint8_t { Undo, Redo, Cut, Copy, Paste, SelectAll };

// A shortcut: Control (and Shift when set) with one key, given as the
// character it types ('q', ',').
struct Accelerator {
    char key = 0;
    bool shift = false;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

struct MenuNode {
    enum class Type : std::uint8_t { Submenu, Item, Predefined, Separator };

    Type type = Type::Item;
    // What a click posts; empty for submenus, separators and predefined items.
    std::string id;
    // The label's text key, or nothing for a fixed label.
    std::optional<text_table::TextKey> key;
    // The label when it does not depend on the language.
    std::string fixed_label;
    std::optional<Accelerator> accelerator;
    // Shown but not grabbed, so that the page keeps the key for itself.
    std::optional<Accelerator> shown_accelerator;
    std::optional<EditCommand> command;
    std::vector<MenuNode> children;
};

// The menu bar's submenus, left to right, each with its entries in order.
// Any thread.
[[nodiscard]] std::vector<MenuNode> menu_tree();

// The menu label of a node in the current language. Any thread.
[[nodiscard]] std::string menu_label(const MenuNode& node);

}  // namespace window_policy

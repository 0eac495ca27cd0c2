/*
 * Describes the window's menu bar as a tree of MenuNode values. Small helpers each fill one node
 * (submenu, clickable item, predefined edit command or separator), and menu_tree puts four
 * submenus on the bar in order: the app menu, File, Edit and Help. Labels come from text keys,
 * translated at call time by menu_label, or from fixed text when a node has no key.
 */
#include "window_policy/menu_model.hpp"

#include <utility>

#include <fmt/format.h>

#include "mcp_install/clients.hpp"

namespace window_policy {
namespace {

using text_table::TextKey;

MenuNode submenu(TextKey key, std::vector<MenuNode> children) {
    MenuNode node;
    node.type = MenuNode::Type::Submenu;
    node.key = key;
    node.children = std::move(children);
    return node;
}

// The type stays at its default, Item; the id is what a click posts.
MenuNode item(std::string id, TextKey key, std::optional<Accelerator> accelerator = std::nullopt) {
    MenuNode node;
    node.id = std::move(id);
    node.key = key;
    node.accelerator = accelerator;
    return node;
}

// Predefined nodes get no id, and their shortcut is only shown, so the page keeps the key.
MenuNode predefined(TextKey key, EditCommand command, Accelerator shown) {
    MenuNode node;
    node.type = MenuNode::Type::Predefined;
    node.key = key;
    node.command = command;
    node.shown_accelerator = shown;
    return node;
}

MenuNode separator() {
    MenuNode node;
    node.type = MenuNode::Type::Separator;
    return node;
}

// One item per AI app, named the same in every language.
MenuNode connect_submenu() {
    // Entries are appended in AI_APPS order with ids such as "connect:" plus the app key; having
    // no text key, they show the fixed display name.
    MenuNode connect = submenu(TextKey::ConnectAiApp, {});
    for (const auto& app : mcp_install::AI_APPS) {
        MenuNode entry;
        entry.id = fmt::format("{}{}", "connect:", app.key);
        entry.fixed_label = mcp_install::client_display_name(app.key);
        connect.children.push_back(std::move(entry));
    }
    return connect;
}

MenuNode app_submenu() {
    MenuNode app;
    app.type = MenuNode::Type::Submenu;
    app.fixed_label = "Tovra";
    app.children = {item("about", TextKey::AboutApp), separator(), connect_submenu(), separator(),
                    item("quit", TextKey::QuitApp, Accelerator{'q'})};
    return app;
}

MenuNode edit_submenu() {
    // {'z', true} makes Redo Control+Shift+Z; Settings is a plain item whose Control+comma is
    // grabbed.
    return submenu(
        TextKey::EditMenu,
        {predefined(TextKey::Undo, EditCommand::Undo, {'z'}), predefined(TextKey::Redo, EditCommand::Redo, {'z', true}),
         separator(), predefined(TextKey::Cut, EditCommand::Cut, {'x'}),
         predefined(TextKey::Copy, EditCommand::Copy, {'c'}), predefined(TextKey::Paste, EditCommand::Paste, {'v'}),
         predefined(TextKey::SelectAll, EditCommand::SelectAll, {'a'}), separator(),
         item("settings", TextKey::Settings, Accelerator{','})});
}

}  // namespace

std::vector<MenuNode> menu_tree() {
    std::vector<MenuNode> bar;
    bar.push_back(app_submenu());
    bar.push_back(submenu(TextKey::FileMenu, {item("join-live", TextKey::JoinLiveSession)}));
    bar.push_back(edit_submenu());
    bar.push_back(submenu(TextKey::HelpMenu, {item("welcome", TextKey::CheckComputer)}));
    return bar;
}

// A key wins over fixed_label, so the keyless app submenu shows "Tovra".
std::string menu_label(const MenuNode& node) { return node.key ? text_table::tr(*node.key) : node.fixed_label; }

}  // namespace window_policy

/*
 * Turns the menu tree into GTK menus on the main thread. Plain items keep their id on the widget
 * and, when activated, pass it to one process-wide handler that may still be empty; edit items
 * keep a WebKit editing command and run it on the webview they were connected to. Every node with
 * a text key is recorded so its label can be reset later. attach_menu packs the bar at the top of
 * the window's box and gives the window the accelerator group.
 */
#include "gui/menu.hpp"

#include <utility>
#include <vector>

#include "gtk_support/main_thread.hpp"
#include "window_policy/menu_model.hpp"

namespace gui {
namespace {

using window_policy::Accelerator;
using window_policy::EditCommand;
using window_policy::MenuNode;

// Keys under which each item keeps its id or its editing command as object data.
constexpr const char* MENU_ID_KEY = "tovra-menu-id";
constexpr const char* EDIT_COMMAND_KEY = "tovra-edit-command";

// A function-local static, so the handler exists on first use and lives for the whole process.
MenuEventHandler& menu_event_handler() {
    static MenuEventHandler handler;
    return handler;
}

void on_item_activate(GtkMenuItem* item, gpointer) noexcept {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), MENU_ID_KEY));
    // A click with no handler set, or on an item without an id, does nothing.
    if (id && menu_event_handler()) menu_event_handler()(id);
}

void on_edit_activate(GtkMenuItem* item, gpointer webview) noexcept {
    const auto* command = static_cast<const char*>(g_object_get_data(G_OBJECT(item), EDIT_COMMAND_KEY));
    // The webview arrives through g_signal_connect_object, so the connection ends once the webview
    // is finalised.
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(webview), command);
}

const char* webkit_command(EditCommand command) {
    switch (command) {
    case EditCommand::Undo: return WEBKIT_EDITING_COMMAND_UNDO;
    case EditCommand::Redo: return WEBKIT_EDITING_COMMAND_REDO;
    case EditCommand::Cut: return WEBKIT_EDITING_COMMAND_CUT;
    case EditCommand::Copy: return WEBKIT_EDITING_COMMAND_COPY;
    case EditCommand::Paste: return WEBKIT_EDITING_COMMAND_PASTE;
    case EditCommand::SelectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
    // Reached only for a value outside the enum; Copy is the fallback.
    return WEBKIT_EDITING_COMMAND_COPY;
}

guint keyval(const Accelerator& accelerator) {
    // The key is widened through unsigned char so that bytes above 127 do not sign-extend; the
    // result is a code point from 0 to 255.
    return gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(accelerator.key)));
}

GdkModifierType modifiers(const Accelerator& accelerator) {
    // Every accelerator uses Ctrl; shift adds Shift, so key 'q' with shift false gives Ctrl+q.
    return accelerator.shift ? GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK) : GDK_CONTROL_MASK;
}

// Builds one submenu's entries into a GTK menu, remembering labelled items.
class MenuBuilder {
public:
    MenuBuilder(WebKitWebView* webview, GtkAccelGroup* accelerators, LabelledItems& items)
        : webview_(webview), accelerators_(accelerators), items_(items) {}

    // The submenu's own item, holding its menu. A submenu's nested submenus
    // are made before its items, so the Connect submenu exists before About.
    GtkWidget* submenu(const MenuNode& node) {
        GtkWidget* item = labelled_item(node, MenuItemKind::Submenu);
        GtkWidget* menu = gtk_menu_new();
        std::vector<GtkWidget*> children(node.children.size());
        // children has one slot per child; the second loop fills every slot still null through
        // entry and appends in index order, so the menu keeps the tree's order whatever was built
        // first.
        for (std::size_t i = 0; i < node.children.size(); ++i)
            if (node.children[i].type == MenuNode::Type::Submenu) children[i] = submenu(node.children[i]);
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (!children[i]) children[i] = entry(node.children[i]);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), children[i]);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
    }

private:
    GtkWidget* entry(const MenuNode& node) {
        switch (node.type) {
        case MenuNode::Type::Separator: return gtk_separator_menu_item_new();
        case MenuNode::Type::Predefined: return edit_item(node);
        case MenuNode::Type::Item: return plain_item(node);
        case MenuNode::Type::Submenu: return submenu(node);
        }
        return gtk_separator_menu_item_new();
    }

    GtkWidget* plain_item(const MenuNode& node) {
        GtkWidget* item = labelled_item(node, MenuItemKind::Normal);
        // The copied id is freed with g_free when the item is finalised.
        g_object_set_data_full(G_OBJECT(item), MENU_ID_KEY, g_strdup(node.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
        if (node.accelerator) {
            // The shortcut is grabbed through the group, so it fires wherever the focus is once
            // the group is on the window.
            gtk_widget_add_accelerator(item, "activate", accelerators_, keyval(*node.accelerator),
                                       modifiers(*node.accelerator), GTK_ACCEL_VISIBLE);
        }
        return item;
    }

    // Its shortcut is only shown: grabbing it would take Ctrl+C and the
    // others away from the page's own text fields.
    GtkWidget* edit_item(const MenuNode& node) {
        GtkWidget* item = labelled_item(node, MenuItemKind::Predefined);
        // The command is a WebKit constant string, so no destroy function is given.
        g_object_set_data(G_OBJECT(item), EDIT_COMMAND_KEY, const_cast<char*>(webkit_command(*node.command)));
        g_signal_connect_object(item, "activate", G_CALLBACK(on_edit_activate), webview_, GConnectFlags{});
        GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
        // Only a GtkAccelLabel child can show the shortcut; otherwise none is displayed.
        if (node.shown_accelerator && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval(*node.shown_accelerator),
                                      modifiers(*node.shown_accelerator));
        }
        return item;
    }

    // An item with the node's label; kept for relabelling when the label
    // comes from the text table.
    GtkWidget* labelled_item(const MenuNode& node, MenuItemKind kind) {
        GtkWidget* item = gtk_menu_item_new_with_label(window_policy::menu_label(node).c_str());
        // Nodes without a key are not recorded and are never relabelled.
        if (node.key) items_.push_back({*node.key, kind, gtk_support::GRef<GtkMenuItem>::sink(GTK_MENU_ITEM(item))});
        return item;
    }

    WebKitWebView* webview_;
    GtkAccelGroup* accelerators_;
    LabelledItems& items_;
};

}  // namespace

MenuBar build_menu(WebKitWebView* webview) {
    gtk_support::assert_main_thread();
    // gtk_menu_bar_new returns a floating widget, hence sink; gtk_accel_group_new returns a plain
    // owned reference, hence adopt.
    MenuBar menu{gtk_support::GRef<GtkWidget>::sink(gtk_menu_bar_new()),
                 gtk_support::GRef<GtkAccelGroup>::adopt(gtk_accel_group_new()),
                 {}};
    MenuBuilder builder(webview, menu.accelerators.get(), menu.items);
    for (const MenuNode& node : window_policy::menu_tree())
        gtk_menu_shell_append(GTK_MENU_SHELL(menu.bar.get()), builder.submenu(node));
    gtk_widget_show_all(menu.bar.get());
    return menu;
}

LabelledItems attach_menu(const MainWindow& window, WebKitWebView* webview) {
    gtk_support::assert_main_thread();
    MenuBar menu = build_menu(webview);
    gtk_box_pack_start(window.box(), menu.bar.get(), false, false, 0);
    // The webview is already in the box at this point, so pack_start would put the bar after it;
    // moving it to index 0 keeps it on top.
    gtk_box_reorder_child(window.box(), menu.bar.get(), 0);
    gtk_window_add_accel_group(window.window(), menu.accelerators.get());
    // The references held by menu for the bar and the group are dropped here; the box and the
    // window keep their own.
    return std::move(menu.items);
}

void set_menu_event_handler(MenuEventHandler handler) {
    gtk_support::assert_main_thread();
    menu_event_handler() = std::move(handler);
}

MenuEventHandler forward_menu_event(EventLoopProxy proxy) {
    // clang-format off
    return [proxy = std::move(proxy)](const std::string& id) {
        (void)proxy.send_event(UserEvent{UserEvent::Menu{id}});
    };
    // clang-format on
}

}  // namespace gui

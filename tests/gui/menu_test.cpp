// The real menu bar in a real window: its items in both languages, its
// shortcuts, the Edit items' effect on the page, and relabelling after the
// engine changed the language in settings.json.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gui/event_loop.hpp"
#include "gui/main_window.hpp"
#include "gui/menu.hpp"
#include "gui/webview.hpp"
#include "gui_driver.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "text_table/text_table.hpp"
#include "window_policy/menu_model.hpp"
#include "window_policy/settings_changed.hpp"

namespace {

using gui_test::on_main;
using text_table::Language;
using text_table::TextKey;
using window_events::UserEvent;
using Lines = std::vector<std::string>;

// The g_autofree string is copied into the returned std::string before it is freed.
std::string accel_name(guint key, GdkModifierType mods) {
    g_autofree char* name = gtk_accelerator_name(key, mods);
    return name;
}

// The shortcut the item shows: one it only displays, or a visible one it is
// activated by.
std::string accel_text(GtkWidget* item) {
    // Two forms are reported. A key shown by the accel label is wrapped in parentheses, as for
    // Undo "(<Primary>z)". Visible accel-group bindings that activate the item are wrapped in
    // brackets, as for Quit "[<Primary>q]".
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    guint key = 0;
    GdkModifierType mods{};
    if (GTK_IS_ACCEL_LABEL(label)) gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    // A displayed key ends the search, so an item never shows both forms.
    if (key != 0) return " (" + accel_name(key, mods) + ")";
    std::string grabbed;
    GList* closures = gtk_widget_list_accel_closures(item);
    for (GList* node = closures; node; node = node->next) {
        auto* closure = static_cast<GClosure*>(node->data);
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        // Looks up the group entry whose closure is this item's closure, so only this item's own
        // binding is read.
        GtkAccelKey* found = gtk_accel_group_find(
            group, [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean { return candidate == wanted; },
            closure);
        // Bindings without GTK_ACCEL_VISIBLE are skipped.
        if (found && (found->accel_flags & GTK_ACCEL_VISIBLE))
            grabbed += " [" + accel_name(found->accel_key, found->accel_mods) + "]";
    }
    // Frees only the list; the closures it pointed to are not released here.
    g_list_free(closures);
    return grabbed;
}

std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> children;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* node = list; node; node = node->next) children.push_back(GTK_WIDGET(node->data));
    g_list_free(list);
    return children;
}

// One line per entry, indented by depth, with the id an activation reports.
void describe(GtkWidget* item, int depth, std::string& last_id, Lines& lines) {
    // Two spaces per depth, matching the indentation of ENGLISH_MENU and VIETNAMESE_MENU.
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
        lines.push_back(line + "---");
        return;
    }
    // The label is read before activation, so the line shows the label the item had when
    // described.
    const std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        lines.push_back(line + "submenu " + label);
        for (GtkWidget* child : children_of(submenu)) describe(child, depth + 1, last_id, lines);
        return;
    }
    // Reset before each activation, so an item that reports nothing shows "(none)" and not the
    // previous item's id. The Edit items show "(none)" this way.
    last_id = "(none)";
    // Activating the item runs the menu event handler that describe_menu installed, which sets
    // last_id.
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    lines.push_back(line + last_id + " " + label + accel_text(item));
}

// A window with a webview and the menu bar, in the language current when made.
class MenuWindow : public testing::Test {
protected:
    // dir_ is declared first, so the temporary folder exists before the loop and every later
    // member is built.
    MenuWindow() : loop_(make_loop()) {}
    // The menu handler and the language are global. Resetting them keeps a handler that points at
    // a finished test's local out of later tests, and makes each test start in English.
    void TearDown() override {
        gui::set_menu_event_handler(nullptr);
        text_table::set_language(Language::English);
    }

    static gui::EventLoop make_loop() {
        auto loop = gui::EventLoop::create();
        if (!loop) throw std::runtime_error(loop.error());
        return std::move(*loop);
    }

    void run_relabelling(int& relabels, const std::function<void()>& drive);

    // The menu is labelled in the language current at this call, so tests call set_language before
    // it. items_ lists the menu entries that relabel can later rewrite.
    void open_window(const std::string& url = "about:blank") {
        window_ = std::make_unique<gui::MainWindow>(gui::MainWindow::create(loop_, std::nullopt));
        context_ = gui::create_web_context(dir_.path());
        auto view = gui::create_webview(window_->box(), gui::prepare_webview(context_.get()), url,
                                        gui_test::allow_everything());
        if (!view) throw std::runtime_error(view.error());
        view_ = std::move(*view);
        items_ = gui::attach_menu(*window_, view_.get());
    }

    // The menu bar is the box's first child; the SitsAboveTheWebview test checks that order.
    GtkWidget* menu_bar() const { return children_of(GTK_WIDGET(window_->box())).front(); }

    // The handler captures the local last_id by reference and is removed before returning, so no
    // handler points at it afterwards.
    Lines describe_menu() {
        std::string last_id;
        gui::set_menu_event_handler([&last_id](const std::string& id) { last_id = id; });
        Lines lines;
        // Every top-level child is a submenu, and describe walks each one depth first.
        for (GtkWidget* submenu : children_of(menu_bar())) describe(submenu, 0, last_id, lines);
        gui::set_menu_event_handler(nullptr);
        return lines;
    }

    test_support::TempDir dir_;
    gui::EventLoop loop_;
    std::unique_ptr<gui::MainWindow> window_;
    gtk_support::GRef<WebKitWebContext> context_;
    gtk_support::GRef<WebKitWebView> view_;
    gui::LabelledItems items_;
};

// Each line gives the reported id, then the label, then the shortcut in the form accel_text
// produces.
const Lines ENGLISH_MENU = {
    "submenu Tovra",
    "  about About Tovra",
    "  ---",
    "  submenu Connect an AI app",
    "    connect:claude_desktop Claude Desktop",
    "    connect:chatgpt ChatGPT (Codex mode)",
    "    connect:cursor Cursor",
    "    connect:claude_code Claude Code",
    "    connect:codex Codex",
    "    connect:opencode OpenCode",
    "  ---",
    "  quit Quit Tovra [<Primary>q]",
    "submenu File",
    "  join-live Join live session…",
    "submenu Edit",
    "  (none) Undo (<Primary>z)",
    "  (none) Redo (<Primary><Shift>z)",
    "  ---",
    "  (none) Cut (<Primary>x)",
    "  (none) Copy (<Primary>c)",
    "  (none) Paste (<Primary>v)",
    "  (none) Select All (<Primary>a)",
    "  ---",
    "  settings Settings… [<Primary>comma]",
    "submenu Help",
    "  welcome Check this computer…",
};

const Lines VIETNAMESE_MENU = {
    "submenu Tovra",
    "  about Giới thiệu Tovra",
    "  ---",
    "  submenu Kết nối ứng dụng AI",
    "    connect:claude_desktop Claude Desktop",
    "    connect:chatgpt ChatGPT (Codex mode)",
    "    connect:cursor Cursor",
    "    connect:claude_code Claude Code",
    "    connect:codex Codex",
    "    connect:opencode OpenCode",
    "  ---",
    "  quit Thoát Tovra [<Primary>q]",
    "submenu Tệp",
    "  join-live Tham gia phiên trực tiếp…",
    "submenu Chỉnh sửa",
    "  (none) Hoàn tác (<Primary>z)",
    "  (none) Làm lại (<Primary><Shift>z)",
    "  ---",
    "  (none) Cắt (<Primary>x)",
    "  (none) Sao chép (<Primary>c)",
    "  (none) Dán (<Primary>v)",
    "  (none) Chọn tất cả (<Primary>a)",
    "  ---",
    "  settings Cài đặt… [<Primary>comma]",
    "submenu Trợ giúp",
    "  welcome Kiểm tra máy này…",
};

TEST_F(MenuWindow, HasEveryItemWithItsIdLabelAndShortcutInEnglish) {
    open_window();
    EXPECT_EQ(describe_menu(), ENGLISH_MENU);
}

TEST_F(MenuWindow, HasEveryItemWithItsIdLabelAndShortcutInVietnamese) {
    text_table::set_language(Language::Vietnamese);
    open_window();
    EXPECT_EQ(describe_menu(), VIETNAMESE_MENU);
}

// Besides the order of box children, this lists each labelled item's text key as an int together
// with its kind, in the order attach_menu made them.
TEST_F(MenuWindow, SitsAboveTheWebviewAndListsItsLabelledItemsInTheOrderMade) {
    open_window();
    const auto children = children_of(GTK_WIDGET(window_->box()));
    ASSERT_EQ(children.size(), 2u);
    EXPECT_TRUE(GTK_IS_MENU_BAR(children[0]));
    EXPECT_EQ(children[1], GTK_WIDGET(view_.get()));
    std::vector<std::pair<int, gui::MenuItemKind>> listed;
    for (const auto& entry : items_) listed.emplace_back(static_cast<int>(entry.key), entry.kind);
    using K = gui::MenuItemKind;
    // clang-format off
    EXPECT_EQ(listed, (std::vector<std::pair<int, K>>{{1, K::Submenu},     {0, K::Normal},      {6, K::Normal},
                                                      {7, K::Submenu},     {8, K::Normal},      {9, K::Submenu},
                                                      {10, K::Predefined}, {11, K::Predefined}, {12, K::Predefined},
                                                      {13, K::Predefined}, {14, K::Predefined}, {15, K::Predefined},
                                                      {2, K::Normal},      {19, K::Submenu},    {20, K::Normal}}));
    // clang-format on
}

// A key press as the X server would deliver it to the window.
void press_key(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
    // Sends a press and then a release. The hardware keycode and group come from the first keymap
    // entry for the key value, and the ASSERT returns early if the key has no entry.
    GdkDisplay* display = gdk_display_get_default();
    g_autofree GdkKeymapKey* keys = nullptr;
    gint count = 0;
    ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count));
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        // The event gets its own reference to the GDK window, which gdk_event_free releases again.
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
        event->key.send_event = true;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = modifiers;
        event->key.keyval = keyval;
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        // Dispatches at once, so the calls must run on the main thread, which is why the test
        // calls press_key inside on_main.
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

TEST_F(MenuWindow, CtrlQAndCtrlCommaPostTheirIdsWhileThePageKeepsTheEditingKeys) {
    open_window();
    // The page only records the keys: a paste would wait for the shared X
    // clipboard, whose owner may be another test that is just ending.
    webkit_web_view_load_html(view_.get(),
                              "<input id='f' autofocus><script>window.keys=[];addEventListener('keydown',"
                              "e=>{keys.push((e.ctrlKey?'Ctrl+':'')+e.key);e.preventDefault();})</script>",
                              "about:blank");
    // Menu ids now travel through the loop's proxy and arrive as Menu user events in run_loop's
    // on_event.
    gui::set_menu_event_handler(gui::forward_menu_event(loop_.proxy()));
    std::vector<std::string> posted;
    std::optional<std::string> page_keys;
    gui_test::run_loop(
        loop_,
        [&](UserEvent& event) {
            if (auto* menu = std::get_if<UserEvent::Menu>(&event.value)) posted.push_back(menu->id);
        },
        [&] {
            // Waits until the input has focus, so the key presses reach the page.
            ASSERT_TRUE(test_support::wait_until(
                [&] { return gui_test::evaluate(view_.get(), "document.activeElement.id") == "f"; }, gui_test::LIMIT));
            on_main([&] {
                EXPECT_EQ(gtk_window_get_focus(window_->window()), GTK_WIDGET(view_.get()));
                GtkWindow* window = window_->window();
                press_key(window, GDK_KEY_q, GDK_CONTROL_MASK);
                press_key(window, GDK_KEY_comma, GDK_CONTROL_MASK);
                for (guint key : std::initializer_list<guint>{GDK_KEY_z, GDK_KEY_x, GDK_KEY_c, GDK_KEY_v, GDK_KEY_a})
                    press_key(window, key, GDK_CONTROL_MASK);
                // A plain q without Ctrl marks the end. The driver polls until the page's key list
                // ends with " q".
                press_key(window, GDK_KEY_q, GdkModifierType(0));
            });
            test_support::wait_until(
                [&] {
                    page_keys = gui_test::evaluate(view_.get(), "keys.join(' ')");
                    return page_keys && page_keys->ends_with(" q");
                },
                gui_test::LIMIT);
        });
    // Only Ctrl+Q and Ctrl+comma became menu events. The page recorded neither of them but did get
    // every Ctrl editing key.
    EXPECT_EQ(posted, (std::vector<std::string>{"quit", "settings"}));
    EXPECT_EQ(page_keys, "Ctrl+z Ctrl+x Ctrl+c Ctrl+v Ctrl+a q");
}

TEST_F(MenuWindow, EditItemsRunTheirCommandsInThePage) {
    open_window();
    webkit_web_view_load_html(view_.get(), "<input id='f' value='menu text' autofocus>", "about:blank");
    // clang-format off
    gui_test::run_loop(loop_, [](UserEvent&) {}, [&] {
        ASSERT_TRUE(test_support::wait_until(
            [&] {
                return gui_test::evaluate(view_.get(), "document.activeElement && document.activeElement.id") == "f";
            },
            gui_test::LIMIT));
        on_main([&] {
            // Clearing the clipboard first stops earlier content from satisfying the check.
            gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            // The menu bar's third child is Edit. Its children are Undo 0, Redo 1, a separator 2,
            // Cut 3, Copy 4, Paste 5 and Select All 6.
            GtkWidget* edit = children_of(menu_bar())[2];
            const auto entries = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit)));
            gtk_menu_item_activate(GTK_MENU_ITEM(entries[6]));  // Select All
            gtk_menu_item_activate(GTK_MENU_ITEM(entries[4]));  // Copy
        });
        EXPECT_TRUE(test_support::wait_until(
            [&] {
                // Reads the clipboard through on_main because GTK must be called from the main
                // thread.
                return on_main([] {
                    g_autofree char* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
                    return text && std::string(text) == "menu text";
                });
            },
            gui_test::LIMIT));
    });
    // clang-format on
}

// Counts label changes per item, so a relabel can be seen to touch each once.
void count_label_changes(const gui::LabelledItems& items, std::map<GtkMenuItem*, int>& changes) {
    // Every listed item starts at 0, so an item that is never relabelled still appears in the map.
    // The handler keeps a pointer to the map, which must outlive these signal connections.
    for (const auto& entry : items) {
        changes[entry.item.get()] = 0;
        g_signal_connect(entry.item.get(), "notify::label",
                         G_CALLBACK(+[](GObject* item, GParamSpec*, gpointer counts) {
                             ++(*static_cast<std::map<GtkMenuItem*, int>*>(counts))[GTK_MENU_ITEM(item)];
                         }),
                         &changes);
    }
}

// Runs the loop while `drive` works, relabelling the menu on every Relabel
// event as the window's handler does, and counting them.
void MenuWindow::run_relabelling(int& relabels, const std::function<void()>& drive) {
    gui_test::run_loop(
        loop_,
        [&](UserEvent& event) {
            // Other user events are ignored. Each Relabel is counted and applied on the main
            // thread, where run_loop calls on_event.
            if (!std::holds_alternative<UserEvent::Relabel>(event.value)) return;
            ++relabels;
            gui::relabel(items_);
        },
        drive);
}

// The settings change twice: first the language changes, then only the theme does. Exactly one
// Relabel is expected.
TEST_F(MenuWindow, ALanguageChangeInSettingsRelabelsEveryListedItemOnce) {
    open_window();
    std::map<GtkMenuItem*, int> changes;
    count_label_changes(items_, changes);
    render_shell::SettingsCallback settings_changed =
        window_policy::settings_changed_callback(dir_.path(), loop_.proxy());
    int relabels = 0;
    Lines after_vietnamese;
    run_relabelling(relabels, [&] {
        test_support::write_file(dir_ / "settings.json", R"({"lang":"vi","port":1})");
        settings_changed("lang");
        // The same language again: nothing to relabel.
        test_support::write_file(dir_ / "settings.json", R"({"lang":"vi","theme":"dark"})");
        settings_changed("theme");
        // relabels is only written on the main thread, so it is read there through on_main.
        ASSERT_TRUE(test_support::wait_until([&] { return on_main([&] { return relabels == 1; }); }, gui_test::LIMIT));
        // Described on the main thread while the loop still runs, after the one relabel has been
        // applied.
        after_vietnamese = on_main([&] { return describe_menu(); });
    });
    EXPECT_EQ(relabels, 1);
    EXPECT_EQ(after_vietnamese, VIETNAMESE_MENU);
    // Each listed item fired notify::label exactly once, so nothing was relabelled twice or
    // skipped.
    for (const auto& [item, count] : changes) EXPECT_EQ(count, 1) << gtk_menu_item_get_label(item);
}

TEST_F(MenuWindow, ASwitchBackToEnglishRelabelsAgain) {
    text_table::set_language(Language::Vietnamese);
    open_window();
    render_shell::SettingsCallback settings_changed =
        window_policy::settings_changed_callback(dir_.path(), loop_.proxy());
    int relabels = 0;
    run_relabelling(relabels, [&] {
        // No settings.json at all counts as English.
        settings_changed("lang");
        ASSERT_TRUE(test_support::wait_until([&] { return on_main([&] { return relabels == 1; }); }, gui_test::LIMIT));
    });
    // Runs on the main thread after the loop has ended, so it reads the labels the relabel left
    // behind.
    EXPECT_EQ(describe_menu(), ENGLISH_MENU);
}

}  // namespace

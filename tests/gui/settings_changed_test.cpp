/*
 * Checks that the settings-changed callback posts a Relabel event to the loop only when the lang
 * in settings.json actually changes the language, and that the language ends up as set. The posted
 * events are read back by running the loop until a closing Menu event.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/event_loop.hpp"
#include "window_policy/settings_changed.hpp"
#include "support/temp_dir.hpp"
#include "text_table/text_table.hpp"

namespace {

// Runs the loop over what was posted, up to a final Menu event; the kinds
// of the events before it, by variant index.
std::vector<std::size_t> posted_events(gui::EventLoop& loop) {
    // Sent last, so the loop reaches it only after everything the callback posted.
    EXPECT_TRUE(loop.proxy().send_event(window_events::UserEvent{window_events::UserEvent::Menu{"end"}}));
    std::vector<std::size_t> kinds;
    (void)loop.run_until_exit([&](gui::LoopEvent event, gui::ControlFlow& flow) {
        const auto& user = std::get<window_events::UserEvent>(event);
        // The Menu event only ends the run and is not recorded.
        if (std::holds_alternative<window_events::UserEvent::Menu>(user.value)) return flow.exit(0);
        kinds.push_back(user.value.index());
    });
    return kinds;
}

TEST(SettingsChanged, RelabelsTheMenuOnlyWhenTheLanguageChanged) {
    test_support::TempDir dir;
    auto loop = gui::EventLoop::create();
    ASSERT_TRUE(loop) << loop.error();
    text_table::set_language(text_table::Language::English);
    const auto callback = window_policy::settings_changed_callback(dir.path(), loop->proxy());
    // Without settings.json the language stays English and nothing is posted.
    callback("theme");  // no settings.json: still English
    test_support::write_file(dir / "settings.json", R"({"lang":"vi"})");
    callback("lang");
    // Same language again, so no event.
    callback("lang");  // unchanged
    test_support::write_file(dir / "settings.json", R"({"lang":"en"})");
    callback("lang");
    const std::size_t relabel = window_events::UserEvent::Variant(window_events::UserEvent::Relabel{}).index();
    // Traced through the calls: theme posts none, vi posts one, vi again posts none, en posts one,
    // which gives two Relabel events.
    EXPECT_EQ(posted_events(*loop), (std::vector<std::size_t>{relabel, relabel}));
    EXPECT_EQ(text_table::current_language(), text_table::Language::English);
}

}  // namespace

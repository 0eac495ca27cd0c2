/*
 * Checks that the settings-changed callback posts a Relabel event only when the language in
 * settings.json differs from the current one, using a queue that records each posted event's kind.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "text_table/text_table.hpp"
#include "window_events/event_loop_proxy.hpp"
#include "window_policy/settings_changed.hpp"

namespace {

using window_events::UserEvent;

// Keeps the kind of every posted event, by variant index.
class RecordingQueue final : public window_events::EventQueue {
public:
    // Only the variant index is recorded, so events are compared by kind without needing payload
    // equality; the lock allows posts from any thread.
    std::expected<void, UserEvent> post(UserEvent event) override {
        std::lock_guard lock(mutex_);
        kinds_.push_back(event.value.index());
        return {};
    }

    std::vector<std::size_t> kinds() const {
        std::lock_guard lock(mutex_);
        return kinds_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> kinds_;
};

TEST(SettingsChanged, RelabelsTheMenuOnlyWhenTheLanguageChanged) {
    test_support::TempDir dir;
    auto queue = std::make_shared<RecordingQueue>();
    text_table::set_language(text_table::Language::English);
    const auto callback = window_policy::settings_changed_callback(dir.path(), window_events::EventLoopProxy(queue));
    callback("theme");  // no settings.json: still English
    test_support::write_file(dir / "settings.json", R"({"lang":"vi"})");
    callback("lang");
    // The language is still vi, so no Relabel is posted.
    callback("lang");  // unchanged
    test_support::write_file(dir / "settings.json", R"({"lang":"en"})");
    callback("lang");
    const std::size_t relabel = UserEvent::Variant(UserEvent::Relabel{}).index();
    // Exactly two Relabels: vi after English, then English after vi; the theme call and the
    // repeated vi add none.
    EXPECT_EQ(queue->kinds(), (std::vector<std::size_t>{relabel, relabel}));
    EXPECT_EQ(text_table::current_language(), text_table::Language::English);
}

}  // namespace

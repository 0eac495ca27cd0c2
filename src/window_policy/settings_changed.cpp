#include "window_policy/settings_changed.hpp"

#include "text_table/text_table.hpp"

namespace window_policy {

render_shell::SettingsCallback settings_changed_callback(std::filesystem::path data_dir,
                                                         window_events::EventLoopProxy proxy) {
    return [data_dir = std::move(data_dir), proxy = std::move(proxy)](const std::string&) {
        if (!text_table::load_lang(data_dir)) return;
        // The loop may have ended; the language is switched all the same.
        (void)proxy.send_event(window_events::UserEvent{window_events::UserEvent::Relabel{}});
    };
}

}  // namespace window_policy

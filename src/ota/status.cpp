#include "ota/status.hpp"

#include <initializer_list>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/overloaded.hpp"

namespace ota {
namespace {

using Json = nlohmann::ordered_json;
using S = UpdateStatus;
using runtime::Overloaded;

Json tagged(std::string_view tag, std::initializer_list<std::pair<const char*, Json>> fields = {}) {
    Json object = Json::object();
    object["t"] = tag;
    for (const auto& [key, value] : fields) object[key] = value;
    return object;
}

Json wire_object(const UpdateStatus& status) {
    // clang-format off
    return std::visit(
        Overloaded{
            [](const S::Available& s) { return tagged("available", {{"version", s.version}}); },
            [](const S::Ready& s) { return tagged("ready", {{"version", s.version}}); },
            [](const S::Critical& s) {
                return tagged("critical", {{"version", s.version}, {"seconds", s.seconds}});
            },
            [](const S::Updating&) { return tagged("updating"); },
            [](const S::Updated& s) { return tagged("updated", {{"version", s.version}}); },
            [](const S::Move& s) { return tagged("move", {{"version", s.version}}); },
            [](const S::Manual& s) { return tagged("manual", {{"version", s.version}, {"url", s.url}}); },
            [](const S::WebReady& s) { return tagged("web-ready", {{"version", s.version}}); },
            [](const S::Downloading& s) { return tagged("downloading", {{"version", s.version}}); },
            [](const S::UpToDate&) { return tagged("up-to-date"); },
            [](const S::Failed& s) { return tagged("failed", {{"error", s.error}}); },
            [](const S::Clear&) { return tagged("clear"); },
        },
        status.value);
    // clang-format on
}

}  // namespace

std::string status_json(const UpdateStatus& status) {
    // Texts such as OS error messages need not be UTF-8; replacing their bad
    // bytes keeps the writer from failing, so the page always gets the status.
    return wire_object(status).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string status_script(const UpdateStatus& status) {
    return window_events::shell_event_script(status_json(status), window_events::KeepLast::Yes);
}

void publish_status(const window_events::ScriptPoster& post, const UpdateStatus& status) {
    // A refused post means the window is gone; nobody is left to tell.
    (void)post(status_script(status));
}

}  // namespace ota

/*
 * Turns the bodies of POST /settings-changed, /browse and /render into answers: each handler
 * parses the body, answers 400 with the reader's or checker's text when it is bad, and only then
 * calls the matching operation in the shared ShellOps. Renders run one at a time under
 * render_lock, and browses are counted in browse_jobs so that at most MAX_BROWSE_JOBS run
 * together.
 */
#include <fmt/format.h>

#include "render_shell/connection.hpp"
#include "runtime/json_record.hpp"

namespace render_shell {
namespace {

// Empty keys and keys longer than this are refused with 400 before the settings callback sees
// them.
constexpr std::size_t MAX_SETTINGS_KEY = 64;

Answer bad_request(std::string_view reader_error) {
    return Answer::error(400, fmt::format("bad request: {}", reader_error));
}

// Gives a browse slot back however the operation ends.
class BrowseSlot {
public:
    explicit BrowseSlot(std::atomic<unsigned>& jobs) : jobs_(jobs) {}
    BrowseSlot(const BrowseSlot&) = delete;
    BrowseSlot& operator=(const BrowseSlot&) = delete;
    ~BrowseSlot() { jobs_.fetch_sub(1); }

private:
    std::atomic<unsigned>& jobs_;
};

}  // namespace

Answer handle_settings_changed(std::string_view body, ShellOps& ops) {
    const auto fields = runtime::JsonRecord::parse(body, "", {"key"}, runtime::JsonWording::Field);
    if (!fields) return bad_request(fields.error());
    const auto key = fields->required_string("key");
    if (!key) return bad_request(key.error());
    if (key->empty() || key->size() > MAX_SETTINGS_KEY) return Answer::error(400, "bad key");
    ops.settings(*key);
    return Answer{200, "application/json", R"({"ok":true})"};
}

Answer handle_browse(std::string_view body, ShellOps& ops) {
    const auto request = parse_browse_request(body);
    if (!request) return bad_request(request.error());
    if (const auto checked = check_browse_request(*request); !checked) return Answer::error(400, checked.error());
    // fetch_add returns the count before this job, so with MAX_BROWSE_JOBS of 4 a fifth concurrent
    // browse sees 4, undoes its own increment here by hand (no slot holds it yet) and gets 503.
    if (ops.browse_jobs.fetch_add(1) >= MAX_BROWSE_JOBS) {
        ops.browse_jobs.fetch_sub(1);
        return Answer::error(503, "too many pages open; try again in a moment");
    }
    BrowseResult result;
    {
        // Made only once the count is accepted; its destructor gives the slot back even when
        // browse throws.
        BrowseSlot slot(ops.browse_jobs);
        result = ops.browse(*request);
    }
    return Answer{200, "application/json", browse_result_json(result)};
}

Answer handle_render(std::string_view body, ShellOps& ops) {
    const auto request = parse_render_request(body);
    if (!request) return bad_request(request.error());
    if (const auto valid = request->validate(); !valid) return Answer::error(400, valid.error());
    RenderOutput output = [&] {
        // Held only for the render call itself; the lambda's return releases it before the answer
        // is built.
        std::lock_guard lock(ops.render_lock);
        return ops.render(*request);
    }();
    // The render's failure text goes out as a 500 answer.
    if (!output) return Answer::error(500, output.error());
    return Answer{200, std::move(output->content_type), std::move(output->bytes)};
}

}  // namespace render_shell

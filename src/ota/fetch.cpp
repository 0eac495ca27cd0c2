#include "ota/fetch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "runtime/utf8.hpp"

namespace ota {
namespace {

std::string failure_text(const GetFailure& failure) {
    if (failure.kind == GetFailure::Kind::Status) return fmt::format("HTTP {}", failure.status);
    return failure.text;
}

}  // namespace

bool append_within_cap(std::string& buffer, std::string_view bytes, std::uint64_t cap) {
    const std::uint64_t room = cap - std::min<std::uint64_t>(cap, buffer.size());
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), room));
    if (buffer.size() + take > buffer.capacity()) {
        const std::uint64_t doubled = std::max<std::uint64_t>(buffer.capacity() * 2, buffer.size() + take);
        // reserve() on the buffer itself would round a smaller step up to
        // double; a fresh string takes exactly what it is asked for.
        std::string grown;
        grown.reserve(static_cast<std::size_t>(std::min(doubled, cap)));
        grown.append(buffer);
        buffer.swap(grown);
    }
    buffer.append(bytes.substr(0, take));
    return take == bytes.size();
}

runtime::Result<std::string> HttpFetcher::get(const std::string& url) {
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return runtime::fail(fmt::format("{}: not an http(s) url", url));
    }
    std::string body;
    bool capped = false;
    const BodySink keep = [&](std::string_view bytes) {
        // Stopping at the cap ends the transfer; the cut is not an error.
        capped = !append_within_cap(body, bytes, limits_.body_cap);
        return !capped;
    };
    // One allocation of the announced size: growing by doubling would need
    // the old and the new buffer at once.
    const SizeHint reserve = [&](std::uint64_t announced) {
        body.reserve(static_cast<std::size_t>(std::min(announced, limits_.body_cap)));
    };
    const auto done = http_get(url, {}, GetLimits{limits_.connect, limits_.idle}, keep, reserve);
    if (done || capped) return body;
    return runtime::fail(fmt::format("{}: {}", url, failure_text(done.error())));
}

std::string manifest_url(std::string_view base_url, std::string_view asset) {
    return fmt::format("{}/api/update/{}.json", base_url, asset);
}

runtime::Result<std::optional<std::string>> fetch_envelope_text(Fetcher& fetcher, std::string_view base_url,
                                                                std::string_view asset) {
    runtime::Result<std::string> body = fetcher.get(manifest_url(base_url, asset));
    if (!body) {
        // The service's normal answer when nothing is published for the asset.
        if (body.error().find("HTTP 404") != std::string::npos) return std::nullopt;
        return runtime::fail(std::move(body).error());
    }
    if (!runtime::is_utf8(*body)) return runtime::fail("the manifest is not text");
    return std::move(*body);
}

}  // namespace ota

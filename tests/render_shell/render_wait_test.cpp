// The render route's wait for the GTK side, through the workers seam: a job
// that answers too late, and one that is dropped unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "render_shell/connection.hpp"
#include "render_shell/shell_ops.hpp"

namespace {

using namespace std::chrono_literals;
using render_shell::Answer;
using render_shell::RenderJob;
using Clock = std::chrono::steady_clock;

// Workers that hand each render job to the test as it is posted.
class RenderJobs : public render_shell::Workers {
public:
    explicit RenderJobs(std::function<void(RenderJob)> on_job) : on_job_(std::move(on_job)) {}

    void post_render(RenderJob job) override { on_job_(std::move(job)); }
    void post_browse_open(std::uint64_t, std::string, runtime::Promise<bool>) override {}
    void post_browse_eval(std::uint64_t, std::string, runtime::Promise<render_shell::EvalAnswer>) override {}
    void post_browse_close(std::uint64_t) override {}

private:
    std::function<void(RenderJob)> on_job_;
};

// Answers the job with a picture of these bytes; false when nobody waits.
bool answer(RenderJob& job, std::string bytes) {
    return job.reply.set(render_shell::RenderImage{std::move(bytes), "image/png"});
}

// Render through the workers, waiting at most `wait` for each job.
std::shared_ptr<render_shell::ShellOps> ops_waiting(std::shared_ptr<RenderJobs> workers,
                                                    std::chrono::milliseconds wait) {
    render_shell::OpTimings timings;
    timings.render_wait = wait;
    return render_shell::make_shell_ops(std::move(workers), {}, timings);
}

const std::string BODY = R"({"url":"http://127.0.0.1:81/p","width":8,"height":8,"format":"png"})";
const Answer TIMED_OUT = Answer::error(500, "render timed out");

// The route gives up on the first job but does not stop it; the render lock
// is free again, and the next job runs while the first one is still out.
TEST(RenderWait, GivesUpOnALateJobAndDiscardsItsAnswer) {
    std::optional<RenderJob> first;
    std::optional<bool> late_answer_taken;
    auto workers = std::make_shared<RenderJobs>([&](RenderJob job) {
        if (!first) {
            first.emplace(std::move(job));
            return;
        }
        // The first job finishes while the second one runs.
        late_answer_taken = answer(*first, "late");
        answer(job, "second");
    });
    const auto ops = ops_waiting(workers, 200ms);

    const auto start = Clock::now();
    EXPECT_EQ(render_shell::handle_render(BODY, *ops), TIMED_OUT);
    EXPECT_GE(Clock::now() - start, 200ms);
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::unique_lock(ops->render_lock, std::try_to_lock).owns_lock());

    EXPECT_EQ(render_shell::handle_render(BODY, *ops), (Answer{200, "image/png", "second"}));
    EXPECT_EQ(late_answer_taken, false);
}

// A job the GTK side drops without answering is over at once, not after the
// wait.
TEST(RenderWait, AnswersADroppedJobAtOnce) {
    const auto ops = ops_waiting(std::make_shared<RenderJobs>([](RenderJob) {}), 60s);
    const auto start = Clock::now();
    EXPECT_EQ(render_shell::handle_render(BODY, *ops), TIMED_OUT);
    EXPECT_LT(Clock::now() - start, 30s);
}

}  // namespace

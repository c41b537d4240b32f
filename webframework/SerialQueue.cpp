#include "webframework/SerialQueue.h"

namespace webframework {

void SerialQueue::post(const Poster& poster, Job job, std::shared_ptr<const void> owner)
{
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_)
            return;
        running_ = true;
    }
    poster([this, poster, owner = std::move(owner)] { runOne(poster, owner); });
}

void SerialQueue::runOne(const Poster& poster, const std::shared_ptr<const void>& owner)
{
    Job job;
    {
        std::lock_guard lock(mutex_);
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    job();
    {
        std::lock_guard lock(mutex_);
        if (jobs_.empty()) {
            running_ = false;
            return;
        }
    }
    // Back to the pool rather than looping here, so other sessions' jobs get their turn.
    poster([this, poster, owner] { runOne(poster, owner); });
}

void SerialQueue::clear()
{
    std::deque<Job> dropped; // destroyed outside the lock: jobs hold connections and requests
    std::lock_guard lock(mutex_);
    dropped.swap(jobs_);
}

} // namespace webframework

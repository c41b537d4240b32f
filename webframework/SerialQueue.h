// Runs jobs one at a time, in the order posted, on a shared pool of threads. Unlike a mutex it
// holds no pool thread while a job waits its turn, so one busy session cannot tie up the pool.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace webframework {

class SerialQueue {
public:
    using Job = std::function<void()>;
    // Hands a job to the pool.
    using Poster = std::function<void(Job)>;

    // owner is what keeps the queue alive (the session it belongs to). The pool's task holds
    // it, never the queued jobs: a job waiting in its owner's own queue that held the owner
    // would make a cycle, and a pool that stops before taking the task up would leave the
    // owner, its pages and its jobs alive for good.
    void post(const Poster& poster, Job job, std::shared_ptr<const void> owner);
    // Drops the jobs that have not run yet, for a pool that has stopped for good.
    void clear();

private:
    void runOne(const Poster& poster, const std::shared_ptr<const void>& owner);

    std::mutex mutex_; // guards jobs_ and running_
    std::deque<Job> jobs_;
    bool running_ = false; // a job of this queue is on the pool or running
};

} // namespace webframework

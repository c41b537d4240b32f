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

    // The queue must outlive its jobs: owners keep it alive through the jobs they post.
    void post(const Poster& poster, Job job);

private:
    void runOne(const Poster& poster);

    std::mutex mutex_; // guards jobs_ and running_
    std::deque<Job> jobs_;
    bool running_ = false; // a job of this queue is on the pool or running
};

} // namespace webframework

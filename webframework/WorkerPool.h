// The threads that run page work, and the way page code waits without taking a thread from
// everyone else. A page handler that must wait (the observer page's pause after a stopped
// experiment, the retry of a write) calls blockingWait: on a pool thread, the pool counts that
// thread as blocked and, when work is queued and no unblocked thread is free, starts a stand-in
// so that the pool still has its full number of threads taking up work. When the wait ends
// the pool is briefly one over; the first thread to find itself surplus leaves. A waiting
// browser therefore costs one parked thread, not one of the pool's workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace webframework {

class WorkerPool {
public:
    using Job = std::function<void()>;

    static constexpr std::size_t kDefaultMaxStandIns = 1024;

    // Starts size threads. At most maxStandIns threads stand in for blocked ones at a time;
    // beyond that a blocked thread keeps its place, as in a plain pool.
    explicit WorkerPool(std::size_t size, std::size_t maxStandIns = kDefaultMaxStandIns);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool(); // stops and joins

    // Runs the job on one of the pool's threads, in the order posted as threads come free. A
    // job that throws is reported to the system log; the thread goes on.
    void post(Job job);
    // Drops the jobs not yet started and ends the waits under way; running jobs finish.
    void stop();
    // Returns when every thread of the pool has ended (after stop).
    void join();

    std::size_t size() const { return size_; }
    // Threads that exist now, stand-ins included.
    std::size_t threadCount() const;

private:
    friend class BlockingScope;
    friend void blockingWait(std::chrono::milliseconds duration);

    void spawnLocked(); // mutex_ held
    void workerLoop();
    void enterBlocking();
    void leaveBlocking();
    // Waits until the deadline or stop; false when the pool stopped first.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool unblockedShortLocked() const; // fewer unblocked threads than size_; mutex_ held

    // A thread waiting for work, on its own condition variable so that the pool chooses which
    // one wakes.
    struct Idle {
        std::condition_variable ready;
        bool woken = false; // taken off idle_ for a job or to leave
    };
    // Takes the waiting thread at that position off idle_ and marks it woken; the caller
    // notifies it after releasing mutex_.
    std::shared_ptr<Idle> wakeLocked(std::size_t position);

    const std::size_t size_;
    const std::size_t maxStandIns_;
    mutable std::mutex mutex_; // guards everything below
    std::condition_variable allEnded_; // live_ reached 0
    std::condition_variable stopped_; // wakes blocked waits on stop
    std::deque<Job> jobs_;
    std::unordered_map<std::thread::id, std::thread> threads_; // every live thread
    std::vector<std::thread> ended_; // threads that left, to join
    std::size_t live_ = 0; // threads in workerLoop
    std::size_t blocked_ = 0; // of those, in a blocking wait
    std::vector<std::shared_ptr<Idle>> idle_; // of those, the ones waiting for a job, the last to wait at the back
    bool stopping_ = false;
};

// Marks the calling thread as blocked for the scope. On a WorkerPool thread the pool may start
// a stand-in; elsewhere it does nothing. Scopes nest; only the outermost counts.
class BlockingScope {
public:
    BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;
    ~BlockingScope();

private:
    WorkerPool* pool_; // the calling thread's pool when this scope counts, else null
};

// A BlockingScope for a wait whose end is known only later, such as a database's busy wait,
// which is begun in one call and ended in another: each begin is matched by one end on the
// same thread.
void beginBlocking();
void endBlocking();

// Waits for the duration inside a BlockingScope. On a pool thread the wait ends early when the
// pool stops, so that a server shutting down does not sit out page waits.
void blockingWait(std::chrono::milliseconds duration);

// Threads of the process's pools in a wait now (in a BlockingScope): the page work that waits
// for the outside application's lock, in a designed wait or for a slow client.
std::size_t waitingPageWork();

} // namespace webframework

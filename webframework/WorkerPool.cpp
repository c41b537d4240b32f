#include "webframework/WorkerPool.h"

#include "platform/SystemLog.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

namespace webframework {

namespace {

thread_local WorkerPool* t_pool = nullptr; // the pool whose worker loop runs on this thread
thread_local int t_blockingDepth = 0; // BlockingScopes open on this thread
std::atomic<std::size_t> g_waiting { 0 }; // threads of every pool in a blocking wait

void joinAll(std::vector<std::thread>& threads)
{
    for (auto& thread : threads) {
        if (thread.joinable())
            thread.join();
    }
    threads.clear();
}

} // namespace

WorkerPool::WorkerPool(std::size_t size, std::size_t maxStandIns)
    : size_(size == 0 ? 1 : size)
    , maxStandIns_(maxStandIns)
{
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < size_; ++i)
        spawnLocked();
}

WorkerPool::~WorkerPool()
{
    stop();
    join();
}

void WorkerPool::spawnLocked()
{
    try {
        std::thread thread([this] { workerLoop(); });
        const auto id = thread.get_id();
        threads_.emplace(id, std::move(thread));
        ++live_;
    } catch (const std::system_error& e) {
        // Out of threads: the work waits for the threads there are.
        platform::logError(std::string("cannot start a page worker: ") + e.what());
    }
}

bool WorkerPool::unblockedShortLocked() const
{
    return live_ - blocked_ < size_ && live_ < size_ + maxStandIns_;
}

std::size_t WorkerPool::threadCount() const
{
    std::lock_guard lock(mutex_);
    return live_;
}

void WorkerPool::post(Job job)
{
    std::vector<std::thread> finished;
    std::shared_ptr<Idle> woken;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
        if (!idle_.empty())
            woken = wakeLocked(idle_.size() - 1);
        else if (unblockedShortLocked())
            spawnLocked();
        finished.swap(ended_);
    }
    // Woken after the lock is released, the worker finds it free instead of waiting for it
    // again at once.
    if (woken)
        woken->ready.notify_one();
    joinAll(finished);
}

std::shared_ptr<WorkerPool::Idle> WorkerPool::wakeLocked(std::size_t position)
{
    std::shared_ptr<Idle> idle = idle_[position];
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(position));
    idle->woken = true;
    return idle;
}

void WorkerPool::workerLoop()
{
    t_pool = this;
    // Shared, so that a notification that comes after the lock was released never meets a
    // thread that has left meanwhile.
    const auto me = std::make_shared<Idle>();
    std::unique_lock lock(mutex_);
    for (;;) {
        // A stand-in whose blocked thread is back, or that thread itself, leaves here.
        if (stopping_ || live_ - blocked_ > size_)
            break;
        if (jobs_.empty()) {
            // The thread that went idle last is woken first: its stack, its memory and the
            // processor's caches are still warm, and a light load keeps running on a few
            // threads instead of passing every request to the next cold one.
            me->woken = false;
            idle_.push_back(me);
            me->ready.wait(lock, [&] { return me->woken || stopping_; });
            if (!me->woken)
                idle_.erase(std::find(idle_.begin(), idle_.end(), me));
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            platform::logError(std::string("page work failed: ") + e.what());
        } catch (...) {
            platform::logError("page work failed");
        }
        job = nullptr; // what it holds is released outside the lock
        lock.lock();
    }
    --live_;
    auto self = threads_.extract(std::this_thread::get_id());
    if (!self.empty())
        ended_.push_back(std::move(self.mapped()));
    if (live_ == 0)
        allEnded_.notify_all();
}

void WorkerPool::enterBlocking()
{
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(mutex_);
        ++blocked_;
        ++g_waiting;
        // Without queued work nothing needs the stand-in yet; post starts one when work comes.
        if (!jobs_.empty() && idle_.empty() && unblockedShortLocked())
            spawnLocked();
        finished.swap(ended_);
    }
    joinAll(finished);
}

void WorkerPool::leaveBlocking()
{
    std::shared_ptr<Idle> woken;
    {
        std::lock_guard lock(mutex_);
        --blocked_;
        --g_waiting;
        // The pool is one over: the thread idle longest finds itself surplus and leaves.
        if (live_ - blocked_ > size_ && !idle_.empty())
            woken = wakeLocked(0);
    }
    if (woken)
        woken->ready.notify_one();
}

bool WorkerPool::waitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(mutex_);
    return !stopped_.wait_until(lock, deadline, [this] { return stopping_; });
}

void WorkerPool::stop()
{
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
        for (const auto& idle : idle_)
            idle->ready.notify_one();
        stopped_.notify_all();
    }
}

void WorkerPool::join()
{
    std::vector<std::thread> all;
    {
        std::unique_lock lock(mutex_);
        allEnded_.wait(lock, [this] { return live_ == 0; });
        all.swap(ended_);
    }
    joinAll(all);
}

BlockingScope::BlockingScope()
    : pool_(t_blockingDepth++ == 0 ? t_pool : nullptr)
{
    if (pool_)
        pool_->enterBlocking();
}

BlockingScope::~BlockingScope()
{
    --t_blockingDepth;
    if (pool_)
        pool_->leaveBlocking();
}

namespace {

// A scope opened by beginBlocking, and the one it is nested in.
struct BegunScope {
    explicit BegunScope(BegunScope* enclosing)
        : outer(enclosing)
    {
    }
    BlockingScope scope;
    BegunScope* outer;
};

// The innermost scope opened by beginBlocking. A plain pointer: a thread_local with a destructor
// runs it at the thread's end, and with mingw-w64's emulated thread-local storage that can be
// after the storage itself is gone (a pool thread then crashed on ending).
thread_local BegunScope* t_begunScopes = nullptr;

} // namespace

void beginBlocking()
{
    t_begunScopes = new BegunScope(t_begunScopes);
}

void endBlocking()
{
    if (BegunScope* innermost = t_begunScopes) {
        t_begunScopes = innermost->outer;
        delete innermost;
    }
}

void blockingWait(std::chrono::milliseconds duration)
{
    BlockingScope scope;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    if (t_pool)
        t_pool->waitUntil(deadline);
    else
        std::this_thread::sleep_until(deadline);
}

std::size_t waitingPageWork()
{
    return g_waiting.load();
}

} // namespace webframework

// Latency samples and their percentiles, and what the kernel says about a process's CPU time
// and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Latencies {
public:
    void add(double milliseconds)
    {
        samples_.push_back(milliseconds);
        sorted_ = false; // a figure asked for before this one must not be taken as sorted
    }
    void merge(const Latencies& other);
    std::size_t count() const { return samples_.size(); }
    const std::vector<double>& samples() const { return samples_; }
    // The p-th percentile (0 to 100) by nearest rank; 0 without samples.
    double percentile(double p) const;
    double mean() const;
    double max() const;
    // "p50 1.23 ms, p99 4.56 ms" and the like, for logs.
    std::string summary() const;

private:
    mutable std::vector<double> samples_;
    mutable bool sorted_ = false; // samples_ is in order: percentile sorted it and nothing came since
};

// The number with that many decimals, for RESULT lines and logs.
std::string fixedText(double value, int decimals = 2);

struct ProcessSample {
    double cpuSeconds = 0; // user and system time so far
    std::size_t rssBytes = 0;
    std::size_t peakRssBytes = 0;
    int threads = 0;
    int descriptors = 0;
    Clock::time_point at;
};

// Reads /proc/<pid>; zeros when the process is gone.
ProcessSample sampleProcess(pid_t pid);
// CPU use between two samples as a share of one core (1.0 = one core busy).
double cpuShare(const ProcessSample& from, const ProcessSample& to);

} // namespace bench

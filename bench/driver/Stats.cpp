/*
 * Turns collected timings into figures and reads a process's state from /proc. Sorting is lazy:
 * adding or merging only marks the order as lost, and the next percentile sorts the samples in
 * place, so max and summary reuse that order. Because this happens inside const methods, even
 * reading figures from one object must stay on one thread at a time. CPU time is cumulative, so a
 * share of use needs two process samples, the earlier one first.
 */
#include "bench/driver/Stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <numeric>
#include <sstream>
#include <unistd.h>

namespace bench {

void Latencies::merge(const Latencies& other)
{
    samples_.insert(samples_.end(), other.samples_.begin(), other.samples_.end());
    sorted_ = false;
}

double Latencies::percentile(double p) const
{
    if (samples_.empty())
        return 0;
    if (!sorted_) {
        std::sort(samples_.begin(), samples_.end());
        sorted_ = true;
    }
    // With 10 samples, p 99 gives 9.9, rounded up to rank 10 and index 9. For p 0 the rank is 0,
    // and taking 1 from it unsigned would wrap, hence the case below.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples_.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return samples_[std::min(index, samples_.size() - 1)];
}

double Latencies::mean() const
{
    if (samples_.empty())
        return 0;
    // The start value must be 0.0: an int 0 would make the sum drop its fraction at each addition.
    return std::accumulate(samples_.begin(), samples_.end(), 0.0) / static_cast<double>(samples_.size());
}

double Latencies::max() const
{
    return percentile(100);
}

std::string Latencies::summary() const
{
    char text[160];
    std::snprintf(text, sizeof text, "n %zu, mean %.3f ms, p50 %.3f ms, p99 %.3f ms, max %.3f ms", count(), mean(),
        percentile(50), percentile(99), max());
    return text;
}

std::string fixedText(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

ProcessSample sampleProcess(pid_t pid)
{
    ProcessSample sample;
    sample.at = Clock::now();
    const std::string dir = "/proc/" + std::to_string(pid);
    {
        std::ifstream stat(dir + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name may hold blanks; the fields after it are counted from its ')'.
        const std::size_t close = text.rfind(')');
        if (close != std::string::npos) {
            // Skips the ')' and the blank after it, so the first field read is number 3 of the
            // stat line.
            std::istringstream fields(text.substr(close + 2));
            std::string field;
            unsigned long long utime = 0;
            unsigned long long stime = 0;
            for (int i = 3; fields >> field; ++i) {
                if (i == 14)
                    utime = std::stoull(field);
                if (i == 15) {
                    stime = std::stoull(field);
                    break;
                }
            }
            // Fields 14 and 15 count clock ticks: at 100 ticks a second, 250 + 50 become 3 s.
            sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    {
        std::ifstream status(dir + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // The number parse skips leading blanks and stops before the unit, so "VmRSS: 2048 kB"
            // stores 2097152 bytes.
            const auto kib = [&line](const char* name, std::size_t& out) {
                if (line.rfind(name, 0) == 0)
                    out = std::stoull(line.substr(std::string(name).size())) * 1024;
            };
            kib("VmRSS:", sample.rssBytes);
            kib("VmHWM:", sample.peakRssBytes);
            if (line.rfind("Threads:", 0) == 0)
                sample.threads = std::stoi(line.substr(8));
        }
    }
    if (DIR* fds = ::opendir((dir + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] != '.')
                ++sample.descriptors;
        }
        ::closedir(fds);
    }
    return sample;
}

double cpuShare(const ProcessSample& from, const ProcessSample& to)
{
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    // 1.5 s of CPU time over 3 s gives 0.5; several busy threads can exceed 1.
    return wall > 0 ? (to.cpuSeconds - from.cpuSeconds) / wall : 0;
}

} // namespace bench

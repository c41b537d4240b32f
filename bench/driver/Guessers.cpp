// Login guessers from many addresses: the login throttle must cost the same per request however
// many clients it counts. Every 127.x.y.z is this machine's own, so each guess can come from an
// address of its own: first the throttle is filled with one failed login from each of many
// addresses, then a real user's requests are timed while guessers go on from further addresses.
#include "bench/driver/HttpClient.h"
#include "bench/driver/Stats.h"
#include "bench/driver/Workloads.h"
#include "store/PasswordCipher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <iostream>

namespace bench {

namespace {

// The n-th address of the guessers: 127.1.0.0 onwards.
asio::ip::address_v4 guesserAddress(std::uint32_t n)
{
    return asio::ip::address_v4((127u << 24) + (1u << 16) + n);
}

// One failed login from the address: the answer's status, or 0 when there was none.
asio::awaitable<int> guessFrom(
    asio::ip::address_v4 from, const tcp::endpoint& server, const std::string& credentials = "user:a guess")
{
    tcp::socket socket(co_await asio::this_coro::executor);
    try {
        socket.open(tcp::v4());
        socket.bind(tcp::endpoint(from, 0));
        co_await socket.async_connect(server, asio::use_awaitable);
        const std::string request = "GET /api/v1/monitor HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                    "Authorization: Basic "
            + store::encodeBase64(credentials) + "\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
        char head[12];
        co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
        co_return (head[9] - '0') * 100 + (head[10] - '0') * 10 + (head[11] - '0');
    } catch (const boost::system::system_error&) {
        co_return 0;
    }
}

} // namespace

void runRefusalTimes(const Target& target, const std::vector<std::string>& names, int tries)
{
    asio::io_context io(1);
    std::vector<Latencies> times(names.size());
    std::size_t others = 0; // answers that were no refusal of the login
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // Each try from an address of its own (127.2.0.0 onwards), so that the throttle,
            // which answers the sixth failure of an address at once, never counts; the names
            // take turns, so that a slow stretch of the machine falls on each alike.
            std::uint32_t next = 0;
            for (int round = 0; round < tries; ++round) {
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const auto from = asio::ip::address_v4((127u << 24) + (2u << 16) + next++);
                    const auto start = Clock::now();
                    const int status = co_await guessFrom(from, target.server, names[i] + ":not the password");
                    if (status == 401)
                        times[i].add(millisecondsSince(start));
                    else
                        ++others;
                }
            }
        },
        [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
    io.run();
    double lowest = 0;
    double highest = 0;
    std::cout << "RESULT refusals tries=" << tries << " others=" << others;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const double median = times[i].percentile(50);
        lowest = i == 0 ? median : std::min(lowest, median);
        highest = std::max(highest, median);
        std::cerr << "refusals: " << names[i] << ": " << times[i].summary() << '\n';
        std::cout << " p50_" << i << '=' << fixedText(median, 2);
    }
    std::cout << " spread=" << fixedText(lowest > 0 ? (highest / lowest - 1) * 100 : 0, 1) << std::endl;
}

void runLoginGuessers(const Target& target, std::uint32_t addresses, int guessers, double seconds)
{
    asio::io_context io(1);
    Latencies alone;
    Latencies beside;
    std::uint32_t next = 0; // the next guesser address
    std::size_t guesses = 0;
    std::size_t unanswered = 0;
    bool measuring = false;
    bool done = false;

    // A real user, logged in right, in a closed loop.
    const auto user = [&](Latencies& latencies, double forSeconds) -> asio::awaitable<void> {
        HttpClient client(co_await asio::this_coro::executor, target.server, target.credentials);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(forSeconds));
        while (Clock::now() < end) {
            const auto start = Clock::now();
            const Reply reply = co_await client.get("/api/v1/monitor");
            if (reply.status == 200)
                latencies.add(millisecondsSince(start));
        }
    };
    const auto guesser = [&]() -> asio::awaitable<void> {
        while (!done && (measuring || next < addresses)) {
            const int status = co_await guessFrom(guesserAddress(next++), target.server);
            ++guesses;
            if (status == 0)
                ++unanswered;
        }
    };

    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await user(alone, seconds);
            // Fill the throttle: one failed login from each address, 64 at a time.
            const auto filling = Clock::now();
            for (int i = 0; i < 64; ++i)
                asio::co_spawn(co_await asio::this_coro::executor, guesser(), asio::detached);
            while (next < addresses) {
                asio::steady_timer wait(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
                co_await wait.async_wait(asio::use_awaitable);
            }
            std::cerr << "guessers: " << addresses << " addresses failed a login in "
                      << fixedText(millisecondsSince(filling) / 1000, 1) << " s\n";
            // Then the user beside guessers that go on from further addresses.
            measuring = true;
            for (int i = 0; i < guessers; ++i)
                asio::co_spawn(co_await asio::this_coro::executor, guesser(), asio::detached);
            co_await user(beside, seconds);
            done = true;
        },
        [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
    io.run();
    std::cerr << "guessers: user alone " << alone.summary() << "; beside " << guessers << " guessers after "
              << addresses << " addresses " << beside.summary() << "; " << guesses << " guesses, " << unanswered
              << " unanswered\n";
    std::cout << "RESULT guessers addresses=" << addresses << " guessers=" << guessers << " guesses=" << guesses
              << " unanswered=" << unanswered << " base_p50=" << fixedText(alone.percentile(50), 2)
              << " base_p99=" << fixedText(alone.percentile(99), 2) << " p50=" << fixedText(beside.percentile(50), 2)
              << " p99=" << fixedText(beside.percentile(99), 2) << std::endl;
}

} // namespace bench

// pellidor-bench: the load driver of the web server's benchmarks. bench/run starts labsim and
// Pellidor on 127.0.0.1 and calls it once per measurement:
//
//   pellidor-bench port                      (prints a free port of 127.0.0.1)
//   pellidor-bench sql --db FILE --page list|observer --per action|operation --seconds S
//   pellidor-bench closed --port P --page list|observer|picture --seconds S [--credentials USER:PASSWORD]
//   pellidor-bench lab --port P --pid PID --ladder N1,N2,... --rate LOGINS/S --seconds S
//                      [--actions-per-hour A] [--p99-limit MS] [--processes K]
//   pellidor-bench lab-share ...             (one of K processes of a lab; started by lab)
//   pellidor-bench stopped --port P --pid PID --watchers W --browsers B --baseline S --seconds S
//   pellidor-bench memory --port P --pid PID --sessions N
//   pellidor-bench slow --port P --pid PID --idle I --trickle T --browsers B --baseline S --seconds S
//   pellidor-bench writer --port P --pid PID --db FILE --browsers B --phase S --phases K --pace S
//   pellidor-bench writer-lab --port P --pid PID --db FILE --sessions N --rate LOGINS/S --phase S --pace S
//   pellidor-bench watchers --port P --pid PID --db FILE --streams N --pollers M --poll S --phase S
//   pellidor-bench fill-history --state FILE --days D --interval S [--slots N]
//   pellidor-bench history --port P --repeat N
//   pellidor-bench downloads --port P --pid PID --downloads N
//   pellidor-bench guessers --port P --addresses N --guessers G --seconds S
//
// Each prints "RESULT <name> key=value ..." on standard output and its details on standard
// error. Credentials: user "user", password "pw" (what bench/run seeds), unless --credentials
// names others (an account's).
#include "bench/driver/Workloads.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Options = std::map<std::string, std::string>;

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0 || i + 1 >= argc)
            throw std::runtime_error("expected --name value, got " + word);
        options[word.substr(2)] = argv[++i];
    }
    return options;
}

std::string text(const Options& options, const std::string& name, const char* fallback = nullptr)
{
    const auto it = options.find(name);
    if (it != options.end())
        return it->second;
    if (!fallback)
        throw std::runtime_error("--" + name + " is needed");
    return fallback;
}

double number(const Options& options, const std::string& name, const char* fallback = nullptr)
{
    return std::stod(text(options, name, fallback));
}

int whole(const Options& options, const std::string& name, const char* fallback = nullptr)
{
    return std::stoi(text(options, name, fallback));
}

std::vector<std::string> textList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        items.push_back(text.substr(at, comma == std::string::npos ? comma : comma - at));
        at = comma == std::string::npos ? text.size() : comma + 1;
    }
    return items;
}

std::vector<int> wholeList(const std::string& text)
{
    std::vector<int> numbers;
    for (const std::string& item : textList(text))
        numbers.push_back(std::stoi(item));
    return numbers;
}

bench::Target target(const Options& options)
{
    bench::Target target;
    target.server = { boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(whole(options, "port")) };
    target.pid = whole(options, "pid", "0");
    if (const auto credentials = options.find("credentials"); credentials != options.end())
        target.credentials = credentials->second;
    return target;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        if (argc < 2)
            throw std::runtime_error(
                "usage: pellidor-bench "
                "port|sql|closed|lab|stopped|memory|slow|writer|writer-lab|watchers|fill-history|history|downloads|guessers"
                "|refusals"
                " --name value ...");
        const std::string command = argv[1];
        const Options options = parse(argc, argv);
        if (command == "port") {
            boost::asio::io_context io;
            boost::asio::ip::tcp::acceptor acceptor(io, { boost::asio::ip::make_address("127.0.0.1"), 0 });
            std::cout << acceptor.local_endpoint().port() << std::endl;
        } else if (command == "sql")
            bench::runSqlLimit(text(options, "db"), text(options, "page"),
                text(options, "per", "action") == "operation" ? bench::ConnectionPattern::perOperation
                                                              : bench::ConnectionPattern::perAction,
                number(options, "seconds", "5"));
        else if (command == "closed")
            bench::runClosedLoop(target(options), text(options, "page"), number(options, "seconds", "5"));
        else if (command == "lab")
            bench::runBusyLab(target(options), wholeList(text(options, "ladder")), number(options, "rate", "150"),
                number(options, "seconds", "40"), number(options, "actions-per-hour", "0.1"),
                number(options, "p99-limit", "50"), whole(options, "processes", "1"));
        else if (command == "lab-share")
            bench::runBusyLabShare(target(options), wholeList(text(options, "ladder")), number(options, "rate"),
                number(options, "seconds"), number(options, "actions-per-hour"),
                { whole(options, "index"), whole(options, "count"),
                    bench::Clock::time_point(bench::Clock::duration(std::stoll(text(options, "begin")))) });
        else if (command == "stopped")
            bench::runStoppedWatchers(target(options), whole(options, "watchers", "500"),
                whole(options, "browsers", "50"), number(options, "baseline", "20"), number(options, "seconds", "40"));
        else if (command == "memory")
            bench::runIdleSessionMemory(target(options), whole(options, "sessions", "10000"));
        else if (command == "slow")
            bench::runSlowClients(target(options), whole(options, "idle", "1000"), whole(options, "trickle", "50"),
                whole(options, "browsers", "50"), number(options, "baseline", "20"), number(options, "seconds", "40"));
        else if (command == "writer")
            bench::runWriterLatency(target(options), text(options, "db"), whole(options, "browsers", "200"),
                number(options, "phase", "15"), whole(options, "phases", "6"), number(options, "pace", "0.1"));
        else if (command == "writer-lab")
            bench::runWriterBesideLab(target(options), text(options, "db"), whole(options, "sessions", "10000"),
                number(options, "rate", "150"), number(options, "actions-per-hour", "0.1"),
                number(options, "phase", "20"), number(options, "pace", "0.05"));
        else if (command == "watchers")
            bench::runLabWatchers(target(options), text(options, "db"), whole(options, "streams", "10000"),
                whole(options, "pollers", "1000"), number(options, "poll", "2"), number(options, "phase", "30"));
        else if (command == "fill-history")
            bench::fillHistory(text(options, "state"), whole(options, "days", "7"), number(options, "interval", "10"),
                whole(options, "slots", "8"));
        else if (command == "history")
            bench::runHistoryQueries(target(options), whole(options, "repeat", "20"));
        else if (command == "guessers")
            bench::runLoginGuessers(target(options), static_cast<std::uint32_t>(whole(options, "addresses", "100000")),
                whole(options, "guessers", "8"), number(options, "seconds", "10"));
        else if (command == "refusals")
            bench::runRefusalTimes(target(options), textList(text(options, "names")), whole(options, "tries", "30"));
        else if (command == "downloads")
            bench::runHistoryDownloads(target(options), whole(options, "pid", "0"), whole(options, "downloads", "4"));
        else
            throw std::runtime_error("unknown command " + command);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "pellidor-bench: " << e.what() << '\n';
        return 1;
    }
}

// "Verify Port" and "Scan All Ports" without their windows, against listeners this test holds
// on 127.0.0.1: the prompt, the answer for a port that is held and for one just released, the
// scan's reports to its window, its cancel, and how far it may run ahead of the window.
#include "configtool/core/PortChecks.h"
#include "tests/configtoolcore/RecordingMessageBoxes.h"
#include "tests/support/TestSupport.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using boost::asio::ip::tcp;
using portcheck::PortScan;

namespace {

// A listener on the lowest port of 127.0.0.1 this process may take. The scan goes upward from
// port 1, so it reaches the port after a few ports, or after about a thousand without the
// rights for the ports below 1024.
tcp::acceptor lowestListener(boost::asio::io_context& io)
{
    for (int port = PortScan::kFirstPort; port <= PortScan::kLastPort; ++port) {
        tcp::acceptor acceptor(io);
        boost::system::error_code error;
        acceptor.open(tcp::v4(), error);
        if (!error)
            acceptor.bind(
                tcp::endpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)), error);
        if (!error)
            acceptor.listen(tcp::acceptor::max_listen_connections, error);
        if (!error)
            return acceptor;
    }
    throw std::runtime_error("no port of 127.0.0.1 to listen on");
}

// What the scan window is told, recorded from the scan's thread. With room, it says each port
// is shown as soon as it is reached, as a window keeping up does; without, it shows none.
class RecordingListener final : public portcheck::ScanListener {
public:
    void portReached(int port) override
    {
        {
            const std::lock_guard lock(mutex_);
            reached_.push_back(port);
        }
        if (onReached)
            onReached(port);
    }
    void portAllocated(int port) override
    {
        const std::lock_guard lock(mutex_);
        allocated_.push_back(port);
    }
    void finished() override
    {
        const std::lock_guard lock(mutex_);
        ++finished_;
    }
    void failed(std::exception_ptr) override
    {
        const std::lock_guard lock(mutex_);
        ++failed_;
    }

    std::vector<int> reached() const
    {
        const std::lock_guard lock(mutex_);
        return reached_;
    }
    std::vector<int> allocated() const
    {
        const std::lock_guard lock(mutex_);
        return allocated_;
    }
    int finishedCount() const
    {
        const std::lock_guard lock(mutex_);
        return finished_;
    }
    int failedCount() const
    {
        const std::lock_guard lock(mutex_);
        return failed_;
    }

    std::function<void(int)> onReached; // set before the scan starts

private:
    mutable std::mutex mutex_;
    std::vector<int> reached_;
    std::vector<int> allocated_;
    int finished_ = 0;
    int failed_ = 0;
};

// Ports first..last.
std::vector<int> portsFrom(int first, int last)
{
    std::vector<int> ports(static_cast<std::size_t>(last - first + 1));
    std::iota(ports.begin(), ports.end(), first);
    return ports;
}

} // namespace

TEST(PortChecks, PromptBeforeEitherCheck)
{
    const MessageRequest prompt = portcheck::serverNotActivePrompt();
    EXPECT_EQ(boxLine(prompt),
        "Information|information|Please make sure the Kinetra Web Server is not active!  You can control the server "
        "by going to the Server tab.");
    EXPECT_EQ(prompt.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(prompt.defaultAnswer, MessageAnswer::Cancel);

    RecordingMessageBoxes boxes;
    boxes.answers = { MessageAnswer::Ok, MessageAnswer::Cancel };
    EXPECT_TRUE(portcheck::confirmServerNotActive(boxes));
    EXPECT_FALSE(portcheck::confirmServerNotActive(boxes));
    EXPECT_EQ(boxes.shown, std::vector<std::string>(2, boxLine(prompt)));
}

TEST(PortChecks, VerifyTellsAHeldPortFromAReleasedOne)
{
    boost::asio::io_context io;
    tcp::acceptor listener(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const std::string port = std::to_string(listener.local_endpoint().port());

    RecordingMessageBoxes boxes;
    portcheck::verifyPort(boxes, port);
    listener.close();
    portcheck::verifyPort(boxes, port);
    EXPECT_EQ(boxes.shown,
        (std::vector<std::string> {
            "Information|information|Port:  " + port + "  is already allocated.  Please select another port!",
            "Information|information|Port:  " + port + "  is free.",
        }));

    // A port no probe can take is a fault for the exception handler, not an answer.
    EXPECT_THROW(portcheck::verifyPort(boxes, "70000"), std::invalid_argument);
    EXPECT_EQ(boxes.shown.size(), 2u);
}

TEST(PortChecks, ScanProgress)
{
    struct Case {
        int current;
        int progress;
    };
    const Case cases[] = {
        { 1, 0 },
        { 656, 0 }, // 0.9995 %: truncated
        { 657, 1 },
        { 32768, 50 },
        { 65534, 99 }, // 99.998 %
        { 65535, 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        EXPECT_EQ(portcheck::scanProgress(PortScan::kLastPort, PortScan::kFirstPort, c.current), c.progress);
    }
    EXPECT_EQ(portcheck::scanProgress(80, 80, 80), 0); // a range of one port
    EXPECT_EQ(portcheck::allocatedLine(8080), "Port:  8080  is already allocated");
}

// The scan reports every port in ascending order, a held one as allocated, once; a cancel
// lets it finish the port in hand and ends it before the next, with one finished().
TEST(PortChecks, ScanReportsAHeldPortAndStopsWhenCancelled)
{
    boost::asio::io_context io;
    const tcp::acceptor listener = lowestListener(io);
    const int held = listener.local_endpoint().port();
    ASSERT_LT(held, PortScan::kLastPort);

    RecordingListener window;
    PortScan scan(window);
    window.onReached = [&scan, held](int port) {
        scan.portShown();
        if (port == held + 1)
            scan.cancel();
    };
    scan.start();
    scan.join();

    EXPECT_EQ(window.reached(), portsFrom(PortScan::kFirstPort, held + 1));
    const std::vector<int> allocated = window.allocated();
    EXPECT_EQ(std::count(allocated.begin(), allocated.end(), held), 1);
    EXPECT_TRUE(std::is_sorted(allocated.begin(), allocated.end()));
    EXPECT_EQ(std::adjacent_find(allocated.begin(), allocated.end()), allocated.end());
    EXPECT_EQ(window.finishedCount(), 1);
    EXPECT_EQ(window.failedCount(), 0);
}

// A window that shows nothing holds the scan kMaxPortsAhead ports ahead; each port it shows
// lets one more through. A cancel ends a scan that waits for room; a new start begins again at
// port 1 with all the room, and the scan's end cancels it.
TEST(PortChecks, ScanWaitsForTheWindow)
{
    constexpr int ahead = PortScan::kMaxPortsAhead;
    RecordingListener window;
    const auto reachedCount = [&window] { return int(window.reached().size()); };
    // Time for a scan that does not wait to run on; a pass proves nothing on a slow machine,
    // but a fault shows on most runs.
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };
    // Where a closed port is not refused at once, as on Windows itself, each probe takes its
    // whole time-out: 512 of them take half a minute.
    const auto reaches = [&](int count) {
        return testsupport::eventually([&] { return reachedCount() >= count; }, std::chrono::minutes(2));
    };
    {
        PortScan scan(window);
        scan.start();
        ASSERT_TRUE(reaches(ahead));
        pause();
        EXPECT_EQ(reachedCount(), ahead);

        scan.portShown();
        ASSERT_TRUE(reaches(ahead + 1));
        pause();
        EXPECT_EQ(reachedCount(), ahead + 1);

        scan.cancel();
        scan.join();
        EXPECT_EQ(window.reached(), portsFrom(PortScan::kFirstPort, ahead + 1));
        EXPECT_EQ(window.finishedCount(), 1);

        scan.start();
        ASSERT_TRUE(reaches(2 * ahead + 1));
        pause();
        EXPECT_EQ(reachedCount(), 2 * ahead + 1);
        const std::vector<int> reached = window.reached();
        EXPECT_EQ(std::vector<int>(reached.begin() + ahead + 1, reached.end()), portsFrom(PortScan::kFirstPort, ahead));
    }
    EXPECT_EQ(window.finishedCount(), 2);
    EXPECT_EQ(window.failedCount(), 0);
}

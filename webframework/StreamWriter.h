// An event stream on one connection (Server-Sent Events): the head, then every event the
// application sends as a chunk, on the connection's strand, until the client goes, falls too far
// behind or does not take a write within the write time-out. Also the application's handle of
// it (StreamOutlet). A template over the connection (HttpConnection.h), whose strand, stream
// and socket it uses and whose life its handlers hold.
#pragma once

#include "webframework/EventStream.h"
#include "webframework/HttpServerImpl.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace webframework::detail {

// The most an event stream keeps for a client that does not read: beyond it the client is
// dropped (it reconnects and gets the whole picture again) rather than buffered without bound.
// One event alone may be larger: it is one whole picture, not a backlog.
constexpr std::size_t kStreamBacklog = 64 * 1024;

// The application's handle of an event stream: it hands what is sent to the server's outbox,
// which gives it to the stream on its connection's strand, and tells once the connection has gone.
template <typename Writer> class StreamOutlet final : public EventStream {
public:
    explicit StreamOutlet(const std::shared_ptr<Writer>& writer)
        : writer_(writer)
    {
    }
    using EventStream::send;
    bool send(std::shared_ptr<const std::string> text) override
    {
        if (ended_.load(std::memory_order_acquire))
            return false;
        const auto writer = writer_.lock();
        if (!writer)
            return false;
        writer->outbox().add(writer, std::move(text));
        return true;
    }
    bool open() const override { return !ended_.load(std::memory_order_acquire) && !writer_.expired(); }
    void end() { ended_.store(true, std::memory_order_release); }

private:
    std::weak_ptr<Writer> writer_; // shares the connection's ownership
    std::atomic<bool> ended_ { false };
};

// Everything here runs on the connection's strand.
template <typename Connection> class StreamWriter final : public EventQueue {
public:
    using Outlet = StreamOutlet<StreamWriter>;

    explicit StreamWriter(Connection& connection)
        : connection_(connection)
    {
    }

    // A handle for the stream's opener to keep; the stream starts once the opener has
    // answered with a head of "text/event-stream".
    std::shared_ptr<Outlet> outlet() { return std::make_shared<Outlet>(shared()); }

    // Writes the head, then watches the client and writes what has been queued meanwhile.
    void start(Response head, std::shared_ptr<Outlet> outlet)
    {
        outlet_ = std::move(outlet);
        Connection::makeChunkedHead(head, false);
        writing_ = true;
        armDeadline();
        connection_.writeChunkedHead(std::move(head), [self = shared()](boost::beast::error_code ec) {
            if (ec)
                return self->end();
            self->watchClient();
            self->writeNext();
        });
    }

    StreamOutbox& outbox() { return connection_.server().outbox; }

    void queueEvent(std::shared_ptr<const std::string> text) override
    {
        if (ended_)
            return;
        // A client that falls behind is dropped; one event larger than the backlog alone is not
        // falling behind, and goes out.
        if (!pending_.empty() && pendingBytes_ + text->size() > kStreamBacklog)
            return end();
        pendingBytes_ += text->size();
        pending_.push_back(std::move(text));
        if (!writing_)
            writeNext();
    }

private:
    // The connection's own ownership, pointing at this part of it: a handler holds the
    // connection exactly as one of the connection's own would.
    std::shared_ptr<StreamWriter> shared() { return { connection_.shared_from_this(), this }; }

    // A client of a stream sends nothing more: anything it sends, or its closing, ends it.
    void watchClient()
    {
        connection_.socket().async_wait(boost::asio::ip::tcp::socket::wait_read,
            [self = shared()](boost::beast::error_code) { self->end(); });
    }

    void writeNext()
    {
        if (ended_ || pending_.empty()) {
            writing_ = false;
            return;
        }
        // Everything queued goes out as one chunk, its texts written from where they are.
        writing_ = true;
        sending_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
        pending_.clear();
        pendingBytes_ = 0;
        std::vector<boost::asio::const_buffer> buffers;
        buffers.reserve(sending_.size());
        for (const auto& text : sending_)
            buffers.emplace_back(text->data(), text->size());
        armDeadline();
        boost::asio::async_write(connection_.stream(), boost::beast::http::make_chunk(buffers),
            [self = shared()](boost::beast::error_code ec, std::size_t) {
                // A stream keeps no buffer between events.
                std::vector<std::shared_ptr<const std::string>>().swap(self->sending_);
                if (ec)
                    return self->end();
                self->writeNext();
            });
    }

    // A write that the client does not take within the write time-out ends the stream. The
    // timer is left running across writes and looks at the write under way when it expires:
    // a cancel and a new wait for every event would cost two handlers and the timer queue's
    // work on each of ten thousand streams for one change of the lab.
    void armDeadline()
    {
        writeBegan_ = std::chrono::steady_clock::now();
        if (!deadlineArmed_)
            waitForDeadline(connection_.server().config.writeTimeout);
    }

    void waitForDeadline(std::chrono::steady_clock::duration after)
    {
        deadlineArmed_ = true;
        connection_.writeDeadline().expires_after(after);
        connection_.writeDeadline().async_wait([self = shared()](boost::beast::error_code ec) {
            self->deadlineArmed_ = false;
            if (ec || self->ended_ || !self->writing_)
                return;
            const auto taken = std::chrono::steady_clock::now() - self->writeBegan_;
            const auto limit = self->connection_.server().config.writeTimeout;
            if (taken >= limit)
                return self->end();
            self->waitForDeadline(limit - taken);
        });
    }

    void end()
    {
        if (ended_)
            return;
        ended_ = true;
        if (outlet_)
            outlet_->end();
        connection_.writeDeadline().cancel(); // its wait holds the connection
        std::deque<std::shared_ptr<const std::string>>().swap(pending_);
        pendingBytes_ = 0;
        connection_.closeSocket();
    }

    Connection& connection_;
    std::shared_ptr<Outlet> outlet_; // set once the stream has started
    bool deadlineArmed_ = false; // the deadline waits
    std::chrono::steady_clock::time_point writeBegan_; // of the write under way
    std::deque<std::shared_ptr<const std::string>> pending_; // events not yet written
    std::size_t pendingBytes_ = 0;
    std::vector<std::shared_ptr<const std::string>> sending_; // the chunk being written
    bool writing_ = false;
    bool ended_ = false;
};

} // namespace webframework::detail

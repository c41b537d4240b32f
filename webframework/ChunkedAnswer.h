// An answer in pieces on one connection (the BodyWriter a worker's service writes to): the head,
// then the body in chunks, then the last chunk, and the connection closes. The worker adds pieces
// under a mutex and waits while the client holds kBuffer unread; the connection's strand writes
// them. A template over the connection (HttpConnection.h), whose strand and stream it writes on
// and whose life its handlers hold.
#pragma once

#include "webframework/BodyWriter.h"
#include "webframework/HttpServerImpl.h"
#include "webframework/WorkerPool.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace webframework::detail {

template <typename Connection> class ChunkedAnswer final : public BodyWriter {
public:
    explicit ChunkedAnswer(Connection& connection)
        : connection_(connection)
    {
    }

    // On the worker: the head goes out on the strand, and the pieces after it.
    void begin(Response head) override
    {
        {
            std::lock_guard lock(mutex_);
            begun_ = true;
            writing_ = true; // until the head is out
        }
        Connection::makeChunkedHead(head, true);
        connection_.post([self = shared(), head = std::move(head)]() mutable {
            self->armDeadline();
            self->connection_.writeChunkedHead(std::move(head), [self](boost::beast::error_code ec) {
                self->connection_.writeDeadline().cancel();
                if (ec)
                    return self->fail();
                self->writeNext();
            });
        });
    }

    bool write(std::string piece) override
    {
        std::unique_lock lock(mutex_);
        // Waiting for the client is a wait of page work: the pool serves others meanwhile. A
        // server that stops writes no more.
        const BlockingScope waiting;
        while (!taken_.wait_for(lock, std::chrono::milliseconds(200),
            [this] { return ended_ || bytes_ < BodyWriter::kBuffer || connection_.server().stopping; })) { }
        if (ended_ || connection_.server().stopping)
            return false;
        bytes_ += piece.size();
        pending_.push_back(std::move(piece));
        if (!writing_) {
            writing_ = true;
            connection_.post([self = shared()] { self->writeNext(); });
        }
        return true;
    }

    // On the worker, after the service: true when it began an answer here, whose last chunk
    // then follows the pieces still pending.
    bool end()
    {
        std::lock_guard lock(mutex_);
        if (!begun_)
            return false;
        finishing_ = true;
        if (!writing_) {
            writing_ = true;
            connection_.post([self = shared()] { self->writeNext(); });
        }
        return true;
    }

private:
    // The connection's own ownership, pointing at this part of it: a handler holds the
    // connection exactly as one of the connection's own would.
    std::shared_ptr<ChunkedAnswer> shared() { return { connection_.shared_from_this(), this }; }

    void writeNext()
    {
        namespace http = boost::beast::http;
        std::unique_lock lock(mutex_);
        if (ended_)
            return;
        if (pending_.empty()) {
            writing_ = false;
            if (!finishing_)
                return;
            ended_ = true;
            lock.unlock();
            armDeadline();
            boost::asio::async_write(connection_.stream(), http::make_chunk_last(),
                [self = shared()](boost::beast::error_code, std::size_t) {
                    self->connection_.writeDeadline().cancel();
                    self->connection_.closeSocket();
                });
            return;
        }
        sending_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
        pending_.clear();
        lock.unlock();
        std::vector<boost::asio::const_buffer> buffers;
        std::size_t bytes = 0;
        for (const auto& piece : sending_) {
            buffers.emplace_back(piece.data(), piece.size());
            bytes += piece.size();
        }
        armDeadline();
        boost::asio::async_write(connection_.stream(), http::make_chunk(buffers),
            [self = shared(), bytes](boost::beast::error_code ec, std::size_t) {
                self->connection_.writeDeadline().cancel();
                std::vector<std::string>().swap(self->sending_);
                {
                    std::lock_guard taken(self->mutex_);
                    self->bytes_ -= bytes;
                }
                self->taken_.notify_all();
                if (ec)
                    return self->fail();
                self->writeNext();
            });
    }

    // A client that does not take a piece within the write time-out ends the answer.
    void armDeadline()
    {
        connection_.writeDeadline().expires_after(connection_.server().config.writeTimeout);
        connection_.writeDeadline().async_wait([self = shared()](boost::beast::error_code ec) {
            if (!ec)
                self->fail();
        });
    }

    void fail()
    {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            pending_.clear();
        }
        taken_.notify_all();
        connection_.closeSocket();
    }

    Connection& connection_;
    std::vector<std::string> sending_; // the chunk being written (strand only)

    std::mutex mutex_; // guards the members below
    std::condition_variable taken_; // the client took a piece, or the answer ended
    std::deque<std::string> pending_; // pieces not yet written
    std::size_t bytes_ = 0; // pending and being written
    bool begun_ = false;
    bool writing_ = false; // the head or a chunk is being written, or a write is posted
    bool finishing_ = false; // the service has ended: the last chunk follows the pending ones
    bool ended_ = false; // the client went, or the whole body is out
};

} // namespace webframework::detail

// A webhook receiver on a free port of 127.0.0.1 for the notification tests: it keeps every
// POST it is sent and answers each with the status the test sets (200 unless told); over
// HTTPS with a certificate given.
#pragma once

#include "tests/support/TestCertificates.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace servertest {

struct ReceivedPost {
    std::string target;
    std::string contentType;
    std::string signature; // X-Pellidor-Signature
    std::string body;
    int answered = 0; // the status it was answered with
};

class WebhookReceiver {
public:
    explicit WebhookReceiver(std::optional<testsupport::CertificateFiles> tls = std::nullopt);
    ~WebhookReceiver();
    WebhookReceiver(const WebhookReceiver&) = delete;
    WebhookReceiver& operator=(const WebhookReceiver&) = delete;

    unsigned short port() const { return port_; }
    std::string url() const; // http://127.0.0.1:PORT/hook, or https://...
    // The status the next posts are answered with.
    void answerWith(int status) { status_ = status; }
    std::vector<ReceivedPost> posts() const;
    // Waits until the posts satisfy the condition; false when the time ran out first.
    bool waitFor(const std::function<bool(const std::vector<ReceivedPost>&)>& condition,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    unsigned short port_ = 0;
    std::atomic<int> status_ { 200 };
    std::thread thread_;
};

} // namespace servertest

// test_slapd: the tests' throw-away slapd (Slapd.h) for tests that are not C++ (the browser
// tests): started with directoryLdif()'s people, it tells its addresses and CA file as one
// JSON line on standard output, {"ldapUrl", "ldapsUrl", "caFile"}, and stops, its folder
// removed, when standard input ends or it is asked to (SIGTERM, SIGINT).
#include "json/Json.h"
#include "tests/support/Slapd.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopAsked = 0;

void askStop(int)
{
    stopAsked = 1;
}

} // namespace

int main()
{
    // Without SA_RESTART: the read below returns when a signal comes.
    struct sigaction action {};
    action.sa_handler = &askStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    try {
        servertest::Slapd slapd;
        json::Writer json;
        json.beginObject();
        json.key("ldapUrl").text(slapd.ldapUrl());
        json.key("ldapsUrl").text(slapd.ldapsUrl());
        json.key("caFile").text(slapd.caFile());
        json.endObject();
        std::cout << json.take() << std::endl;
        char buffer[256];
        while (!stopAsked && ::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
    } catch (const std::exception& e) {
        std::cerr << "test_slapd: " << e.what() << '\n';
        return 1;
    }
    return 0;
}

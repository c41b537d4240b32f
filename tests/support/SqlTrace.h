// Every SQL statement that the connections this process opens while a SqlTrace lives run, in
// order, as SQLite received its text (a connection opened before it is not traced). For tests
// that hold statements against the literal texts that other programs' files depend on. One at
// a time, on one thread.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class SqlTrace {
public:
    SqlTrace();
    ~SqlTrace();
    SqlTrace(const SqlTrace&) = delete;
    SqlTrace& operator=(const SqlTrace&) = delete;

    // The statements so far, and forgets them.
    std::vector<std::string> take();
};

} // namespace testsupport

// A prepared statement that binds its values and steps through every row of its result: for
// the server's own database, whose statements take parameters and read many rows. (The lab's
// file is read through CppSQLite3Query, one first row at a time, with its fixed texts.) Every
// failure is a CppSQLite3Exception with SQLite's own message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace store {

class CppSQLite3DB;

class Statement {
public:
    Statement(CppSQLite3DB& db, std::string_view sql);
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement(); // finalizes; never throws

    // Parameters are numbered from 1; an empty optional binds NULL.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::optional<std::string>& text);
    Statement& bind(int index, const std::optional<double>& value);
    Statement& bindNull(int index);

    // The next row: true while there is one.
    bool step();
    // Runs the statement to its end; the rows it changed.
    int run();
    // Ready to run again with new values (the bindings stay until rebound).
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<double> optionalReal(int column) const;
    // The result's columns: how many, each one's name, and whether a row's value is whole.
    int columnCount() const;
    std::string columnName(int column) const;
    bool isInteger(int column) const;

private:
    [[noreturn]] void fail(int result) const;

    CppSQLite3DB& db_;
    sqlite3_stmt* statement_ = nullptr; // owned
};

} // namespace store

/*
 * Keeps a registry in memory as a list of keys, each with a list of values, and converts it from
 * and to the registry export text. Loading passes the file's content to the parser, which joins
 * continued lines, checks each entry and stores it through the same routine that the write methods
 * use. Lookups scan the lists in order without regard to ASCII case. Changes stay in memory until
 * the registry is saved, which renders all of it again and swaps the result in by a rename.
 */
#include "platform/RegistryFile.h"
#include "platform/Utf8Path.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Written at the top of each rendered file; on reading, "REGEDIT4" is accepted in its place.
const char* const kHeader = "Windows Registry Editor Version 5.00";

// The size check comes first because std::equal reads as many characters of b as a has. Only A to
// Z are folded, so other UTF-8 bytes must match exactly.
bool equalsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::string readQuoted(const std::string& text, size_t& pos, int lineNumber)
{
    // A backslash makes the next character literal, whatever it is: "C:\\x" gives C:\x, and \"
    // does not end the text. A backslash at the end of the line leaves the quote unclosed.
    std::string result;
    for (++pos; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"') {
            ++pos;
            return result;
        }
        if (c == '\\') {
            if (++pos >= text.size())
                break;
            result += text[pos];
        } else {
            result += c;
        }
    }
    throw RegistryError("registry file line " + std::to_string(lineNumber) + ": unclosed quote");
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// dword: eight hex digits; hex and hex(N): hex byte pairs separated by commas.
bool wellFormedData(const std::string& type, const std::string& data)
{
    if (type == "dword")
        return data.size() == 8 && std::all_of(data.begin(), data.end(), isHexDigit);
    // More than five characters means at least one digit between the parentheses: "hex(2)" passes,
    // "hex()" does not.
    const bool hexType = type == "hex"
        || (type.size() > 5 && type.rfind("hex(", 0) == 0 && type.back() == ')'
            && std::all_of(type.begin() + 4, type.end() - 1, isHexDigit));
    if (!hexType)
        return false;
    // Each step covers a pair and its comma. "01,02" is checked at 0 and 3 and passes; "01,2"
    // fails at 3, where the second digit is missing. Empty data passes, and so does a comma after
    // the last pair.
    for (size_t i = 0; i < data.size(); i += 3) {
        if (i + 2 > data.size() || !isHexDigit(data[i]) || !isHexDigit(data[i + 1]))
            return false;
        if (i + 2 < data.size() && data[i + 2] != ',')
            return false;
    }
    return true;
}

// The inverse of readQuoted: it escapes just the backslash and the quote, so a rendered text reads
// back unchanged.
std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    return result + '"';
}

} // namespace

std::string RegistryFile::defaultPath()
{
    const char* path = std::getenv("PELLIDOR_REGISTRY");
    return path && *path ? path : "/etc/pellidor/registry.reg";
}

RegistryFile RegistryFile::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    // An empty file leaves content empty, which parse turns into an empty registry.
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad())
        throw RegistryError("registry file " + path + " cannot be read");
    return parse(content.str());
}

RegistryFile RegistryFile::parse(const std::string& content)
{
    // Physical lines, CR LF or LF, joined where a hex value continues with a trailing '\'.
    std::vector<std::pair<int, std::string>> lines;
    {
        std::istringstream in(content);
        std::string line;
        int number = 0;
        bool continues = false;
        while (std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // A UTF-8 byte order mark would otherwise make the header comparison fail.
            if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0)
                line.erase(0, 3);
            // A joined line keeps the number of its first physical line, so errors name the line
            // where the value begins.
            if (continues)
                lines.back().second += trimmed(line);
            else
                lines.emplace_back(number, line);
            std::string& last = lines.back().second;
            // The test looks at the joined line, so the third and later pieces still find the
            // "=hex" of the first.
            continues = !last.empty() && last.back() == '\\' && last.find("=hex") != std::string::npos;
            if (continues)
                last.pop_back();
        }
    }

    RegistryFile registry;
    bool headerSeen = false;
    // Points into the registry's key vector, which may move when a key is added. It stays valid
    // because keys are added only at a section line, which sets it anew.
    Key* current = nullptr;
    for (const auto& [number, raw] : lines) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';')
            continue;
        if (!headerSeen) {
            if (line != kHeader && line != "REGEDIT4")
                throw RegistryError("registry file does not start with \"" + std::string(kHeader) + "\"");
            headerSeen = true;
            continue;
        }
        if (line[0] == '[') {
            // The minimum of three characters rejects "[]" and guarantees that name[0] below
            // exists.
            if (line.back() != ']' || line.size() < 3)
                throw RegistryError("registry file line " + std::to_string(number) + ": malformed key");
            const std::string name = line.substr(1, line.size() - 2);
            // A section such as [-HKEY_X] deletes a key: it creates nothing here, and a value line
            // following it is rejected for want of a current key.
            current = name[0] == '-' ? nullptr : &registry.makeKey(name);
            continue;
        }
        if (!current)
            throw RegistryError("registry file line " + std::to_string(number) + ": value outside a key");

        size_t pos = 0;
        std::string name;
        // '@' is the key's default value, kept under the empty name; toText turns that name back
        // into '@'.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            name = readQuoted(line, pos, number);
        } else {
            throw RegistryError("registry file line " + std::to_string(number) + ": malformed value");
        }
        if (pos >= line.size() || line[pos] != '=')
            throw RegistryError("registry file line " + std::to_string(number) + ": '=' expected");
        ++pos;
        const std::string rest = line.substr(pos);
        Value value;
        if (!rest.empty() && rest[0] == '"') {
            size_t quotePos = pos;
            value.type = "sz";
            value.data = readQuoted(line, quotePos, number);
            // Only blanks may follow the closing quote; even a comment there is an error.
            if (!trimmed(line.substr(quotePos)).empty())
                throw RegistryError("registry file line " + std::to_string(number) + ": text after value");
        } else if (rest == "-") {
            continue; // a deletion: nothing to keep
        } else {
            // "dword:0000000a" splits into type "dword" and data "0000000a". The data is not
            // trimmed, so a blank after the colon makes it malformed.
            const auto colon = rest.find(':');
            if (colon == std::string::npos || colon == 0)
                throw RegistryError("registry file line " + std::to_string(number) + ": malformed value");
            value.type = rest.substr(0, colon);
            value.data = rest.substr(colon + 1);
            if (!wellFormedData(value.type, value.data))
                throw RegistryError(
                    "registry file line " + std::to_string(number) + ": malformed " + value.type + " value");
        }
        registry.setValue(current->name, name, std::move(value));
    }
    // Reached without a header only if each line was blank or a comment. Blank lines alone count
    // as an empty registry, comments alone do not.
    if (!headerSeen && !lines.empty()) {
        const bool blank
            = std::all_of(lines.begin(), lines.end(), [](const auto& l) { return trimmed(l.second).empty(); });
        if (!blank)
            throw RegistryError("registry file has no header");
    }
    return registry;
}

// The pointer is good only until the next key is added, since that may move the vector's elements.
RegistryFile::Key* RegistryFile::findKey(const std::string& key)
{
    for (Key& k : keys_)
        if (equalsNoCase(k.name, key))
            return &k;
    return nullptr;
}

const RegistryFile::Key* RegistryFile::findKey(const std::string& key) const
{
    // The cast lets both overloads share one search, which itself changes nothing.
    return const_cast<RegistryFile*>(this)->findKey(key);
}

RegistryFile::Key& RegistryFile::makeKey(const std::string& key)
{
    if (Key* existing = findKey(key))
        return *existing;
    keys_.push_back(Key { key, {} });
    return keys_.back();
}

// A repeated name replaces the earlier value but keeps its place and first spelling, so the last
// duplicate in a file wins.
void RegistryFile::setValue(const std::string& key, const std::string& name, Value value)
{
    Key& k = makeKey(key);
    for (auto& [existingName, existing] : k.values) {
        if (equalsNoCase(existingName, name)) {
            existing = std::move(value);
            return;
        }
    }
    k.values.emplace_back(name, std::move(value));
}

bool RegistryFile::keyExists(const std::string& key) const
{
    return findKey(key) != nullptr;
}

bool RegistryFile::valueExists(const std::string& key, const std::string& name) const
{
    const Key* k = findKey(key);
    if (!k)
        return false;
    return std::any_of(k->values.begin(), k->values.end(), [&](const auto& v) { return equalsNoCase(v.first, name); });
}

std::string RegistryFile::readString(const std::string& key, const std::string& name) const
{
    if (const Key* k = findKey(key)) {
        for (const auto& [valueName, value] : k->values) {
            if (!equalsNoCase(valueName, name))
                continue;
            if (value.type != "sz")
                throw RegistryError("Invalid data type for '" + name + "'");
            return value.data;
        }
    }
    // A missing key and a missing value end in this same error.
    throw RegistryError("registry value '" + name + "' does not exist");
}

void RegistryFile::writeString(const std::string& key, const std::string& name, const std::string& text)
{
    // The export format has no escape for line breaks inside a text value.
    if (text.find_first_of("\r\n") != std::string::npos || name.find_first_of("\r\n") != std::string::npos)
        throw RegistryError("a registry text cannot hold a line break");
    setValue(key, name, Value { "sz", text });
}

void RegistryFile::writeDword(const std::string& key, const std::string& name, unsigned value)
{
    // Eight digits and the terminating null. The padding gives the eight digits that
    // wellFormedData demands: 10 becomes "0000000a".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", value);
    setValue(key, name, Value { "dword", hex });
}

// Comments and deletion entries were dropped by parse, so they do not reappear. Text values are
// escaped again here; other types go out exactly as they were read.
std::string RegistryFile::toText() const
{
    std::string text = std::string(kHeader) + "\n";
    for (const Key& k : keys_) {
        text += "\n[" + k.name + "]\n";
        for (const auto& [name, value] : k.values) {
            text += name.empty() ? "@" : quoted(name);
            text += '=';
            text += value.type == "sz" ? quoted(value.data) : value.type + ":" + value.data;
            text += '\n';
        }
    }
    return text;
}

void RegistryFile::save(const std::string& path) const
{
    // A name of its own for each writer, so that two never write into the same temporary file.
    const std::string temporary
        = path + ".tmp" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    {
        // The inner block closes the stream before the rename, as Windows may refuse to rename an
        // open file.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << toText();
        // Stream errors persist, so this one test also catches a failed open or an earlier failed
        // write, before the existing file is touched.
        if (!out.flush())
            throw RegistryError("cannot write registry file " + temporary);
    }
    std::error_code error; // filesystem's rename replaces an existing file on every platform
    std::filesystem::rename(utf8Path(temporary), utf8Path(path), error);
    if (error) {
        // The old registry file stays in place when the rename fails, and only the temporary one
        // is removed.
        std::remove(temporary.c_str());
        throw RegistryError("cannot replace registry file " + path);
    }
}

} // namespace platform

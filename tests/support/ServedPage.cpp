#include "tests/support/ServedPage.h"

#include <cctype>
#include <filesystem>
#include <regex>
#include <stdexcept>

namespace pagetest {

namespace {

std::string unescape(std::string text)
{
    // The ampersand comes last so that text is unescaped once only: "&amp;lt;" ends as "&lt;" and
    // not as "<".
    static const std::pair<const char*, const char*> kEntities[]
        = { { "&lt;", "<" }, { "&gt;", ">" }, { "&quot;", "\"" }, { "&#39;", "'" }, { "&amp;", "&" } };
    for (const auto& [entity, character] : kEntities) {
        for (auto at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1))
            text.replace(at, std::string(entity).size(), character);
    }
    return text;
}

std::string formEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because isalnum does not accept negative values and the shift must give an index
    // from 0 to 15. A slash, 0x2F, becomes "%2F" and a space "%20".
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

} // namespace

LabServer::LabServer(
    const std::vector<std::string>& launcher, const std::function<void(servertest::LabFolder&)>& prepare)
    : port(servertest::freePort())
{
    lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
    const auto filled
        = servertest::run({ servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
    if (filled.exitCode != 0)
        throw std::runtime_error("labsim run failed: " + filled.err);
    // Dates in the C locale's form, whatever the machine's.
    servertest::EnvChanges env = lab.env();
    env["LC_ALL"] = "C";
    if (!launcher.empty()) {
        namespace fs = std::filesystem;
        const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
            | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
        fs::permissions(lab.dir().path(), fs::perms::all, fs::perm_options::add);
        for (const auto& entry : fs::recursive_directory_iterator(lab.dir().path()))
            fs::permissions(entry.path(), entry.is_directory() ? fs::perms::all : readWrite, fs::perm_options::add);
    }
    if (prepare)
        prepare(lab);
    process.emplace(env, std::vector<std::string> {}, launcher);
    if (!process->waitListening(port))
        throw std::runtime_error("Pellidor did not start listening");
}

// login is given the member because the parameter has been moved from by then; this relies on
// credentials_ being declared before url_.
ServedPage::ServedPage(unsigned short port, std::string credentials)
    : port_(port)
    , credentials_(std::move(credentials))
    , url_(servertest::login(port, credentials_))
{
    if (!url_.empty())
        load();
}

servertest::Response ServedPage::load()
{
    auto response = servertest::request(port_, servertest::http::verb::get, url_, credentials_);
    html_ = response.body();
    return response;
}

servertest::Response ServedPage::submit(
    const std::string& control, const std::string& event, const std::map<std::string, std::string>& values)
{
    // The three fields with underscores are set after this copy, so they win over entries of the
    // same name in values.
    std::map<std::string, std::string> fields = values;
    std::smatch serial;
    if (!std::regex_search(html_, serial, std::regex("name=\"__page\" value=\"([0-9]+)\"")))
        throw std::runtime_error("the page has no serial: " + html_.substr(0, 300));
    fields["__page"] = serial[1];
    fields["__control"] = control;
    fields["__event"] = event;
    // A value from the caller wins over the page's selection; with nothing selected the list box
    // is sent as -1.
    if (!values.count("IWDevicebox1") && exists("IWDevicebox1"))
        fields["IWDevicebox1"] = std::to_string(selectedIndex("IWDevicebox1"));
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(value);
    auto response = servertest::request(port_, servertest::http::verb::post, url_, credentials_, body);
    // After a redirect html_ holds the page fetched anew, while the response returned is still
    // that of the POST.
    if (response.result() == servertest::http::status::see_other)
        load();
    else
        html_ = response.body();
    return response;
}

std::string ServedPage::tag(const std::string& id) const
{
    // The leading space keeps attributes that merely end in id, such as data-id, from matching.
    const auto at = html_.find(" id=\"" + id + "\"");
    if (at == std::string::npos)
        return {};
    const auto start = html_.rfind('<', at);
    return html_.substr(start, html_.find('>', at) - start + 1);
}

bool ServedPage::disabled(const std::string& id) const
{
    // Only the bare attribute counts, not one with a value; an unknown id has an empty tag and
    // gives false.
    return std::regex_search(tag(id), std::regex("\\sdisabled[\\s>]"));
}

bool ServedPage::hidden(const std::string& id) const
{
    return std::regex_search(tag(id), std::regex("\\shidden[\\s>]"));
}

std::string ServedPage::text(const std::string& id) const
{
    const std::string start = tag(id);
    if (start.empty())
        return {};
    const auto from = html_.find(start) + start.size();
    return unescape(html_.substr(from, html_.find('<', from) - from));
}

std::string ServedPage::attribute(const std::string& id, const std::string& name) const
{
    std::smatch match;
    const std::string start = tag(id);
    // The name goes into the pattern unescaped, so it must hold no characters special to regular
    // expressions. A missing attribute and an empty one both give an empty string.
    if (name.empty() || !std::regex_search(start, match, std::regex("\\s" + name + "=\"([^\"]*)\"")))
        return {};
    return unescape(match[1]);
}

std::vector<std::string> ServedPage::options(const std::string& id) const
{
    const auto from = html_.find(tag(id));
    const std::string list = html_.substr(from, html_.find("</select>", from) - from);
    std::vector<std::string> entries;
    const std::regex option("<option value=\"([0-9]+)\"( selected)?>([^<]*)</option>");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), option); it != std::sregex_iterator(); ++it)
        entries.push_back(unescape((*it)[3]));
    return entries;
}

int ServedPage::selectedIndex(const std::string& id) const
{
    const auto from = html_.find(tag(id));
    const std::string list = html_.substr(from, html_.find("</select>", from) - from);
    std::smatch match;
    // The result is the value attribute of the selected option, not its place counted in the list.
    if (!std::regex_search(list, match, std::regex("<option value=\"(-?[0-9]+)\" selected>")))
        return -1;
    return std::stoi(match[1]);
}

std::string ServedPage::alert() const
{
    return attribute("iw-alert", "data-message");
}

} // namespace pagetest

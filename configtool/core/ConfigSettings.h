// What the main window does with the web server's settings, apart from its widgets: loading
// them at creation, the checks of the first showing that decide whether the tool can run at
// all, and saving. It decides which box the user sees for each outcome and when the program
// must end; the window supplies the fields, the Server tab's refresh and the ending itself.
// Plain C++, so both faces share it and it is tested without a window.
#pragma once

#include "store/ServerSettings.h"

#include <functional>
#include <string>

class MessageBoxes;

class ConfigSettings {
public:
    // What the window's fields show and a save writes back (UTF-8); the password in plain text.
    // The row holds 8-bit texts: what is UTF-8 shows as UTF-8 (the tool writes it), anything
    // else as the outside application's Windows-1252. A text a save finds as it was shown goes
    // back byte for byte; an edited one is written in the code page it was read in, or in
    // UTF-8 when it holds characters that code page lacks.
    struct Fields {
        std::string port;
        std::string user;
        std::string password;
        bool debug = false;
    };

    explicit ConfigSettings(MessageBoxes& boxes);

    // The creation's steps, in one guard: prepare (the window's own set-up), the pass phrase,
    // locating the database, loading the row and making its password plain, then show with
    // the fields. Any error ends the steps at once with "Error during startup..."; a load the
    // store reported as failed goes on, and ends the program at the first showing.
    void load(const std::function<void()>& prepare, const std::function<void(const Fields&)>& show);

    // The first showing's checks: the load succeeded, the outside application's program file
    // is beside the database and is not one of the versions the server cannot work with.
    // refresh runs once the file is found, before its version is read. True when the program
    // must end; the reason has been shown, except for a failed load, which showed its own.
    bool firstShowing(const std::function<void()>& refresh);

    // Stores the fields (the password enciphered, an empty one left empty) and shows the
    // outcome: the reminder to restart the web server, or the database error. True when the
    // row was written.
    bool save(const Fields& fields);

    // The plain password after the load, its stored form after a save.
    const store::ServerSettings& settings() const { return settings_; }
    bool loadFailed() const { return loadFailed_; }

private:
    // A text of the row as the fields show it, and the bytes it stands for.
    struct ShownText {
        std::string bytes;
        std::string text; // UTF-8
        bool windows1252 = false; // read in the outside application's code page
    };
    static ShownText shown(const std::string& bytes);
    // The bytes of a field's text; updates what the field stands for.
    static std::string bytesOf(const std::string& text, ShownText& field);

    MessageBoxes& boxes_;
    std::string passPhrase_; // copy of the cipher pass phrase, taken by load()
    store::ServerSettings settings_;
    bool loadFailed_ = false; // the store could not read the row: the program ends when shown
    ShownText port_, user_, password_; // the password in plain text
};

/*
 * Keeps accounts, tokens, directory users and the people trail as rows of one SQLite database,
 * each store method borrowing the connection through withConnection for the length of one lambda.
 * Reads share column lists, and the row readers take their values from them by position. A change
 * to an account or a token that the trail records runs in one transaction: the rows change,
 * addChange writes and chains the entry, and the commit comes last, so neither is kept without the
 * other. Names and passwords are checked, and passwords hashed, before the connection is taken.
 * Login and last-use times are plain updates outside the trail.
 */
#include "people/AccountStore.h"

#include "history/StateDatabase.h"
#include "platform/SystemInfo.h"
#include "store/Statement.h"
#include "store/Transaction.h"

#include <ctime>

namespace people {

using store::Statement;

namespace {

constexpr std::size_t kTokenBytes = 32;
// nameRefusal spells this limit out as 64 in its text, so the two have to change together.
constexpr std::size_t kLongestName = 64;

// A null column becomes an empty optional, so "never logged in", "never used" and "never expires"
// stay apart from a stored time, even a stored zero.
std::optional<SystemClock::time_point> optionalTime(const Statement& row, int column)
{
    if (row.isNull(column))
        return std::nullopt;
    return history::storedTime(row.integer(column));
}

// A moment for the trail's detail, in UTC: "2027-01-17 07:50 UTC".
std::string utcText(SystemClock::time_point at)
{
    const std::tm parts = platform::utcTime(SystemClock::to_time_t(at));
    // The form has 20 characters, so with its closing NUL it takes 21 of these 32 bytes. Seconds
    // are dropped.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &parts);
    return text;
}

// addAccount and addToken call this before they touch the database, so a bad name costs neither a
// password hash nor a transaction.
void checkName(const std::string& name, std::string_view what)
{
    if (const std::string refusal = nameRefusal(name, what); !refusal.empty())
        throw PeopleError(refusal);
}

// Being noreturn, it lets removeAccount use the account it looked up right after the check. The
// exception leaves the caller's lambda before its commit is reached.
[[noreturn]] void noAccount(const std::string& name)
{
    throw PeopleError("There is no account named '" + name + "'.");
}

// Writes one entry of the people trail and its entry in the trail's chain, inside the caller's
// transaction.
void addChange(history::StateDatabase& database, store::CppSQLite3DB& db, const Actor& actor, const char* action, const std::string& subject,
    const std::string& detail)
{
    // The entry itself takes parameters 1 to 6, and bindActor fills the five actor columns from 7
    // on. A new column must not split or shift that second run without changing the start index
    // given to bindActor.
    Statement insert(db,
        "insert into people_trail (at, actor, address, action, subject, detail, actor_kind, actor_account,"
        " actor_token, actor_token_name, actor_dn) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    const labmodel::ActorRecord who = labmodel::actorRecordOf(actor);
    insert.bind(1, history::storedMilliseconds(SystemClock::now())).bind(2, who.name).bind(3, actor.address);
    insert.bind(4, action).bind(5, subject).bind(6, detail);
    history::bindActor(insert, 7, who);
    insert.run();
    // Read on the same connection directly after the insert, because a later insert would replace
    // the value. The chain entry is made for exactly this row.
    Statement id(db, "select last_insert_rowid();");
    id.step();
    database.chainRow(db, "people", "people_trail", id.integer(0));
}

void checkPassword(std::string_view password)
{
    if (const std::string refusal = passwordRefusal(password); !refusal.empty())
        throw PeopleError(refusal);
}

bool accountExists(store::CppSQLite3DB& db, const std::string& name)
{
    Statement query(db, "select 1 from accounts where name = ?;");
    query.bind(1, name);
    return query.step();
}

// accountOf reads these columns by position, so the order here and the indexes there change
// together, as does the longer list in loginOf. The text ends in a space because callers append
// their "where" or "order by".
constexpr const char* kAccountColumns
    = "select id, name, role, disabled, created, last_login, serial from accounts ";

Account accountOf(const Statement& row)
{
    Account account;
    account.id = row.integer(0);
    account.name = row.text(1);
    account.role = labmodel::storedRole(row.text(2));
    account.disabled = row.integer(3) != 0;
    account.created = history::storedTime(row.integer(4));
    account.lastLogin = optionalTime(row, 5);
    account.serial = row.integer(6);
    return account;
}

// tokenOfRow counts on this order, from id at 0 to revoked at 9. The hash is not among the
// columns, so a Token never carries it.
constexpr const char* kTokenColumns
    = "select id, name, owner_kind, owner_id, owner, role, created, expires, last_used, revoked from tokens ";

// The inverse of personKindName for the kinds that can own a token. It compares with the same
// names addToken stores, so there is no second list of texts to keep in step.
labmodel::Person::Kind ownerKindOf(const std::string& text)
{
    using Kind = labmodel::Person::Kind;
    for (const Kind kind : { Kind::account, Kind::settingsLogin, Kind::settingsProgram }) {
        if (text == labmodel::personKindName(kind))
            return kind;
    }
    return Kind::nobody; // a kind this program does not know acts for nobody
}

Token tokenOfRow(const Statement& row)
{
    Token token;
    token.id = row.integer(0);
    token.name = row.text(1);
    token.owner.kind = ownerKindOf(row.text(2));
    // addToken stores a null id for an owner that is not an account; it reads back as 0.
    token.owner.accountId = row.isNull(3) ? 0 : row.integer(3);
    token.owner.name = row.text(4);
    // An account owner without a positive id points at no account, so the token acts for nobody.
    // The row is still returned, so it can be listed and revoked by name.
    if (token.owner.kind == labmodel::Person::Kind::account && token.owner.accountId <= 0)
        token.owner.kind = labmodel::Person::Kind::nobody;
    token.role = labmodel::storedRole(row.text(5));
    token.created = history::storedTime(row.integer(6));
    token.expires = optionalTime(row, 7);
    token.lastUsed = optionalTime(row, 8);
    token.revoked = row.integer(9) != 0;
    return token;
}

// Runs a query with one bound key and converts its first row through `of`, or returns nothing when
// no row matches. Further rows would be ignored, so it suits lookups by id, name or hash, where
// one row is expected. The conversion happens while the statement is still on its row.
template <typename T, typename Of>
std::optional<T> one(store::CppSQLite3DB& db, const std::string& sql, const auto& key, Of of)
{
    Statement query(db, sql);
    query.bind(1, key);
    if (!query.step())
        return std::nullopt;
    return of(query);
}

} // namespace

bool validName(std::string_view name)
{
    // The empty test has to come first: front() below needs at least one character.
    if (name.empty() || name.size() > kLongestName)
        return false;
    // The ranges are spelled out so that the result does not depend on the locale. The bytes of a
    // non-ASCII letter in UTF-8 fall outside them, so such a name is refused.
    const auto letterOrDigit
        = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!letterOrDigit(name.front()))
        return false;
    // For example "anna.k@lab" passes, ".anna" has already failed on its first character, and
    // "anna k" fails here on the space.
    for (const char c : name) {
        if (!letterOrDigit(c) && c != '.' && c != '_' && c != '-' && c != '@')
            return false;
    }
    return true;
}

std::string nameRefusal(std::string_view name, std::string_view what)
{
    if (validName(name))
        return {};
    return "'" + std::string(name) + "' cannot name " + std::string(what)
        + ": a name has 1 to 64 letters, digits and . _ - @, and starts with a letter or a digit.";
}

std::string passwordRefusal(std::string_view password)
{
    // Both limits are themselves allowed: a size of 7 is refused, 8 and 1024 pass, and 1025 is
    // refused.
    if (password.size() < kShortestPassword)
        return "A password has at least " + std::to_string(kShortestPassword) + " characters.";
    if (password.size() > kLongestPassword)
        return "A password has at most " + std::to_string(kLongestPassword) + " bytes.";
    return {};
}

// Only a reference to the database is held, so the database has to outlive the store. The rounds
// matter to addAccount and setPassword alone, the two places that hash a password.
AccountStore::AccountStore(history::StateDatabase& database, unsigned rounds)
    : database_(database)
    , rounds_(rounds)
{
}

std::vector<Account> AccountStore::accounts()
{
    return database_.withConnection([](store::CppSQLite3DB& db) {
        Statement query(db, std::string(kAccountColumns) + "order by name;");
        std::vector<Account> accounts;
        while (query.step())
            accounts.push_back(accountOf(query));
        return accounts;
    });
}

std::optional<Account> AccountStore::account(const std::string& name)
{
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        return one<Account>(db, std::string(kAccountColumns) + "where name = ?;", name, accountOf);
    });
}

std::optional<Account> AccountStore::accountById(std::int64_t id)
{
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        return one<Account>(db, std::string(kAccountColumns) + "where id = ?;", id, accountOf);
    });
}

// Disabled accounts count too. The query stops at the first row, so its cost does not grow with
// the number of accounts.
bool AccountStore::anyAccount()
{
    return database_.withConnection([](store::CppSQLite3DB& db) {
        Statement query(db, "select 1 from accounts limit 1;");
        return query.step();
    });
}

std::optional<std::pair<Account, std::string>> AccountStore::loginOf(const std::string& name)
{
    // The first seven columns repeat kAccountColumns so that accountOf can read them, and the hash
    // follows at index 7. It travels beside the Account, not in it, so the other lookups cannot
    // hand it out.
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        return one<std::pair<Account, std::string>>(db,
            "select id, name, role, disabled, created, last_login, serial, password from accounts"
            " where name = ? and disabled = 0;",
            name, [](const Statement& row) { return std::pair { accountOf(row), row.text(7) }; });
    });
}

std::int64_t AccountStore::addAccount(
    const std::string& name, labmodel::Role role, const std::string& password, const Actor& actor)
{
    checkName(name, "an account");
    checkPassword(password);
    // The hash takes its time before the database is held: the server's other work goes on.
    const std::string kept = hashPassword(password, rounds_);
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        // Checked inside the transaction that also inserts, so the answer still holds when the row
        // is written. The check turns a taken name into a PeopleError the user can read.
        if (accountExists(db, name))
            throw PeopleError("There is already an account named '" + name + "'.");
        Statement insert(db, "insert into accounts (name, role, password, created) values (?, ?, ?, ?);");
        insert.bind(1, name).bind(2, labmodel::roleName(role)).bind(3, kept);
        insert.bind(4, history::storedMilliseconds(SystemClock::now()));
        insert.run();
        // This has to be read before addChange, which inserts into the trail and so moves
        // last_insert_rowid on to the trail's row.
        Statement rowId(db, "select last_insert_rowid();");
        rowId.step();
        const std::int64_t id = rowId.integer(0);
        addChange(database_, db, actor, "account added", name, std::string("role ") + labmodel::roleName(role));
        transaction.commit();
        return id;
    });
}

// The serial rises even when the flag already had the asked value, so disabling an account twice
// moves it by 2 and leaves two trail entries. Tokens are not touched here, unlike in
// removeAccount.
void AccountStore::setDisabled(const std::string& name, bool disabled, const Actor& actor)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        // The serial is raised within the same statement, so there is no moment at which the new
        // flag stands beside the old serial. setRole and setPassword do the same.
        Statement update(db, "update accounts set disabled = ?, serial = serial + 1 where name = ?;");
        update.bind(1, std::int64_t { disabled ? 1 : 0 }).bind(2, name);
        // run gives the number of rows changed; 0 means that no account has this name, since a
        // matching row counts even if its flag stays the same.
        if (update.run() == 0)
            noAccount(name);
        addChange(database_, db, actor, disabled ? "account disabled" : "account enabled", name, "");
        transaction.commit();
    });
}

void AccountStore::setRole(const std::string& name, labmodel::Role role, const Actor& actor)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        Statement update(db, "update accounts set role = ?, serial = serial + 1 where name = ?;");
        update.bind(1, labmodel::roleName(role)).bind(2, name);
        // An unknown name ends here, before a trail entry is written for an account that does not
        // exist.
        if (update.run() == 0)
            noAccount(name);
        addChange(database_, db, actor, "role changed", name, std::string("role ") + labmodel::roleName(role));
        transaction.commit();
    });
}

void AccountStore::setPassword(const std::string& name, const std::string& password, const Actor& actor)
{
    checkPassword(password);
    // Hashed before the connection is taken, as in addAccount, since the rounds make it slow. An
    // unknown name is therefore noticed only after the hash has been paid for.
    const std::string kept = hashPassword(password, rounds_);
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        Statement update(db, "update accounts set password = ?, serial = serial + 1 where name = ?;");
        update.bind(1, kept).bind(2, name);
        if (update.run() == 0)
            noAccount(name);
        // The detail stays empty: the trail tells that the password changed and who did it, but
        // nothing about the password.
        addChange(database_, db, actor, "password reset", name, "");
        transaction.commit();
    });
}

void AccountStore::removeAccount(const std::string& name, const Actor& actor)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        // The row is read first because the tokens refer to their owner by id, while the caller
        // gives only a name.
        const auto account = one<Account>(db, std::string(kAccountColumns) + "where name = ?;", name, accountOf);
        if (!account)
            noAccount(name);
        Statement remove(db, "delete from accounts where id = ?;");
        remove.bind(1, account->id).run();
        // Its tokens end with it, each with an entry of its own.
        std::vector<std::string> revoked;
        {
            // The names are collected before the update below, which would leave this query
            // nothing to find. The inner block ends the statement before the table it reads is
            // changed. Tokens revoked earlier are left out and get no second entry.
            Statement owned(db,
                "select name from tokens where owner_kind = 'account' and owner_id = ? and revoked = 0 order by name;");
            owned.bind(1, account->id);
            while (owned.step())
                revoked.push_back(owned.text(0));
        }
        // The tokens are marked, not deleted, so they still appear in tokens() and their names
        // stay taken for addToken.
        Statement revoke(db, "update tokens set revoked = 1 where owner_kind = 'account' and owner_id = ? and revoked = 0;");
        revoke.bind(1, account->id).run();
        // The account's entry comes first and the tokens' entries follow in name order. An account
        // with two live tokens gives three entries, the first with the detail "2 token(s)
        // revoked".
        addChange(database_, db, actor, "account removed", name,
            revoked.empty() ? std::string() : std::to_string(revoked.size()) + " token(s) revoked");
        for (const std::string& token : revoked)
            addChange(database_, db, actor, "token revoked", token, "its account " + name + " was removed");
        transaction.commit();
    });
}

// Neither raises the serial nor writes to the trail, so logging in does not end remembered logins.
// An id that no longer exists matches no row and is passed over silently.
void AccountStore::loggedIn(std::int64_t accountId, SystemClock::time_point at)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        Statement update(db, "update accounts set last_login = ? where id = ?;");
        update.bind(1, history::storedMilliseconds(at)).bind(2, accountId).run();
    });
}

std::string AccountStore::addToken(const std::string& name, const labmodel::Person& owner, labmodel::Role role,
    std::optional<SystemClock::time_point> expires, const Actor& actor)
{
    checkName(name, "a token");
    using Kind = labmodel::Person::Kind;
    // Only an account owner needs an id. The settings login and the settings program have no row
    // in accounts and are taken by their kind and name.
    if (owner.kind == Kind::nobody || (owner.kind == Kind::account && owner.accountId <= 0))
        throw PeopleError("A token needs the account that makes it.");
    // The secret exists only in this variable until it is returned; the row below receives its
    // hash and the trail only the token's name.
    const std::string secret = std::string(kTokenPrefix) + randomHex(kTokenBytes);
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        {
            // Revoked and expired tokens are counted as well, so a name is not used again while
            // its row exists. The block ends the query before the insert.
            Statement taken(db, "select 1 from tokens where name = ?;");
            taken.bind(1, name);
            if (taken.step())
                throw PeopleError("There is already a token named '" + name + "'.");
        }
        std::string ownerName = owner.name;
        if (owner.kind == Kind::account) {
            // The owner by its id, as it is now: one removed meanwhile owns nothing.
            const auto account = one<Account>(db, std::string(kAccountColumns) + "where id = ?;", owner.accountId, accountOf);
            if (!account)
                throw PeopleError("The account that makes the token is no longer there.");
            // The name stored and shown in the trail is the one in the accounts row, which may
            // differ from the name in the owner passed in.
            ownerName = account->name;
        }
        Statement insert(db,
            "insert into tokens (name, owner_kind, owner_id, owner, role, hash, created, expires)"
            " values (?, ?, ?, ?, ?, ?, ?, ?);");
        insert.bind(1, name).bind(2, labmodel::personKindName(owner.kind));
        // The null is what tokenOfRow turns back into 0, and it keeps removeAccount's match on
        // owner_id away from tokens without an account.
        if (owner.kind == Kind::account)
            insert.bind(3, owner.accountId);
        else
            insert.bindNull(3);
        // The hash covers the whole text including its prefix, so tokenOf must be given the text
        // exactly as it was returned here.
        insert.bind(4, ownerName).bind(5, labmodel::roleName(role)).bind(6, sha256Hex(secret));
        insert.bind(7, history::storedMilliseconds(SystemClock::now()));
        // Null stands for a token that never expires, and optionalTime reads it back as an empty
        // optional.
        if (expires)
            insert.bind(8, history::storedMilliseconds(*expires));
        else
            insert.bindNull(8);
        insert.run();
        // The detail ends in, for example, "owner anna, expires 2027-01-17 07:50 UTC" or "owner
        // anna, never expires".
        addChange(database_, db, actor, "token added", name,
            std::string("role ") + labmodel::roleName(role) + ", owner " + ownerName + ", "
                + (expires ? "expires " + utcText(*expires) : std::string("never expires")));
        transaction.commit();
    });
    // Returned only after the lambda has committed, so a caller never holds the text of a token
    // that was not stored.
    return secret;
}

std::vector<Token> AccountStore::tokens()
{
    return database_.withConnection([](store::CppSQLite3DB& db) {
        Statement query(db, std::string(kTokenColumns) + "order by name;");
        std::vector<Token> tokens;
        while (query.step())
            tokens.push_back(tokenOfRow(query));
        return tokens;
    });
}

std::optional<Token> AccountStore::tokenOf(const std::string& secret)
{
    // Only the hash is looked up: the text itself is never in the file.
    const std::string hash = sha256Hex(secret);
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        // Revoked and expired tokens are found too, and the owner's state is not looked at. The
        // caller has to ask usable() and check the owner before it admits a request.
        return one<Token>(db, std::string(kTokenColumns) + "where hash = ?;", hash, tokenOfRow);
    });
}

std::optional<Token> AccountStore::token(const std::string& name)
{
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        return one<Token>(db, std::string(kTokenColumns) + "where name = ?;", name, tokenOfRow);
    });
}

std::optional<Token> AccountStore::tokenById(std::int64_t id)
{
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        return one<Token>(db, std::string(kTokenColumns) + "where id = ?;", id, tokenOfRow);
    });
}

void AccountStore::revokeToken(const std::string& name, const Actor& actor)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        store::Transaction transaction(db);
        // The condition on revoked lets the row count tell a real revocation from a repeated one,
        // so the trail gets one entry per token however often this is called.
        Statement update(db, "update tokens set revoked = 1 where name = ? and revoked = 0;");
        update.bind(1, name);
        // No row changed means either an unknown name or a token already revoked. The second query
        // separates them: the first is an error for the user, the other a quiet success.
        if (update.run() == 0) {
            Statement known(db, "select 1 from tokens where name = ?;");
            known.bind(1, name);
            if (!known.step())
                throw PeopleError("There is no token named '" + name + "'.");
            return; // revoked already: nothing changes, nothing to enter
        }
        addChange(database_, db, actor, "token revoked", name, "");
        transaction.commit();
    });
}

// Called with the token's id and, like loggedIn, leaves no trail entry. It does not test whether
// the token is usable, and an unknown id changes nothing.
void AccountStore::tokenUsed(std::int64_t tokenId, SystemClock::time_point at)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        Statement update(db, "update tokens set last_used = ? where id = ?;");
        update.bind(1, history::storedMilliseconds(at)).bind(2, tokenId).run();
    });
}

void AccountStore::directoryLoggedIn(const DirectoryUser& user)
{
    database_.withConnection([&](store::CppSQLite3DB& db) {
        // The DN is the key: a first login inserts a row, and a later one overwrites name, role,
        // group and time with the values just offered, which SQLite calls "excluded". If a person
        // moves from one role's group to another's, the old role is not kept.
        Statement upsert(db,
            "insert into directory_users (dn, name, role, role_group, last_login) values (?, ?, ?, ?, ?)"
            " on conflict (dn) do update set name = excluded.name, role = excluded.role,"
            " role_group = excluded.role_group, last_login = excluded.last_login;");
        upsert.bind(1, user.dn).bind(2, user.name).bind(3, labmodel::roleName(user.role)).bind(4, user.group);
        upsert.bind(5, history::storedMilliseconds(user.lastLogin)).run();
    });
}

std::vector<DirectoryUser> AccountStore::directoryUsers()
{
    return database_.withConnection([](store::CppSQLite3DB& db) {
        // The DN settles the order of names that are equal apart from case, so the list comes out
        // the same each time.
        Statement query(
            db, "select dn, name, role, role_group, last_login from directory_users order by name collate nocase, dn;");
        std::vector<DirectoryUser> users;
        while (query.step()) {
            users.push_back({ query.text(0), query.text(1), labmodel::storedRole(query.text(2)), query.text(3),
                history::storedTime(query.integer(4)) });
        }
        return users;
    });
}

std::vector<PeopleChange> AccountStore::changes(std::size_t limit)
{
    return database_.withConnection([&](store::CppSQLite3DB& db) {
        // Ordered by id and not by time, so entries written within the same millisecond, such as
        // those of one removeAccount, still have a fixed order.
        Statement query(db,
            "select id, at, actor, address, action, subject, detail, actor_kind, actor_account, actor_token,"
            " actor_token_name, actor_dn from people_trail order by id desc limit ?;");
        query.bind(1, static_cast<std::int64_t>(limit));
        std::vector<PeopleChange> changes;
        while (query.step()) {
            PeopleChange change;
            change.id = query.integer(0);
            change.at = history::storedTime(query.integer(1));
            // The actor is spread over two places in the row: the name at index 2 and the five
            // actor columns from index 7, matching the order of the select.
            change.actor = history::actorOf(query, 2, 7);
            change.address = query.text(3);
            change.action = query.text(4);
            change.subject = query.text(5);
            change.detail = query.text(6);
            changes.push_back(std::move(change));
        }
        return changes;
    });
}

} // namespace people

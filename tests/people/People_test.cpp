// The people of the server: a password is kept only as a standard PBKDF2 hash that a damaged
// text cannot turn into a fault or a long wait; accounts and tokens change as asked, each
// change one trail entry and none of them holding a secret; a file of the version before
// gains the people's tables and keeps its history.
#include "history/StateDatabase.h"
#include "people/AccountStore.h"
#include "people/PasswordHash.h"
#include "store/CppSQLite3DB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;
using labmodel::Role;
using people::AccountStore;
using people::PeopleError;
using Clock = std::chrono::system_clock;

namespace {

using testsupport::kQuickRounds;

people::Actor admin()
{
    labmodel::Requester requester = labmodel::settingsLoginRequester("root");
    requester.address = "127.0.0.1";
    return requester;
}
// Objects at namespace scope in one source file are initialised in the order they are defined, so
// this must stand above kSettingsLogin, which copies its person.
const people::Actor kAdmin = admin();
const labmodel::Person kSettingsLogin = kAdmin.person;

// The message of the PeopleError that f throws; empty when it throws none.
template <typename F> std::string refusal(F&& f)
{
    // Another kind of exception is not caught here and fails the calling test. When nothing is
    // thrown the result is empty, so a search for an expected message in it finds nothing and that
    // check fails too.
    try {
        f();
    } catch (const PeopleError& e) {
        return e.what();
    }
    return {};
}

// Every byte the database has written: the file and its write-ahead log.
std::string fileBytes(const std::string& path)
{
    // While the database is open, fresh commits may sit in the log alone until SQLite moves them
    // into the main file. A search of the main file by itself could therefore miss a secret that
    // was written a moment ago.
    std::string bytes = testsupport::readFile(path);
    if (std::filesystem::exists(path + "-wal"))
        bytes += testsupport::readFile(path + "-wal");
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own directory,
// an empty database and an empty trail. Ids, counts and entries do not carry over from one test to
// the next.
class People : public ::testing::Test {
protected:
    People()
        : database_(dir_.file("state.sqlite"))
        , store_(database_, kQuickRounds)
    {
    }

    // The trail's entries, oldest first, as "action subject (detail) by actor".
    std::vector<std::string> trail()
    {
        // The store hands out its changes newest first. Putting each line at the front turns that
        // round: [removed, added] becomes [added, removed], so expected lists read in the order
        // the test acted.
        std::vector<std::string> lines;
        for (const auto& change : store_.changes())
            lines.insert(lines.begin(),
                change.action + " " + change.subject + " (" + change.detail + ") by " + change.actor.name);
        return lines;
    }

    // The account as a token's owner.
    labmodel::Person person(const std::string& name)
    {
        // The id is looked up at the time of the call, so after an account is removed and its name
        // added again the result carries the new id. The account must exist: value() on an empty
        // optional throws.
        return { labmodel::Person::Kind::account, store_.account(name).value().id, name };
    }

    // The kept hash text is the second half of what loginOf gives. It throws for a disabled
    // account, which has no login to give.
    std::string keptPassword(const std::string& name) { return store_.loginOf(name).value().second; }

    // Members are built in this order and destroyed in reverse. The database's path comes from
    // dir_ and store_ is built on database_, so moving one of them up would use a member not yet
    // constructed.
    testsupport::TempDir dir_;
    history::StateDatabase database_;
    AccountStore store_;
};

TEST(PasswordHash, IsStandardPbkdf2AndMatchesOnlyItsPassword)
{
    // PBKDF2-HMAC-SHA256 of "passwd" with the salt "salt", one round (RFC 7914's vector, first 32
    // bytes): a kept text of another implementation reads the same here.
    EXPECT_TRUE(people::passwordMatches(
        "passwd", "pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"));

    // The kept text is four fields parted by '$': method, rounds, salt and key. The rounds here
    // are the 1000 of kQuickRounds, which keeps the tests fast; they travel in the text, so a
    // match needs no setting from outside.
    const std::string kept = people::hashPassword("correct horse", kQuickRounds);
    EXPECT_TRUE(kept.starts_with("pbkdf2-sha256$1000$")) << kept;
    EXPECT_EQ(kept.find("correct"), std::string::npos);
    EXPECT_TRUE(people::passwordMatches("correct horse", kept));
    // The wrong passwords are near misses: nothing, one character short, one space too many and a
    // different case. A check that trimmed, cut or folded its input would accept one of them.
    for (const char* wrong : { "", "correct hors", "correct horse ", "Correct horse" })
        EXPECT_FALSE(people::passwordMatches(wrong, kept)) << wrong;
    // A salt of its own: the same password is kept differently each time.
    EXPECT_NE(people::hashPassword("correct horse", kQuickRounds), kept);

    // Without a count, the count current guidance asks for (one real hash).
    const std::string real = people::hashPassword("pw");
    // The part after the first '$' starts with the count, and stoul stops at the next '$', so
    // "600000$ab..." reads as 600000.
    EXPECT_GE(std::stoul(real.substr(real.find('$') + 1)), 600000u) << real;
    EXPECT_TRUE(people::passwordMatches("pw", real));

    // The well-known SHA-256 digest of "abc", in lower-case hex.
    EXPECT_EQ(people::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // The argument counts bytes, not digits: 32 bytes give 64 hex digits.
    const std::string random = people::randomHex(32);
    EXPECT_EQ(random.size(), 64u);
    EXPECT_EQ(random.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(people::randomHex(32), random);
}

TEST(PasswordHash, AMalformedKeptTextMatchesNothing)
{
    // With one round, this salt and key are the true hash of "passwd", the password tried below. A
    // text is therefore refused for its damage and not because the password was wrong.
    const std::string salt = "73616c74";
    const std::string key = "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc";
    // Most cases damage one field and leave the others valid. The short key loses one byte (62
    // digits), while the key ending in "zz" keeps its 64 characters, so length and digits are
    // tested apart.
    const struct {
        const char* what;
        std::string kept;
    } cases[] = {
        { "empty", "" },
        { "another method", "pbkdf2-sha1$1$" + salt + "$" + key },
        { "no rounds", "pbkdf2-sha256$$" + salt + "$" + key },
        { "zero rounds", "pbkdf2-sha256$0$" + salt + "$" + key },
        { "absurd rounds", "pbkdf2-sha256$10000001$" + salt + "$" + key },
        { "rounds beyond any integer", "pbkdf2-sha256$99999999999999999999999$" + salt + "$" + key },
        { "negative rounds", "pbkdf2-sha256$-1$" + salt + "$" + key },
        { "rounds with a space", "pbkdf2-sha256$ 1$" + salt + "$" + key },
        { "no salt", "pbkdf2-sha256$1$$" + key },
        { "salt not hex", "pbkdf2-sha256$1$73616g74$" + key },
        { "odd salt", "pbkdf2-sha256$1$73616c7$" + key },
        { "short key", "pbkdf2-sha256$1$" + salt + "$" + key.substr(2) },
        { "key not hex", "pbkdf2-sha256$1$" + salt + "$" + key.substr(0, 62) + "zz" },
        { "a field more", "pbkdf2-sha256$1$" + salt + "$" + key + "$00" },
        { "fields missing", "pbkdf2-sha256$1" },
        { "a password kept plain", "passwd" },
    };
    // A refusal has to be a plain false. An exception from the number too long for an integer
    // would fail the test, and a count such as 10000001 has to be turned down before the rounds
    // are run.
    for (const auto& c : cases)
        EXPECT_FALSE(people::passwordMatches("passwd", c.kept)) << c.what;
}

TEST(Names, LettersDigitsAndFourMarksAfterALetterOrDigit)
{
    // 64 characters is the longest name allowed; the same text with one more is among the refused
    // names below.
    const std::string longest(64, 'x');
    for (const std::string good : { "ann", "A", "ann.lee@lab-2", "wall_screen", "7th-floor", longest.c_str() })
        EXPECT_TRUE(people::validName(good)) << good;
    const std::string tooLong(65, 'x');
    // The four marks are fine inside a name but not in front of it. Letters outside ASCII are
    // refused, and so is a trailing line break, which a pattern match with a loose end anchor
    // would let through.
    for (const std::string bad :
        { "", ".ann", "-ann", "@ann", "_ann", "ann lee", "ann:pw", "ann/x", "M\u00fcller", "ann\n", tooLong.c_str() })
        EXPECT_FALSE(people::validName(bad)) << bad;
}

TEST_F(People, AnAccountsLifeIsInTheTrailAndEachChangeEndsEarlierLogins)
{
    // Adding the first account is what turns anyAccount from false to true.
    EXPECT_FALSE(store_.anyAccount());
    const auto annId = store_.addAccount("ann", Role::operator_, "first secret", kAdmin);
    EXPECT_TRUE(store_.anyAccount());
    const auto added = store_.account("ann");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->role, Role::operator_);
    EXPECT_FALSE(added->disabled);
    EXPECT_FALSE(added->lastLogin);
    EXPECT_LE(Clock::now() - added->created, 1min);
    EXPECT_EQ(added->id, annId);
    EXPECT_TRUE(people::passwordMatches("first secret", keptPassword("ann")));
    // A copy of the number, which the lambda below moves forward. The account read above is a
    // snapshot and does not follow later changes.
    auto serial = added->serial;

    // Each change of role, state or password: a new serial.
    const auto changed = [&] {
        // Each call compares with the serial seen by the call before and then remembers the new
        // one. It must run once after every change: a second call without a change between returns
        // false.
        const auto now = store_.account("ann")->serial;
        const bool grew = now > serial;
        serial = now;
        return grew;
    };
    store_.setRole("ann", Role::admin, kAdmin);
    EXPECT_TRUE(changed());
    EXPECT_EQ(store_.account("ann")->role, Role::admin);
    store_.setDisabled("ann", true, kAdmin);
    EXPECT_TRUE(changed());
    EXPECT_FALSE(store_.loginOf("ann")); // a disabled account has no login
    store_.setDisabled("ann", false, kAdmin);
    EXPECT_TRUE(changed());
    store_.setPassword("ann", "second secret", kAdmin);
    EXPECT_TRUE(changed());
    EXPECT_TRUE(people::passwordMatches("second secret", keptPassword("ann")));
    EXPECT_FALSE(people::passwordMatches("first secret", keptPassword("ann")));

    // A time in whole milliseconds, so it comes back from the database unchanged and can be
    // compared for equality.
    const auto login = Clock::time_point(1700000000000ms);
    // A login is recorded on the account but is no change of the trail: the list expected at the
    // end has no entry for it.
    store_.loggedIn(annId, login);
    EXPECT_EQ(store_.account("ann")->lastLogin, login);

    // From here ann acts herself, with her own address, so the trail has an entry whose actor is
    // an account and not the settings login.
    labmodel::Requester ann = labmodel::accountRequester(annId, "ann", Role::admin);
    ann.address = "10.0.0.7";
    store_.addAccount("bob", Role::viewer, "bob's password", ann);
    EXPECT_EQ(store_.accounts().size(), 2u);
    EXPECT_EQ(store_.accounts().front().name, "ann"); // by name
    store_.removeAccount("ann", kAdmin);
    EXPECT_FALSE(store_.account("ann"));

    // Comparing the whole list also proves that no step wrote an extra entry. The detail stays
    // empty where the action says everything; ann's removal has none because she owned no tokens.
    EXPECT_EQ(trail(),
        (std::vector<std::string> {
            "account added ann (role operator) by root",
            "role changed ann (role admin) by root",
            "account disabled ann () by root",
            "account enabled ann () by root",
            "password reset ann () by root",
            "account added bob (role viewer) by ann",
            "account removed ann () by root",
        }));
    EXPECT_EQ(store_.changes().front().address, "127.0.0.1");
    // Newest first, entry 0 is ann's removal by root and entry 1 is bob's account, added by ann.
    EXPECT_EQ(store_.changes()[1].address, "10.0.0.7");
    // Who asked, by kind and id beside the name.
    EXPECT_EQ(store_.changes().front().actor.kind, "login");
    // Ann's account is gone by now, yet the entry still carries her id: it holds its own record of
    // the actor.
    EXPECT_EQ(store_.changes()[1].actor.kind, "account");
    EXPECT_EQ(store_.changes()[1].actor.accountId, annId);
    // The word searched for stands in both of ann's passwords. "password" would not do, since the
    // trail itself says "password reset".
    const std::string bytes = fileBytes(database_.path());
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << "a password is in the file";
}

TEST_F(People, RefusesWhatCannotBeDoneAndChangesNothing)
{
    // One account and one token, so that the cases below have a taken name of either sort to run
    // into.
    store_.addAccount("ann", Role::viewer, "ann's password", kAdmin);
    store_.addToken("wall", person("ann"), Role::viewer, std::nullopt, kAdmin);
    // An id no account here has, with the kind of a real account: what a caller would still hold
    // after its account was removed.
    const labmodel::Person gone { labmodel::Person::Kind::account, 999, "gone" };
    // Two entries so far, the account and the token. The refused changes must leave the count
    // there.
    const auto before = store_.changes().size();
    const struct {
        // The message need be no more than a part of the real one, as it is searched for and not
        // compared. "1234567" is one character short of the least length, 8.
        const char* what;
        std::function<void()> change;
        const char* message;
    } cases[] = {
        { "a taken name", [&] { store_.addAccount("ann", Role::admin, "a password", kAdmin); },
            "There is already an account named 'ann'." },
        { "a bad name", [&] { store_.addAccount("ann lee", Role::admin, "a password", kAdmin); },
            "'ann lee' cannot name an account" },
        { "no password", [&] { store_.addAccount("bob", Role::admin, "", kAdmin); },
            "A password has at least 8 characters." },
        { "a short password", [&] { store_.addAccount("bob", Role::admin, "1234567", kAdmin); },
            "A password has at least 8 characters." },
        { "a short new password", [&] { store_.setPassword("ann", "x", kAdmin); },
            "A password has at least 8 characters." },
        { "disable", [&] { store_.setDisabled("x", true, kAdmin); }, "There is no account named 'x'." },
        { "role", [&] { store_.setRole("x", Role::admin, kAdmin); }, "There is no account named 'x'." },
        { "password", [&] { store_.setPassword("x", "a password", kAdmin); }, "There is no account named 'x'." },
        { "remove", [&] { store_.removeAccount("x", kAdmin); }, "There is no account named 'x'." },
        { "a taken token name", [&] { store_.addToken("wall", person("ann"), Role::viewer, std::nullopt, kAdmin); },
            "There is already a token named 'wall'." },
        { "a bad token name", [&] { store_.addToken("", person("ann"), Role::viewer, std::nullopt, kAdmin); },
            "'' cannot name a token" },
        { "a token of nobody", [&] { store_.addToken("t", labmodel::Person {}, Role::viewer, std::nullopt, kAdmin); },
            "A token needs the account that makes it." },
        { "a token of a removed account", [&] { store_.addToken("t", gone, Role::viewer, std::nullopt, kAdmin); },
            "The account that makes the token is no longer there." },
        { "revoke", [&] { store_.revokeToken("x", kAdmin); }, "There is no token named 'x'." },
    };
    // The text after << is evaluated on failure only, so a passing case runs its change once. A
    // failing one runs it again to show the message.
    for (const auto& c : cases)
        EXPECT_NE(refusal(c.change).find(c.message), std::string::npos) << c.what << ": " << refusal(c.change);
    // The counts show that no refused change left a row or an entry. The role shows that adding
    // "ann" again as an admin did not overwrite the viewer.
    EXPECT_EQ(store_.changes().size(), before);
    EXPECT_EQ(store_.accounts().size(), 1u);
    EXPECT_EQ(store_.account("ann")->role, Role::viewer);
    EXPECT_EQ(store_.tokens().size(), 1u);
}

TEST_F(People, AnIdIsNeverGivenAgainAndATokenBelongsToItsOwnersId)
{
    // The last account removed, one of the same name added: a new id, and the old one's token
    // does not pass to it.
    const auto first = store_.addAccount("rita", Role::viewer, "first password", kAdmin);
    // The token is bound to the first rita's id; its own name "ritas" plays no part in who owns
    // it.
    store_.addToken("ritas", person("rita"), Role::viewer, std::nullopt, kAdmin);
    store_.removeAccount("rita", kAdmin);
    // The table is empty at this point, which is the hard case: a plain SQLite integer primary key
    // takes the highest id present plus one, and would hand out the first id again.
    const auto second = store_.addAccount("rita", Role::admin, "second password", kAdmin);
    EXPECT_GT(second, first);
    EXPECT_EQ(store_.account("rita")->id, second);
    // The name is in use again but the old id leads nowhere, so something still holding that id
    // does not reach the new account.
    EXPECT_FALSE(store_.accountById(first));
    const auto token = store_.token("ritas");
    ASSERT_TRUE(token);
    // The token keeps its first owner's id and stays revoked although an account named rita exists
    // again.
    EXPECT_EQ(token->owner.accountId, first);
    EXPECT_TRUE(token->revoked);

    // Removing one account revokes only the tokens of its id, not another's of the same owner text.
    store_.addToken("login-wall", kSettingsLogin, Role::viewer, std::nullopt, kAdmin);
    // person() looks rita up anew, so this token belongs to the second id.
    store_.addToken("ritas-2", person("rita"), Role::viewer, std::nullopt, kAdmin);
    store_.removeAccount("rita", kAdmin);
    EXPECT_TRUE(store_.token("ritas-2")->revoked);
    // Its owner is the settings login, which has no account, so removing an account does not touch
    // it.
    EXPECT_FALSE(store_.token("login-wall")->revoked);
    EXPECT_EQ(store_.token("login-wall")->owner.kind, labmodel::Person::Kind::settingsLogin);
    EXPECT_EQ(store_.tokenById(store_.token("login-wall")->id)->name, "login-wall");
}

TEST_F(People, ATokenIsKeptAsItsHashAndEndsWhenRevokedExpiredOrItsAccountGoes)
{
    store_.addAccount("ann", Role::admin, "ann's password", kAdmin);
    // Read once, so the expiry times and the checks against them share one moment and do not
    // depend on how long the hashing takes.
    const auto now = Clock::now();
    const std::string wall = store_.addToken("wall", person("ann"), Role::viewer, now + 24h, kAdmin);
    const std::string script = store_.addToken("script", person("ann"), Role::operator_, std::nullopt, kAdmin);
    // A token may be added with its expiry already past. That gives an expired token without
    // waiting for one.
    const std::string old = store_.addToken("old", kSettingsLogin, Role::admin, now - 1s, kAdmin);
    EXPECT_TRUE(wall.starts_with("plt_")) << wall;
    // Four characters of prefix and 64 of random text.
    EXPECT_EQ(wall.size(), 4u + 64u);
    EXPECT_NE(wall, script);

    const auto found = store_.tokenOf(wall);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "wall");
    EXPECT_TRUE(labmodel::samePerson(found->owner, person("ann")));
    EXPECT_EQ(found->owner.name, "ann");
    EXPECT_EQ(found->role, Role::viewer);
    // With an expiry of now + 24h the token is usable now and no longer at now + 25h.
    EXPECT_TRUE(found->usable(now));
    EXPECT_FALSE(found->usable(now + 25h));
    // The whole text has to match: one character more finds no token, and neither does an empty
    // one.
    EXPECT_FALSE(store_.tokenOf(wall + "x"));
    EXPECT_FALSE(store_.tokenOf(""));
    EXPECT_FALSE(store_.tokenOf(old)->usable(Clock::now())); // expired: found, not usable
    EXPECT_FALSE(store_.token("script")->expires);

    store_.tokenUsed(found->id, now);
    // The clock may be finer than a millisecond while the database keeps whole ones, so the
    // expected time is cut in the same way before comparing.
    EXPECT_EQ(store_.token("wall")->lastUsed,
        Clock::time_point(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())));

    // Expired is not the same as revoked: the old token can still be revoked, and this first call
    // writes an entry.
    store_.revokeToken("old", kAdmin);
    store_.revokeToken("old", kAdmin); // revoked already: no second entry
    EXPECT_TRUE(store_.token("old")->revoked);

    // The account's tokens go with it; another's stay.
    store_.removeAccount("ann", kAdmin);
    // The wall token's expiry is still a day away from this moment, so it is the revocation that
    // makes it unusable. tokenOf still finds it.
    EXPECT_FALSE(store_.tokenOf(wall)->usable(now));
    EXPECT_FALSE(store_.tokenOf(script)->usable(now));
    EXPECT_EQ(store_.tokens().size(), 3u); // kept, to be seen as revoked

    // Eight entries: one account, three tokens, one revocation by hand, the removal and the two
    // revocations that follow from it. The assertion stops the test before a shorter list is
    // indexed.
    const auto lines = trail();
    ASSERT_EQ(lines.size(), 8u) << testing::PrintToString(lines);
    // The expiry that follows depends on the clock, so the line is compared up to that point.
    EXPECT_TRUE(lines[1].starts_with("token added wall (role viewer, owner ann, expires ")) << lines[1];
    EXPECT_EQ(lines[2], "token added script (role operator, owner ann, never expires) by root");
    EXPECT_EQ(lines[4], "token revoked old () by root");
    EXPECT_EQ(lines[5], "account removed ann (2 token(s) revoked) by root");
    // Script comes before wall although wall was added first; the test fixes this order too.
    EXPECT_EQ(lines[6], "token revoked script (its account ann was removed) by root");
    EXPECT_EQ(lines[7], "token revoked wall (its account ann was removed) by root");

    const std::string bytes = fileBytes(database_.path());
    // The first four characters are the common prefix. Searching for the rest also finds a token
    // that was stored without it.
    for (const std::string& secret : { wall, script, old })
        EXPECT_EQ(bytes.find(secret.substr(4)), std::string::npos) << "a token is in the file";
}

TEST(PeopleMigration, AFileOfTheVersionBeforeGainsThePeopleAndKeepsItsHistory)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    {
        // Version 2's tables, as a server of that version left them, with a point of history.
        store::CppSQLite3DB db;
        // A bare SQLite connection, because StateDatabase would create today's tables instead of
        // the old ones.
        db.openDatabase(path, { .create = true });
        db.runStatement(
            "create table history (slot integer not null, experiment text not null, at integer not null,"
            " state text not null, stale integer not null, status text, progress real, cover real, cassette real,"
            " activity text, error text, primary key (slot, experiment, at)) without rowid;"
            "create index history_by_time on history (slot, at);"
            "create table trail (id integer primary key, slot integer not null, experiment text not null,"
            " word text not null, at integer not null, user text not null, address text not null, source text not null,"
            " passed integer not null, result text not null, taken_up_at integer);"
            "create table outbox (id integer primary key, channel text not null, event text not null,"
            " payload text not null, created integer not null, attempts integer not null default 0, next_at integer "
            "not null,"
            " sent_at integer, abandoned integer not null default 0, last_error text);"
            "create table slot_memory (slot integer primary key, fingerprint text not null,"
            " changed_at integer not null, stale integer not null);"
            "alter table trail add column left_as text;"
            "insert into history (slot, experiment, at, state, stale, progress) values (3, 'K3-0001', 1700000000000,"
            " 'running', 0, 42);"
            "pragma user_version = 2;");
        // Closed before StateDatabase opens the same file, so that the upgrade meets no other
        // connection.
        db.closeDatabase();
    }
    // Opening is what upgrades the file. user_version tells that it holds version 2, and no
    // further call is made before the tables are used.
    history::StateDatabase database(path);
    const auto point = database.lastPoint(3);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->experimentId, "K3-0001");
    // 42 was inserted as an integer into a real column, and SQLite gives it back as 42.0.
    EXPECT_EQ(point->progress, 42.0);
    AccountStore store(database, kQuickRounds);
    store.addAccount("ann", Role::viewer, "ann's password", kAdmin);
    // The serial of a new account starts at 1.
    EXPECT_EQ(store.account("ann")->serial, 1);
    // The single entry is ann's account: the upgrade writes none of its own.
    EXPECT_EQ(store.changes().size(), 1u);
}

TEST(PeopleMigration, TheAccountsOfTheVersionBeforeGetIdsAndTheirTokensTheirOwners)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    {
        // Version 3: accounts and tokens by name; a token's owner an account's name, the
        // settings login's user or PellidorSettings with its user.
        history::StateDatabase current(path); // the tables of today, then taken back to version 3's
        // A second connection to the file that current has just filled. Both end with this block,
        // before the upgrade under test opens the file.
        store::CppSQLite3DB db;
        // The file exists already, so it is opened without asking to create it.
        db.openDatabase(path, {});
        // zoe is inserted before ann, and her serial of 4 differs from the default of 1, so a
        // serial lost on the way shows up below.
        db.runStatement(
            "drop table accounts; drop table tokens; drop table people_trail; drop table directory_users;"
            " drop table chain;"
            "create table accounts (name text primary key, role text not null, password text not null,"
            " disabled integer not null default 0, created integer not null, last_login integer,"
            " serial integer not null default 1);"
            "create table tokens (name text primary key, owner text not null, role text not null, hash text not null"
            " unique, created integer not null, expires integer, last_used integer, revoked integer not null default 0);"
            "create table people_trail (id integer primary key, at integer not null, actor text not null,"
            " address text not null, action text not null, subject text not null, detail text not null);"
            "insert into accounts (name, role, password, created, serial) values ('zoe', 'viewer', 'x', 1, 4),"
            " ('ann', 'admin', 'y', 2, 1);"
            "insert into tokens (name, owner, role, hash, created) values ('a', 'ann', 'viewer', 'h1', 3),"
            " ('b', 'labuser', 'admin', 'h2', 4), ('c', 'PellidorSettings (root)', 'viewer', 'h3', 5);"
            "insert into people_trail (at, actor, address, action, subject, detail) values"
            " (1, 'labuser', '', 'account added', 'zoe', 'role viewer');");
        // Version 3's trail had none of the actor columns either.
        db.runStatement("create table trail_3 as select id, slot, experiment, word, at, user, address, source, passed,"
                        " result, taken_up_at, left_as from trail; drop table trail; alter table trail_3 rename to trail;"
                        "pragma user_version = 3;");
        db.closeDatabase();
    }
    history::StateDatabase database(path);
    AccountStore store(database, kQuickRounds);
    const auto zoe = store.account("zoe");
    const auto ann = store.account("ann");
    ASSERT_TRUE(zoe && ann);
    EXPECT_NE(zoe->id, ann->id);
    // The serial is carried over and not started again at 1.
    EXPECT_EQ(zoe->serial, 4);
    using Kind = labmodel::Person::Kind;
    // The owner's text decides its kind: 'ann' is the name of an account and gets its id,
    // 'labuser' matches no account and becomes the settings login, and the text with a user in
    // brackets becomes the settings program.
    EXPECT_EQ(store.token("a")->owner.kind, Kind::account);
    EXPECT_EQ(store.token("a")->owner.accountId, ann->id);
    EXPECT_EQ(store.token("b")->owner.kind, Kind::settingsLogin);
    EXPECT_EQ(store.token("c")->owner.kind, Kind::settingsProgram);
    // The old entry survives the upgrade, with the text of its actor column now read as the
    // actor's name.
    ASSERT_EQ(store.changes().size(), 1u);
    EXPECT_EQ(store.changes()[0].actor.name, "labuser");
    // A new account after the old ones: an id none of them has.
    const auto id = store.addAccount("bob", Role::viewer, "bob's password", kAdmin);
    // Numbering goes on after the ids handed out by the upgrade, so a new account cannot take over
    // a token of an old one.
    EXPECT_GT(id, std::max(zoe->id, ann->id));
}

} // namespace

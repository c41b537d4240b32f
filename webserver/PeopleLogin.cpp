/*
 * Turns a name and password, or a token, into the Identity a request runs under. Both kinds go
 * through check, which answers from remembered_, looks a remembered login up again, or verifies it
 * in full with one verification per credential at a time. mutex_ guards the maps and is released
 * while the database, the directory or a hash is at work, so generation_ tells whether forget ran
 * meanwhile. useDirectory must come before the first request, because directory_ is read without
 * the lock. confirmPassword goes round the memory altogether.
 */
#include "webserver/PeopleLogin.h"

#include "history/StateDatabase.h"
#include "people/AccountStore.h"
#include "people/PasswordHash.h"
#include "platform/SystemRandom.h"
#include "webframework/WorkerPool.h"

#include <nettle/hmac.h>

#include <semaphore>

namespace webserver {

namespace {

// Password hashes at once, at most: each takes a core for a good part of a second, and a burst
// of wrong logins must not take the server's every core from the lab's pages.
std::counting_semaphore<2> hashing { 2 };

// Holds one of the two places for as long as it lives, so a place is given back on each way out of
// a scope, an exception included. A third caller waits in the constructor.
class HashingSlot {
public:
    HashingSlot()
    {
        // Ends with the constructor: it covers the wait for a place, not the hashing that follows.
        const webframework::BlockingScope waiting;
        hashing.acquire();
    }
    ~HashingSlot() { hashing.release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
};

} // namespace

PeopleLogin::PeopleLogin(Database database, Failed failed, std::function<Clock::time_point()> now)
    : database_(std::move(database))
    , failed_(std::move(failed))
    , now_(std::move(now))
    , key_(32, '\0')
{
    // The key must be filled before the context is set up from it, since keyOf copies only the
    // context and does not look at key_ again.
    platform::fillRandom(key_.data(), key_.size());
    hmac_sha256_set_key(&keyed_, key_.size(), reinterpret_cast<const std::uint8_t*>(key_.data()));
}

// The kind byte keeps passwords ('p') and tokens ('t') apart. Without the lengths, "ab" with "c"
// and "a" with "bc" would both hash as "abc"; with them the input is 2, ab, 1, c against 1, a, 2,
// bc. The result is raw bytes, fit as a map key but not as text.
std::string PeopleLogin::keyOf(char kind, const std::string& first, const std::string& second) const
{
    hmac_sha256_ctx context = keyed_; // the key's own blocks are hashed once, at the start
    // Each part with its length before it: no two pairs of texts give the same input.
    const auto add = [&context](const std::string& text) {
        // Hashed in the machine's own byte order, which is enough because the digests are compared
        // only within this process.
        const std::uint64_t size = text.size();
        hmac_sha256_update(&context, sizeof size, reinterpret_cast<const std::uint8_t*>(&size));
        hmac_sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    };
    hmac_sha256_update(&context, 1, reinterpret_cast<const std::uint8_t*>(&kind));
    add(first);
    add(second);
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    hmac_sha256_digest(&context, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

// The key is the kind's name, then what tells persons of that kind apart: account 7 using token 3
// gets the kind's name followed by ":7/token:3". The settings login has no such part, so its key
// is the kind's name alone.
webframework::Identity PeopleLogin::identityOf(const labmodel::Requester& requester)
{
    using Kind = labmodel::Person::Kind;
    const labmodel::Person& person = requester.person;
    std::string key = labmodel::personKindName(person.kind);
    if (person.kind == Kind::account)
        key += ":" + std::to_string(person.accountId);
    else if (person.kind == Kind::settingsProgram)
        key += ":" + person.name;
    else if (person.kind == Kind::directoryUser)
        key += ":" + person.dn;
    // A wall screen's sessions are its own: its owner's Log out elsewhere leaves them.
    if (requester.token)
        key += "/token:" + std::to_string(requester.token->id);
    return { labmodel::actorText(requester), std::move(key), std::make_shared<const labmodel::Requester>(requester) };
}

std::optional<webframework::Identity> PeopleLogin::password(const std::string& name, const std::string& password)
{
    // This server's accounts first; a name none of them has, the directory's.
    return check(
        keyOf('p', name, password),
        [&] {
            // Becomes true for a disabled account as well, so a wrong password for an account's
            // name is not tried on the directory.
            bool accountNamed = false;
            auto verified = verifyPassword(name, password, &accountNamed);
            if (!verified && !accountNamed && directory_)
                verified = verifyDirectory(name, password);
            return verified;
        },
        [&](Remembered& entry) {
            // The key does not tell which of the two admitted the login, so the remembered
            // person's kind picks the way to look it up again.
            return entry.requester.person.kind == labmodel::Person::Kind::directoryUser
                ? recheckDirectory(entry, name, password)
                : recheckAccount(entry);
        });
}

void PeopleLogin::useDirectory(std::shared_ptr<const people::DirectoryAuthenticator> directory, Log log)
{
    directory_ = std::move(directory);
    directoryLog_ = std::move(log);
}

std::string PeopleLogin::refusalReason(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    const auto found = reasons_.find(name);
    return found == reasons_.end() ? std::string() : found->second;
}

// Takes mutex_ itself, so it must not be called with the lock held. An empty reason removes the
// name's old one. The names are whatever people type, so the map is emptied when full; that loses
// explanations, not logins.
void PeopleLogin::noteRefusal(const std::string& name, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    if (reason.empty()) {
        reasons_.erase(name);
        return;
    }
    if (reasons_.size() >= kMostRemembered)
        reasons_.clear();
    reasons_[name] = reason;
}

// Needs directory_ to be set, which password tests first. Each outcome but admitted ends in a
// refusal, and they differ in what is noted for the person and in the log.
std::optional<PeopleLogin::Remembered> PeopleLogin::verifyDirectory(const std::string& name, const std::string& password)
{
    using Outcome = people::DirectoryVerdict::Outcome;
    const people::DirectoryVerdict verdict = directory_->login(name, password);
    switch (verdict.outcome) {
    case Outcome::admitted:
        break;
    case Outcome::unavailable:
    case Outcome::insecure: {
        noteRefusal(name, verdict.message);
        const auto now = now_();
        bool say = false;
        {
            // The lock ends with this block, so the log callback below runs without it.
            std::lock_guard lock(mutex_);
            // A zero time means nothing was logged yet, so the first failure is logged whatever
            // the clock reads. After one logged at 0 s, a failure at 40 s is silent and one at 60
            // s is logged again.
            if (directoryLogged_ == Clock::time_point {} || now - directoryLogged_ >= kDirectoryLogStep) {
                directoryLogged_ = now;
                say = true;
            }
        }
        if (say && directoryLog_)
            directoryLog_("The directory cannot be used for logins: " + verdict.detail);
        return std::nullopt;
    }
    case Outcome::noGroup:
        noteRefusal(name, verdict.message);
        return std::nullopt;
    case Outcome::wrongPassword: {
        // A failed bind ends the name's remembered directory logins at once: the directory may
        // have a new password for the person, or have locked them.
        noteRefusal(name, {});
        // Locked only after noteRefusal has returned: it takes the same mutex, which one thread
        // cannot lock twice.
        std::lock_guard lock(mutex_);
        std::erase_if(remembered_, [&](const auto& item) {
            const labmodel::Person& person = item.second.requester.person;
            return person.kind == labmodel::Person::Kind::directoryUser && item.second.requester.person.name == name;
        });
        return std::nullopt;
    }
    case Outcome::unknown:
        noteRefusal(name, {});
        return std::nullopt;
    }
    // Admitted: the reason of an earlier refusal no longer holds.
    noteRefusal(name, {});
    const auto now = now_();
    noteDirectoryLogin(verdict);
    Remembered entry;
    entry.requester = labmodel::directoryRequester(verdict.name, verdict.dn, verdict.role);
    entry.identity = identityOf(entry.requester);
    // Directory logins are looked up again at the directory's own interval instead of kRecheck,
    // since each recheck is a whole login there.
    entry.recheckEvery = directory_->settings().recheck;
    entry.verifiedAt = entry.checkedAt = entry.usedNoted = now;
    return entry;
}

// Called after a first login and after each successful recheck, so a changed role or group reaches
// the list too. Without a database it does nothing.
void PeopleLogin::noteDirectoryLogin(const people::DirectoryVerdict& verdict)
{
    const auto database = database_();
    if (!database)
        return;
    try {
        people::AccountStore(*database).directoryLoggedIn(
            { verdict.dn, verdict.name, verdict.role, verdict.group, std::chrono::system_clock::now() });
    } catch (const std::exception& e) {
        failed_(e); // the login stands: only the admin page's list misses it
    }
}

// Logs in again with the password the present request brought, as the entry does not hold one. On
// gone, check goes on to verifyDirectory, which notes the reason for the refusal.
PeopleLogin::Recheck PeopleLogin::recheckDirectory(Remembered& entry, const std::string& name, const std::string& password)
{
    using Outcome = people::DirectoryVerdict::Outcome;
    if (!directory_)
        return Recheck::gone;
    const people::DirectoryVerdict verdict = directory_->login(name, password);
    if (verdict.outcome == Outcome::unavailable || verdict.outcome == Outcome::insecure)
        return Recheck::unknown; // the login runs to its end meanwhile
    // A different dn means the name now leads to another directory entry, which must not go on
    // under the first one's identity.
    if (verdict.outcome != Outcome::admitted || verdict.dn != entry.requester.person.dn)
        return Recheck::gone;
    // The identity holds its own copy of the requester, so it is made anew; otherwise requests
    // would keep running with the old role.
    if (verdict.role != entry.requester.role) {
        entry.requester.role = verdict.role;
        entry.identity = identityOf(entry.requester);
    }
    noteDirectoryLogin(verdict);
    return Recheck::valid;
}

std::optional<webframework::Identity> PeopleLogin::token(const std::string& secret)
{
    return check(
        keyOf('t', secret, {}), [&] { return verifyToken(secret); },
        [this](Remembered& entry) { return recheckToken(entry); });
}

// Calls verifyPassword directly and not through check, so the refusal is neither remembered nor
// shared with other requests.
void PeopleLogin::refuse(const std::string& password)
{
    // No account has the empty name: the same lookups and the same hash as an unknown name.
    verifyPassword({}, password);
}

// Returns with the identity or nothing, and passes no exception of verify on. Both functions run
// without mutex_, so they may take it themselves.
std::optional<webframework::Identity> PeopleLogin::check(const std::string& key,
    const std::function<std::optional<Remembered>()>& verify, const std::function<Recheck(Remembered&)>& recheck)
{
    std::unique_lock lock(mutex_);
    const auto now = now_();
    if (const auto found = remembered_.find(key); found != remembered_.end()) {
        // Counted from the full verification, which rechecks do not move: a login verified at 0:00
        // and found valid at 14:59 is still verified anew at 15:00.
        if (now - found->second.verifiedAt >= kRemembered) {
            remembered_.erase(found);
        } else if (now - found->second.checkedAt < found->second.recheckEvery) {
            // With the one-second interval, a request 0.4 s after the last check is answered here,
            // and one after 1.2 s goes on to the recheck.
            return found->second.identity;
        } else {
            // A copy, because another thread may replace or erase the entry while the lock is
            // released; for the same reason the iterator is not used again afterwards.
            Remembered entry = found->second;
            const auto generation = generation_;
            lock.unlock();
            const Recheck looked = recheck(entry);
            lock.lock();
            if (looked != Recheck::gone) {
                // When the lookup could not be made, checkedAt stays old, so the next request
                // tries again; the login still ends with its fifteen minutes.
                if (looked == Recheck::valid)
                    entry.checkedAt = now;
                // If forget ran during the recheck, the entry is not put back. This request is
                // still answered, and the next one verifies anew.
                if (generation == generation_)
                    remembered_[key] = entry;
                return entry.identity;
            }
            // Changed since (a new role or password, disabled, removed, revoked): verified anew.
            remembered_.erase(key);
        }
    }
    // Not remembered: verified once, however many requests bring the same credentials now.
    if (const auto underWay = pending_.find(key); underWay != pending_.end()) {
        // Shares ownership, since the verifying thread takes the entry out of pending_ before the
        // waiters wake.
        const auto pending = underWay->second;
        const webframework::BlockingScope waiting;
        // The condition variable serves the verifications of all credentials, so a wake-up may be
        // for another one; the test of done sorts that out.
        finished_.wait(lock, [&] { return pending->done; });
        return pending->result ? std::optional(pending->result->identity) : std::nullopt;
    }
    auto pending = std::make_shared<Pending>();
    pending_[key] = pending;
    // Read before unlocking, so that a forget at any moment of the verification shows as a
    // difference.
    const auto generation = generation_;
    lock.unlock();
    std::optional<Remembered> result;
    try {
        result = verify();
    } catch (...) {
        // An exception counts as a refusal. If it left this function, done would stay false and
        // the requests waiting on this entry would never be answered.
        result.reset();
    }
    lock.lock();
    pending->result = result;
    pending->done = true;
    pending_.erase(key);
    // Refusals are not kept: the same wrong credentials are verified again next time, unless they
    // arrive while a verification is under way.
    if (result && generation == generation_)
        rememberLocked(key, *result);
    finished_.notify_all();
    return result ? std::optional(result->identity) : std::nullopt;
}

void PeopleLogin::rememberLocked(const std::string& key, const Remembered& entry)
{
    if (remembered_.size() >= kMostRemembered) {
        const auto now = now_();
        // Entries past their time go first, and only if that frees no room is the whole map
        // emptied. This costs new verifications but logs nobody out, as credentials come with each
        // request.
        std::erase_if(remembered_, [&](const auto& item) { return now - item.second.verifiedAt >= kRemembered; });
        if (remembered_.size() >= kMostRemembered)
            remembered_.clear(); // a flood of distinct logins: each verifies again
    }
    remembered_[key] = entry;
}

// Finds the account, hashes with no database call in between, then writes the login's time. A
// database failure before the hash refuses the login; one after it does not.
std::optional<PeopleLogin::Remembered> PeopleLogin::verifyPassword(
    const std::string& name, const std::string& password, bool* accountNamed)
{
    const auto database = database_();
    if (!database)
        return std::nullopt;
    std::optional<std::pair<people::Account, std::string>> login;
    bool anyAccount = false;
    try {
        people::AccountStore store(*database);
        // The pair is the account and its kept hash. An empty name is not looked up, so refuse
        // always takes the path of an unknown name.
        login = name.empty() ? std::nullopt : store.loginOf(name);
        anyAccount = login || store.anyAccount();
        if (accountNamed)
            *accountNamed = login || (!name.empty() && store.account(name));
    } catch (const std::exception& e) {
        failed_(e);
        return std::nullopt;
    }
    if (!anyAccount)
        return std::nullopt; // no account to find out about: no wrong login costs a hash
    bool matches = false;
    {
        // Given back at the end of this block, so that the database write below does not occupy a
        // hashing place.
        const HashingSlot slot;
        if (login) {
            matches = people::passwordMatches(password, login->second);
        } else {
            // An unknown or disabled name takes as long as a wrong password: the answer's time
            // does not tell which names are accounts.
            std::call_once(unknownOnce_, [this] { unknownNameHash_ = people::hashPassword("\x01unknown"); });
            // The result is dropped on purpose: matches stays false, so even a password equal to
            // the made-up one admits nobody.
            people::passwordMatches(password, unknownNameHash_);
        }
    }
    if (!matches || !login)
        return std::nullopt;
    const people::Account& account = login->first;
    const auto now = now_();
    try {
        people::AccountStore(*database).loggedIn(account.id, std::chrono::system_clock::now());
    } catch (const std::exception& e) {
        failed_(e); // the login stands: only its time was not written
    }
    Remembered entry;
    entry.requester = labmodel::accountRequester(account.id, account.name, account.role);
    entry.identity = identityOf(entry.requester);
    // Kept so that recheckAccount can notice a change to the account without hashing again.
    entry.serial = account.serial;
    entry.verifiedAt = entry.checkedAt = entry.usedNoted = now;
    return entry;
}

namespace {

// A token's owner as it is now: nothing when the owner may no longer act (an account disabled
// or gone, an owner this program does not know).
struct Owner {
    labmodel::Person person;
    labmodel::Role role = labmodel::Role::viewer;
    std::int64_t serial = 0;
};

std::optional<Owner> ownerOf(people::AccountStore& store, const people::Token& token)
{
    using Kind = labmodel::Person::Kind;
    switch (token.owner.kind) {
    case Kind::account: {
        const auto account = store.accountById(token.owner.accountId);
        if (!account || account->disabled)
            return std::nullopt;
        // Built from the account as it is now, not from what the token recorded, so the name and
        // role are current.
        return Owner { { Kind::account, account->id, account->name }, account->role, account->serial };
    }
    case Kind::settingsLogin:
    case Kind::settingsProgram:
        // These owners have no account to look up: the role follows from the kind, and the serial
        // stays 0, so the serial comparison in recheckToken passes for them.
        return Owner { token.owner, labmodel::fixedRole(token.owner.kind), 0 };
    case Kind::nobody:
    case Kind::directoryUser: // makes no tokens
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<PeopleLogin::Remembered> PeopleLogin::verifyToken(const std::string& secret)
{
    const auto database = database_();
    if (!database)
        return std::nullopt;
    try {
        people::AccountStore store(*database);
        const auto token = store.tokenOf(secret);
        // A token's validity is judged by the wall clock, while the ages of remembered logins use
        // the steady clock of now_, which setting the system's time does not shift.
        const auto wall = std::chrono::system_clock::now();
        if (!token || !token->usable(wall))
            return std::nullopt;
        const auto owner = ownerOf(store, *token);
        if (!owner)
            return std::nullopt;
        store.tokenUsed(token->id, wall);
        const auto now = now_();
        Remembered entry;
        entry.requester = labmodel::tokenRequester(owner->person, owner->role, { token->id, token->name }, token->role);
        entry.identity = identityOf(entry.requester);
        // Kept beside the requester's role, which combines the token's and the owner's, so that
        // recheckToken can compare the token's own.
        entry.tokenRole = token->role;
        entry.serial = owner->serial;
        entry.verifiedAt = entry.checkedAt = entry.usedNoted = now;
        return entry;
    } catch (const std::exception& e) {
        failed_(e);
        return std::nullopt;
    }
}

// Needs no password: the entry was found under a hash of the credentials, so they are the ones
// already verified. An unchanged serial on an enabled account is then enough.
PeopleLogin::Recheck PeopleLogin::recheckAccount(Remembered& entry)
{
    const auto database = database_();
    if (!database)
        return Recheck::unknown;
    try {
        const auto account = people::AccountStore(*database).accountById(entry.requester.person.accountId);
        if (!account || account->disabled || account->serial != entry.serial)
            return Recheck::gone;
        return Recheck::valid;
    } catch (const std::exception& e) {
        failed_(e);
        return Recheck::unknown;
    }
}

PeopleLogin::Recheck PeopleLogin::recheckToken(Remembered& entry)
{
    const auto database = database_();
    if (!database)
        return Recheck::unknown;
    try {
        people::AccountStore store(*database);
        const auto token = store.tokenById(entry.requester.token->id);
        const auto wall = std::chrono::system_clock::now();
        if (!token || !token->usable(wall) || token->role != entry.tokenRole)
            return Recheck::gone;
        const auto owner = ownerOf(store, *token);
        if (!owner || owner->serial != entry.serial)
            return Recheck::gone; // the owner changed (a role, a password): the token is verified anew
        const auto now = now_();
        // Spares a database write on most rechecks: with uses at 0, 30 and 60 s, only the first
        // and the last are written. The new usedNoted lasts because check stores the entry back.
        if (now - entry.usedNoted >= kTokenUseStep) {
            store.tokenUsed(token->id, wall);
            entry.usedNoted = now;
        }
        return Recheck::valid;
    } catch (const std::exception& e) {
        failed_(e);
        return Recheck::unknown;
    }
}

// Call it once the change is written: a login verified between this call and the write would be
// remembered in its old state until its next recheck. Verifications under way still answer their
// waiting requests but are not kept.
void PeopleLogin::forget()
{
    std::lock_guard lock(mutex_);
    remembered_.clear();
    ++generation_;
}

std::string PeopleLogin::confirmPassword(const labmodel::Requester& requester, const std::string& password)
{
    using Kind = labmodel::Person::Kind;
    constexpr const char* kWrong = "the password is wrong.";
    const labmodel::Person& person = requester.person;
    if (person.kind == Kind::directoryUser) {
        if (!directory_)
            return "the directory cannot be asked to check it.";
        using Outcome = people::DirectoryVerdict::Outcome;
        const people::DirectoryVerdict verdict = directory_->login(person.name, password);
        switch (verdict.outcome) {
        // Being in no group does not matter here: the question is whose password it is, not what
        // the person may do.
        case Outcome::admitted:
        case Outcome::noGroup:
            // The same entry: a name that now finds another person signs nothing.
            return verdict.dn == person.dn ? std::string() : std::string(kWrong);
        case Outcome::unknown:
        case Outcome::wrongPassword:
            return kWrong;
        case Outcome::unavailable:
        case Outcome::insecure:
            break;
        }
        return "the directory cannot be asked to check it (" + verdict.message + ").";
    }
    // Settings logins and programs have no password of a person behind them, so they are turned
    // away before the database is asked.
    if (person.kind != Kind::account)
        return "only a person's own password signs.";
    const auto database = database_();
    if (!database)
        return "the server's own database, which keeps the passwords, is unavailable.";
    std::optional<std::pair<people::Account, std::string>> login;
    try {
        login = people::AccountStore(*database).loginOf(person.name);
    } catch (const std::exception& e) {
        failed_(e);
        return "the server's own database, which keeps the passwords, is unavailable.";
    }
    // The lookup goes by name, so the id is compared as well: another account that has the name by
    // now cannot sign for this requester.
    if (!login || login->first.id != person.accountId)
        return "your account cannot sign now (it was disabled or removed).";
    // Shares the two hashing places with the logins, so signing may wait for them.
    const HashingSlot slot;
    return people::passwordMatches(password, login->second) ? std::string() : std::string(kWrong);
}

// Counts entries past their time too, until a request with their credentials, a full map or forget
// removes them.
std::size_t PeopleLogin::remembered() const
{
    std::lock_guard lock(mutex_);
    return remembered_.size();
}

} // namespace webserver

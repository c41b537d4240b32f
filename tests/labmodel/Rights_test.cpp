// Who may do what, as every face asks it: one row per requester and action, with the answer a
// person reads. The expectations are literal: a rule changed here changes what users see.
#include "labmodel/LabCommands.h"
#include "labmodel/Rights.h"

#include <gtest/gtest.h>

using labmodel::Person;
using labmodel::Requester;
using labmodel::Role;

namespace {

// These refusals are written out in full and compared whole with EXPECT_EQ, so a changed word or
// full stop in what users read fails the rows that share them.
const std::string kWatchOnly = "Your login may only watch: Pause and Stop need an operator's or an administrator's login.";
const std::string kAdminOnly = "Only an administrator's login manages accounts and tokens; yours may not.";
const std::string kNoTokenFromToken = "A token cannot make tokens: log in with your account's password to make one.";

Requester account(std::int64_t id, const char* name, Role role)
{
    return labmodel::accountRequester(id, name, role);
}

// Each token made here has the same id and name, { 7, "wall" }, so the rows differ only in the
// owner and the two roles. The name comes back in the actor text, as in "ann with the token wall".
Requester token(const Person& owner, Role ownerRole, Role tokenRole)
{
    return labmodel::tokenRequester(owner, ownerRole, { 7, "wall" }, tokenRole);
}

// The id 3 is the one the rows give to account(3, "ann", ...). That match, and not the shared
// name, is what makes the account and this person the same.
const Person kAnn { Person::Kind::account, 3, "ann" };
const Person kAnnAgain { Person::Kind::account, 9, "ann" }; // removed and added again: another person
const Person kLogin { Person::Kind::settingsLogin, 0, "labuser" };

TEST(Rights, EachRequesterAndAction)
{
    // A token's row expects the lower of its own role and its owner's present role: an admin token
    // whose owner is now a viewer holds viewer, and gets the viewer's refusals.
    const struct {
        const char* who;
        Requester requester;
        Role role; // what it holds now
        std::string operate; // "" when it may
        std::string administer;
        // An account may give a token its own role or a lower one, so the operator is refused an
        // admin token but not a viewer one. A token is refused both, even when it holds admin.
        std::string tokenOfAdmin; // making an admin token
        std::string tokenOfViewer;
        std::string text; // as the trails name it
    } rows[] = {
        { "settings login", labmodel::settingsLoginRequester("labuser"), Role::admin, "", "", "", "",
            "the settings login labuser" },
        { "admin account", account(3, "ann", Role::admin), Role::admin, "", "", "", "", "ann" },
        { "operator account", account(4, "otto", Role::operator_), Role::operator_, "", kAdminOnly,
            "Your role is operator: a token you make may have that role or a lesser one, not admin.", "", "otto" },
        { "viewer account", account(5, "vera", Role::viewer), Role::viewer, kWatchOnly, kAdminOnly,
            "Your role is viewer: a token you make may have that role or a lesser one, not admin.", "", "vera" },
        { "admin token of an admin", token(kAnn, Role::admin, Role::admin), Role::admin, "", "", kNoTokenFromToken,
            kNoTokenFromToken, "ann with the token wall" },
        { "admin token of a demoted owner", token(kAnn, Role::viewer, Role::admin), Role::viewer, kWatchOnly,
            kAdminOnly, kNoTokenFromToken, kNoTokenFromToken, "ann with the token wall" },
        { "viewer token of an admin", token(kAnn, Role::admin, Role::viewer), Role::viewer, kWatchOnly, kAdminOnly,
            kNoTokenFromToken, kNoTokenFromToken, "ann with the token wall" },
        { "operator token of the settings login", token(kLogin, Role::admin, Role::operator_), Role::operator_, "",
            kAdminOnly, kNoTokenFromToken, kNoTokenFromToken, "the settings login labuser with the token wall" },
        { "PellidorSettings", labmodel::programRequester("PellidorSettings", "root"), Role::admin, "", "", "", "",
            "PellidorSettings (root)" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.who);
        EXPECT_EQ(row.requester.role, row.role);
        EXPECT_EQ(labmodel::operateRefusal(row.requester.role), row.operate);
        // The yes-or-no answer is checked against the same expectation as the text, so a role
        // can't be allowed and still be given a refusal, or be refused without a reason.
        EXPECT_EQ(labmodel::mayOperate(row.requester.role), row.operate.empty());
        EXPECT_EQ(labmodel::administerRefusal(row.requester), row.administer);
        EXPECT_EQ(labmodel::mayAdminister(row.requester.role), row.administer.empty());
        EXPECT_EQ(labmodel::tokenRefusal(row.requester, Role::admin), row.tokenOfAdmin);
        EXPECT_EQ(labmodel::tokenRefusal(row.requester, Role::viewer), row.tokenOfViewer);
        EXPECT_EQ(labmodel::actorText(row.requester), row.text);
        // Watching is open to each requester in the table, the viewers and the demoted owner's
        // token included.
        EXPECT_TRUE(labmodel::mayWatch(row.requester));
    }
    // A default-made Requester, one that no login or token has filled in, may not even watch.
    EXPECT_FALSE(labmodel::mayWatch(Requester {}));
}

TEST(Rights, ATokenIsItsOwnersByIdNeverByName)
{
    // Ownership goes by kind and id. Account 9 named "ann" is refused the token of account 3 named
    // "ann", while the settings login matches its own tokens although the names "someone else" and
    // "labuser" differ. An administrator needs no match at all.
    const struct {
        const char* who;
        Requester requester;
        Person owner;
        bool may;
    } rows[] = {
        { "its owner", account(3, "ann", Role::viewer), kAnn, true },
        { "its owner through another token", token(kAnn, Role::viewer, Role::viewer), kAnn, true },
        { "an account of the same name, added again", account(9, "ann", Role::viewer), kAnn, false },
        { "a token named like the owner", token(kAnnAgain, Role::operator_, Role::operator_), kAnn, false },
        { "a viewer whose token is named like the settings login", token(kAnnAgain, Role::viewer, Role::viewer),
            kLogin, false },
        { "the settings login, for its own", labmodel::settingsLoginRequester("someone else"), kLogin, true },
        { "an administrator, for anyone's", account(4, "otto", Role::admin), kAnn, true },
        { "PellidorSettings, an administrator of the machine", labmodel::programRequester("PellidorSettings", "root"),
            Person { Person::Kind::settingsProgram, 0, "PellidorSettings (root)" }, true },
    };
    for (const auto& row : rows)
        EXPECT_EQ(labmodel::mayManageToken(row.requester, row.owner), row.may) << row.who;
}

TEST(Rights, TheSlotsRequestsAsTheRoleMayAskForThem)
{
    // Pause is open and Stop is already closed for a reason of its own, so the test shows what
    // happens to both sorts of action.
    const labmodel::Actions slot { { true, "" }, { false, "The experiment is stopped already." } };
    EXPECT_EQ(labmodel::actionsFor(slot, Role::operator_), slot);
    EXPECT_EQ(labmodel::actionsFor(slot, Role::admin), slot);
    // For a viewer the role's refusal replaces both actions, even the Stop's own reason: "stopped
    // already" would suggest that this login could stop another experiment.
    const labmodel::Actions watched = labmodel::actionsFor(slot, Role::viewer);
    EXPECT_EQ(watched.pause, (labmodel::Action { false, kWatchOnly }));
    EXPECT_EQ(watched.stop, (labmodel::Action { false, kWatchOnly }));
}

TEST(Rights, AReasonIsOneLineOfAtMost500PrintableCharacters)
{
    const std::string e = "\xC3\xA9"; // é, two bytes and one character
    // The limit counts characters, not bytes: these 500 take 1000 bytes and pass, and one "x" more
    // makes the 501 that the refusal reports.
    std::string fiveHundred;
    for (int i = 0; i < 500; ++i)
        fiveHundred += e;
    const struct {
        const char* what;
        // A std::string with a given length, because a plain literal would end at the NUL and
        // "one\0two" would be tested as the harmless "one". The literal "37 \xB0" "C" is split
        // because C is a hex digit and would otherwise be read as part of the escape.
        std::string reason;
        std::string refusal; // its start; empty: taken
    } rows[] = {
        { "a plain line", "Contaminated plate", "" },
        { "500 characters in 1000 bytes", fiveHundred, "" },
        { "letters of any script", "\xE6\xB1\xA1\xE6\x9F\x93 \xF0\x9F\xA7\xAA", "" },
        { "nothing", "", "Give a reason for the request" },
        { "spaces only", "   ", "Give a reason" },
        { "501 characters", fiveHundred + "x", "The reason is 501 characters long; it may have at most 500" },
        { "a line feed", "one\ntwo", "The reason must be one line" },
        { "a carriage return", "one\rtwo", "The reason must be one line" },
        { "the line separator", "one\xE2\x80\xA8two", "The reason must be one line" },
        { "a tab", "one\ttwo", "The reason holds a character that cannot be printed" },
        { "a NUL", std::string("one\0two", 7), "The reason holds a character that cannot be printed" },
        { "an escape", "red\x1B[31m", "The reason holds a character that cannot be printed" },
        { "a C1 control", "x\xC2\x9B", "The reason holds a character that cannot be printed" },
        { "a right-to-left override", "x\xE2\x80\xAEy", "The reason holds a character that cannot be printed" },
        { "Windows-1252, not UTF-8", "37 \xB0" "C", "The reason is not text that can be read" },
        { "an overlong slash", "\xC0\xAF", "The reason is not text that can be read" },
        { "a surrogate", "\xED\xA0\x80", "The reason is not text that can be read" },
        { "cut short", "x\xE2\x82", "The reason is not text that can be read" },
    };
    for (const auto& row : rows) {
        const std::string refusal = labmodel::reasonRefusal(row.reason);
        // An empty start fits any text, so starts_with alone would let a wrongly refused reason
        // pass. A reason that should be taken needs the exact comparison.
        if (row.refusal.empty())
            EXPECT_EQ(refusal, "") << row.what;
        else
            EXPECT_TRUE(refusal.starts_with(row.refusal)) << row.what << ": " << refusal;
    }
}

TEST(Rights, WhatTheRulesAskOfARequestAndWhoCanSign)
{
    using labmodel::Command;
    const labmodel::CommandRules off {};
    // With both rules on, a Pause needs the reason only, while a Stop needs the signature too.
    const labmodel::CommandRules both { true, true };
    EXPECT_FALSE(labmodel::needsOf(off, Command::stop).any());
    EXPECT_TRUE(labmodel::needsOf(both, Command::pause).reason);
    EXPECT_FALSE(labmodel::needsOf(both, Command::pause).signature) << "only a Stop is signed";
    EXPECT_TRUE(labmodel::needsOf(both, Command::stop).signature);
    EXPECT_EQ(labmodel::signatureMeaning(Command::stop, "K1-0001"), "Stop of experiment K1-0001 approved");

    // The token below belongs to this account, which has the same id as the one that may sign. The
    // refusal therefore comes from using a token, not from who owns it or from the role.
    const labmodel::Person ann { Person::Kind::account, 1, "ann" };
    EXPECT_EQ(labmodel::signerRefusal(account(1, "ann", Role::operator_)), "");
    EXPECT_EQ(labmodel::signerRefusal(labmodel::settingsLoginRequester("user")), "");
    EXPECT_EQ(labmodel::signerRefusal(labmodel::directoryRequester("dora", "uid=dora,dc=lab", Role::operator_)), "");
    EXPECT_EQ(labmodel::signerRefusal(labmodel::tokenRequester(ann, Role::admin, { 3, "wall" }, Role::operator_)),
        "A token cannot sign a Stop: a person must sign it, logged in with their own password.");
    // Only the fact of a refusal is fixed for a program, not its wording.
    EXPECT_NE(labmodel::signerRefusal(labmodel::programRequester("PellidorSettings", "root")), "");
}

TEST(Rights, RolesByNameAndTheLowerOfTwo)
{
    EXPECT_EQ(labmodel::roleChoices(), "\"viewer\", \"operator\" or \"admin\"");
    EXPECT_EQ(labmodel::roleNamed("operator"), Role::operator_);
    // Names match by exact case, and an unknown one gives no role, so the caller has to deal with
    // it. storedRole instead always gives a usable role here, falling back to viewer.
    EXPECT_FALSE(labmodel::roleNamed("Admin"));
    EXPECT_EQ(labmodel::storedRole("superuser"), Role::viewer); // unknown in a file: the least
    // The lower role stands first in this call and second in the next, so an implementation that
    // just returned one of its arguments would fail.
    EXPECT_EQ(labmodel::effectiveRole(Role::viewer, Role::admin), Role::viewer);
    EXPECT_EQ(labmodel::effectiveRole(Role::admin, Role::operator_), Role::operator_);
}

} // namespace

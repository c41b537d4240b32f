// Who may do what, as every face asks it: one row per requester and action, with the answer a
// person reads. The expectations are literal: a rule changed here changes what users see.
#include "labmodel/Rights.h"

#include <gtest/gtest.h>

using labmodel::Person;
using labmodel::Requester;
using labmodel::Role;

namespace {

const std::string kWatchOnly = "Your login may only watch: Pause and Stop need an operator's or an administrator's login.";
const std::string kAdminOnly = "Only an administrator's login manages accounts and tokens; yours may not.";
const std::string kNoTokenFromToken = "A token cannot make tokens: log in with your account's password to make one.";

Requester account(std::int64_t id, const char* name, Role role)
{
    return labmodel::accountRequester(id, name, role);
}

Requester token(const Person& owner, Role ownerRole, Role tokenRole)
{
    return labmodel::tokenRequester(owner, ownerRole, { 7, "wall" }, tokenRole);
}

const Person kAnn { Person::Kind::account, 3, "ann" };
const Person kAnnAgain { Person::Kind::account, 9, "ann" }; // removed and added again: another person
const Person kLogin { Person::Kind::settingsLogin, 0, "labuser" };

TEST(Rights, EachRequesterAndAction)
{
    const struct {
        const char* who;
        Requester requester;
        Role role; // what it holds now
        std::string operate; // "" when it may
        std::string administer;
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
        EXPECT_EQ(labmodel::mayOperate(row.requester.role), row.operate.empty());
        EXPECT_EQ(labmodel::administerRefusal(row.requester), row.administer);
        EXPECT_EQ(labmodel::mayAdminister(row.requester.role), row.administer.empty());
        EXPECT_EQ(labmodel::tokenRefusal(row.requester, Role::admin), row.tokenOfAdmin);
        EXPECT_EQ(labmodel::tokenRefusal(row.requester, Role::viewer), row.tokenOfViewer);
        EXPECT_EQ(labmodel::actorText(row.requester), row.text);
        EXPECT_TRUE(labmodel::mayWatch(row.requester));
    }
    EXPECT_FALSE(labmodel::mayWatch(Requester {}));
}

TEST(Rights, ATokenIsItsOwnersByIdNeverByName)
{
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
    const labmodel::Actions slot { { true, "" }, { false, "The experiment is stopped already." } };
    EXPECT_EQ(labmodel::actionsFor(slot, Role::operator_), slot);
    EXPECT_EQ(labmodel::actionsFor(slot, Role::admin), slot);
    const labmodel::Actions watched = labmodel::actionsFor(slot, Role::viewer);
    EXPECT_EQ(watched.pause, (labmodel::Action { false, kWatchOnly }));
    EXPECT_EQ(watched.stop, (labmodel::Action { false, kWatchOnly }));
}

TEST(Rights, RolesByNameAndTheLowerOfTwo)
{
    EXPECT_EQ(labmodel::roleChoices(), "\"viewer\", \"operator\" or \"admin\"");
    EXPECT_EQ(labmodel::roleNamed("operator"), Role::operator_);
    EXPECT_FALSE(labmodel::roleNamed("Admin"));
    EXPECT_EQ(labmodel::storedRole("superuser"), Role::viewer); // unknown in a file: the least
    EXPECT_EQ(labmodel::effectiveRole(Role::viewer, Role::admin), Role::viewer);
    EXPECT_EQ(labmodel::effectiveRole(Role::admin, Role::operator_), Role::operator_);
}

} // namespace

/*
 * Maps roles to their names and back, and decides what each role may do. The refusal text and the
 * narrowed actions both rest on mayOperate, so they cannot disagree with it.
 */
#include "labmodel/Rights.h"

namespace labmodel {

const char* roleName(Role role)
{
    switch (role) {
    case Role::viewer:
        return "viewer";
    case Role::operator_:
        return "operator";
    case Role::admin:
        return "admin";
    }
    // Reached only by a value outside the enumerators, which gets the name of the watching role.
    return "viewer";
}

std::optional<Role> roleNamed(std::string_view name)
{
    for (const Role role : { Role::viewer, Role::operator_, Role::admin }) {
        if (name == roleName(role))
            return role;
    }
    return std::nullopt;
}

bool mayOperate(Role role)
{
    return role == Role::operator_ || role == Role::admin;
}

bool mayAdminister(Role role)
{
    return role == Role::admin;
}

bool mayGrant(Role holder, Role given)
{
    // Ranks roles by their enumerators' numeric values, so their declared order matters. Equal
    // roles pass: a holder may give its own role.
    return static_cast<int>(given) <= static_cast<int>(holder);
}

std::string operateRefusal(Role role)
{
    if (mayOperate(role))
        return {};
    return "Your login may only watch: Pause and Stop need an operator's or an administrator's login.";
}

Actions actionsFor(const Actions& slot, Role role)
{
    if (mayOperate(role))
        return slot;
    const Action refused { false, operateRefusal(role) };
    return { refused, refused };
}

} // namespace labmodel

// What a person may do in the lab: the roles of the accounts and tokens, and the requests a
// role may ask for with the reason it may not. The specified login holds every right; an
// account or a token holds its role's. Every face asks here, as it asks SlotReading.h what a
// slot takes: a viewer's page, overview and API all show the one reason below.
#pragma once

#include "labmodel/SlotReading.h"

#include <optional>
#include <string>
#include <string_view>

namespace labmodel {

enum class Role {
    viewer, // watches: the pages, the overview, the API's reads, the history and the trail
    operator_, // also asks for Pause and Stop
    admin, // also manages the accounts and the tokens
};

// "viewer", "operator", "admin".
const char* roleName(Role role);
// The role of a name roleName gives; nothing for any other text.
std::optional<Role> roleNamed(std::string_view name);

bool mayOperate(Role role);
bool mayAdminister(Role role);
// Whether a holder of `holder` may hand out `given` (an account making a token for itself).
bool mayGrant(Role holder, Role given);

// Why a role may not ask for Pause or Stop; empty when it may.
std::string operateRefusal(Role role);
// The slot's requests as the role may ask for them: the slot's own, or both refused with the
// role's reason.
Actions actionsFor(const Actions& slot, Role role);

} // namespace labmodel

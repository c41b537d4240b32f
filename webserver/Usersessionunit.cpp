#include "Usersessionunit.h"

TIWUserSession* currentSession()
{
    return dynamic_cast<TIWUserSession*>(webframework::currentSessionData());
}

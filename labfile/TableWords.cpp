#include "labfile/TableWords.h"

namespace labmodel {

bool marksError(const std::string& error)
{
    return error == kErrorMark;
}

} // namespace labmodel

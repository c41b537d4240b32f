/*
 * Compares the error text exactly, so letter case and surrounding blanks count.
 */
#include "labfile/TableWords.h"

namespace labfile {

bool marksError(const std::string& error)
{
    return error == kErrorMark;
}

} // namespace labfile

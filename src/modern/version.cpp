// The version label of the C++ library, fixed when the library is built.
#include <korva/version.h>

namespace korva {

const char *version() noexcept
{
    return KORVA_VERSION_STRING;
}

}

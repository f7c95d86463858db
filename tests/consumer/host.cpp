// A C++ host of the C++ library: prints the version label the library
// reports, and fails when it differs from the installed header's.
#include <cstring>
#include <iostream>

#include <korva/version.h>

int main()
{
    std::cout << "korva::version() = " << korva::version() << '\n';
    if (std::strcmp(korva::version(), KORVA_VERSION_STRING) != 0) {
        std::cerr << "header version " << KORVA_VERSION_STRING << " differs from the library's\n";
        return 1;
    }
    return 0;
}

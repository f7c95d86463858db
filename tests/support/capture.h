// Captures everything written to stdout and stderr (at the file-descriptor
// level, so C stdio and C++ streams alike) while a piece of code runs.
#ifndef KORVA_TEST_CAPTURE_H
#define KORVA_TEST_CAPTURE_H

#include <functional>
#include <string>

struct captured {
    std::string out;
    std::string err;
};

captured capture_streams(const std::function<void()> &body);

#endif

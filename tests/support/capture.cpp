/*
 * Runs a piece of code with descriptors 1 and 2 pointed at temporary files, then restores them and
 * returns what each file collected.
 */
#include "capture.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

static std::string slurp(FILE *f)
{
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

captured capture_streams(const std::function<void()> &body)
{
    // Text buffered before the switch must leave now, or it would end up in the capture.
    fflush(stdout);
    fflush(stderr);
    FILE *fo = tmpfile();
    FILE *fe = tmpfile();
    int saved_out = dup(1), saved_err = dup(2);
    dup2(fileno(fo), 1);
    dup2(fileno(fe), 2);
    body();
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    captured c{slurp(fo), slurp(fe)};
    fclose(fo);
    fclose(fe);
    return c;
}

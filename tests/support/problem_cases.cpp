#include "problem_cases.h"

#include <algorithm>
#include <cstdio>

namespace {

// Prints the rows of every case run, once the tests are over.
class summary_env : public ::testing::Environment {
public:
    void TearDown() override { print_rows(stdout); }
};

bool env_added = false;

void add_env()
{
    if (!env_added) {
        ::testing::AddGlobalTestEnvironment(new summary_env);
        env_added = true;
    }
}

} // namespace

std::vector<problem_case> cases_of(const std::vector<test_problem> &table)
{
    add_env();
    std::vector<problem_case> all;
    for (const test_problem &p : table)
        for (int mode : p.modes) all.push_back({&p, mode});
    return all;
}

void PrintTo(const problem_case &c, std::ostream *os)
{
    *os << c.p->name << " mode " << c.mode;
}

std::vector<problem_case> first_mode_cases(const std::vector<test_problem> &table)
{
    add_env();
    std::vector<problem_case> all;
    for (const test_problem &p : table) all.push_back({&p, p.modes.front()});
    return all;
}

std::string case_name(const ::testing::TestParamInfo<problem_case> &info)
{
    return std::string(info.param.p->name) + "_" + std::to_string(info.param.mode);
}

namespace {

void check_run(const problem_case &c, const run_options &opt, const char *variant)
{
    const test_problem &p = *c.p;
    run_result r = run_problem(p, c.mode, opt);
    record_row(p, c.mode, r, variant);
    std::string why;
    EXPECT_TRUE(run_ok(p, r, &why)) << p.name << " mode " << c.mode << ": " << why
                                    << "\niterations " << r.iterations << ", ncallf " << r.ncallf
                                    << ", ncallg " << r.ncallg << "\nstdout:\n"
                                    << r.out << "\nstderr:\n"
                                    << r.err;
    if (r.inform == 0) {
        // The feasibility watch saw the accepted iterates.
        EXPECT_GE(r.checked_points, 1) << p.name << " mode " << c.mode;
        // Print level 0: a successful solve writes nothing at all.
        EXPECT_EQ(r.out, "") << p.name << " mode " << c.mode;
        EXPECT_EQ(r.err, "") << p.name << " mode " << c.mode;
    }
    // The library's own evaluation counters cannot exceed the calls made.
    EXPECT_LE(r.ncallf, r.nobjfun) << p.name << " mode " << c.mode;
    EXPECT_LE(r.ncallg, r.nconfun) << p.name << " mode " << c.mode;
}

} // namespace

void check_case(const problem_case &c)
{
    check_run(c, run_options{}, "");
}

void check_case_fd(const problem_case &c)
{
    run_options opt;
    opt.fd_gradients = true;
    opt.eps = std::max(c.p->eps, 1.0e-5);
    opt.lin_tol = 1.0e-6;
    check_run(c, opt, " fd");
}

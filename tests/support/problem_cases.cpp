/*
 * Turns tables of test problems into parameterised gtest cases and judges each run twice: on its
 * result, and on whether its seven counters equal a committed row. The plain and finite-difference
 * checks differ only in options and label, and share one routine that records a summary row, tests
 * the result and ends in check_path. There KORVA_WRITE_PATHS selects the mode: unset or empty
 * compares with the table compiled in from expected_paths.inc, otherwise the observed counters are
 * merged into the file it names. Building a case list also registers the summary printout.
 */
#include "problem_cases.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Prints the rows of every case run, once the tests are over.
class summary_env : public ::testing::Environment {
public:
    void TearDown() override { print_rows(stdout); }
};

bool env_added = false;

// Every builder of a case list calls this, so the flag keeps a program with several lists from
// printing the summary more than once. gtest takes ownership of the environment, which is why
// nothing deletes it here.
void add_env()
{
    if (!env_added) {
        ::testing::AddGlobalTestEnvironment(new summary_env);
        env_added = true;
    }
}

} // namespace

// Makes one case per problem and mode, in table order. The cases hold pointers into the table, so
// it must outlive them; a temporary vector would leave them dangling.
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
    // front() needs at least one mode per problem, whereas cases_of simply yields no case for an
    // empty list.
    for (const test_problem &p : table) all.push_back({&p, p.modes.front()});
    return all;
}

// gtest allows only letters, digits and underscores here and needs unique names, so problem names
// must keep to that. A problem "abc" in mode 111 becomes "abc_111", the form that filters such as
// '*_111' select.
std::string case_name(const ::testing::TestParamInfo<problem_case> &info)
{
    return std::string(info.param.p->name) + "_" + std::to_string(info.param.mode);
}

namespace {

void check_run(const problem_case &c, const run_options &opt, const char *variant)
{
    const test_problem &p = *c.p;
    run_result r = run_problem(p, c.mode, opt);
    // Recorded before any check, so a failing run also shows in the summary. The checks are
    // EXPECT, not ASSERT, so such a run still reaches the path comparison as well.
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

    run_path path;
    path.iterations = r.iterations;
    path.ncallf = r.ncallf;
    path.ncallg = r.ncallg;
    path.nobjfun = r.nobjfun;
    path.nconfun = r.nconfun;
    path.nobjgrad = r.nobjgrad;
    path.ncongrad = r.ncongrad;
    // The variant brings its own leading space: mode 111 gives the run key "111", or "111 fd" with
    // " fd".
    check_path(p.name, std::to_string(c.mode) + variant, path);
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
    // Raises the tolerance to at least 1.0e-5 but never tightens it: 1.0e-8 becomes 1.0e-5, while
    // 1.0e-3 stays.
    opt.eps = std::max(c.p->eps, 1.0e-5);
    opt.lin_tol = 1.0e-6;
    check_run(c, opt, " fd");
}

// ------------------------------------------------------------ pinned paths

namespace {

const char *const paths_file = "tests/support/expected_paths.inc";

// One row of expected_paths.inc.
struct path_row {
    const char *problem;
    const char *run;
    // Rows are filled by position, so this order must stay the column order used by the header,
    // format_row and parse_row.
    long iterations, ncallf, ncallg, nobjfun, nconfun, nobjgrad, ncongrad;
};

using path_key = std::pair<std::string, std::string>;
using path_table = std::map<path_key, run_path>;

// count_names and counts_of must list the counters in the same order, because check_path pairs
// them by index.
constexpr int path_counts = 7;
const char *const count_names[path_counts] = {"iterations", "ncallf",   "ncallg",  "nobjfun",
                                              "nconfun",    "nobjgrad", "ncongrad"};

std::array<long, path_counts> counts_of(const run_path &p)
{
    return {p.iterations, p.ncallf, p.ncallg, p.nobjfun, p.nconfun, p.nobjgrad, p.ncongrad};
}

bool operator==(const run_path &a, const run_path &b) { return counts_of(a) == counts_of(b); }

// The committed rows; a key given twice is reported through *duplicate.
const path_table &committed_paths(std::string *duplicate)
{
    static std::string dup;
    // Built once, on the first call. The rows come in at compile time, so a regenerated file takes
    // effect only after a rebuild.
    static const path_table table = [] {
        static const path_row rows[] = {
#include "expected_paths.inc"
            {nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0}, // keeps the array non-empty
        };
        path_table t;
        for (const path_row &e : rows) {
            if (e.problem == nullptr) break;
            run_path p;
            p.iterations = e.iterations;
            p.ncallf = e.ncallf;
            p.ncallg = e.ncallg;
            p.nobjfun = e.nobjfun;
            p.nconfun = e.nconfun;
            p.nobjgrad = e.nobjgrad;
            p.ncongrad = e.ncongrad;
            // emplace keeps the first row of a repeated key, and only the first such key is
            // remembered for the report.
            if (!t.emplace(path_key(e.problem, e.run), p).second && dup.empty())
                dup = std::string(e.problem) + " " + e.run;
        }
        return t;
    }();
    *duplicate = dup;
    return table;
}

// The text the file starts with; the writer reproduces it, so a regenerated
// file differs from the committed one in changed rows only.
std::string paths_header()
{
    char cols[160];
    snprintf(cols, sizeof cols, "%-23s %-15s %5s  %6s  %6s  %7s  %7s  %8s  %8s", "// problem", "run",
             "iter", "ncallf", "ncallg", "nobjfun", "nconfun", "nobjgrad", "ncongrad");
    return std::string(
               "// Expected path of every run of the problem tables (test_problems_linear,\n"
               "// test_problems_nonlinear; run \"<mode>\", or \"<mode> fd\" with difference\n"
               "// gradients) and of the mesh-set tests (test_mesh_sets; problem \"mesh <name>\n"
               "// <mesh size>\", run \"sets\" or \"ordinary\"): the iterations, the library's\n"
               "// counters ncallf and ncallg, and the calls received by the objective and\n"
               "// constraint value and gradient callbacks. Each run must match its row\n"
               "// exactly; a run without a row fails. Sorted by problem and run.\n"
               "//\n"
               "// Generated, not edited by hand. After a deliberate change of the solver's\n"
               "// path, regenerate from the build directory and rebuild:\n"
               "//   KORVA_WRITE_PATHS=<absolute path of this file> ctest -R 'Table/|Mesh'\n"
               "// In that mode nothing is compared: each run merges its observed row into\n"
               "// the file (replacing the row of the same run, keeping the others), so a\n"
               "// subset can be redone, e.g. with the same variable set:\n"
               "//   tests/test_problems_linear --gtest_filter='*_111:*_211'\n"
               "// Name a new file instead to drop the rows of runs that no longer exist.\n"
               "//\n") +
           cols + "\n";
}

std::string format_row(const path_key &k, const run_path &p)
{
    // The quotes and comma are joined on before padding, so the columns line up and each line is a
    // valid initialiser for the include.
    std::string a = "{\"" + k.first + "\",", b = "\"" + k.second + "\",";
    char buf[256];
    snprintf(buf, sizeof buf, "%-23s %-15s %5ld, %6ld, %6ld, %7ld, %7ld, %8ld, %8ld},", a.c_str(),
             b.c_str(), p.iterations, p.ncallf, p.ncallg, p.nobjfun, p.nconfun, p.nobjgrad,
             p.ncongrad);
    return buf;
}

bool parse_row(const std::string &line, path_key *k, run_path *p)
{
    char a[128], b[128];
    // Reading up to the closing quote lets a run such as "111 fd" keep its space, and a blank in
    // the format skips any padding. The width 127 leaves room for the terminator. All nine fields
    // must convert; an empty name does not.
    int n = sscanf(line.c_str(), " {\"%127[^\"]\", \"%127[^\"]\", %ld, %ld, %ld, %ld, %ld, %ld, %ld",
                   a, b, &p->iterations, &p->ncallf, &p->ncallg, &p->nobjfun, &p->nconfun,
                   &p->nobjgrad, &p->ncongrad);
    if (n != 9) return false;
    *k = path_key(a, b);
    return true;
}

// Merges one row into the file named, under an exclusive lock, since the
// test programs (and ctest's parallel jobs) may write at the same time.
void write_path(const char *file, const path_key &k, const run_path &p)
{
    // Opened without O_TRUNC, since the old rows are still to be read and emptying the file before
    // taking the lock could destroy another program's rows.
    int fd = open(file, O_RDWR | O_CREAT, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "KORVA_WRITE_PATHS: cannot open " << file;
        return;
    }
    // Held from before the read until the close. Otherwise two programs could start from the same
    // old rows and the later write would lose the other's row.
    flock(fd, LOCK_EX);
    std::string text;
    char buf[8192];
    ssize_t got;
    while ((got = read(fd, buf, sizeof buf)) > 0) text.append(buf, (size_t)got);

    // The map's key order gives the sorting by problem and run that the header promises.
    path_table rows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        size_t first = line.find_first_not_of(" \t");
        // Comments and blank lines are dropped; the header is written afresh, so any other comment
        // in the file is lost.
        if (first == std::string::npos || line[first] != '{') continue;
        path_key rk;
        run_path rp;
        // Gives up before the truncation below, so a file with an unreadable row is left as it
        // was.
        if (!parse_row(line, &rk, &rp)) {
            ADD_FAILURE() << "KORVA_WRITE_PATHS: " << file << " has a row that does not read: "
                          << line;
            close(fd);
            return;
        }
        rows[rk] = rp;
    }
    rows[k] = p;

    std::string out = paths_header();
    for (const auto &[rk, rp] : rows) out += format_row(rk, rp) + "\n";
    // Done only once the whole new text is in memory. Without it, a shorter text would leave the
    // tail of the old one behind.
    bool ok = ftruncate(fd, 0) == 0;
    for (size_t done = 0; ok && done < out.size();) {
        // Reading left the file offset at the old end, so explicit offsets are used to start from
        // zero. A short write continues from done; a count of zero or less ends the loop as a
        // failure.
        ssize_t n = pwrite(fd, out.data() + done, out.size() - done, (off_t)done);
        ok = n > 0;
        if (ok) done += (size_t)n;
    }
    if (!ok) ADD_FAILURE() << "KORVA_WRITE_PATHS: cannot write " << file;
    close(fd);
}

} // namespace

void check_path(const std::string &problem, const std::string &run, const run_path &observed)
{
    path_key k(problem, run);
    if (const char *file = std::getenv("KORVA_WRITE_PATHS"); file && *file) {
        // One program may solve the same run more than once; it must take
        // the same path every time.
        static path_table seen;
        // emplace leaves the first path in place, so later runs of the same key in this process
        // are compared with that one.
        auto [it, fresh] = seen.emplace(k, observed);
        if (!fresh && !(it->second == observed))
            ADD_FAILURE() << problem << " " << run << " took two different paths:\n"
                          << format_row(k, it->second) << "\n"
                          << format_row(k, observed);
        write_path(file, k, observed);
        // No comparison here: the compiled-in table may be the very one being replaced.
        return;
    }

    std::string duplicate;
    const path_table &table = committed_paths(&duplicate);
    EXPECT_EQ(duplicate, "") << paths_file << " has two rows for one run";
    auto it = table.find(k);
    if (it == table.end()) {
        ADD_FAILURE() << "no row for " << problem << " " << run << " in " << paths_file
                      << "; observed:\n"
                      << format_row(k, observed)
                      << "\n(generate rows with KORVA_WRITE_PATHS, see that file)";
        return;
    }
    if (it->second == observed) return;
    auto want = counts_of(it->second), got = counts_of(observed);
    char line[128];
    std::string table_text = "            expected  observed\n";
    // Lists all seven counters, marking those that differ, so the unchanged ones give context.
    for (int i = 0; i < path_counts; ++i) {
        snprintf(line, sizeof line, "%-10s %9ld %9ld%s\n", count_names[i], want[i], got[i],
                 want[i] == got[i] ? "" : "   <- differs");
        table_text += line;
    }
    ADD_FAILURE() << "the path of " << problem << " " << run << " differs from its row in "
                  << paths_file << ":\n"
                  << table_text
                  << "(after a deliberate change regenerate with KORVA_WRITE_PATHS, see that "
                     "file)";
}

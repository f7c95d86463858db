// _korva: the extension module behind the Python package korva. It turns
// the per-group Python callables that korva/__init__.py assembles into one
// korva::Problem, runs korva::solve with the interpreter lock released and
// hands the result back as plain Python objects.
//
// Every call into Python takes the interpreter lock, first gives pending
// signals a chance (so Ctrl-C raises KeyboardInterrupt inside the solve) and
// converts a Python exception into pybind11::error_already_set. The C++
// interface keeps such an exception, stops the solve, releases its storage
// and rethrows it from korva::solve; pybind11 then restores the original
// Python exception for the caller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <korva/korva.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

using Array = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Raises the pending Python exception as a C++ exception when a signal
// handler (KeyboardInterrupt for SIGINT) asks for it.
void check_signals()
{
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

py::array_t<double> copy_of(const double *x, std::size_t n)
{
    return py::array_t<double>(static_cast<py::ssize_t>(n), x);
}

// The Python result of a callback as a C-contiguous array of doubles with
// exactly `size` entries.
Array as_values(const py::object &obj, std::size_t size, const char *what)
{
    Array a = Array::ensure(obj);
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string("korva: ") + what + " must return an array of numbers");
    }
    if (static_cast<std::size_t>(a.size()) != size)
        throw py::value_error(std::string("korva: ") + what + " returned " +
                              std::to_string(a.size()) + " values, expected " +
                              std::to_string(size));
    return a;
}

// Gradient rows of one group, fetched from a Python callable
// jac(x, idx) -> array of shape (len(idx), n) as few times as the solver's
// requests allow.
//
// The solver asks for one gradient row at a time, and only for the rows it
// needs at that point; the rows it needs at consecutive iterates are nearly
// the same (the ordinary functions and the active mesh points). So the
// first request at a new point fetches, in one call, the requested row
// together with the rows asked for at the previous point; a later request
// that misses fetches just its row, or, once a few consecutive rows have
// missed one after the other (the solver's sweep over every row at the
// start of a phase), every remaining row at once. At the very first point
// the solver wants every row, and all are fetched together.
class GradientRows {
public:
    GradientRows(py::object fn, std::size_t n, std::size_t m, std::size_t ordinary)
        : fn_(std::move(fn)), n_(n), m_(m), ordinary_(ordinary), x_(n), slot_(m, -1),
          asked_(m, 0)
    {}

    std::size_t calls() const noexcept { return calls_; }
    std::size_t rows() const noexcept { return rows_fetched_; }

    void gradient(std::size_t j, const double *x, double *grad)
    {
        if (!have_point_ || std::memcmp(x_.data(), x, n_ * sizeof(double)) != 0) {
            move_to(x);
            std::vector<std::size_t> batch = first_batch(j);
            miss_run_ = batch.size() == 1 ? 1 : 0;
            fetch(batch);
        } else if (slot_[j] < 0) {
            miss_run_ = (miss_run_ > 0 && last_ + 1 == j) ? miss_run_ + 1 : 1;
            std::vector<std::size_t> batch;
            if (miss_run_ >= sweep_run) {
                for (std::size_t k = j; k < m_; ++k)
                    if (slot_[k] < 0) batch.push_back(k);
            } else {
                batch.push_back(j);
            }
            fetch(batch);
        } else {
            miss_run_ = 0;
        }
        last_ = j;
        if (!asked_[j]) {
            asked_[j] = 1;
            asked_now_.push_back(j);
        }
        const double *row = store_.data() + static_cast<std::size_t>(slot_[j]) * n_;
        std::copy(row, row + n_, grad);
    }

private:
    void move_to(const double *x)
    {
        std::copy(x, x + n_, x_.begin());
        // The rows of the previous point predict this one, unless the
        // previous point was a sweep over every row.
        prediction_.clear();
        if (asked_now_.size() < m_) prediction_ = asked_now_;
        first_point_ = !have_point_;
        have_point_ = true;
        for (std::size_t k : asked_now_) asked_[k] = 0;
        asked_now_.clear();
        std::fill(slot_.begin(), slot_.end(), -1);
        store_.clear();
    }

    std::vector<std::size_t> first_batch(std::size_t j) const
    {
        std::vector<std::size_t> batch;
        if (first_point_) {
            for (std::size_t k = 0; k < m_; ++k) batch.push_back(k);
            return batch;
        }
        std::vector<unsigned char> in(m_, 0);
        for (std::size_t k = 0; k < ordinary_; ++k) in[k] = 1;
        for (std::size_t k : prediction_) in[k] = 1;
        in[j] = 1;
        for (std::size_t k = 0; k < m_; ++k)
            if (in[k]) batch.push_back(k);
        return batch;
    }

    void fetch(const std::vector<std::size_t> &batch)
    {
        py::gil_scoped_acquire gil;
        check_signals();
        py::array_t<std::int64_t> idx(static_cast<py::ssize_t>(batch.size()));
        auto w = idx.mutable_unchecked<1>();
        for (std::size_t i = 0; i < batch.size(); ++i) w(i) = static_cast<std::int64_t>(batch[i]);
        ++calls_;
        py::object out = fn_(copy_of(x_.data(), n_), idx);
        Array a = as_values(out, batch.size() * n_, "jac");
        if (a.ndim() == 2 && static_cast<std::size_t>(a.shape(1)) != n_)
            throw py::value_error("korva: jac must return an array of shape (len(idx), n)");
        const double *src = a.data();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            slot_[batch[i]] = static_cast<long>(store_.size() / n_);
            store_.insert(store_.end(), src + i * n_, src + (i + 1) * n_);
        }
        rows_fetched_ += batch.size();
    }

    py::object fn_;
    std::size_t n_, m_, ordinary_;
    std::vector<double> x_;
    // Consecutive rows missed one by one before the rest of the rows are
    // taken as a sweep.
    static constexpr std::size_t sweep_run = 3;
    bool have_point_ = false, first_point_ = true;
    std::size_t miss_run_ = 0, last_ = 0;
    std::vector<long> slot_;           // row j at store_[slot_[j] * n], -1 when not fetched
    std::vector<double> store_;
    std::vector<unsigned char> asked_; // requested at the current point
    std::vector<std::size_t> asked_now_, prediction_;
    std::size_t calls_ = 0, rows_fetched_ = 0;
};

// The Python side of one group: values(x) -> array with one entry per
// function, and optionally gradient rows.
//
// The values at the last few points are kept, first in first out: the
// solver comes back to the current iterate after the points of a
// forward-difference gradient and a trial step, and the function is then
// not called again for values it already gave. n + 3 points cover that, as
// long as they take at most `kept_doubles` doubles.
class GroupBridge {
public:
    py::object values;
    std::unique_ptr<GradientRows> rows;

    void set_sizes(std::size_t n, std::size_t m)
    {
        n_ = n;
        m_ = m;
        std::size_t fit = kept_doubles / std::max<std::size_t>(1, n + m);
        kept_.resize(std::max<std::size_t>(2, std::min(n + 3, fit)));
    }

    void evaluate(const korva::Point &x, korva::Span<double> out)
    {
        for (const Kept &k : kept_)
            if (k.valid && std::memcmp(k.x.data(), x.data(), n_ * sizeof(double)) == 0) {
                std::copy(k.v.begin(), k.v.end(), out.data());
                return;
            }
        Kept &k = kept_[next_];
        k.valid = false;
        {
            py::gil_scoped_acquire gil;
            check_signals();
            py::object r = values(copy_of(x.data(), n_));
            Array a = as_values(r, m_, "fun");
            k.v.assign(a.data(), a.data() + m_);
        }
        k.x.assign(x.data(), x.data() + n_);
        k.valid = true;
        next_ = (next_ + 1) % kept_.size();
        std::copy(k.v.begin(), k.v.end(), out.data());
    }

private:
    static constexpr std::size_t kept_doubles = std::size_t(1) << 22;
    struct Kept {
        std::vector<double> x, v;
        bool valid = false;
    };
    std::size_t n_ = 0, m_ = 0;
    std::vector<Kept> kept_;
    std::size_t next_ = 0;
};

// Everything that has to outlive the solve and be destroyed with the
// interpreter lock held: the Python objects the callbacks call.
struct Bridge {
    GroupBridge groups[korva::group_count];
    py::object callback;  // observer: callback(...) -> truthy to stop
    py::object out_write, err_write;
};

std::vector<double> to_vector(const py::object &obj, std::size_t n, const char *what)
{
    Array a = as_values(obj, n, what);
    return std::vector<double>(a.data(), a.data() + n);
}

py::array_t<double> to_array(const std::vector<double> &v) { return copy_of(v.data(), v.size()); }

py::dict evaluations_dict(const korva::Evaluations &e, const GroupBridge &g)
{
    py::dict d;
    d["values"] = e.values;
    d["gradients"] = e.gradients;
    d["difference_gradients"] = e.difference_gradients;
    d["jac_calls"] = g.rows ? g.rows->calls() : 0;
    d["jac_rows"] = g.rows ? g.rows->rows() : 0;
    return d;
}

// solve(x0, lower, upper, groups, options, callback)
//
// groups: five tuples (values, jac, functions, sets) in the order of
// korva::Group; values(x) returns every value of the group (its ordinary
// functions, then the points of each set), jac(x, idx) the gradient rows
// idx, or is None for forward differences. options: the keyword options of
// korva.minimax that reach korva::Options, and "output" and "errors":
// callables that take the report's text and the argument messages (None:
// the text is dropped). callback(**progress) returns true to stop.
py::dict solve(py::object x0, py::object lower, py::object upper, py::list groups,
               py::dict opts, py::object callback)
{
    Array start = Array::ensure(x0);
    if (!start) {
        PyErr_Clear();
        throw py::type_error("korva: x0 must be an array of numbers");
    }
    const std::size_t n = static_cast<std::size_t>(start.size());
    if (n == 0) throw py::value_error("korva: x0 must have at least one entry");
    if (groups.size() != korva::group_count)
        throw py::value_error("korva: five function groups expected");

    auto bridge = std::make_unique<Bridge>();
    korva::Problem problem(n);
    problem.set_start(to_vector(x0, n, "x0"));
    problem.set_lower_bounds(to_vector(lower, n, "lower bounds"));
    problem.set_upper_bounds(to_vector(upper, n, "upper bounds"));

    // The method first: the keywords below adjust it.
    korva::Options options;
    if (opts.contains("method") && !py::object(opts["method"]).is_none()) {
        auto method = opts["method"].cast<std::string>();
        if (method == "classic")
            options = korva::Options::classic();
        else if (method != "robust")
            throw py::value_error("korva: method must be 'robust' or 'classic', not '" + method + "'");
    }
    Bridge *b = bridge.get();
    for (std::size_t gi = 0; gi < korva::group_count; ++gi) {
        const korva::Group g = korva::all_groups[gi];
        py::tuple t = groups[gi].cast<py::tuple>();
        auto functions = t[2].cast<std::size_t>();
        auto sets = t[3].cast<std::vector<std::size_t>>();
        korva::FunctionGroup &fg = problem.group(g);
        fg.add_functions(functions);
        for (std::size_t s : sets) fg.add_set(s);
        if (fg.empty()) continue;
        GroupBridge &gb = b->groups[gi];
        gb.values = t[0];
        gb.set_sizes(n, fg.size());
        fg.set_values([gb = &gb](const korva::Point &x, korva::Span<double> out) {
            gb->evaluate(x, out);
        });
        if (!t[1].is_none()) {
            gb.rows = std::make_unique<GradientRows>(t[1], n, fg.size(), functions);
            fg.set_gradient([gb = &gb](std::size_t j, const korva::Point &x,
                                       korva::Span<double> grad) {
                gb->rows->gradient(j, x.data(), grad.data());
            });
        }
    }

    auto get = [&](const char *key) -> py::object {
        return opts.contains(key) ? py::object(opts[key]) : py::object(py::none());
    };
    if (auto v = get("absolute"); !v.is_none() && v.cast<bool>())
        options.objective = korva::ObjectiveKind::MaxAbs;
    if (auto v = get("nonmonotone"); !v.is_none())
        options.line_search =
            v.cast<bool>() ? korva::LineSearch::Nonmonotone : korva::LineSearch::Monotone;
    if (auto v = get("trial_order"); !v.is_none()) {
        int k = v.cast<int>();
        if (k != 1 && k != 2) throw py::value_error("korva: trial_order must be 1 or 2");
        options.trial_order = static_cast<korva::TrialOrder>(k);
    }
    if (auto v = get("eps"); !v.is_none()) options.eps = v.cast<double>();
    if (auto v = get("eqtol"); !v.is_none()) options.eqtol = v.cast<double>();
    if (auto v = get("maxiter"); !v.is_none()) options.max_iterations = v.cast<int>();
    if (auto v = get("iprint"); !v.is_none()) options.print_level = v.cast<int>();
    if (auto v = get("print_period"); !v.is_none()) options.print_period = v.cast<int>();
    if (auto v = get("objeps"); !v.is_none()) options.objeps = v.cast<double>();
    if (auto v = get("objrep"); !v.is_none()) options.objrep = v.cast<double>();
    if (auto v = get("gtol"); !v.is_none()) options.gLgeps = v.cast<double>();
    if (auto v = get("fd_step"); !v.is_none()) options.fd_step = v.cast<double>();
    if (auto v = get("penalty_limit"); !v.is_none()) options.penalty_limit = v.cast<double>();
    if (auto v = get("robust"); !v.is_none()) options.robust = v.cast<bool>();
    if (auto v = get("tol"); !v.is_none()) {
        double tol = v.cast<double>();
        if (!(tol > 0.0) || !std::isfinite(tol))
            throw py::value_error("korva: tol must be a positive finite number");
        if (!options.final_check)
            throw py::value_error("korva: tol needs method='robust' (the classic method has no final check)");
        options.tol = tol;
    }

    // The report and the argument messages go to the callables the package
    // passes (the write of sys.stdout when a report is wanted, so that it
    // shows wherever sys.stdout points: a notebook, a captured stream);
    // without them, nowhere.
    if (auto v = get("output"); !v.is_none()) b->out_write = v;
    if (auto v = get("errors"); !v.is_none()) b->err_write = v;
    auto writer = [](const py::object *w) {
        return korva::Sink([w](std::string_view text) {
            py::gil_scoped_acquire gil;
            if (*w) (*w)(py::str(text.data(), text.size()));
        });
    };
    options.output = writer(&b->out_write);
    options.errors = writer(&b->err_write);

    if (!callback.is_none()) {
        b->callback = callback;
        options.observer = [b](const korva::Progress &p) {
            py::gil_scoped_acquire gil;
            check_signals();
            py::object stop = b->callback(
                py::arg("iteration") = p.iteration, py::arg("phase1") = p.phase1,
                py::arg("x") = copy_of(p.x.data(), p.x.size()),
                py::arg("fmax") = p.max_objective, py::arg("violation") = p.violation,
                py::arg("step") = p.step, py::arg("d0norm") = p.d0_norm);
            return stop.cast<bool>() ? korva::Control::Stop : korva::Control::Continue;
        };
    }

    korva::Result r;
    {
        py::gil_scoped_release release;
        r = korva::solve(problem, options);
    }

    py::dict d;
    d["status"] = static_cast<int>(r.status);
    d["message"] = std::string(r.message());
    d["x"] = r.has_point() ? py::object(to_array(r.x)) : py::object(py::none());
    py::list values, mult, evals;
    for (std::size_t gi = 0; gi < korva::group_count; ++gi) {
        const korva::Group g = korva::all_groups[gi];
        values.append(to_array(r.values[g].all()));
        mult.append(to_array(r.multipliers[g].all()));
        evals.append(evaluations_dict(r.evaluations[g], b->groups[gi]));
    }
    d["values"] = values;
    d["bound_multipliers"] =
        r.has_multipliers() ? py::object(to_array(r.bound_multipliers)) : py::object(py::none());
    d["multipliers"] = r.has_multipliers() ? py::object(mult) : py::object(py::none());
    d["evaluations"] = evals;
    d["iterations"] = r.iterations;
    d["d0_norm"] = r.d0_norm;
    d["kt_norm"] = r.kt_norm;
    d["equality_violation"] = r.equality_violation;
    d["residual"] = r.residual;
    d["violation"] = r.violation;
    return d;
}

} // namespace

PYBIND11_MODULE(_korva, m)
{
    m.doc() = "Korva minimax solver: the compiled core of the korva package.";
    m.def("solve", &solve, py::arg("x0"), py::arg("lower"), py::arg("upper"), py::arg("groups"),
          py::arg("options"), py::arg("callback") = py::none());
    m.def("version", [] { return std::string(KORVA_VERSION_STRING); });
    m.attr("STATUS_MESSAGES") = [] {
        py::dict d;
        for (int s = 0; s <= static_cast<int>(korva::Status::SetNotResolved); ++s)
            d[py::int_(s)] = std::string(korva::to_string(static_cast<korva::Status>(s)));
        return d;
    }();
}

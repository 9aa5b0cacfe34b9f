// Our modules against the yardstick programs (kbench for the residual, kvar
// for the cost modes) in rounds: in each round every size is timed with ours
// and right after (or before: the order alternates from round to round) with
// the yardstick on the same processors, so that each round's ratio is taken
// under the same conditions of a machine whose cores change speed. Each round
// also measures the triad bandwidth and the multiply-add rate, for the memory
// and arithmetic bounds of that round. Writes the tables as Markdown (also
// printed) and every round's numbers as JSON, both rewritten after each round.
//
//   obs_rounds --kbench FILE --kvar FILE [--modules DIR] [--rounds N] [--quick]
//              [--threads LIST] [--cpu C] [--reps R] [--sizes LIST] [--json FILE] [--md FILE]
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_common.h"
#include "mex.h"
#include "standin_loader.h"

namespace {

using namespace obsbench;

// Indexed by TCost::mode, which counts from 0; the mode number passed to kvar is one higher.
const char *const kCostModes[2] = {"varianceSA", "varianceS"};

// Once main has parsed the options, threads is sorted without duplicates, and the code below takes
// its last element as the largest count. roundsGiven records an explicit --rounds, which --quick
// then leaves alone.
struct TConfig {
    std::string moduleDir = OBS_MODULE_DIR, kbench, kvar, json = "rounds.json", md = "rounds.md";
    int rounds = 5, reps = 3;
    bool quick = false, roundsGiven = false;
    std::vector<int> threads;
};

// One call's median over the repetitions, each call less the host's creation
// of a result of X's pattern timed right before it.
struct TOurs {
    // The median of the net times; callMs and hostMs keep the raw parts of each repetition for the
    // JSON file.
    double ms = 0;
    std::vector<double> callMs, hostMs;
};

// Returns times in milliseconds. A call that reports an error ends the whole program, so a caller
// never sees partial figures. At least one repetition is needed for the median, which main
// ensures.
TOurs time_ours(int reps, const standin::Module &mod, int nlhs, const std::vector<const mxArray *> &args,
                const mxArray *X)
{
    auto check = [](const standin::CallResult &r) {
        if (!r.ok) {
            std::fprintf(stderr, "call failed: %s %s\n", r.errorId.c_str(), r.errorText.c_str());
            std::exit(1);
        }
    };
    // A warm-up call: it is checked for errors but not recorded.
    check(mod.call(nlhs, args));
    TOurs o;
    std::vector<double> net;
    for (int r = 0; r < reps; ++r) {
        const double host = host_creation_once(X);
        const double t0 = now();
        // The result lives to the end of the loop body, so destroying it falls outside the span
        // from t0 to t1.
        auto res = mod.call(nlhs, args);
        const double t1 = now();
        check(res);
        o.callMs.push_back((t1 - t0) * 1e3);
        o.hostMs.push_back(host * 1e3);
        // A call of 2.0 ms after a host creation of 0.5 ms counts as 1.5 ms. The floor keeps the
        // net time positive when noise makes the host part the larger one, as the scaling limit
        // later divides by such a time.
        net.push_back(std::max(t1 - t0 - host, 1e-9) * 1e3);
    }
    o.ms = stats(net).median;
    return o;
}

// The value of " key=" in a line of the yardstick's output, or "".
std::string field(const std::string &line, const std::string &key)
{
    // From "RESULT variant=rowA median_ms=3.5" the key "variant" gives "rowA". The key must stand
    // at the start of the line or after a space, so "ms" does not match inside "median_ms=".
    const std::string k = key + "=";
    size_t p = k.size();
    if (line.compare(0, k.size(), k) != 0) {
        p = line.find(' ' + k);
        if (p == std::string::npos)
            return "";
        p += k.size() + 1;
    }
    // For the last field of the line find returns npos; the length is then larger than what is
    // left, and substr stops at the end of the string.
    return line.substr(p, line.find(' ', p) - p);
}

// Gives -1 for a missing field, which no valid time or count can be, so callers can tell it from a
// measured value.
double number(const std::string &line, const std::string &key)
{
    const std::string v = field(line, key);
    return v.empty() ? -1.0 : std::atof(v.c_str());
}

// Builds the list that taskset takes: allowed processors 0, 2 and 3 give "0,2,3". One thread gets
// the single chosen processor; a larger count gets the whole allowed set, even if it is smaller
// than that set.
std::string processor_list(int threads)
{
    if (threads == 1)
        return std::to_string(g_oneProcessor);
    std::string s;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &g_processors))
            s += (s.empty() ? "" : ",") + std::to_string(c);
    return s;
}

// Quotes a path for the shell that popen starts. Inside single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again.
std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a yardstick program on the processors of `threads` and returns its
// output lines; a failed run ends the benchmark.
std::vector<std::string> run_yardstick(int threads, const std::string &args)
{
    // args reaches the shell as it stands, so the caller must quote the program's path. taskset
    // sets the processors of the child itself.
    const std::string cmd = "taskset -c " + processor_list(threads) + " " + args;
    // Only standard output is captured; what the program writes to standard error goes where this
    // program's own does.
    FILE *f = popen(cmd.c_str(), "r");
    std::vector<std::string> lines;
    char buf[65536];
    while (f && std::fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        // Strips the line end, so that the last field of a line does not carry it into its value.
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
    }
    // pclose waits for the program and returns its wait status. A pipe that never opened is given
    // -1, so the test below covers it together with a signal and a nonzero exit.
    const int status = f ? pclose(f) : -1;
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    return lines;
}

// The common arguments of both yardsticks, for example "20000 10000 10 0.05 3". They get the
// dimensions and density but not our arrays, so kbench's own entry count is recorded next to ours.
std::string size_args(const TSize &s, int reps)
{
    char b[128];
    std::snprintf(b, sizeof b, "%zu %zu %zu %g %d", s.m, s.n, s.k, s.density, reps);
    return b;
}

// ---------------------------------------------------------------------------
// What one round records.

struct TMachine {
    // There is one such record for each thread count of a round, and a residual time is set only
    // against the bounds of its own count.
    int threads;
    double triadGBps, muladdG;
};

// One size on one thread count. size is an index into TState::sizes, not a dimension. The yard
// fields come from kbench's SIZE and TRIAD lines and go to the JSON file only; they stay 0 if the
// line does not appear.
struct TResid {
    size_t size;
    int threads;
    TOurs ours;
    double tqMs = 0, rowAMs = 0, yardNnz = 0, yardTriadGBps = 0, yardWaitedS = 0, memBoundMs = 0, arithBoundMs = 0;
    std::string tqTimes, rowATimes; // kbench's times of each repetition, ms, separated by commas
};

// One size and mode on one thread. Variants that kvar reports as not exact are listed by name
// alone and cannot become best.
struct TCost {
    size_t size;
    int mode; // 0 varianceSA (kvar mode 1), 1 varianceS (kvar mode 2)
    TOurs ours;
    std::vector<std::pair<std::string, double>> kvar; // exact variants, median ms
    std::vector<std::string> inexact;
    std::string best;
    double bestMs = 0;
};

// Back to back on one size: obsresid and the two cost modes on one thread and
// on all cores, for the rule that a cost mode scales at least as well.
struct TScaling {
    // An index into TState::sizes, as in the other records; the cost arrays below are indexed by
    // mode.
    size_t size;
    int threads;
    double resid1 = 0, residAll = 0, cost1[2] = {0, 0}, costAll[2] = {0, 0};
};

// Holds everything measured in one pass. The machine entries stand in the order of the configured
// thread counts, and the tables index them by that position.
struct TRound {
    bool oursFirst;
    std::vector<TMachine> machine;
    std::vector<TResid> resid;
    std::vector<TCost> cost;
    std::vector<TScaling> scaling;
};

// sizes, costSize and problems run in parallel: element i of each belongs to the same size, so
// they must be filtered and filled together. main prepares them once, and each round then reads
// them and appends to rounds.
struct TState {
    TConfig cfg;
    std::vector<TSize> sizes;
    std::vector<bool> costSize;
    std::vector<TProblem> problems;
    std::vector<TRound> rounds;
};

// ---------------------------------------------------------------------------
// One round.

void run_round(TState &st, size_t index)
{
    // The round has two parts: the residual on each thread count and size, then, for the marked
    // sizes, the cost modes on one thread followed by the scaling runs.
    const TConfig &cfg = st.cfg;
    TRound r;
    // The index counts from 0, so ours goes first in rounds 1, 3 and 5 as they are printed.
    r.oursFirst = index % 2 == 0;
    const standin::Module resid(module_path(cfg.moduleDir, "obsresid"));
    const standin::Module var(module_path(cfg.moduleDir, "obsresidvar"));
    // Runs the two sides directly after each other in this round's order. Both callbacks finish
    // before it returns, so they may write to the caller's locals by reference.
    auto both = [&](const std::function<void()> &ours, const std::function<void()> &theirs) {
        if (r.oursFirst) {
            ours();
            theirs();
        } else {
            theirs();
            ours();
        }
    };
    // Holds the thread counts as 1 by 1 double matrices, the form in which the modules take them.
    // The map owns them for the round; the argument lists below only borrow the pointers.
    std::map<int, Array> threadArg;
    for (int t : cfg.threads)
        threadArg[t].reset(mxCreateDoubleMatrix(1, 1, mxREAL)), *mxGetPr(threadArg[t].get()) = t;
    // The list is sorted, so the last count is the largest.
    const int all = cfg.threads.back();
    // An empty matrix passed in the place of varA when the mode is varianceS.
    Array empty(mxCreateDoubleMatrix(0, 0, mxREAL));

    for (int t : cfg.threads) {
        run_on(t);
        std::fprintf(stderr, "round %zu, %d thread(s): bandwidth and multiply-add rate\n", index + 1, t);
        // A quick run uses a quarter of the triad size and a tenth of the multiply-adds. Both
        // rates are stored in units of 1e9 per second, which the bounds below multiply back.
        const TMachine m{t, triad_bandwidth(t, cfg.quick ? (size_t(8) << 20) : (size_t(32) << 20), 5) / 1e9,
                         muladd_rate(t, cfg.quick ? 2000000 : 20000000) / 1e9};
        r.machine.push_back(m);
        for (size_t s = 0; s < st.sizes.size(); ++s) {
            const TProblem &p = st.problems[s];
            std::fprintf(stderr, "  %s\n", size_name(p.size).c_str());
            TResid e;
            e.size = s;
            e.threads = t;
            both(
                [&] {
                    run_on(t);
                    std::vector<const mxArray *> args{p.X.get(), p.A.get(), p.S.get()};
                    // On one thread the count is left out and the call has three arguments;
                    // otherwise it goes in as the fourth.
                    if (t != 1)
                        args.push_back(threadArg[t].get());
                    e.ours = time_ours(cfg.reps, resid, 1, args, p.X.get());
                },
                [&] {
                    // With one thread and three repetitions the command ends in "run 20000 10000
                    // 10 0.05 3 1 tq_auto rowA": size, repetitions, thread count, then the two
                    // variants wanted.
                    const auto out = run_yardstick(t, quoted(cfg.kbench) + " run " + size_args(p.size, cfg.reps) +
                                                          " " + std::to_string(t) + " tq_auto rowA");
                    // The first word tells the kind of a line; lines of other kinds are passed
                    // over.
                    for (const std::string &l : out) {
                        if (l.compare(0, 5, "SIZE ") == 0)
                            e.yardNnz = number(l, "nnz");
                        if (l.compare(0, 6, "TRIAD ") == 0) {
                            e.yardTriadGBps = number(l, "used_gbs");
                            e.yardWaitedS = number(l, "waited_s");
                        }
                        if (l.compare(0, 7, "RESULT ") != 0)
                            continue;
                        // A variant that is not exact ends the program here, since a ratio against
                        // different results would mean nothing. The cost modes below drop such a
                        // variant instead, having others to compare with.
                        if (field(l, "exact") != "yes") {
                            std::fprintf(stderr, "kbench: a variant is not exact\n%s\n", l.c_str());
                            std::exit(1);
                        }
                        // A result that is not tq_auto is taken as rowA, which holds as long as
                        // the command asks for just these two.
                        const bool tq = field(l, "variant") == "tq_auto";
                        (tq ? e.tqMs : e.rowAMs) = number(l, "median_ms");
                        (tq ? e.tqTimes : e.rowATimes) = field(l, "times");
                    }
                    // Catches both a missing result line, which leaves 0, and a line without
                    // median_ms, which gives -1. Either would spoil the ratios that divide by
                    // these times.
                    if (e.tqMs <= 0 || e.rowAMs <= 0) {
                        std::fprintf(stderr, "kbench: no result for tq_auto or rowA\n");
                        std::exit(1);
                    }
                });
            const double nnz = static_cast<double>(p.nnz);
            // Bytes over bytes per second, in milliseconds: 200 MB at 20 GB/s give 10 ms.
            e.memBoundMs = resid_bytes(p.size, nnz) / (m.triadGBps * 1e9) * 1e3;
            // One multiply-add for each entry and component: 10 million entries with k = 10 at 10
            // G/s give 10 ms.
            e.arithBoundMs = nnz * static_cast<double>(p.size.k) / (m.muladdG * 1e9) * 1e3;
            r.resid.push_back(e);
        }
    }

    for (size_t s = 0; s < st.sizes.size(); ++s) {
        if (!st.costSize[s])
            continue;
        const TProblem &p = st.problems[s];
        std::fprintf(stderr, "round %zu, cost modes: %s\n", index + 1, size_name(p.size).c_str());
        // Builds the six arguments of the cost module: X, A, S, varS, varA or the empty matrix,
        // and the thread count, which is passed even when it is 1. t must be one of the configured
        // counts, since the map would make an empty entry for another.
        auto costArgs = [&](int mode, int t) {
            return std::vector<const mxArray *>{p.X.get(), p.A.get(), p.S.get(), p.varS.get(),
                                                mode == 0 ? p.varA.get() : empty.get(), threadArg[t].get()};
        };
        for (int mode = 0; mode < 2; ++mode) {
            TCost c;
            c.size = s;
            c.mode = mode;
            both(
                [&] {
                    run_on(1);
                    // Asks for two results, where the residual call asks for one.
                    c.ours = time_ours(cfg.reps, var, 2, costArgs(mode, 1), p.X.get());
                },
                [&] {
                    // kvar numbers the modes from 1, so mode 0 is passed as 1.
                    const auto out = run_yardstick(1, quoted(cfg.kvar) + " run " + size_args(p.size, cfg.reps) + " " +
                                                          std::to_string(mode + 1) +
                                                          " plain colpipe rowchunk rowpipe rowpipe_pf8 rowbin rowbin_pf8");
                    for (const std::string &l : out) {
                        if (l.compare(0, 7, "RESULT ") != 0)
                            continue;
                        const std::string v = field(l, "variant");
                        // The name is kept for the JSON file, but the time is not, so a fast but
                        // inexact variant cannot win.
                        if (field(l, "exact") != "yes") {
                            c.inexact.push_back(v);
                            continue;
                        }
                        const double ms = number(l, "median_ms");
                        c.kvar.push_back({v, ms});
                        // The test for an empty name lets the first exact variant in, as bestMs
                        // starts at 0. On a tie the earlier variant stays.
                        if (c.best.empty() || ms < c.bestMs)
                            c.best = v, c.bestMs = ms;
                    }
                    if (!c.inexact.empty())
                        std::fprintf(stderr, "kvar: %zu variant(s) not exact, left out\n", c.inexact.size());
                    // Without an exact variant there is no time to divide by, so the program ends.
                    if (c.best.empty()) {
                        std::fprintf(stderr, "kvar: no exact variant\n");
                        std::exit(1);
                    }
                });
            r.cost.push_back(c);
        }
        // With one thread as the largest count there is nothing to scale, and the scaling list
        // stays empty.
        if (all > 1) {
            TScaling sc;
            sc.size = s;
            sc.threads = all;
            // Each thread count runs obsresid and then both cost modes with little between them,
            // so the times that enter one limit are taken close together.
            for (int t : {1, all}) {
                run_on(t);
                std::vector<const mxArray *> args{p.X.get(), p.A.get(), p.S.get()};
                if (t != 1)
                    args.push_back(threadArg[t].get());
                (t == 1 ? sc.resid1 : sc.residAll) = time_ours(cfg.reps, resid, 1, args, p.X.get()).ms;
                for (int mode = 0; mode < 2; ++mode)
                    (t == 1 ? sc.cost1 : sc.costAll)[mode] =
                        time_ours(cfg.reps, var, 2, costArgs(mode, t), p.X.get()).ms;
            }
            r.scaling.push_back(sc);
        }
    }
    run_on(0);
    // The round is stored only once it is complete, so the output functions never meet a
    // half-filled one.
    st.rounds.push_back(std::move(r));
}

// ---------------------------------------------------------------------------
// Output.

void appendf(std::string &s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The format attribute on the declaration lets the compiler check the arguments against the
// format. One call adds at most 4095 characters, so a longer text has to be appended in several
// calls or directly.
void appendf(std::string &s, const char *fmt, ...)
{
    char b[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    s += b;
}

// Gives 0 for an empty list, so a cell without measurements prints as 0.00.
double median_of(const std::vector<double> &v) { return v.empty() ? 0.0 : stats(v).median; }

// "r1 r2 ... | median | lowest-highest" cells of per-round values.
std::string ratio_cells(const std::vector<double> &v)
{
    // Fills three table columns: 0.90, 1.10 and 0.95 become "0.90 1.10 0.95 | 0.95 | 0.90-1.10".
    // The values stay in round order, which shows the effect of who ran first.
    std::string s;
    for (double x : v)
        appendf(s, "%s%.2f", s.empty() ? "" : " ", x);
    const TStats t = stats(v);
    appendf(s, " | %.2f | %.2f-%.2f", t.median, t.min, t.max);
    return s;
}

// Values 1.5 and 2 give "[1.5000, 2.0000]", and an empty list gives "[]", which is still valid
// JSON.
std::string json_list(const std::vector<double> &v)
{
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i)
        appendf(s, "%s%.4f", i ? ", " : "", v[i]);
    return s + "]";
}

// Writes all rounds so far from the start, so the file is complete JSON after each call and not a
// log that grows. If it cannot be opened, the function returns and the benchmark goes on.
void write_json(const TState &st)
{
    FILE *f = std::fopen(st.cfg.json.c_str(), "w");
    if (!f)
        return;
    std::fprintf(f, "{\n  \"quick\": %s,\n  \"repetitions\": %d,\n  \"processors\": %d,\n  \"one_thread_processor\": %d,\n",
                 st.cfg.quick ? "true" : "false", st.cfg.reps, CPU_COUNT(&g_processors), g_oneProcessor);
    std::fprintf(f, "  \"rounds\": [\n");
    for (size_t i = 0; i < st.rounds.size(); ++i) {
        const TRound &r = st.rounds[i];
        std::fprintf(f, "    {\"round\": %zu, \"ours_first\": %s,\n     \"machine\": [", i + 1,
                     r.oursFirst ? "true" : "false");
        // JSON allows no comma after the last element. Short lists put it before each element but
        // the first; the lists with one object per line put it after each but the last.
        for (size_t j = 0; j < r.machine.size(); ++j)
            std::fprintf(f, "%s{\"threads\": %d, \"triad_GBps\": %.3f, \"muladd_G_per_s\": %.3f}", j ? ", " : "",
                         r.machine[j].threads, r.machine[j].triadGBps, r.machine[j].muladdG);
        std::fprintf(f, "],\n     \"residual\": [\n");
        for (size_t j = 0; j < r.resid.size(); ++j) {
            const TResid &e = r.resid[j];
            // The yardstick's repetition times are already separated by commas, so they only need
            // the brackets around them, while our own go through json_list.
            std::fprintf(f,
                         "      {\"size\": \"%s\", \"threads\": %d, \"nnz\": %zu, \"ours_ms\": %.4f, \"call_ms\": %s, "
                         "\"host_ms\": %s, \"tq_auto_ms\": %.4f, \"tq_auto_times_ms\": [%s], \"rowA_ms\": %.4f, "
                         "\"rowA_times_ms\": [%s], \"yardstick_nnz\": %.0f, \"yardstick_triad_GBps\": %.3f, "
                         "\"yardstick_waited_s\": %.1f, \"memory_bound_ms\": %.4f, \"arithmetic_bound_ms\": %.4f}%s\n",
                         size_name(st.sizes[e.size]).c_str(), e.threads, st.problems[e.size].nnz, e.ours.ms,
                         json_list(e.ours.callMs).c_str(), json_list(e.ours.hostMs).c_str(), e.tqMs,
                         e.tqTimes.c_str(), e.rowAMs, e.rowATimes.c_str(), e.yardNnz, e.yardTriadGBps, e.yardWaitedS,
                         e.memBoundMs, e.arithBoundMs, j + 1 < r.resid.size() ? "," : "");
        }
        std::fprintf(f, "     ],\n     \"cost\": [\n");
        for (size_t j = 0; j < r.cost.size(); ++j) {
            const TCost &c = r.cost[j];
            // Collects the exact variants as the members of a JSON object, the variant's name
            // being the key; the inexact ones follow as a plain list of names.
            std::string kv;
            for (const auto &v : c.kvar)
                appendf(kv, "%s\"%s\": %.4f", kv.empty() ? "" : ", ", v.first.c_str(), v.second);
            std::string bad;
            for (const auto &v : c.inexact)
                appendf(bad, "%s\"%s\"", bad.empty() ? "" : ", ", v.c_str());
            std::fprintf(f,
                         "      {\"size\": \"%s\", \"mode\": \"%s\", \"threads\": 1, \"ours_ms\": %.4f, \"call_ms\": %s, "
                         "\"host_ms\": %s, \"kvar_ms\": {%s}, \"kvar_not_exact\": [%s], \"best\": \"%s\", "
                         "\"best_ms\": %.4f}%s\n",
                         size_name(st.sizes[c.size]).c_str(), kCostModes[c.mode], c.ours.ms,
                         json_list(c.ours.callMs).c_str(), json_list(c.ours.hostMs).c_str(), kv.c_str(), bad.c_str(),
                         c.best.c_str(), c.bestMs, j + 1 < r.cost.size() ? "," : "");
        }
        std::fprintf(f, "     ],\n     \"scaling\": [\n");
        for (size_t j = 0; j < r.scaling.size(); ++j) {
            const TScaling &c = r.scaling[j];
            // Index 0 of the cost arrays is varianceSA and index 1 is varianceS, the order of
            // kCostModes.
            std::fprintf(f,
                         "      {\"size\": \"%s\", \"threads\": %d, \"obsresid_1_ms\": %.4f, \"obsresid_all_ms\": %.4f, "
                         "\"varianceSA_1_ms\": %.4f, \"varianceSA_all_ms\": %.4f, \"varianceS_1_ms\": %.4f, "
                         "\"varianceS_all_ms\": %.4f}%s\n",
                         size_name(st.sizes[c.size]).c_str(), c.threads, c.resid1, c.residAll, c.cost1[0],
                         c.costAll[0], c.cost1[1], c.costAll[1], j + 1 < r.scaling.size() ? "," : "");
        }
        std::fprintf(f, "     ]}%s\n", i + 1 < st.rounds.size() ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
}

// Builds the whole report from the stored rounds and changes nothing, so it can be called after
// any round.
std::string tables(const TState &st)
{
    const auto &R = st.rounds;
    std::string s;
    appendf(s, "# Ours against the yardstick, in rounds\n\n");
    appendf(s, "%s: %zu round(s) on %d processors, %d timed repetitions after one warm-up\n",
            st.cfg.quick ? "Quick run (rows and columns / 4)" : "Full run", R.size(), CPU_COUNT(&g_processors),
            st.cfg.reps);
    appendf(s, "per measurement. One-thread runs on processor %d, ours and the yardstick's alike. Ours: median\n"
               "call through the stand-in host less its creation of the result, timed right before each call.\n"
               "Ratios below 1: ours faster. Successive rounds alternate whether ours or the yardstick runs first.\n\n",
            g_oneProcessor);

    appendf(s, "## Machine, per round\n\n| threads | triad GB/s by round | multiply-add G/s by round |\n|---|---|---|\n");
    // The position t fits both lists because run_round adds one machine entry per configured
    // count, in that order.
    for (size_t t = 0; t < st.cfg.threads.size(); ++t) {
        std::string bw, ma;
        for (const TRound &r : R) {
            appendf(bw, "%s%.1f", bw.empty() ? "" : " ", r.machine[t].triadGBps);
            appendf(ma, "%s%.1f", ma.empty() ? "" : " ", r.machine[t].muladdG);
        }
        appendf(s, "| %d | %s | %s |\n", st.cfg.threads[t], bw.c_str(), ma.c_str());
    }

    // Picks one size and thread count and returns f's value for each round, in round order. A
    // ratio is thus formed inside its round before any median is taken.
    auto resid_of = [&](size_t size, int threads, const std::function<double(const TResid &, const TMachine &)> &f) {
        std::vector<double> v;
        for (const TRound &r : R)
            for (const TResid &e : r.resid)
                if (e.size == size && e.threads == threads)
                    for (const TMachine &m : r.machine)
                        if (m.threads == threads)
                            v.push_back(f(e, m));
        return v;
    };
    appendf(s, "\n## Residual: obsresid against kbench\n\n");
    appendf(s, "Median ms over the rounds; per round the ratio of ours to kbench's `tq_auto` and `rowA` (its copy\n"
               "of A included), their median and lowest-highest.\n\n");
    appendf(s, "| size | threads | ours ms | tq_auto ms | rowA ms | ours/tq_auto by round | median | lowest-highest "
               "| ours/rowA by round | median | lowest-highest |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
    // The ratio columns come from the ratios of the single rounds, so their median need not equal
    // the quotient of the median times in the same row.
    for (int t : st.cfg.threads)
        for (size_t z = 0; z < st.sizes.size(); ++z)
            appendf(s, "| %s | %d | %.2f | %.2f | %.2f | %s | %s |\n", size_name(st.sizes[z]).c_str(), t,
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.ours.ms; })),
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.tqMs; })),
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.rowAMs; })),
                    ratio_cells(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.ours.ms / e.tqMs; }))
                        .c_str(),
                    ratio_cells(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.ours.ms / e.rowAMs; }))
                        .c_str());

    appendf(s, "\n## Residual against the bounds of the same round\n\n");
    appendf(s, "Memory bound = bytes / triad bandwidth (bytes = nnz·32 + 16·(n+1) + 8·(m·k + k·n)); arithmetic\n"
               "bound = nnz·k / multiply-add rate; both on the thread count of the row, measured in the round.\n"
               "Times as multiples of a bound: median over the rounds (lowest-highest for max(bounds)).\n\n");
    appendf(s, "| size | threads | memory bound ms | arithmetic bound ms | ours x max(bounds) | lowest-highest | "
               "ours x memory | ours x arithmetic | tq_auto x max(bounds) |\n|---|---|---|---|---|---|---|---|---|\n");
    for (int t : st.cfg.threads)
        for (size_t z = 0; z < st.sizes.size(); ++z) {
            // The larger bound is the one that limits the run: with 4 ms for memory and 10 ms for
            // arithmetic, a time of 12 ms is 1.20 times the bound.
            const TStats xmax = stats(resid_of(z, t, [](const TResid &e, const TMachine &) {
                return e.ours.ms / std::max(e.memBoundMs, e.arithBoundMs);
            }));
            appendf(s, "| %s | %d | %.2f | %.2f | %.2f | %.2f-%.2f | %.2f | %.2f | %.2f |\n",
                    size_name(st.sizes[z]).c_str(), t,
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.memBoundMs; })),
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.arithBoundMs; })),
                    xmax.median, xmax.min, xmax.max,
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.ours.ms / e.memBoundMs; })),
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) { return e.ours.ms / e.arithBoundMs; })),
                    median_of(resid_of(z, t, [](const TResid &e, const TMachine &) {
                        return e.tqMs / std::max(e.memBoundMs, e.arithBoundMs);
                    })));
        }

    appendf(s, "\n## Cost modes, one thread: obsresidvar against kvar\n\n");
    appendf(s, "varianceSA = kvar mode 1 (with varA), varianceS = kvar mode 2; per round the best median of kvar's\n"
               "exact variants (plain colpipe rowchunk rowpipe rowpipe_pf8 rowbin rowbin_pf8).\n\n");
    appendf(s, "| size | mode | ours ms | best kvar ms | best variant | ours/best kvar by round | median | "
               "lowest-highest |\n|---|---|---|---|---|---|---|---|\n");
    for (size_t z = 0; z < st.sizes.size(); ++z)
        for (int mode = 0; mode < 2; ++mode) {
            // The best variant may change from round to round. Each ratio uses the best of its own
            // round, and the set lists the names that won at least once, sorted and without
            // repeats.
            std::vector<double> ours, best, ratio;
            std::set<std::string> names;
            for (const TRound &r : R)
                for (const TCost &c : r.cost)
                    if (c.size == z && c.mode == mode) {
                        ours.push_back(c.ours.ms);
                        best.push_back(c.bestMs);
                        ratio.push_back(c.ours.ms / c.bestMs);
                        names.insert(c.best);
                    }
            // A size that is not marked for the cost modes has no records and gets no row.
            if (ours.empty())
                continue;
            std::string n;
            for (const std::string &x : names)
                n += (n.empty() ? "" : ", ") + x;
            appendf(s, "| %s | %s | %.2f | %.2f | %s | %s |\n", size_name(st.sizes[z]).c_str(), kCostModes[mode],
                    median_of(ours), median_of(best), n.c_str(), ratio_cells(ratio).c_str());
        }

    // The scaling records exist only when the largest count is above 1, so the section is left out
    // otherwise.
    if (st.cfg.threads.back() > 1) {
        const int all = st.cfg.threads.back();
        appendf(s, "\n## Cost modes on %d threads against obsresid's scaling\n\n", all);
        appendf(s, "Per round, back to back: obsresid and the cost mode on 1 and on %d threads. The rule: cost on %d\n"
                   "<= limit = obsresid on %d x (cost on 1 / obsresid on 1). Median ms over the rounds; per round\n"
                   "cost on %d / limit (at most 1 where the rule holds).\n\n",
                all, all, all, all);
        appendf(s, "| size | mode | obsresid 1 ms | obsresid %d ms | cost 1 ms | cost %d ms | limit ms | "
                   "cost/limit by round | rounds that hold |\n|---|---|---|---|---|---|---|---|---|\n",
                all, all);
        for (size_t z = 0; z < st.sizes.size(); ++z)
            for (int mode = 0; mode < 2; ++mode) {
                std::vector<double> r1, rA, c1, cA, lim, q;
                int hold = 0;
                for (const TRound &r : R)
                    for (const TScaling &c : r.scaling)
                        if (c.size == z) {
                            r1.push_back(c.resid1);
                            rA.push_back(c.residAll);
                            c1.push_back(c.cost1[mode]);
                            cA.push_back(c.costAll[mode]);
                            // Gives the cost mode the same speedup as obsresid. If obsresid falls
                            // from 40 to 10 ms and the cost mode takes 60 ms on one thread, the
                            // limit is 10 * 60 / 40 = 15 ms; 14 ms then gives 0.93 and holds.
                            lim.push_back(c.residAll * c.cost1[mode] / c.resid1);
                            q.push_back(cA.back() / lim.back());
                            // The comparison adds 1 for a round within the limit and 0 for one
                            // above it.
                            hold += cA.back() <= lim.back();
                        }
                if (q.empty())
                    continue;
                std::string qs;
                for (double x : q)
                    appendf(qs, "%s%.2f", qs.empty() ? "" : " ", x);
                appendf(s, "| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %d of %zu |\n",
                        size_name(st.sizes[z]).c_str(), kCostModes[mode], median_of(r1), median_of(rA),
                        median_of(c1), median_of(cA), median_of(lim), qs.c_str(), hold, q.size());
            }
    }
    return s;
}

} // namespace

// The steps depend on each other: allocator and processors are set up before the options are read,
// the sizes are filtered and scaled before the problems are generated, and all problems exist
// before the first round.
int main(int argc, char **argv)
{
    // Freed memory stays with the process, as in a host's own allocator.
    mallopt(M_MMAP_MAX, 0);
    // With mmap switched off large blocks come from the heap, and this threshold keeps up to 1 GiB
    // of free memory at its top from going back to the system. Later calls can then reuse pages
    // already mapped.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    // Has to come before the options, as the default thread counts and the check of --cpu read
    // g_processors.
    init_processors();
    // The yardstick waits for a quiet machine before each of its rounds: at
    // most 2 s here, as this program's own rounds give the repetition.
    setenv("KBENCH_QUIET_S", "2", 0);

    TState st;
    TConfig &cfg = st.cfg;
    // By default one thread and all allowed processors. With a single processor both are 1, and
    // the duplicate is removed below.
    cfg.threads = {1, CPU_COUNT(&g_processors)};
    bool ok = true;
    std::vector<int> sizeList;
    // Stops at the first argument it cannot accept. An option that needs a value but stands last
    // matches no branch and ends in the usage text.
    for (int i = 1; i < argc && ok; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--quick")
            cfg.quick = true;
        else if (a == "--modules" && more)
            cfg.moduleDir = argv[++i];
        else if (a == "--kbench" && more)
            cfg.kbench = argv[++i];
        else if (a == "--kvar" && more)
            cfg.kvar = argv[++i];
        else if (a == "--json" && more)
            cfg.json = argv[++i];
        else if (a == "--md" && more)
            cfg.md = argv[++i];
        else if (a == "--rounds" && more)
            cfg.rounds = std::atoi(argv[++i]), cfg.roundsGiven = true, ok = cfg.rounds >= 1;
        else if (a == "--reps" && more)
            cfg.reps = std::atoi(argv[++i]), ok = cfg.reps >= 1;
        else if (a == "--cpu" && more) {
            g_oneProcessor = std::atoi(argv[++i]);
            // The range is tested first because CPU_ISSET is only meaningful for numbers below
            // CPU_SETSIZE.
            ok = g_oneProcessor >= 0 && g_oneProcessor < CPU_SETSIZE && CPU_ISSET(g_oneProcessor, &g_processors);
        } else if (a == "--threads" && more)
            ok = parse_list(argv[++i], cfg.threads, 1);
        else if (a == "--sizes" && more)
            ok = parse_list(argv[++i], sizeList, 0);
        else
            ok = false;
    }
    if (!ok || cfg.kbench.empty() || cfg.kvar.empty()) {
        std::fprintf(stderr,
                     "usage: %s --kbench FILE --kvar FILE [--modules DIR] [--rounds N] [--quick] [--threads LIST]\n"
                     "          [--cpu C] [--reps R] [--sizes LIST] [--json FILE] [--md FILE]\n"
                     "  LIST: thread counts separated by commas (1 is always added); C: the processor of the\n"
                     "  one-thread runs, one of those the program may use\n",
                     argv[0]);
        return 2;
    }
    // A quick run makes one round unless --rounds asks for another number, wherever the two
    // options stand on the command line.
    if (cfg.quick && !cfg.roundsGiven)
        cfg.rounds = 1;
    // Sorting comes first because unique only removes equal neighbours; it also puts the largest
    // count last, where the rounds and tables look for it.
    std::sort(cfg.threads.begin(), cfg.threads.end());
    cfg.threads.erase(std::unique(cfg.threads.begin(), cfg.threads.end()), cfg.threads.end());
    // Checked before the problems are generated, so a wrong directory shows at once and not after
    // that work.
    for (const char *name : {"obsresid", "obsresidvar"})
        if (!exists(module_path(cfg.moduleDir, name))) {
            std::fprintf(stderr, "no module file %s\n", module_path(cfg.moduleDir, name).c_str());
            return 1;
        }

    // The sizes of obs_bench (and its seeds); the first three also for the
    // cost modes. --quick scales rows and columns down by 4.
    st.sizes = {{20000, 10000, 10, 0.05}, {20000, 10000, 50, 0.05}, {5000, 5000, 200, 0.2},
                {100000, 50000, 20, 0.005}, {20000, 10000, 1, 0.05}, {20000, 10000, 3, 0.05}};
    st.costSize = {true, true, true, false, false, false};
    // --sizes: only those of the list (1-based, for runs by hand).
    if (!sizeList.empty()) {
        // Sizes and cost marks are filtered in one loop to keep them parallel. The built-in order
        // stays: a list of 3,1 still runs size 1 before size 3.
        std::vector<TSize> sizes;
        std::vector<bool> cost;
        for (size_t i = 0; i < st.sizes.size(); ++i)
            if (std::find(sizeList.begin(), sizeList.end(), static_cast<int>(i + 1)) != sizeList.end()) {
                sizes.push_back(st.sizes[i]);
                cost.push_back(st.costSize[i]);
            }
        st.sizes = sizes;
        st.costSize = cost;
    }
    // Only m and n shrink, while k and the density stay. 20000 by 10000 becomes 5000 by 2500, with
    // about a sixteenth of the entries: 625 thousand instead of 10 million at density 0.05.
    if (cfg.quick)
        for (TSize &s : st.sizes) {
            s.m /= 4;
            s.n /= 4;
        }
    // The seed counts up over the sizes that are left, so a size's seed depends on how many stand
    // before it. The data is made once and shared by all rounds.
    std::uint64_t seed = 20240601;
    for (const TSize &s : st.sizes) {
        std::fprintf(stderr, "generating %s\n", size_name(s).c_str());
        st.problems.push_back(make_problem(s, seed++));
    }

    for (int r = 0; r < cfg.rounds; ++r) {
        run_round(st, static_cast<size_t>(r));
        // Writing after each round means that a run ended early still leaves the finished rounds
        // in both files.
        write_json(st);
        const std::string md = tables(st);
        if (FILE *f = std::fopen(cfg.md.c_str(), "w")) {
            std::fputs(md.c_str(), f);
            std::fclose(f);
        }
        // Standard output gets only the final tables; progress goes to standard error, so the
        // output can be redirected by itself.
        if (r + 1 == cfg.rounds)
            std::fputs(md.c_str(), stdout);
    }
    return 0;
}
